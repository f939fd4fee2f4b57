// Drives the page in Debian's Chromium, headless, as a user types: over
// HTTP on 127.0.0.1, from a subfolder, and opened from file://.  Every run
// fails on an error in the page's console and on any request that leaves
// the page's own files.
//
// usage: node tests/web/page_test.js FOLDER
//
// FOLDER holds the page, unpacked from its zip.  CHROMIUM names the browser
// where chromium on the PATH is not it; MATICE_SCREENSHOT a PNG file to
// take of the page after a good order.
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
const WAIT = 15000;

// musl's generator, as srand(s) and rand() step it: the module's digits for
// the second s.
function digits(second, count) {
	const mask = (1n << 64n) - 1n;
	let seed = (BigInt(second) - 1n) & mask;
	const out = [];
	for (let i = 0; i < count; i++) {
		seed = (6364136223846793005n * seed + 1n) & mask;
		out.push(Number(seed >> 33n) % 10);
	}
	return out;
}

function rowsOf(second, m, n) {
	const d = digits(second, m * n);
	const rows = [];
	for (let i = 0; i < m; i++)
		rows.push(d.slice(i * n, (i + 1) * n).map((x) => String(x).padStart(3)).join(''));
	return rows;
}

function chromium() {
	if (process.env.CHROMIUM)
		return process.env.CHROMIUM;
	for (const dir of (process.env.PATH || '').split(path.delimiter)) {
		const file = path.join(dir, 'chromium');
		if (fs.existsSync(file))
			return file;
	}
	throw new Error('no chromium on the PATH; CHROMIUM names one');
}

