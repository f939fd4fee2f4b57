// The page: a terminal that runs matice, again and again.

import '@xterm/xterm/css/xterm.css';
import './page.css';
import { Terminal } from '@xterm/xterm';
import { openpty } from 'xterm-pty';
import bytes from './matice.wasm';
import { language, words } from './words.js';
import { run } from './run.js';

const lang = language(navigator.languages && navigator.languages.length
	? navigator.languages : [navigator.language]);
const say = words(lang);
document.documentElement.lang = lang;
document.title = say.title;
document.getElementById('title').textContent = say.title;
document.getElementById('licence').textContent = say.licence;
document.getElementById('notices').textContent = say.notices;
const again = document.getElementById('again');
again.textContent = say.again;
const end = document.getElementById('end');
const box = document.getElementById('terminal');
// Compiled once, for every run.
const compiled = WebAssembly.compile(bytes);
box.setAttribute('aria-label', say.terminal);

// The letters grow with the screen, from a phone's to a projector's.
function fontSize() {
	return Math.max(12, Math.min(24, Math.round(window.innerWidth / 60)));
}

const term = new Terminal({
	fontSize: fontSize(),
	screenReaderMode: true,
	scrollback: 5000,
});
const { master, slave } = openpty();
term.loadAddon(master);
term.open(box);

// As many columns and rows as the box holds, measured on a cell of the
// terminal's own font.
function fit() {
	const probe = document.createElement('span');
	probe.className = 'probe';
	probe.style.fontSize = `${term.options.fontSize}px`;
	probe.textContent = '0'.repeat(10);
	box.appendChild(probe);
	const cell = probe.getBoundingClientRect();
	box.removeChild(probe);
	// A box not laid out yet keeps the terminal's size.
	if (!cell.width || !cell.height || !box.clientWidth)
		return;
	const cols = Math.max(20, Math.floor(box.clientWidth / (cell.width / 10)));
	const rows = Math.max(5, Math.floor(box.clientHeight / cell.height));
	if (cols !== term.cols || rows !== term.rows)
		term.resize(cols, rows);
}
fit();
window.addEventListener('resize', () => {
	term.options.fontSize = fontSize();
	fit();
});

// What the pty hands over: a line at Enter, what stands at ^D (nothing at
// the start of a line, which the program reads as the end of input), and
// ^C.  Between runs, a line starts the next one.
const input = {
	lines: [],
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
let running = false;
let count = 0;
slave.onReadable(() => {
	const line = slave.read();
	if (running) {
		input.lines.push(line);
		input.wake('line');
	} else if (line[line.length - 1] === 0x0a) {
		start();
	}
});
slave.onSignal((signal) => {
	if (signal === 'SIGINT' && running)
		input.wake('SIGINT');
});

async function start() {
	if (running)
		return;
	running = true;
	input.lines = [];
	count++;
	end.textContent = '';
	end.removeAttribute('data-status');
	end.dataset.run = String(count);
	again.hidden = true;
	term.focus();
	const result = await run(await compiled, slave, input);
	running = false;
	end.textContent = result.interrupted ? say.interrupted(result.status) : say.status(result.status);
	end.dataset.status = String(result.status);
	again.hidden = false;
	term.focus();
}

again.addEventListener('click', start);
start();
