// The page: a terminal that runs matice, again and again, typed into from a
// hardware keyboard, an on-screen one, an IME or a paste, on any screen.

import '@xterm/xterm/css/xterm.css';
import './page.css';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { openpty } from 'xterm-pty';
import bytes from './matice.wasm';
import { language, words } from './words.js';
import { run } from './run.js';
import { adoptStyles } from './styles.js';
import { takeInput } from './input.js';

// The terminal keeps this many cells of its lines, scrollback and screen:
// the whole of a run of 1000 1000 (3 MB of rows) at any width, about 48 MB.
const CELLS = 4000000;
// Save writes at most this much of a run.
const KEEP = 16 << 20;

const lang = language(navigator.languages && navigator.languages.length
	? navigator.languages : [navigator.language]);
const say = words(lang);
const $ = (id) => document.getElementById(id);
document.documentElement.lang = lang;
document.title = say.title;
$('title').textContent = say.title;
$('licence').textContent = say.licence;
$('notices').textContent = say.notices;
$('version').textContent = `matice ${MATICE_VERSION}`;
const region = $('terminal');
const screen = $('screen');
const end = $('end');
region.setAttribute('aria-label', say.terminal);
const buttons = {};
for (const name of ['stop', 'eof', 'again', 'save']) {
	buttons[name] = $(name);
	buttons[name].textContent = say[name];
}
function show(...names) {
	for (const [name, button] of Object.entries(buttons))
		button.hidden = !names.includes(name);
}

// Compiled once, for every run; a browser that refuses WebAssembly (a
// policy without 'wasm-unsafe-eval', a setting, a lockdown) gets a line
// that says so.
// (WebKit refuses at the instance rather than at the compile.)
function refuse() {
	end.textContent = say.refused;
	end.dataset.refused = '';
	show();
}
let compiled;
try {
	compiled = WebAssembly.compile(bytes);
} catch (e) {
	compiled = Promise.reject(e);
}
compiled.catch(refuse);

adoptStyles(document);
Terminal.strings.promptLabel = say.input;
Terminal.strings.tooMuchOutput = say.tooMuch;

// The terminal's font and colours are the stylesheet's, for the screen's
// size, the user's font size and zoom, and the light, dark, more contrast
// and forced colours preferences: its colours as #screen's own colour,
// background and border colours.
function hex(css) {
	const m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(css);
	return m ? `#${m.slice(1, 4).map((x) => Number(x).toString(16).padStart(2, '0')).join('')}` : css;
}
function theme() {
	const s = getComputedStyle(screen);
	const error = hex(s.borderTopColor);
	return {
		foreground: hex(s.color),
		background: hex(s.backgroundColor),
		cursor: hex(s.borderBottomColor),
		cursorAccent: hex(s.backgroundColor),
		selectionBackground: hex(s.borderLeftColor),
		selectionForeground: hex(s.color),
		red: error,
		brightRed: error,
	};
}
function font() {
	const s = getComputedStyle(screen);
	return { fontSize: Math.max(8, Math.round(parseFloat(s.fontSize) || 16)), fontFamily: s.fontFamily };
}

