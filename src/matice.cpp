// The matrix and the read of its order: what matice.h declares.

#include "matice.h"

#include <climits>
#include <cstddef>
#include <cstdlib>

namespace {

// An empty table gets no memory at all: calloc(0) may return either null or a
// chunk of its own, and a chunk per empty row adds up over billions of rows.
void *tabulka(int pocet, std::size_t velikost)
{
	if (pocet <= 0)
		return nullptr;
	return std::calloc(static_cast<std::size_t>(pocet), velikost);
}

// The C locale's isspace, which is what "%d" skips.
bool mezera(int c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
	       c == '\r';
}

bool cislice(int c)
{
	return c >= '0' && c <= '9';
}

nacteni cislo(std::FILE *vstup, int *hodnota)
{
	int c;

	while (mezera(c = std::getc(vstup)))
		;
	bool zaporne = c == '-';
	if (c == '+' || c == '-')
		c = std::getc(vstup);
	if (!cislice(c))
		return std::ferror(vstup) ? nacteni::chyba_cteni
					  : nacteni::chybi;

	// Digits past the limit are still consumed, so that the read ends
	// where scanf's would.  Leading zeros never count against it.
	const unsigned long long mez =
	    static_cast<unsigned long long>(INT_MAX) + (zaporne ? 1 : 0);
	unsigned long long v = 0;
	do {
		if (v <= mez)
			v = v * 10 + static_cast<unsigned>(c - '0');
		c = std::getc(vstup);
	} while (cislice(c));
	if (c != EOF)
		std::ungetc(c, vstup);
	else if (std::ferror(vstup))
		return nacteni::chyba_cteni;
	if (v > mez)
		return nacteni::mimo_rozsah;

	long long s = static_cast<long long>(v);
	*hodnota = static_cast<int>(zaporne ? -s : s);
	return nacteni::nacteno;
}

} // namespace

int **generuj(int m, int n)
{
	int **matice = static_cast<int **>(tabulka(m, sizeof *matice));
	if (matice == nullptr)
		return nullptr;

	for (int i = 0; i < m; i++) {
		int *radek = static_cast<int *>(tabulka(n, sizeof *radek));
		if (radek == nullptr && n > 0) {
			uvolni(matice, m);
			return nullptr;
		}
		matice[i] = radek;
		for (int j = 0; j < n; j++)
			radek[j] = std::rand() % 10;
	}
	return matice;
}

void vypis(const int *const *matice, int m, int n)
{
	for (int i = 0; i < m; i++) {
		for (int j = 0; j < n; j++)
			std::printf("%3d", matice[i][j]);
		std::printf("\n");
		// Once a write has failed, the rest cannot arrive either.
		if (std::ferror(stdout))
			return;
	}
}

// Entries the table never got are null, which is why a partly built matrix
// can be released in full.
void uvolni(int **matice, int m)
{
	if (matice == nullptr)
		return;
	for (int i = 0; i < m; i++)
		std::free(matice[i]);
	std::free(matice);
}

nacteni nacti_rad(std::FILE *vstup, int *m, int *n)
{
	int a, b;
	nacteni r;

	if ((r = cislo(vstup, &a)) != nacteni::nacteno ||
	    (r = cislo(vstup, &b)) != nacteni::nacteno)
		return r;
	*m = a;
	*n = b;
	return r;
}
