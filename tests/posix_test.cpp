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
	beh b = spust("", adresar);
	EXPECT_EQ(b.out, vyzva);
	EXPECT_EQ(b.err, "matice: chyba cteni\n");
	EXPECT_EQ(b.status, 1);
}

std::string obsah_souboru(const char *jmeno)
{
	std::FILE *f = std::fopen(jmeno, "rb");
	return f != nullptr ? obsah(f) : "(cannot open)";
}

// The file size limit fails the write that crosses it, which is first the
// prompt's, then each flush of the program's 64 KiB output buffer, then the
// last flush: each limit below lies on one side of one of those boundaries.
// Whatever fails, the file holds what was written up to the limit, and
// after a failed prompt the program has not read at all.
TEST(Posix, ReportsAWriteErrorAtEveryFlush)
{
	char vstup[] = "maticeXXXXXX", vystup[] = "maticeXXXXXX";
	int fd = mkstemp(vstup);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "100 300\n", 8), 8);
	close(fd);
	ASSERT_GE(fd = mkstemp(vystup), 0);
	close(fd);

	// The limit holds for standard error too, which is a file here: the
	// output goes after a padding, so that the limit falls within the
	// output while the message still fits.
	const std::string vypln(4096, '.');
	const std::size_t prompt = vyzva.size(), plny = prompt + (1 << 16),
			  cely = prompt + 100 * (300 * 3 + 1);
	for (std::size_t mez :
	     {std::size_t{0}, std::size_t{1}, prompt - 1, prompt, prompt + 1,
	      plny - 1, plny, plny + 1, cely - 1, cely}) {
		podminky c;
		c.stdin_z = vstup;
		c.stdout_do = vystup;
		c.soubor = vypln.size() + mez;
		beh b;
		std::time_t t = v_jedne_sekunde([&] {
			std::FILE *f = std::fopen(vystup, "wb");
			ASSERT_NE(f, nullptr);
			std::fputs(vypln.c_str(), f);
			ASSERT_EQ(std::fclose(f), 0);
			b = spust("", c);
		});
		ASSERT_NE(t, -1) << "no run fit in one second";
		std::string cele = ocekavano(t, 100, 300);
		ASSERT_EQ(cele.size(), cely);
		EXPECT_EQ(obsah_souboru(vystup), vypln + cele.substr(0, mez))
		    << mez;
		EXPECT_EQ(b.err, mez < cely ? "matice: chyba zapisu\n" : "")
		    << mez;
		EXPECT_EQ(b.status, mez < cely ? 1 : 0) << mez;
		if (mez < prompt) {
			EXPECT_EQ(b.precteno, 0) << mez;
		}
	}
	unlink(vstup);
	unlink(vystup);
}

#ifndef MATICE_BEZ_MEZE_ADRES
TEST(Posix, RefusesAMatrixTooLargeForMemory)
{
	const std::string zprava = "matice: nedostatek pameti\n";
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
		EXPECT_EQ(b.out, vyzva) << vstup;
#ifdef S_ASAN
		EXPECT_TRUE(b.err.size() >= zprava.size() &&
			    b.err.compare(b.err.size() - zprava.size(),
					  zprava.size(), zprava) == 0)
		    << vstup << b.err;
#else
		EXPECT_EQ(b.err, zprava) << vstup;
#endif
		EXPECT_EQ(b.status, 1) << vstup;
	}
}
#endif

TEST(Posix, ShowsThePromptOnATerminalBeforeReading)
{
	podminky terminal;
	terminal.terminal = true;
	std::string pred;
	beh b;
	std::time_t t = v_jedne_sekunde([&] {
		proces *p = spust(terminal);
		ASSERT_NE(p, nullptr);
		pred = cti(p, vyzva.size(), 5000);
		pred += cti(p, 1, 200); // nothing may follow the prompt yet
		pis(p, "2 3\n");
		b = dokonci(p);
	});
	ASSERT_FALSE(HasFailure());
	ASSERT_NE(t, -1) << "no run fit in one second";
	EXPECT_EQ(pred, vyzva);
	// The terminal echoes the typing and turns "\n" into "\r\n".
	std::string cekano = "2 3\n" + ocekavano(t, 2, 3).substr(vyzva.size());
	for (size_t k = 0; (k = cekano.find('\n', k)) != std::string::npos;
	     k += 2)
		cekano.insert(k, 1, '\r');
	EXPECT_EQ(b.out, cekano);
	EXPECT_EQ(b.err, "");
	EXPECT_EQ(b.status, 0);
}

} // namespace
