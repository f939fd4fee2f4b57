// Drives the page as its users do, in the three engines of their browsers:
// Debian's Chromium through puppeteer-core (the DevTools protocol), Firefox
// ESR through puppeteer-core over WebDriver BiDi, and WebKitGTK, the engine
// of every browser on an iPad, through WebKitWebDriver and its MiniBrowser
// under Xvfb (webkit.js).  Each engine opens the page over HTTP on
// 127.0.0.1, from a subfolder, and from file://, and runs the table of
// cases below.  Every case fails on an error in the page, a refusal of the
// page's policy (securitypolicyviolation) and any request that leaves the
// page's own folder.
//
// usage: node tests/web/page_test.js FOLDER
//
// FOLDER holds the page, unpacked from its zip.  MATICE_ENGINES chooses the
// engines (chromium,firefox,webkit, all three unless set); one that is
// missing fails.  CHROMIUM and FIREFOX name the browsers where chromium and
// firefox-esr on the PATH are not them (webkit.js says how WebKitGTK's are
// found).  MATICE_SHOTS names a folder for screenshots of the layout cases;
// MATICE_SCREENSHOT a PNG file of the page after a good order in the first
// engine.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const { pathToFileURL } = require('node:url');
const puppeteer = require('puppeteer-core');

const folder = path.resolve(process.argv[2] || '');
const PROMPT = 'Zadejte rad matice (m n):';
// How long a wait for the page gives up: a guard against a page that hangs,
// far above what any machine takes, and no bound of the page's speed, which
// the cases print as figures instead.
const WAIT = 120000;
const LONG = 600000;
const ENGINES = (process.env.MATICE_ENGINES || 'chromium,firefox,webkit').split(',').map((e) => e.trim()).filter(Boolean);
for (const e of ENGINES)
	if (!['chromium', 'firefox', 'webkit'].includes(e))
		throw new Error(`MATICE_ENGINES: no engine ${e} (chromium, firefox, webkit)`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page's policy, which its index.html carries and a host may send as a
// header (RELEASING.md): nothing but its own files, WebAssembly, its empty
// icon, its manifest and its service worker, and no connection, no inline
// script or style.
const html = fs.existsSync(path.join(folder, 'index.html')) ? fs.readFileSync(path.join(folder, 'index.html'), 'utf8') : '';
const POLICY = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src data:; manifest-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'";
const NO_WASM = POLICY.replace(/ 'wasm-unsafe-eval'/, '');

// musl's generator, as srand(s) and rand() step it: the module's digits for
// the second s.
function digits(second, count) {
	const mask = (1n << 64n) - 1n;
	let seed = (BigInt(second) - 1n) & mask;
	const out = new Uint8Array(count);
	for (let i = 0; i < count; i++) {
		seed = (6364136223846793005n * seed + 1n) & mask;
		out[i] = Number(seed >> 33n) % 10;
	}
	return out;
}

function rowsOf(second, m, n) {
	const d = digits(second, m * n);
	const rows = [];
	for (let i = 0; i < m; i++)
		rows.push(Array.from(d.subarray(i * n, (i + 1) * n), (x) => String(x).padStart(3)).join(''));
	return rows;
}

function onPath(name) {
	for (const dir of (process.env.PATH || '').split(path.delimiter)) {
		const file = path.join(dir, name);
		if (fs.existsSync(file))
			return file;
	}
	return null;
}

// The fonts that Debian's fonts-liberation and fonts-urw-base35 give, each
// alone, as a fontconfig of its own that the browsers are started with.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'matice-page-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
const FONTS = {
	liberation: { dirs: ['/usr/share/fonts/truetype/liberation'], mono: /Liberation Mono/ },
	urw: { dirs: ['/usr/share/fonts/opentype/urw-base35'], mono: /Nimbus Mono PS/ },
};
function fontconfig(name) {
	const file = path.join(scratch, `fonts-${name}.conf`);
	for (const dir of FONTS[name].dirs)
		if (!fs.existsSync(dir))
			throw new Error(`no ${dir}: apt-get install ${name === 'urw' ? 'fonts-urw-base35' : 'fonts-liberation'}`);
	fs.writeFileSync(file, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
${FONTS[name].dirs.map((d) => `<dir>${d}</dir>`).join('\n')}
<cachedir>${path.join(scratch, `cache-${name}`)}</cachedir>
<include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`);
	return { FONTCONFIG_FILE: file };
}

// A static server that serves the page from subfolders: /sub/ with no
// special headers, /strict/ with the page's own policy as a header (and
// frame-ancestors, which only a header can carry), and
// /nowasm/ with that policy less 'wasm-unsafe-eval'; /app/ as /sub/, from
// the folder that app.folder names, or as a host that is gone while
// app.down.  A request for anything else is a fault of the page.
const TYPES = {
	'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.txt': 'text/plain',
	'.webmanifest': 'application/manifest+json', '.png': 'image/png',
};
const HEADERS = {
	sub: {},
	app: {},
	strict: { 'Content-Security-Policy': `${POLICY}; frame-ancestors 'none'` },
	nowasm: { 'Content-Security-Policy': NO_WASM },
};
const strays = [];
const app = { folder, down: false };
function serve() {
	const server = http.createServer((req, res) => {
		const url = new URL(req.url, 'http://127.0.0.1');
		const m = /^\/(sub|strict|nowasm|app)\/(.*)$/.exec(decodeURIComponent(url.pathname));
		if (m && m[1] === 'app' && app.down) {
			req.socket.destroy();
			return;
		}
		const from = m && m[1] === 'app' ? app.folder : folder;
		const file = m && path.join(from, m[2] || 'index.html');
		if (!m || !file.startsWith(from + path.sep) || !fs.existsSync(file)) {
			strays.push(req.url);
			res.writeHead(404).end();
			return;
		}
		res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', ...HEADERS[m[1]] });
		res.end(fs.readFileSync(file));
	});
	return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// What the page itself records, from before its script runs where the
// driver can put it there (Chromium, Firefox), else from after its load
// (WebKit, where the layout and policy cases check what a refused style
// would change): its errors, its console's errors, its policy's
// refusals, and the events of its input, for the notes.
function hook() {
	if (window.__matice)
		return;
	const faults = [];
	const events = [];
	window.__matice = { faults, events };
	document.addEventListener('securitypolicyviolation', (e) =>
		faults.push(`policy: ${e.violatedDirective} ${e.blockedURI}`));
	window.addEventListener('error', (e) => faults.push(`error: ${e.message}`));
	window.addEventListener('unhandledrejection', (e) => faults.push(`rejection: ${e.reason}`));
	const error = console.error;
	console.error = (...args) => {
		faults.push(`console: ${args.join(' ')}`);
		error.apply(console, args);
	};
	for (const type of ['keydown', 'keyup', 'beforeinput', 'compositionend', 'paste'])
		window.addEventListener(type, (e) => events.push({
			type, event: e, key: e.key, keyCode: e.keyCode, inputType: e.inputType, data: e.data ?? null,
		}), true);
}

// The engines, each behind the subset of puppeteer's Page that webkit.js
// gives: goto, evaluate, keyboard, click, setViewport, screenshot, close.
async function launchPuppeteer(name, env) {
	const profile = fs.mkdtempSync(path.join(scratch, `${name}-`));
	if (name === 'chromium') {
		const file = process.env.CHROMIUM || onPath('chromium');
		if (!file)
			throw new Error('no chromium on the PATH (Debian: apt-get install chromium); CHROMIUM names one');
		const args = ['--headless', '--no-first-run', '--disable-background-networking',
			'--disable-component-update', '--disable-sync', '--disable-gpu', `--user-data-dir=${profile}`];
		// Chromium's sandbox refuses to run as root.
		if (process.getuid?.() === 0)
			args.push('--no-sandbox');
		const browser = await puppeteer.launch({
			executablePath: file, ignoreDefaultArgs: true, pipe: true,
			args: args.concat('about:blank'), env: { ...process.env, ...env },
		});
		// What Save downloads stays in the profile, not the user's Downloads.
		const cdp = await browser.target().createCDPSession();
		await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: path.join(profile, 'downloads') });
		return browser;
	}
	const file = process.env.FIREFOX || onPath('firefox-esr') || onPath('firefox');
	if (!file)
		throw new Error('no firefox-esr on the PATH (Debian: apt-get install firefox-esr); FIREFOX names one');
	return puppeteer.launch({
		browser: 'firefox', executablePath: file, headless: true, userDataDir: profile,
		env: { ...process.env, ...env },
		extraPrefsFirefox: { 'browser.download.dir': path.join(profile, 'downloads'), 'browser.download.folderList': 2 },
	});
}

class Engine {
	constructor(name, fonts) {
		this.name = name;
		this.fonts = fonts;
	}

	async launch() {
		const env = fontconfig(this.fonts);
		if (this.name === 'webkit') {
			let webkit;
			try {
				webkit = require('./webkit.js');
			} catch (e) {
				throw new Error(`no tests/web/webkit.js to drive WebKitGTK: ${e.message}`);
			}
			this.browser = await webkit.launch({ width: 900, height: 600, env });
			this.version = this.browser.version?.() || webkit.version();
		} else {
			this.browser = await launchPuppeteer(this.name, env);
			this.version = await this.browser.version();
		}
	}

	async close() {
		if (this.browser)
			await this.browser.close();
		this.browser = null;
	}

	get cdp() {
		return this.name === 'chromium';
	}
}

// A page of the engine at the address `base` of the folder, with its faults.
async function open(engine, base, options = {}) {
	const page = await engine.browser.newPage();
	const opened = { engine, page, base, faults: [], expected: options.expected || [] };
	if (engine.name !== 'webkit') {
		if (options.device)
			await page.emulate(options.device);
		else
			await page.setViewport(options.viewport || { width: 900, height: 600 });
		await page.evaluateOnNewDocument(hook);
		if (options.before)
			await page.evaluateOnNewDocument(options.before);
		page.on('console', (m) => { if (m.type() === 'error') opened.faults.push(`console: ${m.text()}`); });
		page.on('pageerror', (e) => opened.faults.push(`page: ${e.message}`));
		page.on('request', (r) => {
			const u = r.url();
			if (!u.startsWith(base) && !u.startsWith('data:') && !u.startsWith('blob:'))
				opened.faults.push(`request: ${u}`);
		});
		if (options.locale && engine.cdp) {
			const cdp = await page.createCDPSession();
			await cdp.send('Emulation.setUserAgentOverride',
				{ userAgent: await engine.browser.userAgent(), acceptLanguage: options.locale });
		}
		if (options.media && engine.cdp)
			await (await page.createCDPSession()).send('Emulation.setEmulatedMedia', { features: options.media });
	} else {
		await page.setViewport(options.viewport || { width: 900, height: 600 });
	}
	await page.goto(base + 'index.html', { waitUntil: 'load' });
	if (engine.name === 'webkit')
		await page.evaluate(hook);
	return opened;
}

// The faults that the page recorded, less those that the case expects.
async function faults(opened) {
	const { page, base } = opened;
	const inPage = await page.evaluate((b) => [
		...(window.__matice ? window.__matice.faults : []),
		...performance.getEntriesByType('resource').map((e) => e.name)
			.filter((u) => !u.startsWith(b) && !u.startsWith('data:') && !u.startsWith('blob:'))
			.map((u) => `request: ${u}`),
	], base);
	return [...opened.faults, ...inPage, ...strays.splice(0)]
		.filter((f) => !opened.expected.some((re) => re.test(f)));
}

async function close(opened) {
	const found = await faults(opened);
	await opened.page.close();
	assert.deepEqual(found, []);
}

// The keys of a case: text as typed, a key by its name, Control+K or
// Shift+Tab for a chord.
async function press(page, keys) {
	for (const key of keys) {
		const chord = /^(Control|Shift|Meta)\+(?:(Shift)\+)?(\w+)$/.exec(key);
		if (chord) {
			const [, mod, shift, k] = chord;
			const name = k.length === 1 ? `Key${k.toUpperCase()}` : k;
			await page.keyboard.down(mod);
			if (shift)
				await page.keyboard.down('Shift');
			await page.keyboard.press(name);
			if (shift)
				await page.keyboard.up('Shift');
			await page.keyboard.up(mod);
		} else if (/^(Enter|Backspace|Tab|Insert)$/.test(key)) {
			await page.keyboard.press(key);
		} else {
			await page.keyboard.type(key);
		}
	}
}

// The terminal's lines as the document holds them, with the colour of each
// character's foreground: 1 for red.
function screen(page) {
	return page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].map((row) => ({
		text: row.textContent.replace(/\u00a0/g, ' ').replace(/\s+$/, ''),
		red: [...row.querySelectorAll('span')].some((s) => s.classList.contains('xterm-fg-1')),
	})));
}

// The lines of run number `run`, from its prompt on.
async function lines(page, run) {
	const all = await screen(page);
	const starts = all.map((l, i) => (l.text.startsWith(PROMPT) ? i : -1)).filter((i) => i >= 0);
	const from = starts[run - 1];
	if (from === undefined)
		return [];
	const to = starts[run] === undefined ? all.length : starts[run];
	const out = all.slice(from, to);
	while (out.length > 1 && out[out.length - 1].text === '')
		out.pop();
	return out;
}

const status = (page) => page.evaluate(() => {
	const e = document.getElementById('end');
	return { run: Number(e.dataset.run), status: e.dataset.status === undefined ? null : Number(e.dataset.status), text: e.textContent };
});

// Waits for `check` to hold, as long as the page has shown no fault.
async function waitFor(opened, what, check, wait = WAIT) {
	const until = Date.now() + wait;
	for (;;) {
		assert.deepEqual(opened.faults.filter((f) => !opened.expected.some((re) => re.test(f))), [],
			`while waiting for ${what}`);
		const value = await check();
		if (value)
			return value;
		if (Date.now() > until)
			throw new Error(`waited in vain for ${what}: ${JSON.stringify(await screen(opened.page))}`);
		await sleep(20);
	}
}

const prompted = (opened, run) => waitFor(opened, `the prompt of run ${run}`, async () =>
	(await lines(opened.page, run)).length > 0 && (await status(opened.page)).run === run);

// Every second from now to the end of `ended()`: those in which a run that
// reads its line meanwhile may have seeded its generator.
async function spanning(ended) {
	const from = Math.floor(Date.now() / 1000);
	await ended();
	const to = Math.floor(Date.now() / 1000);
	return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

// The run number `run` once its status is set, which the page does once
// its last row is drawn.
const ended = (opened, run, wait) => waitFor(opened, `the end of run ${run}`, async () => {
	const s = await status(opened.page);
	return s.run === run && s.status !== null;
}, wait);

const result = async (page, run, seconds) => ({ lines: await lines(page, run), status: (await status(page)).status, seconds });

// Waits for run number `run` to wait at its prompt, gives it its input by
// `give(last)` (the last step when `last`), and returns the run's lines,
// its status, and the seconds from before its last step to after its end.
async function giveRun(opened, run, give) {
	await prompted(opened, run);
	await give(false);
	const seconds = await spanning(async () => {
		await give(true);
		await ended(opened, run);
	});
	return result(opened.page, run, seconds);
}

const typeRun = (opened, run, keys) => giveRun(opened, run, (last) =>
	press(opened.page, last ? keys.slice(-1) : keys.slice(0, -1)));

// Each case as a user types it, with what the program must answer: rows
// of the matrix (m by n), or a message on standard error, with the status.
const BAD = 'matice: ocekavana dve cela cisla';
const CASES = [
	{ name: 'a good order', keys: ['2 3', 'Enter'], echo: '2 3', m: 2, n: 3 },
	{ name: 'one element', keys: ['1 1', 'Enter'], echo: '1 1', m: 1, n: 1 },
	{ name: 'no rows', keys: ['0 4', 'Enter'], echo: '0 4', m: 0, n: 4 },
	{ name: 'Backspace edits the line', keys: ['2 4', 'Backspace', '3', 'Enter'], echo: '2 3', m: 2, n: 3 },
	{ name: '^U takes the line back', keys: ['9 9', 'Control+U', '3 2', 'Enter'], echo: '3 2', m: 3, n: 2 },
	{ name: '^D hands over a line without its newline', keys: ['2 3', 'Control+D', 'Control+D'], echo: '2 3', sameLine: true, m: 2, n: 3 },
	{ name: '^D at the start of the line ends the input', keys: ['Control+D'], echo: '', sameLine: true, error: BAD, status: 1 },
	{ name: '^D after one number', keys: ['3', 'Enter', 'Control+D'], echo: '3', error: BAD, status: 1 },
	{ name: 'a letter', keys: ['3 x', 'Enter'], echo: '3 x', error: BAD, status: 1 },
	{ name: 'a word', keys: ['abc', 'Enter'], echo: 'abc', error: BAD, status: 1 },
	{ name: 'a sign alone', keys: ['- 3', 'Enter'], echo: '- 3', error: BAD, status: 1 },
	{ name: 'hexadecimal', keys: ['0x10 5', 'Enter'], echo: '0x10 5', error: BAD, status: 1 },
	{ name: 'beyond int', keys: ['2147483648 1', 'Enter'], echo: '2147483648 1', error: 'matice: rozmer mimo rozsah', status: 1 },
];

// Holds the lines of a run what its case asks?  Where the input ended in a
// line without its newline (^D there), the output goes on in the line of the
// echo, as in a terminal.
function check(c, result) {
	const got = result.lines.map((l) => l.text);
	const newline = !c.sameLine;
	const first = newline ? 1 : 0;
	const transcript = (out) => (newline ? [PROMPT + c.echo, ...out]
		: [PROMPT + c.echo + (out[0] || ''), ...out.slice(1)]);
	if (c.error !== undefined) {
		assert.equal(result.status, c.status);
		assert.deepEqual(got, transcript([c.error]));
		assert.ok(result.lines[first].red, 'standard error is red');
		return true;
	}
	assert.equal(result.status, 0);
	// The rows of one of the seconds in which the run may have read.
	const expected = result.seconds.map((s) => transcript(rowsOf(s, c.m, c.n)));
	assert.ok(expected.some((e) => JSON.stringify(e) === JSON.stringify(got)),
		`the rows of no second of ${result.seconds.join(', ')}: ${JSON.stringify(got)}`);
	assert.ok(result.lines.every((l) => !l.red), 'standard output is not red');
	return true;
}

// One case on a page of its own.
async function onPage(engine, base, body, options) {
	const opened = await open(engine, base(), options);
	await body(opened);
	await close(opened);
}

// The contrast of every text of the page and of the terminal's rows on
// their backgrounds, as WCAG computes it, and whether the terminal's styles
// (xterm.js's, which a refused <style> would lose) hold.
function measure() {
	const rgb = (css) => {
		const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?/.exec(css);
		return m ? { c: [Number(m[1]), Number(m[2]), Number(m[3])], a: m[4] === undefined ? 1 : Number(m[4]) } : null;
	};
	const lum = ([r, g, b]) => {
		const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
		return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
	};
	const background = (e) => {
		for (let n = e; n; n = n.parentElement) {
			const c = rgb(getComputedStyle(n).backgroundColor);
			if (c && c.a > 0.5)
				return c.c;
		}
		return [255, 255, 255];
	};
	const ratio = (e) => {
		const fg = rgb(getComputedStyle(e).color).c;
		const bg = background(e);
		const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
		return Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100;
	};
	const out = [];
	const seen = new Set();
	for (const e of document.querySelectorAll('h1, #end, button:not([hidden]), a, .xterm-rows span, .xterm-rows > div')) {
		if (!e.textContent.trim() || !e.getClientRects().length)
			continue;
		const what = e.matches('.xterm-rows span') ? `terminal ${e.className || 'span'}`
			: e.matches('.xterm-rows > div') ? 'terminal row' : e.id || e.tagName.toLowerCase();
		if (seen.has(what))
			continue;
		seen.add(what);
		out.push({ what, ratio: ratio(e) });
	}
	const rows = document.querySelector('.xterm-rows');
	const red = document.querySelector('.xterm-rows .xterm-fg-1');
	return {
		ratios: out,
		font: rows ? getComputedStyle(rows).fontFamily : '',
		whiteSpace: rows ? getComputedStyle(rows).whiteSpace : '',
		red: red ? getComputedStyle(red).color : null,
		underline: red ? getComputedStyle(red).textDecorationLine : null,
		cursor: !!document.querySelector('.xterm-rows .xterm-cursor'),
	};
}

// Are the last row, the cursor, the status line and the buttons inside
// what the page shows?
function bounds() {
	const box = document.getElementById('terminal').getBoundingClientRect();
	const rows = [...document.querySelectorAll('.xterm-rows > div')];
	const last = rows[rows.length - 1].getBoundingClientRect();
	const cursor = document.querySelector('.xterm-rows .xterm-cursor');
	const c = cursor ? cursor.getBoundingClientRect() : null;
	const shown = [...document.querySelectorAll('#end, #buttons button:not([hidden])')].map((e) => e.getBoundingClientRect());
	const inside = (r, o) => r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5 && r.left >= o.left - 0.5 && r.right <= o.right + 0.5;
	const view = { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
	return {
		box: [box.width, box.height].map(Math.round),
		rows: rows.length,
		lastInside: inside(last, box),
		cursorInside: c ? inside(c, box) : null,
		shownInside: shown.every((r) => inside(r, view)),
		font: getComputedStyle(document.querySelector('.xterm-rows')).fontFamily,
		size: parseFloat(getComputedStyle(document.querySelector('.xterm-rows')).fontSize),
	};
}

// Which font the engine draws the rows with: the width of a cell tells
// Liberation Mono (0.6 em) from Nimbus Mono PS (0.6 em as well) no better
// than the engine's own account, so the terminal's own font list is
// checked instead, and the cell's height against the row's.
function cells() {
	const row = document.querySelector('.xterm-rows > div');
	const span = document.createElement('span');
	span.textContent = 'W';
	row.appendChild(span);
	const r = span.getBoundingClientRect();
	span.remove();
	return { rowHeight: row.getBoundingClientRect().height, glyph: r.height };
}

let server;
before(async () => {
	assert.ok(html, `no index.html in ${folder}`);
	server = await serve();
});
after(() => {
	if (server)
		server.close();
});

const bases = {
	http: () => `http://127.0.0.1:${server.address().port}/sub/`,
	app: () => `http://127.0.0.1:${server.address().port}/app/`,
	file: () => pathToFileURL(folder + path.sep).href,
	strict: () => `http://127.0.0.1:${server.address().port}/strict/`,
	nowasm: () => `http://127.0.0.1:${server.address().port}/nowasm/`,
};

// The text of the clipboard, as a user puts it there: selected in a field
// of its own and copied by Ctrl+C, which every engine's driver sends as keys.
async function copy(page, text) {
	await page.evaluate((t) => {
		const field = document.createElement('textarea');
		field.id = 'clipboard';
		field.value = t;
		document.body.appendChild(field);
		field.focus();
		field.select();
	}, text);
	await press(page, ['Control+c']);
	await page.evaluate(() => {
		document.getElementById('clipboard').remove();
		document.querySelector('.xterm-helper-textarea').focus();
	});
}

const events = (page) => page.evaluate(() => window.__matice.events.map((e) => ({
	type: e.type, key: e.key, keyCode: e.keyCode, inputType: e.inputType, data: e.data, prevented: e.event.defaultPrevented,
})));

// The top line of the scrollback, as a user reaches it: the scrollbar's
// slider dragged to the top, and the rows drawn there.  Not WebKit's
// driver, which drags nothing.
async function scrollbackTop(opened) {
	const { page } = opened;
	const slider = () => page.evaluate(() => {
		const r = document.querySelector('.xterm .scrollbar.vertical .slider').getBoundingClientRect();
		const bar = document.querySelector('.xterm .scrollbar.vertical').getBoundingClientRect();
		return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top - bar.top };
	});
	const { x, y } = await slider();
	// The scrollbar takes the pointer only once it shows, on a timer that
	// the pointer's coming over it starts: a press before that goes to the
	// rows beneath and selects them.
	await page.mouse.move(x, y);
	await waitFor(opened, 'the scrollbar shown', () => page.evaluate(() =>
		document.querySelector('.xterm .scrollbar.vertical').classList.contains('visible')));
	await page.mouse.down();
	await page.mouse.move(x, 0, { steps: 5 });
	await page.mouse.up();
	await waitFor(opened, 'the slider at the top', async () => (await slider()).top < 1);
	await frames(page);
	return (await screen(page))[0].text;
}

// Two frames of the page's, after which what it changed is drawn.
const frames = (page) => page.evaluate(() => new Promise((resolve) =>
	requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));

// What every engine's driver sends, both ways of opening.
function commonCases(engine) {
	for (const where of ['http', 'file']) {
		const base = bases[where];
		describe(`${engine.name}: the page over ${where === 'http' ? 'HTTP' : 'file://'}`, () => {
			for (const c of CASES) {
				test(c.name, (t) => onPage(engine, base, async (opened) => {
					const checked = check(c, await typeRun(opened, 1, c.keys));
					if (c === CASES[0] && where === 'http') {
						const seen = (await events(opened.page)).map((e) => `${e.type}${e.inputType ? ` ${e.inputType}` : ''}${e.keyCode ? ` ${e.keyCode}` : ''}`);
						t.diagnostic(`${engine.name}, keys from its driver: ${[...new Set(seen)].join(', ')}`);
					}
					if (where === 'http' && c === CASES[0] && checked && process.env.MATICE_SCREENSHOT
					    && engine.name === ENGINES[0])
						await opened.page.screenshot({ path: process.env.MATICE_SCREENSHOT });
				}));
			}

			test('^C stops a run that waits for input', async () => {
				const opened = await open(engine, base());
				const result = await typeRun(opened, 1, ['2', 'Control+C']);
				assert.equal(result.status, 130);
				assert.match((await status(opened.page)).text, /\^C/);
				await close(opened);
			});

			test('a second and a third run, by Enter and by the button, without a reload', async () => {
				const opened = await open(engine, base());
				const { page } = opened;
				assert.equal((await typeRun(opened, 1, ['3 x', 'Enter'])).status, 1);
				await press(page, ['Enter']);
				check({ echo: '1 2', m: 1, n: 2 }, await typeRun(opened, 2, ['1 2', 'Enter']));
				await page.click('#again');
				check({ echo: 'abc', error: BAD, status: 1 }, await typeRun(opened, 3, ['abc', 'Enter']));
				await close(opened);
			});

			test('a line typed after a run is the next run\'s input', async () => {
				const opened = await open(engine, base());
				const { page } = opened;
				assert.equal((await typeRun(opened, 1, ['abc', 'Enter'])).status, 1);
				await press(page, ['1 2']);
				const seconds = await spanning(async () => {
					await press(page, ['Enter']);
					await ended(opened, 2);
				});
				check({ echo: '1 2', m: 1, n: 2 }, await result(page, 2, seconds));
				// Enter alone starts a run that waits, as before.
				await press(page, ['Enter']);
				await prompted(opened, 3);
				assert.deepEqual((await lines(page, 3)).map((l) => l.text), [PROMPT]);
				assert.equal((await status(page)).status, null);
				await close(opened);
			});

			test('Tab and Shift+Tab leave the terminal and write nothing into the line', () => onPage(engine, base, async (opened) => {
				const { page } = opened;
				check({ echo: '2 3', m: 2, n: 3 }, await giveRun(opened, 1, async (last) => {
					if (last)
						return press(page, ['Enter']);
					await press(page, ['2', 'Tab']);
					assert.equal(await page.evaluate(() => document.activeElement.id), 'stop', 'Tab goes to Stop');
					await press(page, ['Shift+Tab']);
					assert.ok(await page.evaluate(() => document.activeElement.classList.contains('xterm-helper-textarea')),
						'Shift+Tab comes back to the terminal');
					await press(page, [' 3']);
				}));
			}));

			test('the Stop and End of input buttons', async () => {
				const device = engine.name === 'webkit' ? undefined : puppeteer.KnownDevices['iPad Mini'];
				const opened = await open(engine, base(), { device });
				const { page } = opened;
				const tap = (sel) => (device ? page.tap(sel) : page.click(sel));
				await prompted(opened, 1);
				assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#buttons button:not([hidden])')].map((b) => b.id)),
					['stop', 'eof']);
				// The keyboard that a phone shows, and a tap on the terminal that
				// opens it.
				assert.deepEqual(await page.evaluate(() => {
					const t = document.querySelector('.xterm-helper-textarea');
					return [t.getAttribute('inputmode'), t.getAttribute('enterkeyhint')];
				}), ['text', 'send']);
				await page.evaluate(() => document.activeElement.blur());
				await tap('#screen');
				assert.ok(await page.evaluate(() => document.activeElement.classList.contains('xterm-helper-textarea')),
					'a tap on the terminal gives it the focus');
				assert.equal((await giveRun(opened, 1, (last) => (last ? tap('#stop') : press(page, ['2'])))).status, 130);
				await page.click('#again');
				check({ echo: '2 3', m: 2, n: 3, sameLine: true }, await giveRun(opened, 2, async (last) => {
					if (!last)
						await press(page, ['2 3']);
					await tap('#eof');
				}));
				await close(opened);
			});

			test('paste by Ctrl+V, Ctrl+Shift+V and Shift+Insert', async (t) => {
				const opened = await open(engine, base());
				const { page } = opened;
				const count = async (type) => (await events(page)).filter((e) => e.type === type).length;
				let run = 0;
				for (const key of ['Control+v', 'Control+Shift+v', 'Shift+Insert']) {
					let pasted = true;
					run++;
					await prompted(opened, run);
					await copy(page, '1 2');
					const before = await count('paste');
					const ups = await count('keyup');
					const result = await giveRun(opened, run, async (last) => {
						if (!last) {
							await press(page, [key]);
							// A paste is the default of the chord's keydown: once its
							// keys are up, it has come or it never will.
							await waitFor(opened, `the keys of ${key} up`, async () => await count('keyup') >= ups + key.split('+').length);
							pasted = await count('paste') > before;
						} else if (pasted) {
							await press(page, ['Enter']);
						} else {
							assert.deepEqual((await lines(page, run)).map((l) => l.text), [PROMPT], `${key} wrote nothing`);
							await press(page, ['Control+C']);
						}
					});
					if (pasted)
						check({ echo: '1 2', m: 1, n: 2 }, result);
					await press(page, ['Enter']);
					if (!pasted)
						t.diagnostic(`${engine.name}: the driver's ${key} makes no paste event here; checked that it writes nothing`);
				}
				// Cmd+V, a Mac's, which no Linux engine pastes by: it is left to the
				// browser, not taken for ^V.
				const keys = (await events(page)).filter((e) => e.type === 'keydown' && e.key === 'v');
				assert.ok(keys.every((e) => !e.prevented), 'the page lets the browser paste');
				await close(opened);
			});

			test('the policy holds: the terminal\'s styles apply, nothing is refused', async () => {
				const opened = await open(engine, base());
				const result = await typeRun(opened, 1, ['3 x', 'Enter']);
				assert.equal(result.status, 1);
				const m = await opened.page.evaluate(measure);
				assert.match(m.font, /Liberation Mono/, 'the terminal\'s font');
				assert.equal(m.whiteSpace, 'pre');
				assert.ok(m.cursor, 'a cursor');
				assert.notEqual(m.red, null, 'the error\'s colour');
				assert.notEqual(m.red, (await opened.page.evaluate(() => getComputedStyle(document.querySelector('.xterm-rows')).color)));
				// The terminal's region, its label, and the program's words in Czech.
				assert.deepEqual(await opened.page.evaluate(() => {
					const r = document.getElementById('terminal');
					return [r.getAttribute('role'), Boolean(r.getAttribute('aria-label')), document.getElementById('screen').lang];
				}), ['region', true, 'cs']);
				// A selection colours its cells by their style attribute, which
				// the policy refuses unless the page sets it otherwise; close()
				// finds any refusal.  WebKit's driver drags nothing.
				if (engine.name !== 'webkit') {
					const { page } = opened;
					const at = await page.evaluate(() => {
						const r = document.querySelector('.xterm-rows').getBoundingClientRect();
						return { x: r.left + 2, y: r.top + 2 };
					});
					await page.mouse.move(at.x, at.y);
					await page.mouse.down();
					await page.mouse.move(at.x + 200, at.y + 20, { steps: 4 });
					await page.mouse.up();
					await waitFor(opened, 'the selection drawn', () => page.evaluate(() =>
						document.querySelectorAll('.xterm-selection div').length > 0));
				}
				await close(opened);
			});
		});
	}

	describe(`${engine.name}: a strict host, contrast, axe-core, a big run`, () => {
		test('the page carries its policy', () => {
			assert.equal((/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html) || [])[1], POLICY);
		});

		test('the same policy sent as a header', () => onPage(engine, bases.strict, async (opened) => {
			check(CASES[0], await typeRun(opened, 1, CASES[0].keys));
		}));

		test('a browser that refuses WebAssembly says so on the page', async () => {
			const opened = await open(engine, bases.nowasm(), { expected: [/wasm|WebAssembly|unsafe-eval|script-src|Content.Security/i] });
			await waitFor(opened, 'the line that says why', () => opened.page.evaluate(() =>
				document.getElementById('end').hasAttribute('data-refused')));
			assert.match((await status(opened.page)).text, /WebAssembly/);
			await close(opened);
		});

		test('contrast of every text, on the page and in the terminal', async (t) => {
			const opened = await open(engine, bases.http());
			assert.equal((await typeRun(opened, 1, ['3 x', 'Enter'])).status, 1);
			const m = await opened.page.evaluate(measure);
			t.diagnostic(`${engine.name}: ${m.ratios.map((r) => `${r.what} ${r.ratio}`).join(', ')}`);
			for (const r of m.ratios)
				assert.ok(r.ratio >= 4.5, `${r.what}: ${r.ratio}:1`);
			assert.ok(m.ratios.some((r) => /xterm-fg-1/.test(r.what)), 'the error\'s contrast measured');
			await close(opened);
		});

		test('axe-core: before a run, after a good one and after a refusal', async () => {
			const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
			const opened = await open(engine, bases.http());
			const { page } = opened;
			const audit = async (when) => {
				await page.evaluate(`(() => { if (!window.axe) { ${axe}\n } return true; })()`);
				const r = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations', 'incomplete'] })
					.then((x) => ({
						violations: x.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
						incomplete: x.incomplete.map((v) => ({
							id: v.id,
							nodes: v.nodes.map((n) => (document.querySelector(n.target[0])?.closest('#screen') ? '#screen' : n.target.join(' '))),
						})),
					})));
				assert.deepEqual(r.violations, [], `violations ${when}`);
				// What axe-core cannot measure itself: the colours behind the
				// terminal's rows, which the contrast case measures.
				const left = r.incomplete.filter((i) => !(i.id === 'color-contrast'
					&& i.nodes.every((n) => n === '#screen')));
				assert.deepEqual(left, [], `left to review ${when}`);
			};
			await prompted(opened, 1);
			await audit('before a run');
			check(CASES[0], await typeRun(opened, 1, CASES[0].keys));
			await audit('after a good run');
			await press(page, ['Enter']);
			assert.equal((await typeRun(opened, 2, ['abc', 'Enter'])).status, 1);
			await audit('after a refusal');
			await close(opened);
		});

		test('1000 1000: the page answers meanwhile, the rows are the program\'s, Save keeps them', async (t) => {
			const opened = await open(engine, bases.http());
			const { page } = opened;
			await prompted(opened, 1);
			await page.evaluate(() => {
				const p = window.__probe = { gap: 0, long: 0, saved: null };
				let last = performance.now();
				setInterval(() => {
					const now = performance.now();
					p.gap = Math.max(p.gap, now - last);
					last = now;
				}, 5);
				// Long tasks, where the engine reports them (Chromium).
				if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
					new PerformanceObserver((l) => {
						for (const e of l.getEntries())
							p.long = Math.max(p.long, e.duration);
					}).observe({ type: 'longtask' });
				} else {
					p.long = null;
				}
				// What Save hands the browser, read back.
				const create = URL.createObjectURL;
				URL.createObjectURL = (blob) => {
					blob.text().then((text) => { p.saved = text; });
					return create.call(URL, blob);
				};
			});
			await press(page, ['1000 1000']);
			const t0 = Date.now();
			// How the page answers meanwhile is a figure of this machine, which
			// the case prints and does not hold to a bound.
			let answer = 0;
			const seconds = await spanning(async () => {
				await press(page, ['Enter']);
				await waitFor(opened, 'the end of the run', async () => {
					const t1 = Date.now();
					const s = await status(page);
					answer = Math.max(answer, Date.now() - t1);
					return s.status !== null;
				}, LONG);
			});
			const took = Date.now() - t0;
			const probe = await page.evaluate(() => window.__probe);
			t.diagnostic(`${engine.name}: 1000 1000 drawn in ${took} ms; longest gap of a 5 ms timer ${Math.round(probe.gap)} ms; `
				+ `longest task ${probe.long === null ? 'not measured here' : probe.long ? `${Math.round(probe.long)} ms` : 'none of 50 ms or more'}; an evaluate answered in ${answer} ms at most`);
			assert.equal((await status(page)).status, 0);
			// The last rows on the screen, and the whole in the saved file.
			await page.click('#save');
			const saved = await waitFor(opened, 'the saved file', () => page.evaluate(() => window.__probe.saved));
			const second = seconds.find((s) => saved.startsWith(`${PROMPT}1000 1000\n${rowsOf(s, 1, 1000)[0]}\n`));
			assert.ok(second, 'the saved file begins with the prompt, the order and the first row');
			const expected = `${PROMPT}1000 1000\n${rowsOf(second, 1000, 1000).join('\n')}\n`;
			assert.ok(saved === expected, `the saved file is the run's (${saved.length} bytes, ${expected.length} expected)`);
			const shown = (await screen(page)).map((l) => l.text).filter(Boolean);
			assert.ok(rowsOf(second, 1000, 1000)[999].endsWith(shown[shown.length - 1]), 'the last row is on the screen');
			assert.doesNotMatch((await status(page)).text, /only the last|jen posledních|too large|příliš velký/);
			// The scrollback reaches the prompt: the scrollbar's slider dragged to
			// the top, where the drivers can drag (not WebKit's).
			if (engine.name !== 'webkit') {
				assert.equal(await scrollbackTop(opened), `${PROMPT}1000 1000`);
			} else {
				t.diagnostic('webkit: its driver drags no scrollbar; the page\'s own account says the prompt is kept');
			}
			await close(opened);
		});

		test('1000 1000 that Stop ends', async (t) => {
			const opened = await open(engine, bases.http());
			const { page } = opened;
			await prompted(opened, 1);
			await press(page, ['1000 1000', 'Enter']);
			await waitFor(opened, 'the first rows', async () => (await screen(page)).some((l) => /^( +\d)+$/.test(l.text)));
			const t1 = Date.now();
			await page.evaluate(() => 1);
			const answer = Date.now() - t1;
			await page.click('#stop');
			const t2 = Date.now();
			await waitFor(opened, 'the end of the run', async () => (await status(page)).status !== null);
			t.diagnostic(`${engine.name}: an evaluate answered in ${answer} ms during the run; Stop ended it in ${Date.now() - t2} ms`);
			assert.equal((await status(page)).status, 130);
			await close(opened);
		});
	});
}

