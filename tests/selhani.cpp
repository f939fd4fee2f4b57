// Linked into a second build of the program, whose own calls to calloc, free,
// getc, ungetc and ferror the linker sends here first (ld --wrap).  The
// environment's MATICE_SELHANI names one fault for the run:
//
//	calloc K	the K-th allocation returns null
//	cteni K		reading the K-th character of standard input fails,
//			as does every read after it
//
// Characters are counted as the stream delivers them: one pushed back with
// ungetc and read again is no new read, for no real stream could fail there.
// Allocations are counted from the program's first read, which comes before
// any of its own: a static C runtime, as MinGW's is, allocates and frees in
// the same link, and that is none of the program's doing.  Blocks of the
// program's that are still held when it ends are reported on standard error,
// so that every build, not only a sanitizer's, sees a leak.

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__real_calloc(std::size_t, std::size_t);
void __real_free(void *);
int __real_getc(std::FILE *);
int __real_ungetc(int, std::FILE *);
int __real_ferror(std::FILE *);
}

namespace {

struct {
	long calloc = 0, cteni = 0;
} selhani;

long alokace, precteno;
bool cte, vraceno, chyba_cteni;

// The program's blocks not yet freed; a run of the tests holds a few.
void *drzeno[64];
int pocet_drzenych;

long kdy(const char *druh)
{
	const char *s = std::getenv("MATICE_SELHANI");
	std::size_t delka = std::strlen(druh);
	if (s == nullptr || std::strncmp(s, druh, delka) != 0 ||
	    s[delka] != ' ')
		return 0;
	return std::strtol(s + delka + 1, nullptr, 10);
}

struct hlidac {
	hlidac()
	{
		selhani.calloc = kdy("calloc");
		selhani.cteni = kdy("cteni");
	}
	~hlidac()
	{
		if (pocet_drzenych != 0)
			std::fprintf(stderr, "selhani: %d blocks never freed\n",
				     pocet_drzenych);
	}
} hlidac;

} // namespace

extern "C" {

void *__wrap_calloc(std::size_t pocet, std::size_t velikost)
{
	if (!cte)
		return __real_calloc(pocet, velikost);
	if (++alokace == selhani.calloc)
		return nullptr;
	void *p = __real_calloc(pocet, velikost);
	if (p != nullptr) {
		if (pocet_drzenych == 64) {
			std::fputs("selhani: too many blocks\n", stderr);
			std::abort();
		}
		drzeno[pocet_drzenych++] = p;
	}
	return p;
}

void __wrap_free(void *p)
{
	for (int i = 0; i < pocet_drzenych; i++)
		if (drzeno[i] == p) {
			drzeno[i] = drzeno[--pocet_drzenych];
			break;
		}
	__real_free(p);
}

int __wrap_getc(std::FILE *f)
{
	if (f != stdin)
		return __real_getc(f);
	cte = true;
	if (vraceno) {
		vraceno = false;
		return __real_getc(f);
	}
	if (chyba_cteni || ++precteno == selhani.cteni) {
		chyba_cteni = true;
		return EOF;
	}
	return __real_getc(f);
}

int __wrap_ungetc(int c, std::FILE *f)
{
	if (f == stdin && c != EOF)
		vraceno = true;
	return __real_ungetc(c, f);
}

int __wrap_ferror(std::FILE *f)
{
	return (f == stdin && chyba_cteni) || __real_ferror(f);
}
}
