// Runs a test module under Node.js's WASI through the npm package's
// launcher, with its arguments and a folder of its own as /tmp, which WASI
// has not: usage: node tests/wasi.js MODULE [ARGUMENT...]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { run } = require('../npm/matice.js');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'matice-'));
try {
	process.exitCode = run(process.argv[2], process.argv.slice(2),
		{ '/tmp': tmp });
} finally {
	fs.rmSync(tmp, { recursive: true, force: true });
}
