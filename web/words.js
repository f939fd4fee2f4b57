// The page's own words, in Czech for a browser whose first language is
// Czech and in English for any other.  The program's own messages are its
// own and stay as they are.

const WORDS = {
	cs: {
		title: 'matice: náhodná matice',
		terminal: 'Terminál programu matice',
		again: 'Spustit znovu',
		licence: 'Licence',
		notices: 'Licence cizího kódu',
		status: (status) => `Program skončil se stavem ${status}. Enter jej spustí znovu.`,
		interrupted: (status) => `Program byl přerušen klávesou ^C (stav ${status}). Enter jej spustí znovu.`,
	},
	en: {
		title: 'matice: a random matrix',
		terminal: 'Terminal of matice',
		again: 'Run again',
		licence: 'Licence',
		notices: 'Third-party notices',
		status: (status) => `The program ended with status ${status}. Enter runs it again.`,
		interrupted: (status) => `The program was stopped by ^C (status ${status}). Enter runs it again.`,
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