// A static server with no special headers, which serves the page from a
// subfolder of the site.
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.txt': 'text/plain' };
function serve() {
	const server = http.createServer((req, res) => {
		const url = new URL(req.url, 'http://127.0.0.1');
		let name = decodeURIComponent(url.pathname);
		if (!name.startsWith('/sub/')) {
			res.writeHead(404).end();
			return;
		}
		name = name.slice('/sub/'.length) || 'index.html';
		const file = path.join(folder, name);
		if (!file.startsWith(folder + path.sep) || !fs.existsSync(file)) {
			res.writeHead(404).end();
			return;
		}
		res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
		res.end(fs.readFileSync(file));
	});
	return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The keys of a case: text as typed, or a key by its name, Control+K for a
// chord.
async function press(page, keys) {
	for (const key of keys) {
		const chord = /^Control\+(\w)$/.exec(key);
		if (chord) {
			await page.keyboard.down('Control');
			await page.keyboard.press(`Key${chord[1].toUpperCase()}`);
			await page.keyboard.up('Control');
		} else if (/^(Enter|Backspace)$/.test(key)) {
			await page.keyboard.press(key);
		} else {
			await page.keyboard.type(key);
		}
	}
}

// The terminal's lines as the document holds them, with the colour of
// each character's foreground: 1 for red.
function screen(page) {
	return page.$$eval('.xterm-rows > div', (rows) => rows.map((row) => ({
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

// Waits for `check` to hold, as long as the page has shown no fault.
async function waitFor(opened, what, check) {
	const until = Date.now() + WAIT;
	for (;;) {
		assert.deepEqual(opened.faults, [], `while waiting for ${what}`);
		const value = await check();
		if (value)
			return value;
		if (Date.now() > until)
			throw new Error(`waited in vain for ${what}: ${JSON.stringify(await screen(opened.page))}`);
		await new Promise((r) => setTimeout(r, 20));
	}
}

// Waits for run number `run` to wait at its prompt, types `keys`, and
// returns the run's lines, its status, and the second in which its input
// ended, when that is the second in which it ended too.
async function typeRun(opened, run, keys) {
	const { page } = opened;
	await waitFor(opened, `the prompt of run ${run}`, async () =>
		(await lines(page, run)).length > 0);
	const last = keys.length - 1;
	await press(page, keys.slice(0, last));
	const began = Math.floor(Date.now() / 1000);
	await press(page, keys.slice(last));
	await waitFor(opened, `the end of run ${run}`, () =>
		page.$(`#end[data-run="${run}"][data-status]`));
	const ended = Math.floor(Date.now() / 1000);
	// xterm.js draws a little after the program ends.
	await new Promise((r) => setTimeout(r, 100));
	const status = await page.$eval('#end', (e) => Number(e.dataset.status));
	return { lines: await lines(page, run), status, second: began === ended ? began : null };
}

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
	// A run that spans two seconds cannot be checked against one seed.
	if (result.second === null)
		return false;
	assert.deepEqual(got, transcript(rowsOf(result.second, c.m, c.n)));
	assert.ok(result.lines.every((l) => !l.red), 'standard output is not red');
	return true;
}

let browser;
let server;
let profile;
before(async () => {
	assert.ok(fs.existsSync(path.join(folder, 'index.html')), `no index.html in ${folder}`);
	profile = fs.mkdtempSync(path.join(os.tmpdir(), 'matice-chromium-'));
	const args = ['--headless', '--no-first-run', '--disable-background-networking',
		'--disable-component-update', '--disable-sync', '--disable-gpu',
		`--user-data-dir=${profile}`];
	// Chromium's sandbox refuses to run as root.
	if (process.getuid?.() === 0)
		args.push('--no-sandbox');
	browser = await puppeteer.launch({
		executablePath: chromium(), ignoreDefaultArgs: true, pipe: true,
		args: args.concat('about:blank'),
	});
	server = await serve();
});
after(async () => {
	if (browser)
		await browser.close();
	if (server)
		server.close();
	if (profile)
		fs.rmSync(profile, { recursive: true, force: true });
});

// A new page at the address `base` of the folder, in the language `locale`
// where one is named, that records the console's errors and the requests
// that leave the folder.
async function open(base, locale) {
	const page = await browser.newPage();
	await page.setViewport({ width: 900, height: 600 });
	const faults = [];
	page.on('console', (m) => { if (m.type() === 'error') faults.push(`console: ${m.text()}`); });
	page.on('pageerror', (e) => faults.push(`page: ${e.message}`));
	page.on('request', (r) => {
		if (!r.url().startsWith(base) && !r.url().startsWith('data:'))
			faults.push(`request: ${r.url()}`);
	});
	// The browser's languages, as navigator.languages gives them.
	if (locale) {
		const cdp = await page.createCDPSession();
		await cdp.send('Emulation.setUserAgentOverride',
			{ userAgent: await browser.userAgent(), acceptLanguage: locale });
	}
	await page.goto(base + 'index.html', { waitUntil: 'load' });
	return { page, faults };
}

async function close(opened) {
	await opened.page.close();
	assert.deepEqual(opened.faults, []);
}

// Three tries at most for a run that happened to span a second, for which
// `attempt` (given the number of tries before it) returns false; a third
// such fails the case, as nothing was checked.
async function inOneSecond(attempt) {
	for (let tries = 0; tries < 3; tries++)
		if (await attempt(tries) !== false)
			return;
	assert.fail('no run fit in one second');
}

for (const where of ['http', 'file']) {
	const base = () => (where === 'http'
		? `http://127.0.0.1:${server.address().port}/sub/`
		: pathToFileURL(folder + path.sep).href);
	describe(`the page over ${where === 'http' ? 'HTTP' : 'file://'}`, () => {
		for (const c of CASES) {
			test(c.name, () => inOneSecond(async () => {
				const opened = await open(base());
				const result = await typeRun(opened, 1, c.keys);
				const checked = check(c, result);
				if (where === 'http' && c === CASES[0] && checked && process.env.MATICE_SCREENSHOT)
					await opened.page.screenshot({ path: process.env.MATICE_SCREENSHOT });
				await close(opened);
				return checked;
			}));
		}

		test('^C stops a run that waits for input', async () => {
			const opened = await open(base());
			const result = await typeRun(opened, 1, ['2', 'Control+C']);
			assert.equal(result.status, 130);
			assert.match(await opened.page.$eval('#end', (e) => e.textContent), /\^C/);
			await close(opened);
		});

		test('a second and a third run, by Enter and by the button, without a reload', async () => {
			const opened = await open(base());
			const { page } = opened;
			assert.equal((await typeRun(opened, 1, ['3 x', 'Enter'])).status, 1);
			await press(page, ['Enter']);
			await inOneSecond(async (tries) => {
				if (tries > 0)
					await press(page, ['Enter']);
				const result = await typeRun(opened, 2 + tries, ['1 2', 'Enter']);
				return check({ echo: '1 2', m: 1, n: 2 }, result);
			});
			const runs = await page.$eval('#end', (e) => Number(e.dataset.run));
			await page.click('#again');
			const result = await typeRun(opened, runs + 1, ['abc', 'Enter']);
			check({ echo: 'abc', error: BAD, status: 1 }, result);
			await close(opened);
		});
	});
}

// The page's own words follow the browser's language.
describe('the page\'s language', () => {
	for (const [locale, lang, again] of [['cs-CZ', 'cs', 'Spustit znovu'], ['en-US', 'en', 'Run again'], ['de-DE', 'en', 'Run again']]) {
		test(`${locale} gives ${lang}`, async () => {
			const opened = await open(pathToFileURL(folder + path.sep).href, locale);
			const { page } = opened;
			await typeRun(opened, 1, ['1 1', 'Enter']);
			assert.equal(await page.$eval('html', (e) => e.lang), lang);
			assert.equal(await page.$eval('#again', (e) => e.textContent), again);
			// The terminal has the keyboard's focus, where the page put it.
			assert.ok(await page.$eval('.xterm', (e) => e.contains(document.activeElement)));
			await close(opened);
		});
	}
});
