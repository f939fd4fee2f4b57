#!/usr/bin/env node
// matice under Node.js: runs the WebAssembly module matice.wasm, which lies
// beside this file, with Node's WASI on the real standard input, output and
// error, and ends with its exit status.
//
// CommonJS and no syntax newer than Node 8's, so that any Node reads this far
// enough to say that it is too old, rather than fail on a syntax error.
'use strict';

const fs = require('fs');
const path = require('path');

// The oldest Node whose WASI has been tried with the module.
const OLDEST = 18;

function fail(message) {
	process.stderr.write('matice: ' + message + '\n');
	process.exitCode = 1;
	return 1;
}

// Node warns once, on standard error, that WASI is experimental: the
// program writes nothing there but its own failures.  Every other warning
// goes through.
function quiet() {
	const emit = process.emitWarning;
	process.emitWarning = function (warning) {
		const rest = Array.prototype.slice.call(arguments, 1);
		const type = typeof rest[0] === 'string' ? rest[0]
			: rest[0] && rest[0].type;
		if (type === 'ExperimentalWarning' && /WASI/.test(String(warning)))
			return;
		return emit.apply(process, [warning].concat(rest));
	};
}

// Runs the module in the file `file` with the arguments `args` (the first
// is the program's name) and the folders `preopens` (the module's path of
// each, to the path here), and returns its exit status, or that of a
// failure to run it.
function run(file, args, preopens) {
	const major = Number(process.versions.node.split('.')[0]);
	let WASI;
	quiet();
	try {
		WASI = require('wasi').WASI;
	} catch (e) {
		WASI = undefined;
	}
	if (major < OLDEST || WASI === undefined)
		return fail('Node.js ' + process.versions.node +
			' nema WASI, je treba Node.js ' + OLDEST + ' nebo novejsi');

	let bytes;
	try {
		bytes = fs.readFileSync(file);
	} catch (e) {
		return fail('nelze precist ' + file + ': ' + e.code);
	}
	const wasi = new WASI({
		version: 'preview1',
		args: args,
		env: {},
		preopens: preopens,
		returnOnExit: true,
	});
	let instance;
	try {
		instance = new WebAssembly.Instance(new WebAssembly.Module(bytes),
			{ wasi_snapshot_preview1: pipe_is_a_signal(wasi.wasiImport) });
	} catch (e) {
		return fail(file + ' neni modul matice: ' + e.message);
	}
	try {
		// A module whose main returns 0 makes no exit call.
		const status = wasi.start(instance);
		return status === undefined ? 0 : status;
	} catch (e) {
		if (e === closed)
			return 128 + 13;
		// A trap, such as a stack overflow, which natively would be a
		// crash.
		return fail('modul selhal: ' + e.message);
	}
}

// Node ignores SIGPIPE, so a write into a pipe whose reader has gone fails
// with EPIPE.  A Unix program ends by that signal, quietly, as the native
// one does; the shell then sees status 141.  Windows has no such signal.
const closed = {};
const EPIPE = 64;
function pipe_is_a_signal(imports) {
	if (process.platform === 'win32')
		return imports;
	const write = imports.fd_write;
	const result = Object.assign({}, imports);
	result.fd_write = function () {
		const errno = write.apply(imports, arguments);
		if (errno === EPIPE)
			throw closed;
		return errno;
	};
	return result;
}

module.exports = { run: run };

// Arguments are the program's to ignore, as it ignores them.
if (require.main === module)
	process.exitCode = run(path.join(__dirname, 'matice.wasm'), ['matice'], {});
