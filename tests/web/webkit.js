// Drives WebKitGTK, the engine of every browser on an iPad, as page_test.js
// drives Chromium through puppeteer-core: Debian's WebKitWebDriver
// (webkit2gtk-driver), through selenium-webdriver, with its MiniBrowser in
// an Xvfb of its own.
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
//
// Nothing here waits for a clock: each wait ends when what it waits for has
// happened or its process has ended, so that a loaded machine is slower,
// never wrong.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Capabilities, Key, Origin, WebDriver } = require('selenium-webdriver');
const { Executor, HttpClient } = require('selenium-webdriver/http');
const { waitForServer } = require('selenium-webdriver/http/util');
const { findFreePort } = require('selenium-webdriver/net/portprober');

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
function killGroup(pid, signal = 'SIGKILL') {
	try {
		process.kill(-pid, signal);
	} catch {
		// already gone
	}
	if (signal === 'SIGKILL')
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
	child.ended = () => child.exitCode !== null || child.signalCode !== null;
	if (child.pid)
		groups.add(child.pid);
	child.unref();
	child.stdout?.unref?.();
	child.stderr?.unref?.();
	return child;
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
		child.stdio[3].on('data', (chunk) => {
			text += chunk;
			if (text.includes('\n'))
				resolve(`:${text.trim()}`);
		});
		child.exited.then((why) => reject(new Error(`Xvfb ended (${why}): ${child.log()}`)));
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
		let got = Buffer.alloc(0);
		let setup = false;
		let done = false;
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
				done = true;
				socket.end();
				if (got[0] === 0)
					reject(new Error(`the pointer of ${display}: X error ${got[1]}`));
				else
					resolve();
			}
		});
		socket.on('error', (e) => reject(new Error(`the pointer of ${display}: ${e.message}`)));
		socket.on('close', () => {
			if (!done)
				reject(new Error(`the pointer of ${display}: X closed the connection`));
		});
	});
}

// Puppeteer's key names, and single characters, as WebDriver's key values.
// A name of a physical key (KeyA, Digit1) gives its unshifted character,
// the shifted one while Shift is down, as puppeteer's US layout does.  The
// right-hand modifiers are WebDriver's, which selenium's Key does not name.
const NAMED = {
	Cancel: Key.CANCEL, Help: Key.HELP, Backspace: Key.BACK_SPACE, Tab: Key.TAB, Clear: Key.CLEAR,
	Enter: Key.ENTER, NumpadEnter: Key.ENTER, Return: Key.RETURN,
	Shift: Key.SHIFT, ShiftLeft: Key.SHIFT, ShiftRight: '\uE050',
	Control: Key.CONTROL, ControlLeft: Key.CONTROL, ControlRight: '\uE051',
	Alt: Key.ALT, AltLeft: Key.ALT, AltRight: '\uE052', AltGraph: '\uE052',
	Meta: Key.META, MetaLeft: Key.META, MetaRight: '\uE053',
	Pause: Key.PAUSE, Escape: Key.ESCAPE, Space: Key.SPACE,
	PageUp: Key.PAGE_UP, PageDown: Key.PAGE_DOWN, End: Key.END, Home: Key.HOME,
	ArrowLeft: Key.ARROW_LEFT, ArrowUp: Key.ARROW_UP, ArrowRight: Key.ARROW_RIGHT, ArrowDown: Key.ARROW_DOWN,
	Insert: Key.INSERT, Delete: Key.DELETE,
	NumpadMultiply: Key.MULTIPLY, NumpadAdd: Key.ADD, NumpadSubtract: Key.SUBTRACT,
	NumpadDecimal: Key.DECIMAL, NumpadDivide: Key.DIVIDE,
};
for (let i = 0; i < 10; i++)
	NAMED[`Numpad${i}`] = Key[`NUMPAD${i}`];
for (let i = 1; i <= 12; i++)
	NAMED[`F${i}`] = Key[`F${i}`];
const SHIFTED = {
	Digit0: '0)', Digit1: '1!', Digit2: '2@', Digit3: '3#', Digit4: '4$', Digit5: '5%',
	Digit6: '6^', Digit7: '7&', Digit8: '8*', Digit9: '9(',
	Minus: '-_', Equal: '=+', BracketLeft: '[{', BracketRight: ']}', Backslash: '\\|',
	Semicolon: ';:', Quote: '\'"', Backquote: '`~', Comma: ',<', Period: '.>', Slash: '/?',
};
for (let c = 97; c <= 122; c++)
	SHIFTED[`Key${String.fromCharCode(c - 32)}`] = String.fromCharCode(c, c - 32);
