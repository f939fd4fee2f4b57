// The page's own words, in Czech for a browser whose first language is
// Czech and in English for any other.  The program's own messages are its
// own and stay as they are.

const MIB = (bytes) => `${bytes / (1 << 20)} MiB`;

const WORDS = {
	cs: {
		title: 'matice: náhodná matice',
		terminal: 'Terminál programu matice',
		input: 'Vstup programu matice',
		tooMuch: 'Výstupu je příliš na přečtení; řádky projdete sami.',
		again: 'Spustit znovu',
		stop: 'Přerušit (^C)',
		eof: 'Konec vstupu (^D)',
		save: 'Uložit výstup',
		licence: 'Licence',
		notices: 'Licence cizího kódu',
		status: (status) => `Program skončil se stavem ${status}. Další rozměry a Enter, nebo jen Enter, jej spustí znovu.`,
		interrupted: (status) => `Program byl přerušen klávesou ^C (stav ${status}). Enter jej spustí znovu.`,
		cut: (rows) => `Terminál drží jen posledních ${rows} řádků tohoto běhu; Uložit výstup jej zapíše celý.`,
		tooLarge: (bytes) => `Výstup byl příliš velký, aby se uchoval celý: Uložit výstup zapíše jeho prvních ${MIB(bytes)}.`,
		refused: (why) => `Tento prohlížeč stránce nedovolí spustit WebAssembly, a tak program běžet nemůže (${why}).`,
	},
	en: {
		title: 'matice: a random matrix',
		terminal: 'Terminal of matice',
		input: 'Input of matice',
		tooMuch: 'Too much output to read out; go through the rows yourself.',
		again: 'Run again',
		stop: 'Stop (^C)',
		eof: 'End of input (^D)',
		save: 'Save the output',
		licence: 'Licence',
		notices: 'Third-party notices',
		status: (status) => `The program ended with status ${status}. The next order and Enter, or Enter alone, runs it again.`,
		interrupted: (status) => `The program was stopped by ^C (status ${status}). Enter runs it again.`,
		cut: (rows) => `The terminal keeps only the last ${rows} rows of this run; Save the output writes it whole.`,
		tooLarge: (bytes) => `The output was too large to keep whole: Save the output writes its first ${MIB(bytes)}.`,
		refused: (why) => `This browser does not let the page run WebAssembly, so the program cannot run here (${why}).`,
	},
};

// The language of the page for the browser's list of languages, first
// preferred first.
export function language(languages) {
	return /^cs(-|$)/i.test(languages[0] || '') ? 'cs' : 'en';
}

export function words(lang) {
	return WORDS[lang];
}
