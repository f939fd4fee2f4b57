// What only POSIX can set up around the program: unreadable input, resource
// limits and a pseudo-terminal.

#include "program.h"

#include <gtest/gtest.h>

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

TEST(Posix, ReportsFaultsOfInputAndOutput)
{
	// The file size limit applies to files, not to pipes.
	char soubor[] = "maticeXXXXXX";
	int fd = mkstemp(soubor);
	ASSERT_GE(fd, 0);
	close(fd);

	podminky adresar, maly;
	adresar.stdin_z = "/"; // reads fail with EISDIR
	maly.stdout_do = soubor;
	maly.soubor = 100; // the prompt fits, the matrix does not
	const struct {
		const char *jmeno;
		const char *vstup;
		podminky c;
		const char *out; // null: anything
		const char *err;
	} pripady[] = {
	    {"unreadable input", "", adresar,
	     "Zadejte rad matice (m n):", "matice: chyba cteni\n"},
	    {"file size limit", "10 10\n", maly, nullptr,
	     "matice: chyba zapisu\n"},
	};
	for (const auto &p : pripady) {
		beh b = spust(p.vstup, p.c);
		if (p.out != nullptr) {
			EXPECT_EQ(b.out, p.out) << p.jmeno;
		}
		EXPECT_EQ(b.err, p.err) << p.jmeno;
		EXPECT_EQ(b.status, 1) << p.jmeno;
	}
	unlink(soubor);
}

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
	    "max_allocation_size_mb=1024:soft_rss_limit_mb=256";
#else
	pamet.adresy = 64 << 20;
#endif
	// The first fails at the row table, the second at a later row.
	for (const char *vstup :
	     {"2147483647 2147483647\n", "1000 10000000\n"}) {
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
