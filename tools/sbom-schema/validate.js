// Validates each CycloneDX 1.6 JSON file named against the format's strict
// schema, with the CycloneDX project's own validator.  Prints what is wrong
// and ends with status 1 where a file is not valid.
'use strict'
const fs = require('fs')
const { Validation } = require('@cyclonedx/cyclonedx-library')

async function main () {
  const validator = new Validation.JsonStrictValidator('1.6')
  let bad = 0
  for (const file of process.argv.slice(2)) {
    const errors = await validator.validate(fs.readFileSync(file, 'utf8'))
    if (errors === null) {
      console.log(`${file}: valid CycloneDX 1.6 (JsonStrictValidator)`)
    } else {
      console.log(`${file}: not valid CycloneDX 1.6: ${JSON.stringify(errors)}`)
      bad++
    }
  }
  process.exitCode = bad > 0 ? 1 : 0
}
main()
