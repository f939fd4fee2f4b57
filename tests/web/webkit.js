// Drives WebKitGTK, the engine of every browser on an iPad, as page_test.js
// drives Chromium through puppeteer-core: Debian's WebKitWebDriver
// (webkit2gtk-driver), classic W3C WebDriver over HTTP on 127.0.0.1, with
// its MiniBrowser in an Xvfb of its own.  No npm package.
//
//   const browser = await webkit.launch({ width, height });
//   const page = await browser.newPage();   // the session's one window
//   await page.goto(url); await page.evaluate(fn, ...args);
//   await page.keyboard.type(text); .press(key); .down(key); .up(key);
//   await page.click(selector); await page.setViewport({ width, height });
//   await page.screenshot({ path }); await browser.close();
//   webkit.version()                         // 'WebKitGTK 2.50.6'
//
// Keys go through Perform Actions, which WebKitGTK turns into GDK key
// events for the view, as from a hardware keyboard.  WEBKIT_WEBDRIVER and
// WEBKIT_MINIBROWSER name the two programs where Debian's are not them.
// Xvfb, WebKitWebDriver and what it starts run in process groups of their
// own, which close() ends, as does the exit of this process, and a watchdog
// where this process is killed outright.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The programs.
function onPath(name) {
	for (const dir of (process.env.PATH || '').split(path.delimiter)) {
		const file = path.join(dir || '.', name);
		try {
			fs.accessSync(file, fs.constants.X_OK);
			return file;
		} catch {
			// not here
		}
	}
	return null;
}

function driverBinary() {
	const file = process.env.WEBKIT_WEBDRIVER || onPath('WebKitWebDriver');
	if (!file)
		throw new Error('no WebKitWebDriver on the PATH (Debian: apt-get install webkit2gtk-driver); WEBKIT_WEBDRIVER names one');
	return file;
}

function miniBrowser() {
	if (process.env.WEBKIT_MINIBROWSER)
		return process.env.WEBKIT_MINIBROWSER;
	const dirs = ['/usr/lib', '/usr/libexec', '/usr/lib64'];
	try {
		for (const name of fs.readdirSync('/usr/lib'))
			if (/-linux-gnu/.test(name))
				dirs.unshift(path.join('/usr/lib', name));
	} catch {
		// no /usr/lib
	}
	for (const dir of dirs)
		for (const api of ['webkit2gtk-4.1', 'webkit2gtk-4.0', 'webkitgtk-6.0']) {
			const file = path.join(dir, api, 'MiniBrowser');
			if (fs.existsSync(file))
				return file;
		}
	throw new Error('no MiniBrowser of WebKitGTK found (Debian: libwebkit2gtk-4.1-0); WEBKIT_MINIBROWSER names one');
}

// The processes that this module started, by process group, for the exit.
const groups = new Set();
const homes = new Set();
function killGroup(pid) {
	try {
		process.kill(-pid, 'SIGKILL');
	} catch {
		// already gone
	}
	groups.delete(pid);
}
process.on('exit', () => {
	for (const pid of [...groups])
		killGroup(pid);
	for (const home of homes)
		fs.rmSync(home, { recursive: true, force: true });
});

// A watchdog, in a group of its own, that kills the groups written to its
// standard input once that closes, when this process ends, however it ends,
// and removes the folders that it was given.  (dash's kill takes no --.)
function watchdog(folders) {
	const dog = spawn('/bin/sh', ['-c', 'gs=; while read g; do gs="$gs -$g"; done; [ -z "$gs" ] || kill -KILL $gs 2>/dev/null; rm -rf "$@"; exit 0', 'watchdog', ...folders],
		{ detached: true, stdio: ['pipe', 'ignore', 'ignore'] });
	dog.on('error', () => {});
	dog.stdin.on('error', () => {});
	dog.unref();
	dog.stdin.unref?.();
	return dog;
}

