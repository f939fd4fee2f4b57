// What only POSIX can set up around the program: unreadable input, resource
// limits and a pseudo-terminal.

#include "program.h"
#include "soubor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define S_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define S_ASAN 1
#endif
#endif

namespace {

TEST(Posix, ReportsUnreadableInput)
{
	podminky adresar;
	adresar.stdin_z = "/"; // reads fail with EISDIR
	odmitnuto(spust("", adresar), "chyba cteni", "a directory");
}

// A reader that goes early ends the program by SIGPIPE, as it ends other Unix
// tools, and silently: one that reads nothing, and one that goes after the
// first row with most of the matrix still to come, as head -1 does.
TEST(Posix, EndsBySigpipeWhenTheReaderGoes)
{
	for (std::size_t kolik : {std::size_t{0}, vyzva.size() + 300 * 3 + 1}) {
		proces *p = spust();
		ASSERT_NE(p, nullptr);
		pis(p, "100 300\n");
		zavri_vstup(p);
		std::string precteno = cti(p, kolik, 5000);
		zavri_vystup(p);
		beh b = dokonci(p);
		EXPECT_EQ(precteno.size(), kolik);
		EXPECT_EQ(b.err, "") << kolik;
		EXPECT_EQ(b.status, 128 + SIGPIPE) << kolik;
	}
}

std::string obsah_souboru(const char *jmeno)
{
	std::FILE *f = std::fopen(jmeno, "rb");
	return f != nullptr ? obsah(f) : "(cannot open)";
}

// A file of the test's own, gone with the test however it ends.
struct docasny_soubor {
	char jmeno[13] = "maticeXXXXXX";
	bool je;

	docasny_soubor()
	{
		int fd = mkstemp(jmeno);
		je = fd >= 0;
		if (je)
			close(fd);
	}
	~docasny_soubor()
	{
		if (je)
			unlink(jmeno);
	}
	docasny_soubor(const docasny_soubor &) = delete;
	docasny_soubor &operator=(const docasny_soubor &) = delete;
};

bool zapis_soubor(const char *jmeno, const std::string &text)
{
	std::FILE *f = std::fopen(jmeno, "wb");
	if (f == nullptr)
		return false;
	bool zapsano = std::fputs(text.c_str(), f) != EOF;
	return std::fclose(f) == 0 && zapsano;
}

// The file size limit fails the write that crosses it, which is first the
// prompt's, then each flush of the program's 64 KiB output buffer, then the
// last flush: each limit below lies on one side of one of those boundaries.
// A row of 160 elements is 481 bytes, and 545 rows are 4 * 64 KiB + 1, so the
// fourth flush falls due at the end of row 545.  When it fails there, stdio
// holds nothing more to write, the last flush succeeds, and only the stream's
// error indicator tells of the loss.  Whatever fails, the file holds what was
// written up to the limit, and after a failed prompt the program has not read
// at all.
TEST(Posix, ReportsAWriteErrorAtEveryFlush)
{
	const int m = 600, n = 160;
	docasny_soubor vstup, vystup;
	ASSERT_TRUE(vstup.je && vystup.je);
	ASSERT_TRUE(zapis_soubor(vstup.jmeno, std::to_string(m) + " " +
						  std::to_string(n) + "\n"));

	// The limit holds for standard error too, which is a file here: the
	// output goes after a padding, so that the limit falls within the
	// output while the message still fits.
	const std::string vypln(4096, '.');
	const std::size_t prompt = vyzva.size(), plny = prompt + (1 << 16),
			  ctvrty = prompt + 4 * (1 << 16),
			  cely = prompt + m * (n * 3 + 1);
	for (std::size_t mez :
	     {std::size_t{0}, std::size_t{1}, prompt - 1, prompt, prompt + 1,
	      plny - 1, plny, plny + 1, ctvrty - 1, cely - 1, cely}) {
		podminky c;
		c.stdin_z = vstup.jmeno;
		c.stdout_do = vystup.jmeno;
		c.soubor = vypln.size() + mez;
		beh b;
		ASSERT_TRUE(zapis_soubor(vystup.jmeno, vypln));
		sekundy s = behem([&] { b = spust("", c); });
		ASSERT_EQ(ocekavano(s.od, m, n).size(), cely);
		std::string soubor = obsah_souboru(vystup.jmeno);
		auto vzor = [&](std::time_t t) {
			return vypln + ocekavano(t, m, n).substr(0, mez);
		};
		EXPECT_EQ(soubor, vzor(sekunda(s, vzor, soubor))) << mez;
		if (mez < cely) {
			odmitnuto(b, "chyba zapisu", std::to_string(mez), "");
		} else {
			EXPECT_EQ(b.err, "");
			EXPECT_EQ(b.status, 0);
		}
		if (mez < prompt) {
			EXPECT_EQ(b.precteno, 0) << mez;
		}
	}
}

#ifndef MATICE_BEZ_MEZE_ADRES
TEST(Posix, RefusesAMatrixTooLargeForMemory)
{
	podminky pamet;
#ifdef S_ASAN
	// AddressSanitizer reserves far more address space than an address
	// limit would allow, but has limits of its own.  They leave reports of
	// their own on stderr; a leak of the rows built so far still changes
	// the exit status.
	pamet.asan =
	    "detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:"
	    "max_allocation_size_mb=256:soft_rss_limit_mb=128";
#else
	pamet.adresy = 64 << 20;
#endif
	// The first fails at the row table, the next two at a later row, the
	// last at its only row.
	for (const char *vstup : {"2147483647 2147483647\n", "1000 10000000\n",
				  "4000000 1\n", "1 100000000\n"}) {
		beh b = spust(vstup, pamet);
#ifdef S_ASAN
		// The sanitizer's reports come before the program's line.
		std::size_t radek = b.err.size() < 2
					? std::string::npos
					: b.err.rfind('\n', b.err.size() - 2);
		if (radek != std::string::npos)
			b.err.erase(0, radek + 1);
#endif
		odmitnuto(b, "nedostatek pameti", vstup);
	}
}
#endif

TEST(Posix, ShowsThePromptOnATerminalBeforeReading)
{
	podminky terminal;
	terminal.terminal = true;
	std::string pred;
	beh b;
	sekundy s = po_vyzve(terminal, "2 3\n", &pred, &b);
	ASSERT_FALSE(HasFailure());
	EXPECT_EQ(pred, vyzva);
	// The terminal echoes the typing and turns "\n" into "\r\n".
	auto vzor = [](std::time_t t) {
		std::string cekano =
		    "2 3\n" + ocekavano(t, 2, 3).substr(vyzva.size());
		for (size_t k = 0;
		     (k = cekano.find('\n', k)) != std::string::npos; k += 2)
			cekano.insert(k, 1, '\r');
		return cekano;
	};
	EXPECT_EQ(b.out, vzor(sekunda(s, vzor, b.out)));
	EXPECT_EQ(b.err, "");
	EXPECT_EQ(b.status, 0);
}

} // namespace
