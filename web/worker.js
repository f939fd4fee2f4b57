// The page's service worker, as web/build writes it into the page's folder
// (sw.js) with the release's version and the list of its files: it keeps
// those files in a cache of the release's own, so that after one visit the
// page opens and runs without the network.  A host that serves a newer
// release makes sw.js another file, which the browser installs beside this
// one: it fetches the new release whole, then waits until the page that is
// open has loaded all of its files, which the page tells it, takes over and
// deletes the caches of older ones, so the next visit or reload is the new
// release.  A page is served, to its last request, from the cache that it
// opened from: it never mixes the files of two releases.
'use strict';

const VERSION = '@VERSION@';
const FILES = '@FILES@';
// The caches of this copy of the page, which another folder of the same
// host does not touch.
const PREFIX = `matice ${self.registration.scope} `;
const CACHE = PREFIX + VERSION;
const opened = new Map();

self.addEventListener('install', (e) => {
	e.waitUntil((async () => {
		const cache = await caches.open(CACHE);
		try {
			await cache.addAll(FILES.filter((f) => f !== 'sw.js').map((f) => new Request(f, { cache: 'reload' })));
		} catch (error) {
			// Half a release is none: the next visit tries again.
			await caches.delete(CACHE);
			throw error;
		}
		// The first release of this folder has no page to wait for.
		if (!self.registration.active)
			await self.skipWaiting();
	})());
});

// A page that has loaded all of its files lets the waiting release take
// over: what it asks for afterwards no longer mixes with what it has.
self.addEventListener('message', (e) => {
	if (e.data === 'take over')
		self.skipWaiting();
});

self.addEventListener('activate', (e) => {
	e.waitUntil((async () => {
		for (const name of await caches.keys())
			if (name.startsWith(PREFIX) && name !== CACHE)
				await caches.delete(name);
	})());
});

self.addEventListener('fetch', (e) => {
	const request = e.request;
	const scope = self.registration.scope;
	if (request.method !== 'GET' || !request.url.startsWith(scope))
		return;
	e.respondWith((async () => {
		let name = CACHE;
		if (request.mode === 'navigate') {
			if (e.resultingClientId)
				opened.set(e.resultingClientId, CACHE);
		} else if (opened.has(e.clientId)) {
			name = opened.get(e.clientId);
		}
		const url = request.url.replace(/[?#].*$/, '');
		const key = url === scope ? new URL('index.html', scope).href : url;
		return (await caches.match(key, { cacheName: name }))
			|| (name !== CACHE && await caches.match(key, { cacheName: CACHE }))
			|| fetch(request);
	})());
});
