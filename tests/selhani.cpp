// Linked into a second build of the program, whose own calls to calloc, free,
// getc, ungetc, ferror, fflush and its writes to standard output the linker
// sends here first (ld --wrap).  The environment's MATICE_SELHANI names one
// fault for the run:
//
//	calloc K	the K-th allocation returns null
//	cteni K		reading the K-th character of standard input fails,
//			as does every read after it
//	zapis K		the K-th write to standard output fails, as does
//			every write and flush after it
//
// Characters are counted as the stream delivers them: one pushed back with
// ungetc and read again is no new read, for no real stream could fail there.
// Allocations are counted from the program's first read, which comes before
// any of its own: a static C runtime, as MinGW's is, allocates and frees in
// the same link, and that is none of the program's doing.  A write is one call
// of the program's, printf or putchar (on MinGW, whose stdio.h sends printf to
// __mingw_vfprintf, that one), so the prompt is the first, then each element
// and each row end.  Blocks of the program's that are still held when it ends
// are reported on standard error, and so are writes that it made after the
// line of a failed one: the line may be finished, as vypis promises, but
// nothing after it.  Every build, not only a sanitizer's, sees both.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__real_calloc(std::size_t, std::size_t);
void __real_free(void *);
int __real_getc(std::FILE *);
int __real_ungetc(int, std::FILE *);
int __real_ferror(std::FILE *);
int __real_fflush(std::FILE *);
int __real_putchar(int);
#ifdef __MINGW32__
int __real___mingw_vfprintf(std::FILE *, const char *, va_list);
#endif
}

namespace {

struct {
	long calloc = 0, cteni = 0, zapis = 0;
} selhani;

long alokace, precteno, zapsano;
bool cte, vraceno, chyba_cteni;
bool chyba_zapisu, radek_otevren;
long po_radku; // writes after the line of the failed one

// The program's blocks not yet freed: the row table and at most 63 rows, so
// a sweep's matrix has no more than 63 rows.
void *drzene_bloky[64];
int pocet_drzenych;

// The K of the fault of this kind that the run names, or 0.
long bod_selhani(const char *druh)
{
	const char *s = std::getenv("MATICE_SELHANI");
	std::size_t delka = std::strlen(druh);
	if (s == nullptr || std::strncmp(s, druh, delka) != 0 ||
	    s[delka] != ' ')
		return 0;
	return std::strtol(s + delka + 1, nullptr, 10);
}

// Reads the fault before main and reports at exit what the run left behind.
struct hlidac {
	hlidac()
	{
		selhani.calloc = bod_selhani("calloc");
		selhani.cteni = bod_selhani("cteni");
		selhani.zapis = bod_selhani("zapis");
	}
	~hlidac()
	{
		if (pocet_drzenych != 0)
			std::fprintf(stderr, "selhani: %d blocks never freed\n",
				     pocet_drzenych);
		if (po_radku != 0)
			std::fprintf(stderr,
				     "selhani: %ld writes after the line of "
				     "a failed one\n",
				     po_radku);
	}
} hlidac;

// Whether the program's next write to standard output may go out; konci_radek
// says whether it ends a line.
bool propustit(bool konci_radek)
{
	if (!chyba_zapisu && ++zapsano != selhani.zapis)
		return true;
	if (!chyba_zapisu)
		chyba_zapisu = radek_otevren = true;
	else if (!radek_otevren)
		po_radku++;
	if (konci_radek)
		radek_otevren = false;
	return false;
}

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
			std::fputs("selhani: more than 64 blocks held\n",
				   stderr);
			std::abort();
		}
		drzene_bloky[pocet_drzenych++] = p;
	}
	return p;
}

void __wrap_free(void *p)
{
	for (int i = 0; i < pocet_drzenych; i++)
		if (drzene_bloky[i] == p) {
			drzene_bloky[i] = drzene_bloky[--pocet_drzenych];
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
	return (f == stdin && chyba_cteni) || (f == stdout && chyba_zapisu) ||
	       __real_ferror(f);
}

int __wrap_fflush(std::FILE *f)
{
	if (f == stdout && chyba_zapisu)
		return EOF;
	return __real_fflush(f);
}

int __wrap_printf(const char *format, ...)
{
	if (!propustit(std::strchr(format, '\n') != nullptr))
		return -1;
	va_list argumenty;
	va_start(argumenty, format);
	int r = std::vprintf(format, argumenty);
	va_end(argumenty);
	return r;
}

int __wrap_putchar(int c)
{
	if (!propustit(c == '\n'))
		return EOF;
	return __real_putchar(c);
}

#ifdef __MINGW32__
int __wrap___mingw_vfprintf(std::FILE *f, const char *format, va_list a)
{
	if (f == stdout && !propustit(std::strchr(format, '\n') != nullptr))
		return -1;
	return __real___mingw_vfprintf(f, format, a);
}
#endif
}