function start(file, args, env, extra = {}) {
	const child = spawn(file, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...extra });
	const log = [];
	let size = 0;
	const keep = (chunk) => {
		log.push(chunk);
		size += chunk.length;
		while (size > 65536 && log.length > 1)
			size -= log.shift().length;
	};
	child.stdout?.on('data', keep);
	child.stderr?.on('data', keep);
	child.log = () => Buffer.concat(log).toString();
	child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal || code)));
	child.spawned = new Promise((resolve, reject) => {
		child.once('spawn', resolve);
		child.once('error', reject);
	});
	if (child.pid)
		groups.add(child.pid);
	child.unref();
	child.stdout?.unref?.();
	child.stderr?.unref?.();
	return child;
}

function freePort() {
	return new Promise((resolve, reject) => {
		const server = net.createServer();
		server.unref();
		server.on('error', reject);
		server.listen(0, '127.0.0.1', () => {
			const { port } = server.address();
			server.close(() => resolve(port));
		});
	});
}

// Xvfb on a display that it chooses itself (-displayfd), large enough for a
// window of 1920×1080 and more beside its chrome.
async function startXvfb(screen, env) {
	const file = onPath('Xvfb');
	if (!file)
		throw new Error('no Xvfb on the PATH (Debian: apt-get install xvfb)');
	const child = start(file, ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'],
		env, { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
	await child.spawned;
	const display = await new Promise((resolve, reject) => {
		let text = '';
		const timer = setTimeout(() => reject(new Error(`Xvfb gave no display in 10 s: ${child.log()}`)), 10000);
		child.stdio[3].on('data', (chunk) => {
			text += chunk;
			if (text.includes('\n')) {
				clearTimeout(timer);
				resolve(`:${text.trim()}`);
			}
		});
		child.exited.then((why) => {
			clearTimeout(timer);
			reject(new Error(`Xvfb ended (${why}): ${child.log()}`));
		});
	});
	child.stdio[3].destroy();
	return { child, display };
}

// Puts the pointer of Xvfb at (5, 5), where MiniBrowser's window begins:
// with no window manager, X gives the keyboard's focus to the window under
// the pointer, and the page has document.hasFocus() and its focus events
// only then.  A little X11 client: the connection's setup, two
// WarpPointers, and a GetInputFocus whose reply says that they were done.
function pointerToCorner(display) {
	const number = /^:(\d+)/.exec(display)[1];
	return new Promise((resolve, reject) => {
		const socket = net.connect({ path: `/tmp/.X11-unix/X${number}` });
		const timer = setTimeout(() => socket.destroy(new Error('no answer in 5 s')), 5000);
		let got = Buffer.alloc(0);
		let setup = false;
		socket.on('connect', () => {
			const hello = Buffer.alloc(12);
			hello.write('l', 0, 'latin1');
			hello.writeUInt16LE(11, 2);
			socket.write(hello);
		});
		socket.on('data', (chunk) => {
			got = Buffer.concat([got, chunk]);
			if (!setup) {
				if (got.length < 8 || got.length < 8 + 4 * got.readUInt16LE(6))
					return;
				if (got[0] !== 1) {
					socket.destroy(new Error(`X refused the connection (${got[0]})`));
					return;
				}
				got = got.subarray(8 + 4 * got.readUInt16LE(6));
				setup = true;
				const warp = (dx, dy) => {
					const r = Buffer.alloc(24);
					r[0] = 41;
					r.writeUInt16LE(6, 2);
					r.writeInt16LE(dx, 20);
					r.writeInt16LE(dy, 22);
					return r;
				};
				const sync = Buffer.from([43, 0, 1, 0]);
				socket.write(Buffer.concat([warp(-32768, -32768), warp(5, 5), sync]));
			}
			if (got.length >= 32) {
				clearTimeout(timer);
				const error = got[0] === 0 ? new Error(`X error ${got[1]}`) : null;
				socket.end();
				if (error)
					reject(error);
				else
					resolve();
			}
		});
		socket.on('error', (e) => {
			clearTimeout(timer);
			reject(new Error(`the pointer of ${display}: ${e.message}`));
		});
	});
}

// One WebDriver command.  A failed one throws with the driver's error.
async function command(base, method, url, body, timeout = 120000) {
	let response;
	try {
		response = await fetch(base + url, {
			method,
			headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
			body: body === undefined ? undefined : JSON.stringify(body),
			signal: AbortSignal.timeout(timeout),
		});
	} catch (e) {
		throw new Error(`WebDriver ${method} ${url}: ${e.cause?.message || e.message}`);
	}
	const text = await response.text();
	let value;
	try {
		({ value } = JSON.parse(text));
	} catch {
		throw new Error(`WebDriver ${method} ${url}: HTTP ${response.status}: ${text.slice(0, 500)}`);
	}
	if (!response.ok || (value && value.error)) {
		const e = new Error(`WebDriver ${method} ${url}: ${value?.error || response.status}: ${value?.message || text.slice(0, 500)}`);
		e.webdriver = value?.error;
		throw e;
	}
	return value;
}

// Puppeteer's key names, and single characters, as WebDriver's key values.
// A name of a physical key (KeyA, Digit1) gives its unshifted character,
// the shifted one while Shift is down, as puppeteer's US layout does.
const NAMED = {
	Cancel: '\uE001', Help: '\uE002', Backspace: '\uE003', Tab: '\uE004', Clear: '\uE005',
	Enter: '\uE007', NumpadEnter: '\uE007', Return: '\uE006',
	Shift: '\uE008', ShiftLeft: '\uE008', ShiftRight: '\uE050',
	Control: '\uE009', ControlLeft: '\uE009', ControlRight: '\uE051',
	Alt: '\uE00A', AltLeft: '\uE00A', AltRight: '\uE052', AltGraph: '\uE052',
	Meta: '\uE03D', MetaLeft: '\uE03D', MetaRight: '\uE053',
	Pause: '\uE00B', Escape: '\uE00C', Space: '\uE00D',
	PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011',
	ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
	Insert: '\uE016', Delete: '\uE017',
	NumpadMultiply: '\uE024', NumpadAdd: '\uE025', NumpadSubtract: '\uE027',
	NumpadDecimal: '\uE028', NumpadDivide: '\uE029',
};
for (let i = 0; i < 10; i++)
	NAMED[`Numpad${i}`] = String.fromCharCode(0xE01A + i);
for (let i = 1; i <= 12; i++)
	NAMED[`F${i}`] = String.fromCharCode(0xE030 + i);
const SHIFTED = {
	Digit0: '0)', Digit1: '1!', Digit2: '2@', Digit3: '3#', Digit4: '4$', Digit5: '5%',
	Digit6: '6^', Digit7: '7&', Digit8: '8*', Digit9: '9(',
	Minus: '-_', Equal: '=+', BracketLeft: '[{', BracketRight: ']}', Backslash: '\\|',
	Semicolon: ';:', Quote: '\'"', Backquote: '`~', Comma: ',<', Period: '.>', Slash: '/?',
};
for (let c = 97; c <= 122; c++)
	SHIFTED[`Key${String.fromCharCode(c - 32)}`] = String.fromCharCode(c, c - 32);
const SHIFTS = new Set(['\uE008', '\uE050']);

function keyValue(key, shift) {
	if (typeof key !== 'string' || key === '')
		throw new Error(`not a key: ${JSON.stringify(key)}`);
	if (Object.hasOwn(NAMED, key))
		return NAMED[key];
	if (Object.hasOwn(SHIFTED, key))
		return SHIFTED[key][shift ? 1 : 0];
	if (key === '\n' || key === '\r')
		return NAMED.Enter;
	if (key === '\t')
		return NAMED.Tab;
	if (key === ' ')
		return NAMED.Space;
	if ([...key].length === 1)
		return key;
	throw new Error(`unknown key name: ${JSON.stringify(key)}`);
}

// The script that runs a function (the source of an expression that gives
// one) in the page, as puppeteer's evaluate does, and answers with its
// value through JSON.  The source goes into WebDriver's script itself: the
// page's Content-Security-Policy may forbid eval, and WebDriver's scripts
// are exempt from it.
function script(fn) {
	return `const done = arguments[arguments.length - 1];
const args = arguments[0];
const fault = (e) => ({ threw: String(e && e.message !== undefined ? e.message : e), where: String((e && e.stack) || '') });
new Promise((resolve) => resolve((
${fn}
).apply(null, args)))
	.then((value) => (value === undefined ? { undefined: true } : { json: JSON.stringify(value) }), fault)
	.catch(fault)
	.then(done);`;
}

class Keyboard {
	constructor(page) {
		this.page = page;
		this.held = new Set();
	}

	async actions(list) {
		await this.page.browser.session('POST', '/actions', {
			actions: [{ type: 'key', id: 'keyboard', actions: list }],
		});
	}

	shift() {
		return [...this.held].some((k) => SHIFTS.has(k));
	}

	async down(key) {
		const value = keyValue(key, this.shift());
		await this.actions([{ type: 'keyDown', value }]);
		this.held.add(value);
	}

	async up(key) {
		const value = keyValue(key, this.shift());
		// A character pressed with Shift is released with it, as held.
		const shifted = Object.hasOwn(SHIFTED, key) ? SHIFTED[key] : value;
		const held = [...shifted].find((c) => this.held.has(c)) || value;
		await this.actions([{ type: 'keyUp', value: held }]);
		this.held.delete(held);
	}

	async press(key, options = {}) {
		const value = keyValue(key, this.shift());
		const list = [{ type: 'keyDown', value }];
		if (options.delay)
			list.push({ type: 'pause', duration: options.delay });
		list.push({ type: 'keyUp', value });
		await this.actions(list);
	}

	// Each character as a key of its own, in one command; a delay between
	// keys, where asked, as puppeteer's.
	async type(text, options = {}) {
		const list = [];
		for (const c of String(text)) {
			const value = keyValue(c, false);
			list.push({ type: 'keyDown', value }, { type: 'keyUp', value });
			if (options.delay)
				list.push({ type: 'pause', duration: options.delay });
		}
		if (list.length)
			await this.actions(list);
	}

	// Releases every key still down, as a page is left.
	async reset() {
		if (this.held.size)
			await this.page.browser.session('DELETE', '/actions').catch(() => {});
		this.held.clear();
	}
}

class Page {
	constructor(browser) {
		this.browser = browser;
		this.keyboard = new Keyboard(this);
		this.viewport = null;
	}

	async goto(url) {
		await this.browser.session('POST', '/url', { url: String(url) });
		return null;
	}

	url() {
		return this.browser.session('GET', '/url');
	}

	title() {
		return this.browser.session('GET', '/title');
	}

	// A function, with its arguments as JSON, or an expression, as a string.
	evaluate(fn, ...args) {
		if (typeof fn === 'function')
			return this.run(String(fn), args);
		if (typeof fn !== 'string')
			return Promise.reject(new Error('evaluate takes a function or a string'));
		if (args.length)
			return Promise.reject(new Error('evaluate of a string takes no arguments'));
		return this.run(`() => (\n${fn}\n)`, []);
	}

	async run(source, args) {
		const result = await this.browser.session('POST', '/execute/async', {
			script: script(source), args: [args],
		});
		if (result === null || typeof result !== 'object')
			throw new Error(`evaluate: the page answered ${JSON.stringify(result)}`);
		if (result.threw !== undefined) {
			const e = new Error(`evaluate: ${result.threw}`);
			e.pageStack = result.where;
			throw e;
		}
		return result.undefined ? undefined : JSON.parse(result.json);
	}

	// Extras in puppeteer's manner: the element by selector, as a handle
	// that only says it was there, and a function of it or of all of them.
	async $(selector) {
		const found = await this.evaluate((s) => document.querySelector(s) !== null, selector);
		return found ? { selector } : null;
	}

	$eval(selector, fn, ...args) {
		return this.run(`(s, ...a) => {
	const e = document.querySelector(s);
	if (!e)
		throw new Error('no element matches ' + s);
	return (${fn})(e, ...a);
}`, [selector, ...args]);
	}

	$$eval(selector, fn, ...args) {
		return this.run(`(s, ...a) => (${fn})([...document.querySelectorAll(s)], ...a)`, [selector, ...args]);
	}

	async waitForFunction(fn, options = {}, ...args) {
		const until = Date.now() + (options.timeout ?? 30000);
		for (;;) {
			const value = await this.evaluate(fn, ...args);
			if (value)
				return value;
			if (Date.now() > until)
				throw new Error(`waitForFunction: timed out after ${options.timeout ?? 30000} ms`);
			await sleep(options.polling ?? 20);
		}
	}

	// A pointer's click at the centre of the element, brought into view
	// first: its pointerdown, mousedown, pointerup, mouseup and click.
	async click(selector, options = {}) {
		const point = await this.evaluate((s) => {
			const e = document.querySelector(s);
			if (!e)
				return null;
			e.scrollIntoView({ block: 'center', inline: 'center' });
			const r = e.getBoundingClientRect();
			return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };
		}, selector);
		if (!point)
			throw new Error(`click: no element matches ${selector}`);
		if (!(point.w > 0 && point.h > 0))
			throw new Error(`click: ${selector} has no size`);
		const button = { left: 0, middle: 1, right: 2 }[options.button || 'left'];
		const list = [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(point.x), y: Math.round(point.y) }];
		for (let i = 0; i < (options.clickCount || 1); i++) {
			list.push({ type: 'pointerDown', button });
			if (options.delay)
				list.push({ type: 'pause', duration: options.delay });
			list.push({ type: 'pointerUp', button });
		}
		await this.browser.session('POST', '/actions', {
			actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: list }],
		});
	}

	// The window made so that innerWidth and innerHeight are these: the
	// window's rectangle holds MiniBrowser's toolbar, which is measured.
	async setViewport({ width, height }) {
		if (!(Number.isInteger(width) && Number.isInteger(height) && width > 0 && height > 0))
			throw new Error(`setViewport: not a size: ${width}×${height}`);
		const inner = () => this.evaluate(() => [window.innerWidth, window.innerHeight]);
		const chrome = this.browser.chrome;
		let [w, h] = [width + chrome[0], height + chrome[1]];
		let got;
		for (let tries = 0; tries < 6; tries++) {
			// At (0, 0), under the pointer, which gives the window the focus.
			await this.browser.session('POST', '/window/rect', { x: 0, y: 0, width: w, height: h });
			got = await settle(inner);
			if (got[0] === width && got[1] === height) {
				this.viewport = { width, height };
				this.browser.chrome = [w - width, h - height];
				return;
			}
			w += width - got[0];
			h += height - got[1];
		}
		throw new Error(`setViewport: asked ${width}×${height}, the page has ${got[0]}×${got[1]}`);
	}

	async screenshot(options = {}) {
		const png = Buffer.from(await this.browser.session('GET', '/screenshot'), 'base64');
		if (options.path)
			fs.writeFileSync(options.path, png);
		return png;
	}

	// The one window stays; the page is left for about:blank.
	async close() {
		await this.keyboard.reset();
		await this.browser.session('POST', '/url', { url: 'about:blank' }).catch(() => {});
		this.browser.pages.delete(this);
	}
}

