// xterm.js writes styles of its own (its cells' size, its colours, its
// scrollbar's) into <style> elements that it makes at run time, which a page
// whose policy is style-src 'self' may not have: the browser refuses each,
// and the terminal falls back to a proportional font with no cursor and no
// colours.  The page hands it, for each such element, one whose text goes
// into a constructable stylesheet of the document instead: CSSOM, which no
// style-src governs.  A browser without constructable stylesheets (Safari
// before 16.4) gets the real element, which a policy of style-src 'self'
// refuses there.

export function adoptStyles(doc) {
	if (typeof CSSStyleSheet !== 'function' || !('adoptedStyleSheets' in doc)
	    || typeof CSSStyleSheet.prototype.replaceSync !== 'function')
		return false;
	const create = doc.createElement;
	doc.createElement = function createElement(name, options) {
		if (this !== doc || String(name).toLowerCase() !== 'style')
			return create.call(this, name, options);
		const sheet = new CSSStyleSheet();
		doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
		// A <template> holds the text, inert, where xterm.js puts the
		// element.
		const holder = create.call(this, 'template');
		let text = '';
		const set = (value) => {
			text = String(value);
			sheet.replaceSync(text);
		};
		for (const property of ['textContent', 'innerText', 'innerHTML'])
			Object.defineProperty(holder, property, { get: () => text, set, configurable: true });
		const remove = holder.remove;
		holder.remove = function () {
			doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((s) => s !== sheet);
			return remove.call(this);
		};
		return holder;
	};
	return true;
}