const term = new Terminal({
	...font(),
	theme: theme(),
	screenReaderMode: true,
	scrollback: 1000,
});
// What xterm.js was given to draw and what it has parsed: the pty hands it
// its output a chunk at a time, each once the last is parsed, so when the
// two are equal after a write's callback, nothing waits in the pty.
let handed = 0;
let parsed = 0;
// Promises of a state of the terminal, each resolved by the write callback
// (or the ^C) after which its test holds.
const waiting = [];
function when(test) {
	const value = test();
	if (value)
		return Promise.resolve(value);
	return new Promise((resolve) => waiting.push({ test, resolve }));
}
function recheck() {
	for (let i = 0; i < waiting.length;) {
		const value = waiting[i].test();
		if (value)
			waiting.splice(i, 1)[0].resolve(value);
		else
			i++;
	}
}
const write = term.write.bind(term);
term.write = (data, callback) => {
	handed += data.length;
	write(data, () => {
		parsed += data.length;
		if (callback)
			callback();
		recheck();
	});
};
const { master, slave } = openpty();
term.loadAddon(master);
const fitter = new FitAddon();
term.loadAddon(fitter);
term.open(screen);
const textarea = term.textarea;
// A phone's keyboard for text, whose Enter hands the line over: not the
// numeric one, which has no space on an iPhone or an iPad, where the order
// needs one between its numbers.
textarea.setAttribute('inputmode', 'text');
textarea.setAttribute('enterkeyhint', 'send');
textarea.setAttribute('autocomplete', 'off');
// What is typed is the program's input: no word of it corrected, checked
// or capitalised.
textarea.setAttribute('autocorrect', 'off');
textarea.setAttribute('autocapitalize', 'off');
textarea.setAttribute('spellcheck', 'false');
textarea.setAttribute('lang', lang);
takeInput(term, screen, (text) => term.input(text, true), (text) => term.paste(text));
// A tap on the terminal opens the keyboard.
screen.addEventListener('click', () => term.focus());

// As many columns and rows as the box holds, on xterm.js's own measure of
// its cell, whenever the box changes; as much scrollback as CELLS holds.
// The scrollback grows before the lines are rewrapped to fewer columns and
// shrinks after they are to more, so that no line is dropped that the new
// size would keep.
function fit() {
	const f = font();
	if (f.fontSize !== term.options.fontSize)
		term.options.fontSize = f.fontSize;
	if (f.fontFamily && f.fontFamily !== term.options.fontFamily)
		term.options.fontFamily = f.fontFamily;
	const dims = fitter.proposeDimensions();
	if (!dims || !(dims.cols > 0) || !(dims.rows > 0) || !screen.clientWidth)
		return;
	const scrollback = Math.max(1000, Math.floor(CELLS / dims.cols) - dims.rows);
	if (scrollback > term.options.scrollback)
		term.options.scrollback = scrollback;
	if (dims.cols !== term.cols || dims.rows !== term.rows)
		term.resize(dims.cols, dims.rows);
	if (scrollback < term.options.scrollback)
		term.options.scrollback = scrollback;
	follow();
}

// The helper textarea at the cursor's cell, where xterm.js puts it only when
// the cursor moves: after a fit it would stay where the cursor was, and a
// browser that scrolls it into view would scroll the rows out of the box.
function follow() {
	const b = term.buffer.active;
	const rows = screen.querySelector('.xterm-screen');
	if (!rows || !rows.clientHeight || b.viewportY !== b.baseY)
		return;
	const height = rows.clientHeight / term.rows;
	const width = rows.clientWidth / term.cols;
	textarea.style.top = `${b.cursorY * height}px`;
	textarea.style.left = `${Math.min(b.cursorX, term.cols - 1) * width}px`;
}
term.onRender(follow);
for (const box of [region, screen, term.element])
	box.addEventListener('scroll', () => {
		box.scrollTop = 0;
		box.scrollLeft = 0;
	});

// An on-screen keyboard that shrinks only the visual viewport (iOS, Chrome
// for Android) would cover the status line and the buttons: while it is
// open, the page is held to the visual viewport.  A pinch zoom, which
// shrinks it too, is left to the browser.
function view() {
	const v = window.visualViewport;
	const root = document.documentElement;
	if (v && v.height < window.innerHeight - 1 && !(Math.abs((v.scale ?? 1) - 1) > 0.01)) {
		root.style.setProperty('--view-top', `${v.offsetTop}px`);
		root.style.setProperty('--view-height', `${v.height}px`);
		root.dataset.keyboard = '';
	} else if ('keyboard' in root.dataset) {
		root.style.removeProperty('--view-top');
		root.style.removeProperty('--view-height');
		delete root.dataset.keyboard;
	}
	fit();
}
fit();
new ResizeObserver(() => fit()).observe(screen);
window.addEventListener('resize', view);
window.visualViewport?.addEventListener('resize', view);
window.visualViewport?.addEventListener('scroll', view);
document.fonts?.ready.then(fit);
for (const query of ['(prefers-color-scheme: dark)', '(prefers-contrast: more)', '(forced-colors: active)'])
	matchMedia(query).addEventListener?.('change', () => {
		term.options.theme = theme();
	});

