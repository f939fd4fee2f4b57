// Runs the module once on the terminal's pty, under the browser's WASI.
//
// The page's module is the release's, transformed by binaryen's asyncify so
// that its fd_read can wait for a typed line on the page's main thread: the
// call unwinds the module's stack into a record, the page waits for the
// line, and the module is rewound to the same call.  A Web Worker that
// blocks in Atomics.wait would need a cross-origin isolated page, which no
// plain web server and no file:// gives.

import { WASI, WASIProcExit, Fd, wasi } from '@bjorn3/browser_wasi_shim';

// The record lies at the bottom of the module's stack, which lies below
// its data (--stack-first) and grows down from the top: while the module
// waits, everything below its stack pointer is free, and the call chain of
// a read is far from reaching these bytes.
const RECORD = 16;
const RECORD_END = 8192;

// asyncify_get_state()
const UNWINDING = 1;
const REWINDING = 2;

// What a shell reports for a program stopped by SIGINT.
export const INTERRUPTED = 128 + 2;

// Standard error in red, told apart from standard output.
const RED = [0x1b, 0x5b, 0x33, 0x31, 0x6d];
const PLAIN = [0x1b, 0x5b, 0x33, 0x39, 0x6d];

// The pty, as a character device, which the C library takes for a terminal.
class Tty extends Fd {
	constructor(slave, input, colour) {
		super();
		this.slave = slave;
		this.input = input;
		this.colour = colour;
	}

	fd_fdstat_get() {
		const fdstat = new wasi.Fdstat(wasi.FILETYPE_CHARACTER_DEVICE, 0);
		fdstat.fs_rights_base = BigInt(this.input ? wasi.RIGHTS_FD_READ : wasi.RIGHTS_FD_WRITE);
		return { ret: wasi.ERRNO_SUCCESS, fdstat };
	}

	fd_write(data) {
		if (this.input)
			return { ret: wasi.ERRNO_BADF, nwritten: 0 };
		const bytes = Array.from(data);
		this.slave.write(this.colour ? RED.concat(bytes, PLAIN) : bytes);
		return { ret: wasi.ERRNO_SUCCESS, nwritten: data.byteLength };
	}

	// A line that the pty handed over, or at its end of input (^D at the
	// start of a line) an empty read.  The C library's first buffer may ask
	// for nothing, which must not take the end of input.
	fd_read(size) {
		if (!this.input)
			return { ret: wasi.ERRNO_BADF, data: new Uint8Array() };
		const lines = this.input.lines;
		if (size === 0 || lines.length === 0)
			return { ret: wasi.ERRNO_SUCCESS, data: new Uint8Array() };
		const data = lines[0].splice(0, size);
		if (lines[0].length === 0)
			lines.shift();
		return { ret: wasi.ERRNO_SUCCESS, data: Uint8Array.from(data) };
	}
}

// Runs the compiled module `module` with standard input from `input`, whose
// `lines` are what the pty gave, each an array of bytes, and whose `wait()`
// resolves with 'line' when one more came or 'SIGINT' when ^C was typed.
// Resolves with the exit status, or INTERRUPTED and interrupted set.
export async function run(module, slave, input) {
	const stderr = new Tty(slave, null, true);
	const shim = new WASI(['matice'], [], [
		new Tty(slave, input, false),
		new Tty(slave, null, false),
		stderr,
	]);
	let exports;
	const imports = Object.assign({}, shim.wasiImport, {
		fd_read(fd, iovs, count, nread) {
			if (exports.asyncify_get_state() === REWINDING)
				exports.asyncify_stop_rewind();
			else if (fd === 0 && input.lines.length === 0) {
				new Int32Array(exports.memory.buffer, RECORD, 2).set([RECORD + 8, RECORD_END]);
				exports.asyncify_start_unwind(RECORD);
				return 0;
			}
			return shim.wasiImport.fd_read(fd, iovs, count, nread);
		},
	});
	const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: imports });
	shim.inst = instance;
	exports = instance.exports;
	for (;;) {
		try {
			exports._start();
		} catch (e) {
			if (e instanceof WASIProcExit)
				return { status: e.code };
			// A trap, or a stack that ran out (a RangeError), which natively
			// would be a crash: as the Node.js launcher says it.
			stderr.fd_write(new TextEncoder().encode(`matice: modul selhal: ${e.message}\n`));
			return { status: 1 };
		}
		// A module whose main returns 0 makes no exit call.
		if (exports.asyncify_get_state() !== UNWINDING)
			return { status: 0 };
		exports.asyncify_stop_unwind();
		if (await input.wait() === 'SIGINT')
			return { status: INTERRUPTED, interrupted: true };
		exports.asyncify_start_rewind(RECORD);
	}
}