// The layout, at the sizes of a phone, a tablet, a laptop and a screen,
// with each font, after a run that fills the screen.
const SIZES = [[390, 844], [820, 1180], [1024, 768], [1920, 1080]];
function layoutCases(engine) {
	describe(`${engine.name}: the layout with the ${engine.fonts} fonts`, () => {
		for (const [width, height] of SIZES) {
			test(`${width}×${height}: the last row and the cursor inside the box`, async (t) => {
				const opened = await open(engine, bases.http(), { viewport: { width, height } });
				const { page } = opened;
				await prompted(opened, 1);
				let b = await page.evaluate(bounds);
				assert.match(b.font, FONTS[engine.fonts].mono);
				assert.ok(b.lastInside && b.cursorInside && b.shownInside, `while it waits: ${JSON.stringify(b)}`);
				const c = await page.evaluate(cells);
				assert.ok(c.glyph <= c.rowHeight + 0.5, `a cell fits its row: ${JSON.stringify(c)}`);
				await press(page, [`${b.rows + 20} 5`, 'Enter']);
				await waitFor(opened, 'the end of the run', async () => (await status(page)).status !== null);
				b = await page.evaluate(bounds);
				t.diagnostic(`${engine.name} ${engine.fonts} ${width}×${height}: ${b.rows} rows in a box of ${b.box.join('×')}, font ${b.size}px`);
				assert.ok(b.lastInside && b.cursorInside && b.shownInside, `after the run: ${JSON.stringify(b)}`);
				const text = (await screen(page)).map((l) => l.text);
				assert.match(text[text.length - 2] || '', /^( +\d){5}$/, 'the last row of the matrix is the last but one of the screen');
				if (process.env.MATICE_SHOTS) {
					fs.mkdirSync(process.env.MATICE_SHOTS, { recursive: true });
					await page.screenshot({ path: path.join(process.env.MATICE_SHOTS, `${engine.name}-${engine.fonts}-${width}x${height}.png`) });
				}
				await close(opened);
			});
		}
	});
}