const drained = () => when(() => handed === parsed);
// The rows drawn anew; at once where the page is hidden, which draws
// nothing until it is shown.
function drawn() {
	if (document.visibilityState === 'hidden')
		return Promise.resolve();
	return new Promise((resolve) => {
		const finish = () => {
			done.dispose();
			document.removeEventListener('visibilitychange', finish);
			resolve();
		};
		const done = term.onRender(finish);
		document.addEventListener('visibilitychange', finish);
		term.refresh(0, term.rows - 1);
	});
}

// Standard error in red, told apart from standard output.
const RED = [0x1b, 0x5b, 0x33, 0x31, 0x6d];
const PLAIN = [0x1b, 0x5b, 0x33, 0x39, 0x6d];

// What the pty hands over: a line at Enter, what stands at ^D (nothing at
// the start of a line, which the program reads as the end of input), and
// ^C.  Between runs, a line starts the next one, as its input.
const input = {
	lines: [],
	interrupted: false,
	waiter: null,
	wait() {
		return new Promise((resolve) => { this.waiter = resolve; });
	},
	wake(why) {
		const waiter = this.waiter;
		this.waiter = null;
		if (waiter)
			waiter(why);
	},
};

// What the run writes, to the pty and into the run's transcript, which
// Save writes: its prompt, what it read, its rows and its messages, up to
// KEEP bytes.
let queued = 0;
let transcript = null;
function keep(data) {
	if (transcript.size >= KEEP) {
		transcript.cut = true;
		return;
	}
	const part = data.slice(0, KEEP - transcript.size);
	transcript.parts.push(part);
	transcript.size += part.length;
	if (part.length < data.length)
		transcript.cut = true;
}
function put(data) {
	const out = Array.from(data);
	for (const c of out)
		queued += c === 0x0a ? 2 : 1;
	slave.write(out);
}
const output = {
	write(data, red) {
		put(red ? RED.concat(Array.from(data), PLAIN) : data);
		keep(data);
	},
	echo(line) {
		put(line);
	},
	read(data) {
		keep(data);
	},
	ahead() {
		return queued - parsed;
	},
	wait() {
		return when(() => (input.interrupted ? 'SIGINT'
			: queued - parsed <= (1 << 14) ? 'output' : null));
	},
};

let running = false;
let count = 0;
// Where the cursor stood when the last run ended.
let rest = null;
slave.onReadable(() => {
	const line = slave.read();
	if (running) {
		input.lines.push(line);
		input.wake('line');
	} else if (line[line.length - 1] === 0x0a) {
		start(line.length > 1 ? line : null, true);
	}
});
slave.onSignal((signal) => {
	if (signal === 'SIGINT' && running) {
		input.interrupted = true;
		input.lines = [];
		input.wake('SIGINT');
		recheck();
	}
});

// Does the terminal still hold the run's first line, where `first` marks
// it?  A line dropped from the top of the scrollback disposes of its
// marker; one that a rewrap lost may leave it on another line, which then
// does not begin as the run's output did.
function kept(first) {
	if (!first || first.isDisposed || first.line < 0)
		return false;
	const head = transcript.parts.length ? new TextDecoder().decode(transcript.parts[0]).split('\n')[0] : '';
	const line = term.buffer.active.getLine(first.line);
	return !head || (!!line && line.translateToString(true).startsWith(head.slice(0, term.cols).trimEnd()));
}