// Waits until a measure gives the same twice running, the window's resize
// having reached the page.
async function settle(measure) {
	let last = await measure();
	for (let i = 0; i < 50; i++) {
		await sleep(20);
		const now = await measure();
		if (JSON.stringify(now) === JSON.stringify(last) && i >= 1)
			return now;
		last = now;
	}
	return last;
}

class Browser {
	constructor() {
		this.children = [];
		this.pages = new Set();
		// What MiniBrowser's window holds beside the page, as last measured.
		this.chrome = [0, 0];
		this.closed = false;
		this.base = null;
		this.id = null;
		this.capabilities = null;
		this.dog = null;
		this.home = null;
	}

	session(method, url, body) {
		if (this.closed)
			return Promise.reject(new Error('the browser is closed'));
		return command(this.base, method, `/session/${this.id}${url}`, body).catch((e) => {
			const driver = this.children.find((c) => c.name === 'driver');
			if (driver && (driver.exitCode !== null || driver.signalCode !== null))
				e.message += `; WebKitWebDriver ended: ${driver.log().slice(-2000)}`;
			throw e;
		});
	}

	async newPage() {
		const page = new Page(this);
		this.pages.add(page);
		if (this.viewport)
			await page.setViewport(this.viewport);
		return page;
	}

	version() {
		return this.capabilities ? `WebKitGTK ${this.capabilities.browserVersion}` : null;
	}