// What only the DevTools protocol sends: the events of on-screen keyboards
// and IMEs, a touch profile, the media of the preferences, the font size.
function chromiumCases(engine) {
	// Each way as its steps, of which the last ends the line.
	const key229 = (cdp, commands) => cdp.send('Input.dispatchKeyEvent',
		{ type: 'rawKeyDown', windowsVirtualKeyCode: 229, key: 'Unidentified', ...(commands ? { commands } : {}) })
		.then(() => cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', windowsVirtualKeyCode: 229, key: 'Unidentified' }));
	const insert = (cdp, text) => cdp.send('Input.insertText', { text });
	const ways = {
		'insertText without a key event, Enter as inserted text': [
			(cdp) => insert(cdp, '2 3'),
			(cdp) => insert(cdp, '\n'),
		],
		'one character at a time, a deleteContentBackward without a key event': [
			async (cdp, page) => {
				for (const text of ['2', ' ', '4'])
					await insert(cdp, text);
				await page.evaluate(() => document.querySelector('.xterm-helper-textarea').dispatchEvent(
					new InputEvent('beforeinput', { inputType: 'deleteContentBackward', cancelable: true, bubbles: true })));
				await insert(cdp, '3');
			},
			(cdp) => insert(cdp, '\n'),
		],
		'a keyCode 229 keydown that carries its text': ['2', ' ', '3', '\r'].map((text) => async (cdp) => {
			const key = text === '\r' ? 'Enter' : text;
			await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', windowsVirtualKeyCode: 229, key, text, unmodifiedText: text });
			await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', windowsVirtualKeyCode: 229, key });
		}),
		'a keyCode 229 keydown and a delete by its command': [
			(cdp) => insert(cdp, '2 4'),
			(cdp) => key229(cdp, ['deleteBackward']),
			(cdp) => insert(cdp, '3\n'),
		],
		'a composition and its commit, then insertParagraph': [
			async (cdp) => {
				await cdp.send('Input.imeSetComposition', { text: '2', selectionStart: 1, selectionEnd: 1 });
				await cdp.send('Input.imeSetComposition', { text: '2 3', selectionStart: 3, selectionEnd: 3 });
				await insert(cdp, '2 3');
			},
			(cdp) => key229(cdp, ['insertNewline']),
		],
	};
	for (const gap of [0, 10, 30, 100])
		ways[`a keyCode 229 keydown, then its text ${gap} ms later`] = ['2', ' ', '3', '\n'].map((text) => async (cdp) => {
			await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', windowsVirtualKeyCode: 229, key: 'Unidentified' });
			if (gap)
				await sleep(gap);
			await insert(cdp, text);
			await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', windowsVirtualKeyCode: 229, key: 'Unidentified' });
		});
	describe(`${engine.name}: on-screen keyboards and IMEs, through the DevTools protocol`, () => {
		for (const [name, steps] of Object.entries(ways))
			for (const where of ['http', 'file'])
				test(`${name} (${where})`, (t) => onPage(engine, bases[where], async (opened) => {
					const cdp = await opened.page.createCDPSession();
					const result = await giveRun(opened, 1, async (last) => {
						for (const step of last ? steps.slice(-1) : steps.slice(0, -1))
							await step(cdp, opened.page);
					});
					const seen = (await events(opened.page)).map((e) => `${e.type}${e.inputType ? ` ${e.inputType}` : ''}${e.keyCode ? ` ${e.keyCode}` : ''}`);
					t.diagnostic(`chromium, ${name}: ${[...new Set(seen)].join(', ')}`);
					return check({ echo: '2 3', m: 2, n: 3 }, result);
				}));
	});

	describe(`${engine.name}: the preferences, the font size and the zoom`, () => {
		for (const media of [[{ name: 'prefers-color-scheme', value: 'dark' }],
			[{ name: 'prefers-color-scheme', value: 'light' }, { name: 'prefers-contrast', value: 'more' }],
			[{ name: 'prefers-color-scheme', value: 'dark' }, { name: 'prefers-contrast', value: 'more' }],
			[{ name: 'forced-colors', value: 'active' }]]) {
			test(`contrast with ${media.map((m) => `${m.name}: ${m.value}`).join(', ')}`, async (t) => {
				const opened = await open(engine, bases.http(), { media });
				assert.equal((await typeRun(opened, 1, ['3 x', 'Enter'])).status, 1);
				const m = await opened.page.evaluate(measure);
				t.diagnostic(`${m.ratios.map((r) => `${r.what} ${r.ratio}`).join(', ')}; error underlined: ${m.underline}`);
				for (const r of m.ratios)
					assert.ok(r.ratio >= 4.5, `${r.what}: ${r.ratio}:1`);
				if (media[0].name === 'forced-colors')
					assert.match(m.underline, /underline/, 'an error is told apart by more than its colour');
				if (media[0].value === 'dark')
					assert.equal(await opened.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(0, 0, 0)');
				await close(opened);
			});
		}

		test('the terminal\'s font grows with the user\'s font size and with the zoom', async (t) => {
			const size = async (options, fontSizes) => {
				const opened = await open(engine, bases.http(), options);
				if (fontSizes) {
					const cdp = await opened.page.createCDPSession();
					await cdp.send('Page.setFontSizes', { fontSizes });
					await opened.page.reload();
				}
				await prompted(opened, 1);
				const b = await opened.page.evaluate(bounds);
				assert.ok(b.lastInside && b.cursorInside, JSON.stringify(b));
				await close(opened);
				return b.size * (options.viewport.deviceScaleFactor || 1);
			};
			const plain = await size({ viewport: { width: 1920, height: 1080 } });
			const zoomed = await size({ viewport: { width: 960, height: 540, deviceScaleFactor: 2 } });
			const larger = await size({ viewport: { width: 1024, height: 768 } }, { standard: 24, fixed: 24 });
			const normal = await size({ viewport: { width: 1024, height: 768 } });
			t.diagnostic(`1920×1080 at 100%: ${plain} device px; at 200%: ${zoomed}; 1024×768 at 16px: ${normal}, at 24px: ${larger}`);
			assert.ok(zoomed >= plain * 1.3, 'zoom enlarges it');
			assert.ok(larger >= normal * 1.4, 'the default font size enlarges it');
		});

		test('without constructable stylesheets, as Safari before 16.4: the terminal\'s styles in matice.css\'s rules', async () => {
			const opened = await open(engine, bases.http(), { before: () => { delete CSSStyleSheet.prototype.replaceSync; } });
			assert.equal((await typeRun(opened, 1, ['3 x', 'Enter'])).status, 1);
			const m = await opened.page.evaluate(measure);
			assert.match(m.font, /Liberation Mono/);
			assert.equal(m.whiteSpace, 'pre');
			assert.notEqual(m.red, await opened.page.evaluate(() => getComputedStyle(document.querySelector('.xterm-rows')).color));
			assert.equal(await opened.page.evaluate(() => document.adoptedStyleSheets.length), 0);
			await close(opened);
		});

		test('1200 1200: more than the terminal keeps, which the page says', async () => {
			const opened = await open(engine, bases.http());
			const { page } = opened;
			await prompted(opened, 1);
			await press(page, ['1200 1200', 'Enter']);
			await waitFor(opened, 'the end of the run', async () => (await status(page)).status !== null, LONG);
			assert.match((await status(page)).text, /keeps only the last \d+ rows of this run; Save the output writes it whole/);
			await close(opened);
		});

		test('the page\'s words and <html lang> follow the browser\'s language', async () => {
			for (const [locale, lang, again] of [['cs-CZ', 'cs', 'Spustit znovu'], ['en-US', 'en', 'Run again'], ['de-DE', 'en', 'Run again']]) {
				const opened = await open(engine, bases.file(), { locale });
				const { page } = opened;
				await typeRun(opened, 1, ['1 1', 'Enter']);
				assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
				assert.equal(await page.evaluate(() => document.getElementById('again').textContent), again);
				assert.equal(await page.evaluate(() => document.getElementById('screen').lang), 'cs');
				assert.ok(await page.evaluate(() => document.querySelector('.xterm').contains(document.activeElement)));
				await close(opened);
			}
		});
	});
}

// A keyboard's and an IME's events as the page's script dispatches them, in
// every engine: what a phone's keyboard sends for the edits of a line.
const EDITS = {
	'Enter as a line break during a composition': [['text', '2 '], ['start'], ['update', '3'], ['input', 'insertLineBreak']],
	'Enter as a key during a composition': [['text', '2 '], ['start'], ['update', '3'], ['key', 'Enter', 13]],
	'a delete without a key during a composition': [['start'], ['update', '2 4'], ['input', 'deleteContentBackward'],
		['update', '3'], ['end', '3'], ['input', 'insertLineBreak']],
	'Backspace during a composition': [['start'], ['update', '2 4'], ['key', 'Backspace', 8],
		['start'], ['update', '3'], ['end', '3'], ['input', 'insertLineBreak']],
	'deleteSoftLineBackward erases the line': [['text', '9 9'], ['input', 'deleteSoftLineBackward'], ['text', '2 3'],
		['input', 'insertParagraph']],
	'insertReplacementText replaces the word': [['text', '2 4'], ['input', 'insertReplacementText', '3'],
		['input', 'insertLineBreak']],
};
function dispatch(steps) {
	const t = document.querySelector('.xterm-helper-textarea');
	const options = { bubbles: true, cancelable: true };
	for (const [what, value, code] of steps) {
		if (what === 'text' || what === 'input') {
			const inputType = what === 'text' ? 'insertText' : value;
			const data = what === 'text' ? value : code ?? null;
			t.dispatchEvent(new InputEvent('beforeinput', { ...options, inputType, data }));
		} else if (what === 'key') {
			for (const type of ['keydown', 'keyup'])
				t.dispatchEvent(new KeyboardEvent(type, { ...options, key: value, code: value, keyCode: code, which: code }));
		} else {
			t.dispatchEvent(new CompositionEvent(`composition${what}`, { ...options, data: value ?? '' }));
		}
	}
}

// The page as a tablet's or a phone's, in every engine: the keyboard's
// band, a turn of the screen during a big run, a second run after a good
// one, the edits of a phone's keyboard, the buttons for a finger.
function tabletCases(engine) {
	describe(`${engine.name}: a tablet's and a phone's page`, () => {
		for (const [name, steps] of Object.entries(EDITS))
			test(name, () => onPage(engine, bases.http, async (opened) => {
				const result = await giveRun(opened, 1, (last) => (last ? opened.page.evaluate(dispatch, steps) : null));
				check({ echo: '2 3', m: 2, n: 3 }, result);
			}));

		test('a second run after a good one says nothing of the scrollback', async () => {
			const opened = await open(engine, bases.http());
			const { page } = opened;
			await prompted(opened, 1);
			// The third run's rows scroll the others' off the screen: its own
			// are not looked at.
			for (const [run, order, m, n] of [[1, '2 3', 2, 3], [2, '1 2', 1, 2], [3, '40 5']]) {
				if (run > 1)
					await press(page, [order]);
				const seconds = await spanning(async () => {
					await press(page, run > 1 ? ['Enter'] : [order, 'Enter']);
					await ended(opened, run);
				});
				if (m)
					check({ echo: order, m, n }, await result(page, run, seconds));
				assert.doesNotMatch((await status(page)).text, /keeps only/, `after ${order}`);
			}
			await close(opened);
		});

		test('the keyboard\'s band: the box above it, the cursor, the status and the buttons inside the view', async (t) => {
			const opened = await open(engine, bases.http(), { viewport: { width: 390, height: 844 } });
			const { page } = opened;
			await prompted(opened, 1);
			// A visual viewport of 464 px of the 844, as iOS and Chrome for
			// Android leave above a keyboard of 380 px, which no driver opens.
			await page.evaluate(() => {
				const view = Object.assign(new EventTarget(), { width: 390, height: 464, offsetTop: 0, offsetLeft: 0, pageTop: 0, pageLeft: 0, scale: 1 });
				Object.defineProperty(window, 'visualViewport', { value: view, configurable: true });
				window.dispatchEvent(new Event('resize'));
			});
			const band = () => page.evaluate(() => {
				const r = (e) => e.getBoundingClientRect();
				const box = r(document.getElementById('terminal'));
				const rows = [...document.querySelectorAll('.xterm-rows > div')];
				const cursor = document.querySelector('.xterm-rows .xterm-cursor');
				const helper = r(document.querySelector('.xterm-helper-textarea'));
				const shown = [...document.querySelectorAll('#end, #buttons button:not([hidden])')].map(r);
				return {
					box: box.bottom,
					shown: Math.max(...shown.map((e) => e.bottom)),
					cursor: cursor ? r(cursor).bottom <= box.bottom + 0.5 && r(cursor).top >= box.top - 0.5 : false,
					helper: helper.top >= box.top - 0.5 && helper.top < box.bottom,
					near: cursor ? Math.abs(helper.top - r(cursor).top) < r(rows[0]).height : false,
					scrolled: document.getElementById('terminal').scrollTop + document.getElementById('screen').scrollTop,
					top: r(rows[0]).top - box.top,
				};
			});
			await waitFor(opened, 'the page fitted above the keyboard', async () => (await band()).box <= 464.5);
			let b = await band();
			assert.ok(b.shown <= 464.5 && b.cursor && b.helper && b.near, `above the keyboard: ${JSON.stringify(b)}`);
			// The browser scrolls the focused input into view: the rows stay.
			await page.evaluate(() => document.querySelector('.xterm-helper-textarea').scrollIntoView());
			await frames(page);
			b = await band();
			assert.ok(b.scrolled === 0 && Math.abs(b.top) < 1 && b.cursor, `after the scroll into view: ${JSON.stringify(b)}`);
			if (process.env.MATICE_SHOTS) {
				fs.mkdirSync(process.env.MATICE_SHOTS, { recursive: true });
				await page.screenshot({ path: path.join(process.env.MATICE_SHOTS, `${engine.name}-keyboard-390x844.png`) });
			}
			check({ echo: '2 3', m: 2, n: 3 }, await typeRun(opened, 1, ['2 3', 'Enter']));
			t.diagnostic(`${engine.name}: the box ends at ${Math.round(b.box)} px above a keyboard at 464 px`);
			await close(opened);
		});

		test('1000 1000 turned from 390×844 to 844×390 meanwhile keeps the whole run', async () => {
			const opened = await open(engine, bases.http(), { viewport: { width: 390, height: 844 } });
			const { page } = opened;
			await prompted(opened, 1);
			await press(page, ['1000 1000']);
			const from = Math.floor(Date.now() / 1000);
			await press(page, ['Enter']);
			// Turned once more lines are kept than the wider screen's
			// scrollback takes unwrapped to fewer: at 60% of the rows, where
			// the screen's last line stands in the output of a second of the
			// run, or after the end, which a slow engine may reach first.
			const outputs = new Map();
			const output = (second) => {
				if (!outputs.has(second))
					outputs.set(second, rowsOf(second, 1000, 1000).join('\n'));
				return outputs.get(second);
			};
			await waitFor(opened, '60% of the rows', async () => {
				if ((await status(page)).status !== null)
					return true;
				const last = (await screen(page)).map((l) => l.text).filter((l) => /^( +\d)+$/.test(l)).pop();
				for (let second = from; last && second <= Math.floor(Date.now() / 1000); second++)
					if (output(second).indexOf(last) > 0.6 * output(second).length)
						return true;
				return false;
			}, LONG);
			await page.setViewport({ width: 844, height: 390 });
			await waitFor(opened, 'the end of the run', async () => (await status(page)).status !== null, LONG);
			assert.doesNotMatch((await status(page)).text, /keeps only/);
			if (process.env.MATICE_SHOTS) {
				fs.mkdirSync(process.env.MATICE_SHOTS, { recursive: true });
				await page.screenshot({ path: path.join(process.env.MATICE_SHOTS, `${engine.name}-turned-844x390.png`) });
			}
			if (engine.name !== 'webkit')
				assert.equal(await scrollbackTop(opened), `${PROMPT}1000 1000`);
			await close(opened);
		});

		test('buttons of 44 px, an input left uncorrected, a second Stop that does nothing', async () => {
			const opened = await open(engine, bases.http(), { viewport: { width: 390, height: 844 } });
			const { page } = opened;
			const sizes = () => page.evaluate(() => [...document.querySelectorAll('#buttons button:not([hidden])')]
				.map((b) => ({ id: b.id, small: b.getBoundingClientRect().width < 44 || b.getBoundingClientRect().height < 44 })));
			await prompted(opened, 1);
			assert.deepEqual(await page.evaluate(() => ['autocorrect', 'autocapitalize', 'spellcheck']
				.map((a) => document.querySelector('.xterm-helper-textarea').getAttribute(a))), ['off', 'off', 'false']);
			assert.deepEqual(await sizes(), [{ id: 'stop', small: false }, { id: 'eof', small: false }]);
			await press(page, ['2']);
			await page.evaluate(() => {
				document.getElementById('stop').click();
				document.getElementById('stop').click();
			});
			await ended(opened, 1);
			await page.evaluate(() => document.getElementById('stop').click());
			await frames(page);
			assert.deepEqual(await sizes(), [{ id: 'again', small: false }, { id: 'save', small: false }]);
			assert.deepEqual((await lines(page, 1)).map((l) => l.text), [`${PROMPT}2^C`]);
			await close(opened);
		});
	});
}

// The release of the next patch level, as the host would serve it: the
// folder's files, with the version that sw.js keeps its cache by and the one
// that the page shows made the next one.
function nextRelease() {
	const worker = fs.readFileSync(path.join(folder, 'sw.js'), 'utf8');
	const version = /^const VERSION = '([0-9.]+)';$/m.exec(worker)[1];
	const [major, minor, patch = 0] = version.split('.').map(Number);
	const next = `${major}.${minor}.${patch + 1}`;
	const out = path.join(scratch, `release-${next}`);
	fs.mkdirSync(out, { recursive: true });
	for (const name of fs.readdirSync(folder)) {
		let data = fs.readFileSync(path.join(folder, name));
		const change = { 'sw.js': `const VERSION = '${version}';`, 'matice.js': `"matice ${version}"` }[name];
		if (change) {
			const text = data.toString('utf8');
			assert.equal(text.split(change).length, 2, `${name} holds ${change} once`);
			data = Buffer.from(text.replace(change, change.replace(version, next)));
		}
		fs.writeFileSync(path.join(out, name), data);
	}
	return { version, next, out };
}

// The caches of the page's service worker at `base`, and the files of each.
// (The page's other folders on the same host have their own.)
const cached = (page, base) => page.evaluate(async (prefix) => {
	const all = {};
	for (const name of await caches.keys())
		if (name.startsWith(prefix))
			all[name] = (await (await caches.open(name)).keys()).map((r) => r.url.replace(/^.*\//, '')).sort();
	return all;
}, `matice ${base} `);

// Visits the page anew, as a reload or the next visit does.
async function visit(opened) {
	await opened.page.goto(opened.base + 'index.html', { waitUntil: 'load' });
	if (opened.engine.name === 'webkit')
		await opened.page.evaluate(hook);
}

const version = (page) => page.evaluate(() => document.getElementById('version').textContent);

// The page as an app: installable, offline after one visit, and the next
// release taken whole at the next visit.
function appCases(engine) {
	describe(`${engine.name}: the page as an app, offline and updated`, () => {
		test('offline after one visit; the next release at the same address, whole, at the next visit', async (t) => {
			const release = nextRelease();
			const list = fs.readdirSync(folder).filter((f) => f !== 'sw.js').sort();
			app.folder = folder;
			app.down = false;
			const opened = await open(engine, bases.app());
			const { page } = opened;
			try {
				await prompted(opened, 1);
				assert.equal(await version(page), `matice ${release.version}`);
				const worker = await page.evaluate(() => ('serviceWorker' in navigator
					? navigator.serviceWorker.ready.then((r) => Boolean(r.active)) : false));
				if (!worker) {
					t.diagnostic(`${engine.name}: no service worker over http://127.0.0.1; the page works as before`);
					return;
				}
				const scope = `matice ${opened.base} `;
				await waitFor(opened, 'the release in its cache', async () => (await cached(page, opened.base))[scope + release.version]);
				assert.deepEqual(await cached(page, opened.base), { [scope + release.version]: list });
				app.down = true;
				await visit(opened);
				check({ echo: '2 3', m: 2, n: 3 }, await typeRun(opened, 1, ['2 3', 'Enter']));
				t.diagnostic(`${engine.name}: offline, the page opened from its cache and ran 2 3`);
				app.down = false;
				app.folder = release.out;
				// The visit that finds the new release is the old one's; its
				// worker fetches the new one whole and deletes the old.
				await visit(opened);
				await prompted(opened, 1);
				assert.equal(await version(page), `matice ${release.version}`);
				await waitFor(opened, 'the new release in the only cache', async () => {
					const names = Object.keys(await cached(page, opened.base));
					return names.length === 1 && names[0] === scope + release.next;
				});
				await visit(opened);
				await prompted(opened, 1);
				assert.equal(await version(page), `matice ${release.next}`);
				assert.deepEqual(await cached(page, opened.base), { [scope + release.next]: list });
				t.diagnostic(`${engine.name}: ${release.version} served whole until ${release.next} was, at the next visit`);
			} finally {
				app.folder = folder;
				app.down = false;
			}
			await close(opened);
		});

		test('from file://, no worker and no error, and the version shown', async () => {
			const opened = await open(engine, bases.file());
			await prompted(opened, 1);
			assert.match(await version(opened.page), /^matice [0-9.]+$/);
			await close(opened);
		});

		if (engine.cdp)
			test('Chromium finds the page installable', async (t) => {
				const opened = await open(engine, bases.app());
				await prompted(opened, 1);
				const cdp = await opened.page.createCDPSession();
				const manifest = await cdp.send('Page.getAppManifest');
				const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
				t.diagnostic(`chromium: manifest ${manifest.url.replace(/^.*\//, '')}, ${manifest.errors.length} errors; installability errors ${JSON.stringify(installabilityErrors)}`);
				assert.deepEqual(manifest.errors, []);
				assert.deepEqual(installabilityErrors, []);
				await close(opened);
			});
	});
}

// The events that no driver of Firefox or WebKit sends, dispatched by the
// page's own script: they test the page's handling of each, not the
// engine's making of them.
function syntheticCases(engine) {
	describe(`${engine.name}: on-screen keyboards' events, made by script (no driver sends them)`, () => {
		test('insertText, deleteContentBackward, insertLineBreak and a composition', () => onPage(engine, bases.http, async (opened) => {
			const result = await giveRun(opened, 1, (last) => (!last ? null : opened.page.evaluate(() => {
				const t = document.querySelector('.xterm-helper-textarea');
				const input = (inputType, data) => t.dispatchEvent(new InputEvent('beforeinput', { inputType, data, cancelable: true, bubbles: true }));
				input('insertText', '2 4');
				input('deleteContentBackward', null);
				t.dispatchEvent(new CompositionEvent('compositionstart', { data: '', bubbles: true }));
				t.dispatchEvent(new CompositionEvent('compositionend', { data: '3', bubbles: true }));
				input('insertLineBreak', null);
			})));
			return check({ echo: '2 3', m: 2, n: 3 }, result);
		}));
	});
}

for (const name of ENGINES) {
	const engine = new Engine(name, 'liberation');
	describe(name, () => {
		before(async () => {
			await engine.launch();
		});
		after(() => engine.close());
		test('version', (t) => {
			t.diagnostic(`${name}: ${engine.version}`);
		});
		commonCases(engine);
		layoutCases(engine);
		tabletCases(engine);
		appCases(engine);
		if (engine.cdp)
			chromiumCases(engine);
		else
			syntheticCases(engine);
	});
	const urw = new Engine(name, 'urw');
	describe(`${name} with URW`, () => {
		before(() => urw.launch());
		after(() => urw.close());
		layoutCases(urw);
	});
}
