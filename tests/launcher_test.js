// The npm package's launcher where it cannot run the module: each case
// starts it in a folder of its own under a Node made to lack what the case
// says, and expects one line on standard error and status 1.
'use strict';

const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');

const launcher = process.argv[2] || path.join(__dirname, '..', 'npm', 'matice.js');
const module_ = process.argv[3];

// Code that runs before the launcher, to take from Node what it needs.
const old = "Object.defineProperty(process.versions, 'node', { value: '16.20.2' });";
const nowasi = `const Module = require('module'), load = Module._load;
Module._load = function (name) {
	if (name === 'wasi' || name === 'node:wasi')
		throw new Error('no such module');
	return load.apply(this, arguments);
};`;

const cases = [
	{ name: 'a Node too old', preload: old, module: true,
	  err: 'matice: Node.js 16.20.2 nema WASI, je treba Node.js 18 nebo novejsi\n' },
	{ name: 'a Node without WASI', preload: nowasi, module: true,
	  err: `matice: Node.js ${process.versions.node} nema WASI, je treba Node.js 18 nebo novejsi\n` },
	{ name: 'no module beside the launcher', module: false,
	  err: (dir) => `matice: nelze precist ${path.join(dir, 'matice.wasm')}: ENOENT\n` },
];

for (const c of cases) {
	test(c.name, () => {
		const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'matice-'));
		try {
			fs.copyFileSync(launcher, path.join(dir, 'matice.js'));
			if (c.module)
				fs.copyFileSync(module_, path.join(dir, 'matice.wasm'));
			const args = [];
			if (c.preload) {
				fs.writeFileSync(path.join(dir, 'preload.js'), c.preload);
				args.push('--require', path.join(dir, 'preload.js'));
			}
			args.push(path.join(dir, 'matice.js'));
			const run = spawnSync(process.execPath, args, { input: '2 3\n', encoding: 'utf8' });
			assert.strictEqual(run.stdout, '');
			assert.strictEqual(run.stderr, typeof c.err === 'function' ? c.err(dir) : c.err);
			assert.strictEqual(run.status, 1);
		} finally {
			fs.rmSync(dir, { recursive: true, force: true });
		}
	});
}
