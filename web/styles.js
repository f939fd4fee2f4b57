// xterm.js writes styles of its own (its cells' size, its colours, its
// scrollbar's) into <style> elements that it makes at run time, which a page
// whose policy is style-src 'self' may not have: the browser refuses each,
// and the terminal falls back to a proportional font with no cursor and no
// colours.  The page hands it, for each such element, an inert <template>
// whose text goes through CSSOM instead, which no style-src governs: into a
// constructable stylesheet of the document, or, in a browser without them
// (Safari before 16.4), into a rule of the page's own matice.css.  Where
// neither can be had (that browser, and a stylesheet that a page opened from
// file:// may not change), xterm.js gets its <style>, which such a policy
// refuses there.
//
// It also colours the cells of a selection by their style attribute, which
// the policy refuses as well: the page sets that text through CSSOM too.

// Where the text of one element goes: set(text), and remove().
function constructed(doc) {
	const sheet = new CSSStyleSheet();
	doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
	return {
		set: (text) => sheet.replaceSync(text),
		remove: () => {
			doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((s) => s !== sheet);
		},
	};
}

function ruled(sheet) {
	let rule = null;
	const remove = () => {
		const at = rule ? [...sheet.cssRules].indexOf(rule) : -1;
		if (at >= 0)
			sheet.deleteRule(at);
		rule = null;
	};
	return {
		set: (text) => {
			remove();
			const at = sheet.insertRule(`@media all {\n${text}\n}`, sheet.cssRules.length);
			rule = sheet.cssRules[at];
		},
		remove,
	};
}

// The page's own stylesheet, where its rules may be changed.
function ownSheet(doc) {
	for (const sheet of doc.styleSheets) {
		try {
			if (/matice\.css$/.test(sheet.href || '') && sheet.cssRules)
				return sheet;
		} catch {
			// A stylesheet of another origin, as file:// makes it.
		}
	}
	return null;
}

export function adoptStyles(doc) {
	const attribute = doc.defaultView.Element.prototype.setAttribute;
	doc.defaultView.Element.prototype.setAttribute = function setAttribute(name, value) {
		if (String(name).toLowerCase() === 'style' && this.style)
			this.style.cssText = String(value);
		else
			attribute.call(this, name, value);
	};
	const constructable = typeof CSSStyleSheet === 'function' && 'adoptedStyleSheets' in doc
	    && typeof CSSStyleSheet.prototype.replaceSync === 'function';
	const sheet = constructable ? null : ownSheet(doc);
	if (!constructable && !sheet)
		return false;
	const create = doc.createElement;
	doc.createElement = function createElement(name, options) {
		if (this !== doc || String(name).toLowerCase() !== 'style')
			return create.call(this, name, options);
		const target = constructable ? constructed(doc) : ruled(sheet);
		const holder = create.call(this, 'template');
		let text = '';
		const set = (value) => {
			text = String(value);
			target.set(text);
		};
		for (const property of ['textContent', 'innerText', 'innerHTML'])
			Object.defineProperty(holder, property, { get: () => text, set, configurable: true });
		const remove = holder.remove;
		holder.remove = function () {
			target.remove();
			return remove.call(this);
		};
		return holder;
	};
	return true;
}