const SHIFTS = new Set([NAMED.ShiftLeft, NAMED.ShiftRight]);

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
// value through JSON, where undefined stays undefined and a page's node is
// never taken for an element of WebDriver's.  The source goes into
// WebDriver's script itself: the page's Content-Security-Policy may forbid
// eval, and WebDriver's scripts are exempt from it.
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

	// One Perform Actions of the keyboard alone.  Its input source keeps its
	// name from one to the next, so that the driver holds what is down.
	async perform(build) {
		const actions = this.page.browser.driver.actions({ async: true });
		build(actions, actions.keyboard());
		await actions.perform();
	}

	shift() {
		return [...this.held].some((k) => SHIFTS.has(k));
	}

	async down(key) {
		const value = keyValue(key, this.shift());
		await this.perform((a) => a.keyDown(value));
		this.held.add(value);
	}

	async up(key) {
		const value = keyValue(key, this.shift());
		// A character pressed with Shift is released with it, as held.
		const shifted = Object.hasOwn(SHIFTED, key) ? SHIFTED[key] : value;
		const held = [...shifted].find((c) => this.held.has(c)) || value;
		await this.perform((a) => a.keyUp(held));
		this.held.delete(held);
	}

	async press(key, options = {}) {
		const value = keyValue(key, this.shift());
		await this.perform((a, keys) => {
			a.keyDown(value);
			if (options.delay)
				a.pause(options.delay, keys);
			a.keyUp(value);
		});
	}

	// Each character as a key of its own, in one command; a delay between
	// keys, where asked, as puppeteer's.
	async type(text, options = {}) {
		const values = [...String(text)].map((c) => keyValue(c, false));
		if (values.length)
			await this.perform((a, keys) => {
				for (const value of values) {
					a.keyDown(value).keyUp(value);
					if (options.delay)
						a.pause(options.delay, keys);
				}
			});
	}

	// Releases every key still down, as a page is left.
	async reset() {
		try {
			if (this.held.size)
				await this.page.browser.driver.actions().clear();
		} catch {
			// nothing is held where nothing is open
		}
		this.held.clear();
	}
}

class Page {
	constructor(browser) {
		this.browser = browser;
		this.keyboard = new Keyboard(this);
	}

	async goto(url) {
		await this.browser.driver.get(String(url));
		return null;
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
		const result = await this.browser.driver.executeAsyncScript(script(source), args);
		if (result === null || typeof result !== 'object')
			throw new Error(`evaluate: the page answered ${JSON.stringify(result)}`);
		if (result.threw !== undefined) {
			const e = new Error(`evaluate: ${result.threw}`);
			e.pageStack = result.where;
			throw e;
		}
		return result.undefined ? undefined : JSON.parse(result.json);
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
		const actions = this.browser.driver.actions({ async: true });
		actions.move({ x: Math.round(point.x), y: Math.round(point.y), origin: Origin.VIEWPORT, duration: 0 });
		for (let i = 0; i < (options.clickCount || 1); i++) {
			actions.press(button);
			if (options.delay)
				actions.pause(options.delay, actions.mouse());
			actions.release(button);
		}
		await actions.perform();
	}

	// The window made so that innerWidth and innerHeight are these: the
	// window's rectangle holds MiniBrowser's toolbar, whose size is what the
	// two differ by.  At (0, 0), under the pointer, which gives the window
	// the focus.
	async setViewport({ width, height }) {
		if (!(Number.isInteger(width) && Number.isInteger(height) && width > 0 && height > 0))
			throw new Error(`setViewport: not a size: ${width}×${height}`);
		const win = this.browser.driver.manage().window();
		let rect = await win.getRect();
		let got = await this.inner();
		for (let tries = 0; tries < 6; tries++) {
			const now = await win.setRect({
				x: 0, y: 0, width: rect.width + width - got[0], height: rect.height + height - got[1],
			});
			got = await this.resized(got, now.width !== rect.width, now.height !== rect.height);
			rect = now;
			if (got[0] === width && got[1] === height)
				return;
		}
		throw new Error(`setViewport: asked ${width}×${height}, the page has ${got[0]}×${got[1]}`);
	}

	inner() {
		return this.evaluate(() => [window.innerWidth, window.innerHeight]);
	}

	// The page's size once the window's has reached it: the page's width
	// changes with the window's, and its height likewise, whenever the
	// driver takes its time to pass them on.
	resized(before, wide, high) {
		if (!wide && !high)
			return this.inner();
		return this.evaluate((w, h, [bw, bh]) => new Promise((resolve) => {
			const check = () => {
				if ((!w || window.innerWidth !== bw) && (!h || window.innerHeight !== bh)) {
					window.removeEventListener('resize', check);
					resolve([window.innerWidth, window.innerHeight]);
				}
			};
			window.addEventListener('resize', check);
			check();
		}), wide, high, before);
	}

	async screenshot(options = {}) {
		const png = Buffer.from(await this.browser.driver.takeScreenshot(), 'base64');
		if (options.path)
			fs.writeFileSync(options.path, png);
		return png;
	}

	// The one window stays; the page is left for about:blank.
	async close() {
		await this.keyboard.reset();
		try {
			await this.browser.driver.get('about:blank');
		} catch {
			// the browser is closed
		}
	}
}

// selenium's Executor, whose failures say so where the driver has ended.
class DriverExecutor extends Executor {
	constructor(base, driver) {
		super(new HttpClient(base));
		this.process = driver;
	}