	log() {
		return this.children.map((c) => `${c.name}:\n${c.log()}`).join('\n');
	}

	// Ends the session, the driver and Xvfb, and never throws.
	async close() {
		if (this.closed)
			return;
		if (this.id) {
			await command(this.base, 'DELETE', `/session/${this.id}`, undefined, 5000).catch(() => {});
			this.id = null;
		}
		this.closed = true;
		for (const child of this.children.slice().reverse()) {
			if (child.exitCode === null && child.signalCode === null) {
				try {
					process.kill(-child.pid, 'SIGTERM');
				} catch {
					// gone
				}
				await Promise.race([child.exited, sleep(2000)]);
			}
			killGroup(child.pid);
		}
		if (this.dog) {
			try {
				this.dog.kill('SIGKILL');
			} catch {
				// gone
			}
			this.dog = null;
		}
		if (this.home) {
			fs.rmSync(this.home, { recursive: true, force: true });
			homes.delete(this.home);
		}
	}
}

// The environment that gives navigator.language `tag` ('cs-CZ'): WebKitGTK
// takes it from the C library's locale, which is made with localedef
// (from Debian's locales) where the system has none of that name, once for
// this process, in a folder that its exit removes.
let locales = null;
function locale(tag) {
	const m = /^([a-z]{2,3})(?:[-_]([A-Z]{2}))?$/i.exec(tag);
	if (!m)
		throw new Error(`not a locale: ${tag}`);
	let name = `${m[1].toLowerCase()}_${(m[2] || (m[1].toLowerCase() === 'en' ? 'US' : m[1])).toUpperCase()}`;
	// A language alone, in its first territory where not its namesake's.
	if (!m[2] && !fs.existsSync(`/usr/share/i18n/locales/${name}`)) {
		let files = [];
		try {
			files = fs.readdirSync('/usr/share/i18n/locales');
		} catch {
			// no sources
		}
		name = files.filter((f) => f.startsWith(`${m[1].toLowerCase()}_`) && !f.includes('@')).sort()[0] || name;
	}
	const env = { LANG: `${name}.UTF-8`, LC_ALL: `${name}.UTF-8`, LANGUAGE: '' };
	let known = '';
	try {
		known = execFileSync('locale', ['-a'], { encoding: 'utf8' });
	} catch {
		// no list
	}
	if (known.split('\n').some((l) => l.toLowerCase().replace('-', '') === `${name.toLowerCase()}.utf8`))
		return env;
	if (!locales) {
		locales = fs.mkdtempSync(path.join(os.tmpdir(), 'matice-webkit-locale-'));
		process.on('exit', () => fs.rmSync(locales, { recursive: true, force: true }));
	}
	const dir = locales;
	if (fs.existsSync(path.join(dir, `${name}.UTF-8`)))
		return { ...env, LOCPATH: dir };
	try {
		execFileSync('localedef', ['-i', name, '-f', 'UTF-8', path.join(dir, `${name}.UTF-8`)], { stdio: ['ignore', 'ignore', 'pipe'] });
	} catch (e) {
		throw new Error(`locale ${tag}: localedef failed (Debian: apt-get install locales): ${e.stderr || e.message}`);
	}
	return { ...env, LOCPATH: dir };
}

