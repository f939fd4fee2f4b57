// Runs the module once on the terminal's pty, under the browser's WASI.
//
// The page's module is the release's, transformed by binaryen's asyncify so
// that its fd_read can wait for a typed line, and its fd_write for the
// terminal, on the page's main thread: the call unwinds the module's stack
// into a record, the page waits, and the module is rewound to the same call.
// A Web Worker that blocks in Atomics.wait would need a cross-origin
// isolated page, which no plain web server and no file:// gives; a Worker
// that posts its output would still leave the terminal, on the main thread,
// to parse the whole of a big run at its own pace after the program ended.
// So the output goes in slices: each write hands the pty at most SLICE bytes
// (a short write, which the C library completes), and the module yields to
// the browser between slices whenever the terminal has more than AHEAD bytes
// still to parse or the slice has taken SLICE_MS, so that no task of the
// page runs long and a ^C or the Stop button is seen at once.

import { WASI, WASIProcExit, Fd, wasi } from '@bjorn3/browser_wasi_shim';

// The record lies at the bottom of the module's stack, which lies below
// its data (--stack-first) and grows down from the top: while the module
// waits, everything below its stack pointer is free, and the call chain of
// a read or a write is far from reaching these bytes.
const RECORD = 16;
const RECORD_END = 8192;

// asyncify_get_state()
const UNWINDING = 1;
const REWINDING = 2;

// What a shell reports for a program stopped by SIGINT.
export const INTERRUPTED = 128 + 2;

// The pty's line discipline hands a write on as the arguments of one call,
// which JavaScriptCore caps at 65536: a slice with its line ends made CR LF
// stays below.
const SLICE = 16384;
const SLICE_MS = 30;
export const AHEAD = 65536;

// The pty, as a character device (standard error's writes red), which the C library takes for a terminal.
class Tty extends Fd {
	constructor(input, output, colour) {
		super();
		this.input = input;
		this.output = output;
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
		const slice = data.subarray(0, SLICE);
		this.output.write(slice, this.colour);
		return { ret: wasi.ERRNO_SUCCESS, nwritten: slice.byteLength };
	}

	// A line that the pty handed over, or at its end of input (^D at the
	// start of a line) an empty read.  The C library's first buffer may ask
	// for nothing, which must not take the end of input.  A line typed
	// before the run, which the page took back from the screen, is echoed
	// as the program reads it.
	fd_read(size) {
		if (!this.input)
			return { ret: wasi.ERRNO_BADF, data: new Uint8Array() };
		const lines = this.input.lines;
		if (size === 0 || lines.length === 0)
			return { ret: wasi.ERRNO_SUCCESS, data: new Uint8Array() };
		if (lines[0].echo) {
			lines[0].echo = false;
			this.output.echo(lines[0]);
		}
		const data = Uint8Array.from(lines[0].splice(0, size));
		if (lines[0].length === 0)
			lines.shift();
		this.output.read(data);
		return { ret: wasi.ERRNO_SUCCESS, data };
	}
}

// Runs the compiled module `module` with standard input from `input` and
// its output through `output`.  `input.lines` are what the pty gave, each
// an array of bytes; `input.wait()` resolves with 'line' when one more came
// or 'SIGINT' when ^C was typed, which sets `input.interrupted`.
// `output.write(bytes, red)` writes to the pty, `output.ahead()` says how
// many bytes the terminal has still to parse, and `output.wait()` resolves
// when the terminal has caught up (with 'SIGINT' as input's does).
// Resolves with the exit status, or INTERRUPTED and interrupted set.
export async function run(module, input, output) {
	const stderr = new Tty(null, output, true);
	const shim = new WASI(['matice'], [], [
		new Tty(input, output, false),
		new Tty(null, output, false),
		stderr,
	]);
	let exports;
	let waiting = null;
	let began = performance.now();
	// Unwinds the module to wait for `what`, or rewinds it to the call.
	const pause = (what) => {
		waiting = what;
		new Int32Array(exports.memory.buffer, RECORD, 2).set([RECORD + 8, RECORD_END]);
		exports.asyncify_start_unwind(RECORD);
		return 0;
	};
	const imports = Object.assign({}, shim.wasiImport, {
		fd_read(fd, iovs, count, nread) {
			if (exports.asyncify_get_state() === REWINDING)
				exports.asyncify_stop_rewind();
			else if (fd === 0 && (input.lines.length === 0 || input.interrupted))
				return pause('input');
			return shim.wasiImport.fd_read(fd, iovs, count, nread);
		},
		fd_write(fd, iovs, count, nwritten) {
			if (exports.asyncify_get_state() === REWINDING)
				exports.asyncify_stop_rewind();
			else if ((fd === 1 || fd === 2) && (input.interrupted || output.ahead() > AHEAD
			    || performance.now() - began > SLICE_MS))
				return pause('output');
			return shim.wasiImport.fd_write(fd, iovs, count, nwritten);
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
		const why = input.interrupted ? 'SIGINT'
			: await (waiting === 'input' ? input.wait() : output.wait());
		if (why === 'SIGINT')
			return { status: INTERRUPTED, interrupted: true };
		began = performance.now();
		exports.asyncify_start_rewind(RECORD);
	}
}