// A run; with `line`, typed after the last one, as its input.  Where it
// stands on the screen below the last run (`back`), it is taken back, and
// echoed after the prompt as the program reads it, as if typed there.
async function start(line, back) {
	if (running)
		return;
	running = true;
	let module;
	try {
		module = await compiled;
	} catch {
		return;
	}
	count++;
	end.textContent = '';
	end.removeAttribute('data-status');
	end.dataset.run = String(count);
	show('stop', 'eof');
	fit();
	await drained();
	if (line && back && rest && !rest.isDisposed) {
		const b = term.buffer.active;
		const up = b.baseY + b.cursorY - rest.line;
		if (up > 0 && b.cursorX === 0) {
			put(new TextEncoder().encode(`\x1b[${up}A\x1b[J`));
			// The erase drops the markers of the lines it clears: the run's
			// own is set below it, once it is parsed.
			await drained();
		}
	}
	input.lines = line ? [Object.assign(line, { echo: true })] : [];
	input.interrupted = false;
	queued = parsed;
	transcript = { parts: [], size: 0, cut: false };
	const first = term.registerMarker(0);
	term.focus();
	let result;
	try {
		result = await run(module, input, output);
	} catch {
		refuse();
		return;
	}
	await drained();
	// The next one starts at the start of a line.
	if (term.buffer.active.cursorX !== 0) {
		put([0x0a]);
		await drained();
	}
	if (rest)
		rest.dispose();
	rest = term.registerMarker(0);
	const left = result.interrupted ? undefined : input.lines.find((l) => l[l.length - 1] === 0x0a);
	running = false;
	const said = [result.interrupted ? say.interrupted(result.status) : say.status(result.status)];
	if (!kept(first))
		said.push(say.cut(term.buffer.active.length));
	if (first)
		first.dispose();
	if (transcript.cut)
		said.push(say.tooLarge(KEEP));
	end.textContent = said.join(' ');
	show('again', 'save');
	// The box is fitted at once to what the status line and the buttons
	// leave it, and the status is set once the last row is drawn.
	fit();
	await drawn();
	end.dataset.status = String(result.status);
	term.focus();
	// A whole line typed while the run ended is the next one's.
	if (left)
		start(left.length > 1 ? left : null, false);
}

// The buttons of a screen without Ctrl: ^C and ^D, as if typed, without
// taking the focus, and with it the on-screen keyboard, from the terminal.
for (const name of ['stop', 'eof'])
	buttons[name].addEventListener('mousedown', (e) => e.preventDefault());
// Stop only while the run goes on and has not been stopped yet.
buttons.stop.addEventListener('click', () => {
	if (running && !input.interrupted)
		term.input('\x03', true);
});
buttons.eof.addEventListener('click', () => term.input('\x04', true));
buttons.again.addEventListener('click', () => start(null, false));
// The last run's transcript, as a file, from memory.
buttons.save.addEventListener('click', () => {
	if (!transcript)
		return;
	const url = URL.createObjectURL(new Blob(transcript.parts, { type: 'text/plain;charset=utf-8' }));
	const a = document.createElement('a');
	a.href = url;
	a.download = 'matice.txt';
	document.body.appendChild(a);
	a.click();
	a.remove();
	setTimeout(() => URL.revokeObjectURL(url), 60000);
});

// The page as an app, installed from its manifest, that opens without the
// network after one visit, where it may have a service worker: over HTTPS
// or from localhost.  Not from file://, whose manifest a browser may not
// fetch, and not in a browser without them, where it works as it is.
if (location.protocol !== 'file:') {
	const link = document.createElement('link');
	link.rel = 'manifest';
	link.href = 'manifest.webmanifest';
	document.head.appendChild(link);
	// Each visit asks the host for a newer release, which a browser does
	// itself only when it sees fit.  A newer release waits until this page
	// has loaded, then takes over, so that the next visit or reload is the
	// newer release whole.
	if ('serviceWorker' in navigator) {
		const loaded = new Promise((resolve) => {
			if (document.readyState === 'complete')
				resolve();
			else
				window.addEventListener('load', resolve, { once: true });
		});
		const takeOver = (worker) => loaded.then(() => worker?.postMessage('take over'));
		navigator.serviceWorker.register('sw.js').then((r) => {
			takeOver(r.waiting);
			r.addEventListener('updatefound', () => {
				const worker = r.installing;
				worker?.addEventListener('statechange', () => {
					if (worker.state === 'installed')
						takeOver(worker);
				});
			});
			return r.update();
		}).catch(() => {});
	}
}

start(null, false);
