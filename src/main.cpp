// The program: asks for the order of a matrix, reads it, and prints a matrix
// of that order filled by generuj.

#include "matice.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

static int chyba(const char *zprava)
{
	std::fprintf(stderr, "matice: %s\n", zprava);
	return 1;
}

int main()
{
	int m, n;

	// A matrix goes out in far fewer writes than with stdio's usual 4 KiB
	// or its line buffering on a terminal; the prompt is flushed anyway and
	// nothing else is interactive.
	static char buffer[1 << 16];
	std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

	// Without the flush a pipe or a file would hold the prompt back
	// until exit, and a terminal is line buffered at best.
	std::printf("Zadejte rad matice (m n):");
	if (std::fflush(stdout) == EOF)
		return chyba("chyba zapisu");

	switch (nacti_rad(stdin, &m, &n)) {
	case nacteni::nacteno:
		break;
	case nacteni::chybi:
		return chyba("ocekavana dve cela cisla");
	case nacteni::mimo_rozsah:
		return chyba("rozmer mimo rozsah");
	case nacteni::chyba_cteni:
		return chyba("chyba cteni");
	}

	// The second of the read, not of the start: input typed later gives a
	// later second's matrix, as the manual page says.
	std::srand(static_cast<unsigned>(std::time(nullptr)));
	int **matice = generuj(m, n);
	if (matice == nullptr && m > 0)
		return chyba("nedostatek pameti");

	vypis(matice, m, n);
	int status = 0;
	// A write that failed may leave nothing behind it in the buffer, and
	// then the last flush succeeds: only the error indicator still knows.
	if (std::fflush(stdout) == EOF || std::ferror(stdout))
		status = chyba("chyba zapisu");
	uvolni(matice, m);
	return status;
}