// Starts Xvfb (where options.display names none), WebKitWebDriver on a free
// port of 127.0.0.1, and a session with MiniBrowser, whose page is then
// width × height where both are given.  options.locale ('cs-CZ') gives
// navigator.languages; options.args go to MiniBrowser after --automation;
// options.env adds to the environment of both.
async function launch(options = {}) {
	const browser = new Browser();
	const t0 = Date.now();
	try {
		browser.home = fs.mkdtempSync(path.join(os.tmpdir(), 'matice-webkit-'));
		homes.add(browser.home);
		const env = { ...process.env };
		for (const name of ['WAYLAND_DISPLAY', 'WAYLAND_SOCKET', 'DBUS_SESSION_BUS_ADDRESS', 'XAUTHORITY'])
			delete env[name];
		Object.assign(env, {
			GDK_BACKEND: 'x11',
			NO_AT_BRIDGE: '1',
			GTK_A11Y: 'none',
			XDG_CONFIG_HOME: path.join(browser.home, 'config'),
			XDG_CACHE_HOME: path.join(browser.home, 'cache'),
			XDG_DATA_HOME: path.join(browser.home, 'data'),
			XDG_RUNTIME_DIR: path.join(browser.home, 'runtime'),
			// Without a GPU, Mesa's software renderer.
			LIBGL_ALWAYS_SOFTWARE: '1',
		}, options.env || {});
		fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700, recursive: true });
		if (options.locale)
			Object.assign(env, locale(options.locale));
		// MiniBrowser's toolbar, of an entry and buttons, would keep the
		// window 447 pixels wide at least; made small, 290.
		fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
		fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0', 'gtk.css'), options.gtkCss ??
			'entry, button { min-width: 0; min-height: 0; padding: 0; margin: 0; border-width: 0; font-size: 1px; }\n');
		browser.dog = watchdog([browser.home, ...(locales ? [locales] : [])]);
		const guard = (child) => {
			browser.children.push(child);
			browser.dog.stdin.write(`${child.pid}\n`);
		};
		if (options.display) {
			env.DISPLAY = options.display;
		} else {
			const x = await startXvfb(options.screen || '2560x2048x24', env);
			x.child.name = 'Xvfb';
			guard(x.child);
			env.DISPLAY = x.display;
			if (options.focus !== false)
				await pointerToCorner(x.display);
		}
		const port = await freePort();
		browser.base = `http://127.0.0.1:${port}`;
		const driver = start(driverBinary(), [`--port=${port}`, '--host=127.0.0.1'], env);
		driver.name = 'driver';
		guard(driver);
		await driver.spawned;
		for (let i = 0; ; i++) {
			if (driver.exitCode !== null || driver.signalCode !== null)
				throw new Error(`WebKitWebDriver ended at its start: ${driver.log()}`);
			try {
				const status = await command(browser.base, 'GET', '/status', undefined, 2000);
				if (status && status.ready !== false)
					break;
			} catch (e) {
				if (i > 200)
					throw new Error(`WebKitWebDriver did not answer in 10 s: ${e.message}: ${driver.log()}`);
			}
			await sleep(50);
		}
		const created = await command(browser.base, 'POST', '/session', {
			capabilities: {
				alwaysMatch: {
					pageLoadStrategy: 'normal',
					'webkitgtk:browserOptions': {
						binary: miniBrowser(),
						args: ['--automation', ...(options.args || [])],
					},
				},
			},
		});
		browser.id = created.sessionId;
		browser.capabilities = created.capabilities;
		lastVersion = browser.version();
		await browser.session('POST', '/timeouts', {
			script: options.scriptTimeout ?? 60000, pageLoad: options.pageLoadTimeout ?? 60000, implicit: 0,
		});
		if (options.width && options.height)
			browser.viewport = { width: options.width, height: options.height };
		browser.launchTime = Date.now() - t0;
		return browser;
	} catch (e) {
		const log = browser.log();
		await browser.close();
		if (log.trim())
			e.message += `\n${log.slice(-4000)}`;
		throw e;
	}
}

// WebKitGTK's version, as MiniBrowser gives it ('WebKitGTK 2.50.6'): from
// the last session, or from MiniBrowser itself in a passing xvfb-run.
let lastVersion = null;
function version() {
	if (lastVersion)
		return lastVersion;
	const file = miniBrowser();
	try {
		lastVersion = execFileSync('xvfb-run', ['-a', file, '--version'],
			{ encoding: 'utf8', timeout: 20000, stdio: ['ignore', 'pipe', 'ignore'] }).trim();
	} catch {
		lastVersion = execFileSync('dpkg-query', ['-W', '-f', 'WebKitGTK ${Version}', 'libwebkit2gtk-4.1-0'],
			{ encoding: 'utf8' }).trim();
	}
	return lastVersion;
}

module.exports = { launch, version };
