// What reaches the program from the terminal's helper textarea: each key of
// a hardware keyboard, the text of an on-screen keyboard or an IME, and a
// paste, each exactly once.
//
// xterm.js with screenReaderMode, which the page keeps for screen readers,
// leaves text that comes as an input event alone, and guesses at the text of
// a keydown with keyCode 229 by comparing the textarea before and after a
// timer: on-screen keyboards lost what they typed, or typed it twice.  The
// page takes these events itself, before xterm.js sees them, on the
// terminal's box in the capture phase:
// - text, from a key, an on-screen keyboard or an IME's commit, comes as a
//   beforeinput event (insertText, insertLineBreak, insertParagraph,
//   deleteContentBackward), which the page sends and cancels, whatever
//   keydown came before it and however long before;
// - a composition is sent once, at its end, with the text it committed; a
//   line break or a delete that comes while it is open, as an on-screen
//   keyboard sends its Enter and its Backspace, sends what it holds first,
//   and its end then sends only what was composed after;
// - a delete of the line (deleteSoftLineBackward, a phone keyboard's) is ^U,
//   the terminal's own, and a replacement (autocorrect's) erases the word
//   before the cursor, as ^W does, and types its text;
// - a paste is sent as xterm.js sends one, from the paste event, whichever
//   key made it: Ctrl+V and Cmd+V, which xterm.js would take for ^V, as well
//   as Shift+Insert and Ctrl+Shift+V;
// - Tab and Shift+Tab move the focus, as elsewhere on a page;
// - any other key (Enter, Backspace, the arrows, Ctrl with a letter) is
//   xterm.js's, which turns it into what a terminal sends; the page cancels
//   its default, so that no beforeinput follows it.

const MAC = /Mac|iPhone|iPad|iPod/.test(typeof navigator === 'undefined' ? '' : navigator.platform || navigator.userAgent);

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock',
	'NumLock', 'ScrollLock', 'Fn', 'FnLock', 'Hyper', 'Super', 'Symbol', 'SymbolLock']);

// A line break of any system as the Enter of a terminal.
function typed(text) {
	return text.replace(/\r?\n|\r/g, '\r');
}

// Does the key give text, which its beforeinput will bring?
function givesText(e) {
	if ([...e.key].length !== 1 || e.metaKey)
		return false;
	// AltGr, which Windows reports as Ctrl and Alt; Option on a Mac.
	if (e.getModifierState?.('AltGraph') || (e.ctrlKey && e.altKey))
		return true;
	return !e.ctrlKey && (!e.altKey || MAC);
}

function pastes(e) {
	const v = e.code === 'KeyV' || e.key === 'v' || e.key === 'V';
	return (v && (e.ctrlKey || e.metaKey) && !e.altKey)
		|| (e.key === 'Insert' && e.shiftKey && !e.ctrlKey);
}

// Takes the input events of `term`'s textarea inside `box`; `send(text)`
// gives text to the terminal as if typed, `paste(text)` as pasted.
export function takeInput(term, box, send, paste) {
	const textarea = term.textarea;
	// The browser's composition is open; the page's, what it holds and has
	// not sent, is too.  Of the browser's, `base` was sent already, by a key
	// or a command of the terminal that came while it was open.
	let open = false;
	let composing = false;
	let composed = '';
	let base = '';
	const unsent = (text) => (base && text.startsWith(base) ? text.slice(base.length) : text);
	const mine = (e) => e.target === textarea;
	// A handler that returns true leaves the event to xterm.js too.
	const on = (type, handler) => box.addEventListener(type, (e) => {
		if (mine(e) && handler(e) !== true)
			e.stopPropagation();
	}, true);
	// What the textarea holds is nothing the page reads: it is emptied once
	// nothing is being composed in it.
	const empty = () => {
		if (!open)
			textarea.value = '';
	};
	const compose = (text) => {
		open = true;
		composing = true;
		composed = text || '';
		box.classList.add('composing');
	};
	const commit = () => {
		if (!composing)
			return;
		composing = false;
		box.classList.remove('composing');
		const text = unsent(composed);
		base = composed;
		if (text)
			send(typed(text));
	};

	on('keydown', (e) => {
		// An IME's key, whose text the input events bring.
		if (e.keyCode === 229 || e.key === 'Process' || e.key === 'Unidentified' || e.key === 'Dead')
			return;
		// Enter and Backspace, not the IME's, are the terminal's: what the
		// composition holds comes before them.
		if ((composing || e.isComposing) && (e.key === 'Enter' || e.key === 'Backspace'))
			commit();
		else if (composing || e.isComposing)
			return;
		if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey)
			return;
		if (pastes(e) || givesText(e))
			return;
		if (MODIFIERS.has(e.key))
			return true;
		// xterm.js's own, which the page leaves to it.
		e.preventDefault();
		return true;
	});
	// A keypress brings nothing that beforeinput does not.
	on('keypress', () => {});
	on('beforeinput', (e) => {
		switch (e.inputType) {
		case 'insertText':
			if (composing)
				return;
			e.preventDefault();
			if (e.data)
				send(typed(e.data));
			break;
		case 'insertLineBreak':
		case 'insertParagraph':
			e.preventDefault();
			commit();
			send('\r');
			break;
		case 'deleteContentBackward':
			e.preventDefault();
			commit();
			send('\x7f');
			break;
		case 'deleteWordBackward':
			// ^W, the terminal's own erase of a word.
			e.preventDefault();
			commit();
			send('\x17');
			break;
		case 'deleteSoftLineBackward':
		case 'deleteHardLineBackward':
			e.preventDefault();
			commit();
			send('\x15');
			break;
		case 'insertReplacementText': {
			e.preventDefault();
			const text = e.data ?? e.dataTransfer?.getData('text/plain');
			if (text) {
				commit();
				send(`\x17${typed(text)}`);
			}
			break;
		}
		case 'insertFromPaste':
		case 'insertFromDrop':
		case 'insertFromYank': {
			e.preventDefault();
			const text = e.data ?? e.dataTransfer?.getData('text/plain');
			if (text)
				paste(text);
			break;
		}
		case 'insertCompositionText':
		case 'deleteCompositionText':
		case 'insertFromComposition':
			// The composition's, which its end sends.
			break;
		default:
			// An undo, a format: nothing of a terminal's.
			e.preventDefault();
		}
	});
	on('input', empty);
	on('compositionstart', (e) => {
		base = '';
		compose(e.data);
	});
	on('compositionupdate', (e) => compose(e.data));
	on('compositionend', (e) => {
		composed = e.data || '';
		composing = true;
		commit();
		open = false;
		base = '';
		// The composed text is in the textarea still, in some engines until
		// the events of this one end.
		empty();
		setTimeout(empty, 0);
	});
	on('paste', (e) => {
		e.preventDefault();
		const text = e.clipboardData?.getData('text/plain');
		if (text)
			paste(text);
		empty();
	});
}
