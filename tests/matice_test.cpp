// The library on its own: vypis's format, generuj's draws and allocations,
// and the grammar and refusals of nacti_rad.

#include "matice.h"
#include "soubor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// WASI has no dup, so there stdout cannot be caught and given back; the
// end-to-end tests see what vypis writes there.
#ifndef MATICE_BEZ_DUP
// What vypis writes, caught at the file descriptor, below stdio.  Where
// stdout cannot be caught, vypis does not run.
std::string vypsano(const int *const *matice, int m, int n)
{
	// Text already buffered has to leave for the real stdout before the descriptor is switched, or
	// it would turn up in the captured output.
	std::fflush(stdout);
	std::FILE *f = std::tmpfile();
	if (f == nullptr) {
		ADD_FAILURE() << "tmpfile failed";
		return "";
	}
	int puvodni = dup(STDOUT_FILENO);
	if (puvodni < 0 || dup2(fileno(f), STDOUT_FILENO) < 0) {
		ADD_FAILURE() << "cannot redirect stdout";
		if (puvodni >= 0)
			close(puvodni);
		std::fclose(f);
		return "";
	}
	vypis(matice, m, n);
	// vypis leaves its text in stdio's buffer, so it is flushed while descriptor 1 still leads to
	// the temporary file; after the dup2 below it would go to the real stdout instead.
	std::fflush(stdout);
	dup2(puvodni, STDOUT_FILENO);
	close(puvodni);

	return obsah(f);
}

// m and n stand apart from radky because vypis trusts them alone, which lets a case pass zero or
// negative counts.
struct tisk {
	const char *jmeno;
	std::vector<std::vector<int>> radky;
	int m, n;
	const char *ocekavano;
};

TEST(Vypis, WritesEachElementAsPrintfWouldInThreeColumns)
{
	// "%3d" sets a least width and never cuts: 12345 takes five columns and follows " -5" without
	// a gap, and -100 likewise touches the "  0" before it.
	const tisk pripady[] = {
	    {"one digit", {{7}}, 1, 1, "  7\n"},
	    {"two rows", {{1, 2}, {3, 4}}, 2, 2, "  1  2\n  3  4\n"},
	    {"wide and negative values",
	     {{10, -5, 12345, 0, -100}},
	     1,
	     5,
	     " 10 -512345  0-100\n"},
	    {"rows without elements", {{}, {}, {}}, 3, 0, "\n\n\n"},
	    {"negative column count", {{}, {}}, 2, -4, "\n\n"},
	    {"no rows", {}, 0, 3, ""},
	    {"negative row count", {}, -1, 3, ""},
	};
	for (const tisk &p : pripady) {
		// Empty rows get null handles, as generuj gives them.
		std::vector<const int *> tabulka;
		// The handles only borrow the rows held in p.radky. With no rows the table is empty, and
		// vypis never looks into it because m is 0 or less.
		for (const auto &r : p.radky)
			tabulka.push_back(r.empty() ? nullptr : r.data());
		EXPECT_EQ(vypsano(tabulka.data(), p.m, p.n), p.ocekavano)
		    << p.jmeno;
	}
}
#endif

// The same seed is used twice, first to record the raw draws and then for generuj, so element (i,
// j) must be draw i * n + j modulo 10. In the 3 by 4 matrix, element (1, 2) is tahy[6].
TEST(Generuj, HoldsTheFirstDrawsModTenRowByRow)
{
	const int rozmery[][2] = {{1, 1}, {3, 4}, {5, 1}, {1, 7}, {40, 25}};
	for (const auto &r : rozmery) {
		int m = r[0], n = r[1];
		std::srand(12345);
		std::vector<int> tahy;
		// One draw more than the matrix needs: for 3 by 4 that is 13, and the last is what rand()
		// must give next if generuj drew exactly 12.
		for (int k = 0; k < m * n + 1; k++)
			tahy.push_back(std::rand());

		std::srand(12345);
		int **matice = generuj(m, n);
		ASSERT_NE(matice, nullptr);
		for (int i = 0; i < m; i++)
			for (int j = 0; j < n; j++)
				ASSERT_EQ(matice[i][j],
					  tahy[static_cast<size_t>(i * n + j)] %
					      10)
				    << m << "x" << n << " at " << i << "," << j;
		// One draw per element, no more.
		EXPECT_EQ(std::rand(), tahy.back()) << m << "x" << n;
		uvolni(matice, m);
	}
}

