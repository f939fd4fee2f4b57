// Drives the built program as a user would: standard input in; standard
// output, standard error and exit status out, each compared exactly.

#include "program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct pripad {
	const char *vstup;
	int m, n;
	std::vector<std::string> argumenty;
};

TEST(Program, PrintsTheMatrixOfTheCalendarSecondAfterThePrompt)
{
	const pripad pripady[] = {
	    {"3 4\n", 3, 4, {}},
	    {"\n\n   3\n\n\t  4\n", 3, 4, {}},
	    {"3\r\n4\r\n", 3, 4, {}},
	    {"2 3 5\n", 2, 3, {}},
	    {"2 3x", 2, 3, {}},
	    {"00000000000000000002 3\n", 2, 3, {}},
	    {"1 1", 1, 1, {}},
	    {"40 60\n", 40, 60, {}},
	    {"0 5\n", 0, 5, {}},
	    {"-3 4\n", -3, 4, {}},
	    {"-2147483648 2147483647\n", 0, 0, {}},
	    {"3 0\n", 3, 0, {}},
	    {"2 -7\n", 2, -7, {}},
	    {"2 2\n", 2, 2, {"--help", "5", "7"}},
	};
	for (const pripad &p : pripady) {
		podminky c;
		c.argumenty = p.argumenty;
		presne(p.vstup, c, p.m, p.n);
	}
}

TEST(Program, RefusesInputWithoutTwoIntsAfterThePromptAlone)
{
	const struct {
		const char *vstup;
		const char *zprava;
	} pripady[] = {
	    {"", "ocekavana dve cela cisla"},
	    {"abc\n", "ocekavana dve cela cisla"},
	    {"3", "ocekavana dve cela cisla"},
	    {"3\n", "ocekavana dve cela cisla"},
	    {"3 x\n", "ocekavana dve cela cisla"},
	    {"- 3\n", "ocekavana dve cela cisla"},
	    {"0x10 5\n", "ocekavana dve cela cisla"},
	    {"2147483648 1\n", "rozmer mimo rozsah"},
	    {"1 -2147483649\n", "rozmer mimo rozsah"},
	    {"4294967298 2\n", "rozmer mimo rozsah"},
	};
	for (const auto &p : pripady)
		odmitnuto(spust(p.vstup), p.zprava, p.vstup);
}

// Every write to /dev/full fails.  Windows has no such device, but Wine
// reaches it through its drive Z:, which is the Linux root.  The prompt's
// write fails first, so the run ends before it reads: bad input is never
// seen.
TEST(Program, ReportsAFullDisk)
{
	podminky plny;
	plny.stdout_do = "/dev/full";
	for (const char *vstup : {"3 4\n", "abc\n"})
		odmitnuto(spust(vstup, plny), "chyba zapisu", vstup, "");
}

// A pipe is fully buffered, and the C library need not flush stdout before
// reading one, so only an explicit flush lets the prompt through here.  The
// dimensions come a second after it, and the matrix must be that second's:
// the seed is taken once they have been read.
TEST(Program, ShowsThePromptThroughAPipeBeforeReading)
{
	std::string pred;
	beh b;
	sekundy s = po_vyzve({}, "3 4\n", &pred, &b);
	ASSERT_FALSE(HasFailure());
	EXPECT_EQ(pred, vyzva);
	auto vzor = [](std::time_t t) {
		return ocekavano(t, 3, 4).substr(vyzva.size());
	};
	EXPECT_EQ(b.out, vzor(sekunda(s, vzor, b.out)));
	EXPECT_EQ(b.err, "");
	EXPECT_EQ(b.status, 0);
}

#if SIZE_MAX <= UINT32_MAX || defined(MATICE_ADRESY_32)
// With 32 bits of address space, the program's (a module's, whatever the tests
// are built for), these fail at once, with no limit set: the
// byte count of a row or of the row table overflows size_t, in the last two
// so that it would wrap round to 4, or a single row is larger than all the
// address space there is.
TEST(Program, RefusesAMatrixLargerThanTheAddressSpace)
{
	for (const char *vstup :
	     {"1 2147483647\n", "2147483647 2147483647\n", "1 1073741825\n",
	      "1073741825 1\n", "2 1000000000\n"})
		odmitnuto(spust(vstup), "nedostatek pameti", vstup);
}
#endif

} // namespace