	async execute(command) {
		try {
			return await super.execute(command);
		} catch (e) {
			if (this.process.ended())
				e.message += `; WebKitWebDriver ended: ${this.process.log().slice(-2000)}`;
			throw e;
		}
	}
}

class Browser {
	constructor() {
		this.children = [];
		this.closed = false;
		this.session = null;
		this.capabilities = null;
		this.dog = null;
		this.home = null;
	}

	// The session, while it is open.
	get driver() {
		if (this.closed || !this.session)
			throw new Error('the browser is closed');
		return this.session;
	}

	async newPage() {
		const page = new Page(this);
		if (this.viewport)
			await page.setViewport(this.viewport);
		return page;
	}

	version() {
		return this.capabilities ? `WebKitGTK ${this.capabilities.get('browserVersion')}` : null;
	}

	log() {
		return this.children.map((c) => `${c.name}:\n${c.log()}`).join('\n');
	}

	// Ends the session, the driver and Xvfb, and never throws.  Each asked
	// to end by SIGTERM (Xvfb removes its lock and socket then) and waited
	// for, the rest of its group then killed.
	async close() {
		if (this.closed)
			return;
		this.closed = true;
		if (this.session) {
			await this.session.quit().catch(() => {});
			this.session = null;
		}
		for (const child of this.children.slice().reverse()) {
			if (!child.ended()) {
				killGroup(child.pid, 'SIGTERM');
				// Held, so that this process waits for it.
				child.ref();
				await child.exited;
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

// What `promise` gives, unless MiniBrowser's status is written to `file`
// first.
function unlessEnded(promise, file) {
	const watcher = fs.watch(path.dirname(file));
	const ended = new Promise((resolve, reject) => {
		const check = () => {
			let status;
			try {
				status = fs.readFileSync(file, 'utf8');
			} catch {
				return;
			}
			if (status.endsWith('\n'))
				reject(new Error(`MiniBrowser ended at its start, with status ${status.trim()}`));
		};
		watcher.on('change', check);
		check();
	});
	return Promise.race([promise, ended]).finally(() => watcher.close());
}

// Starts Xvfb, WebKitWebDriver on a free port of 127.0.0.1, and a session
// with MiniBrowser, whose page is then width × height where both are given.
// options.args go to MiniBrowser after --automation; options.env adds to
// the environment of both.
async function launch(options = {}) {
	const browser = new Browser();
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
		// MiniBrowser's toolbar, of an entry and buttons, would keep the
		// window 447 pixels wide at least; made small, 290.
		fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
		fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0', 'gtk.css'),
			'entry, button { min-width: 0; min-height: 0; padding: 0; margin: 0; border-width: 0; font-size: 1px; }\n');
		browser.dog = watchdog([browser.home]);
		const guard = (child) => {
			browser.children.push(child);
			browser.dog.stdin.write(`${child.pid}\n`);
		};
		const x = await startXvfb('2560x2048x24', env);
		x.child.name = 'Xvfb';
		guard(x.child);
		env.DISPLAY = x.display;
		await pointerToCorner(x.display);
		const port = await findFreePort('127.0.0.1');
		const base = `http://127.0.0.1:${port}`;
		const driver = start(driverBinary(), [`--port=${port}`, '--host=127.0.0.1'], env);
		driver.name = 'driver';
		guard(driver);
		await driver.spawned;
		// Until it answers, or ends.
		await waitForServer(base, Infinity, driver.exited).catch((e) => {
			throw new Error(driver.ended() ? `WebKitWebDriver ended at its start: ${driver.log()}` : e.message);
		});
		// WebKitWebDriver waits as long for a browser that ended at its start
		// as for one that starts: MiniBrowser runs under a shell that writes
		// its status once it ends, which ends the wait.
		const ended = path.join(browser.home, 'minibrowser-status');
		const session = WebDriver.createSession(new DriverExecutor(base, driver), new Capabilities({
			pageLoadStrategy: 'normal',
			// A script and a page's load take as long as they take: no
			// limit is null for the one, the largest number for the other.
			timeouts: { script: null, pageLoad: Number.MAX_SAFE_INTEGER, implicit: 0 },
			'webkitgtk:browserOptions': {
				binary: '/bin/sh',
				args: ['-c', 'f=$1; shift; "$@"; echo $? >"$f"', 'minibrowser', ended,
					miniBrowser(), '--automation', ...(options.args || [])],
			},
		}));
		browser.capabilities = await unlessEnded(session.getCapabilities(), ended);
		browser.session = session;
		lastVersion = browser.version();
		if (options.width && options.height)
			browser.viewport = { width: options.width, height: options.height };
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
			{ encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
	} catch {
		lastVersion = execFileSync('dpkg-query', ['-W', '-f', 'WebKitGTK ${Version}', 'libwebkit2gtk-4.1-0'],
			{ encoding: 'utf8' }).trim();
	}
	return lastVersion;
}

module.exports = { launch, version };