// The first draw after the seed must still be the next one once generuj has returned, which shows
// that it drew nothing.
TEST(Generuj, EmptyDimensionsDrawNothingAndAllocateNothing)
{
	const int rozmery[][2] = {{0, 5}, {-1, 5}, {INT_MIN, INT_MIN},
				  {3, 0}, {3, -2}, {1, INT_MIN},
				  {0, 0}};
	for (const auto &r : rozmery) {
		int m = r[0], n = r[1];
		std::srand(99);
		int prvni = std::rand();

		std::srand(99);
		int **matice = generuj(m, n);
		EXPECT_EQ(std::rand(), prvni) << m << "x" << n;
		// Here null is the empty matrix and there is nothing to release. A case such as {3, -2}
		// goes on instead, with a real table of three null handles.
		if (m <= 0) {
			EXPECT_EQ(matice, nullptr) << m << "x" << n;
			continue;
		}
		ASSERT_NE(matice, nullptr) << m << "x" << n;
		for (int i = 0; i < m; i++)
			EXPECT_EQ(matice[i], nullptr) << m << "x" << n;
		uvolni(matice, m);
	}
}

struct vstup {
	const char *text;
	int m, n;
	const char *zbytek; // what the read must leave unread
};

TEST(NactiRad, KeepsTheGrammarOfScanfTwoInts)
{
	// The last two cases sit on both limits of int, whose negative side reaches one further.
	// Leading zeros keep the running value at 0, so a long run of them is no overflow.
	const vstup pripady[] = {
	    {"3 4\n", 3, 4, "\n"},
	    {"3 4", 3, 4, ""},
	    {"\n\n  \t3\n\n\v\f\r 4\n", 3, 4, "\n"},
	    {"3 4 5\n", 3, 4, " 5\n"},
	    {"3 4x", 3, 4, "x"},
	    {"+3 -0", 3, 0, ""},
	    {"-7 -2", -7, -2, ""},
	    {"00000000000000000002 0003", 2, 3, ""},
	    {"2147483647 -2147483648", INT_MAX, INT_MIN, ""},
	    {"-000000000002147483648 +0002147483647;", INT_MIN, INT_MAX, ";"},
	};
	for (const vstup &p : pripady) {
		std::FILE *f = proud(p.text);
		ASSERT_NE(f, nullptr);
		// No case expects 111 or 222, so a dimension left unset shows up.
		int m = 111, n = 222;
		EXPECT_EQ(nacti_rad(f, &m, &n), nacteni::nacteno) << p.text;
		EXPECT_EQ(m, p.m) << p.text;
		EXPECT_EQ(n, p.n) << p.text;
		EXPECT_EQ(zbytek(f), p.zbytek) << p.text;
		std::fclose(f);
	}
}

TEST(NactiRad, RefusesMissingAndOutOfRangeNumbersLeavingTheDimensionsAlone)
{
	// In "- 3" the sign must be followed directly by a digit. 4294967298 is 2^32 + 2, which would
	// pass for 2 if it were cut to 32 bits.
	const struct {
		const char *text;
		nacteni vysledek;
	} pripady[] = {
	    {"", nacteni::chybi},
	    {"3", nacteni::chybi},
	    {"3 x", nacteni::chybi},
	    {"- 3", nacteni::chybi},
	    {"2147483648 1", nacteni::mimo_rozsah},
	    {"1 -2147483649", nacteni::mimo_rozsah},
	    {"4294967298 1", nacteni::mimo_rozsah},
	    {"1 99999999999999999999999999999", nacteni::mimo_rozsah},
	};
	for (const auto &p : pripady) {
		std::FILE *f = proud(p.text);
		ASSERT_NE(f, nullptr);
		int m = 111, n = 222;
		EXPECT_EQ(nacti_rad(f, &m, &n), p.vysledek) << p.text;
		// In "3 x" the first number is read successfully, yet m must keep 111: nacti_rad assigns
		// both dimensions only after both reads succeed.
		EXPECT_EQ(m, 111) << p.text;
		EXPECT_EQ(n, 222) << p.text;
		std::fclose(f);
	}
}

} // namespace
