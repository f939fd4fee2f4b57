// Fails each allocation, each read and each write of a run in turn, one per
// run, in the build of the program made for it (selhani.cpp).  Every fault
// must end the run with its message and status 1, with nothing after the
// prompt but what came before the fault, and nothing left allocated; the run
// after the last fault point must be sound.

#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

namespace {

// What reached standard output before the fault at point k, in a run seeded
// with second t.
using pred_chybou = std::function<std::string(int k, std::time_t t)>;

// Fails each of the first `pocet` points of one kind in turn, in a run of its
// own, and returns the conditions of a run whose fault lies one past them,
// where the run never comes.  Before a failed allocation or read only the
// prompt has been written.
podminky kazdy_bod(const char *vstup, const char *druh, int pocet,
		   const char *zprava, const pred_chybou &pred = nullptr)
{
	podminky c;
	for (int k = 1; k <= pocet; k++) {
		c.selhani = std::string(druh) + " " + std::to_string(k);
		beh b;
		sekundy s = behem([&] { b = spust(vstup, c); });
		auto vzor = [&](std::time_t t) {
			return pred ? pred(k, t) : vyzva;
		};
		odmitnuto(b, zprava, vstup + c.selhani,
			  vzor(sekunda(s, vzor, b.out)));
	}
	c.selhani = std::string(druh) + " " + std::to_string(pocet + 1);
	return c;
}

TEST(Selhani, ReportsEachAllocationThatFails)
{
	// The row table is the first allocation, then one for each row.
	const struct {
		const char *vstup;
		int m, n;
	} tvary[] = {{"4 1\n", 4, 1}, {"1 5\n", 1, 5}, {"3 4\n", 3, 4}};
	for (const auto &t : tvary) {
		// One past them: the whole matrix, as from the program itself.
		presne(
		    t.vstup,
		    kazdy_bod(t.vstup, "calloc", t.m + 1, "nedostatek pameti"),
		    t.m, t.n);
	}
}

TEST(Selhani, ReportsAReadErrorAtEveryCharacterItNeeds)
{
	// Each input is read up to the character that ends its second number,
	// or that decides its refusal, and no further: a fault in any of the
	// first `potreba_znaku` characters, the end of input included, is a
	// read error, and one after them is never met.  With dimensions of 0 or
	// less the output is the same in every second: `prazdne` empty rows.
	const struct {
		const char *vstup;
		int potreba_znaku, prazdne;
		const char *zprava; // null: none, status 0
	} pripady[] = {
	    {"12 -34\n", 7, 12, nullptr},
	    {" \t+0\n\n-7", 9, 0, nullptr},
	    {"3 x\n", 3, 0, "ocekavana dve cela cisla"},
	    {"99999999999 1\n", 12, 0, "rozmer mimo rozsah"},
	};
	for (const auto &p : pripady) {
		beh b =
		    spust(p.vstup, kazdy_bod(p.vstup, "cteni", p.potreba_znaku,
					     "chyba cteni"));
		if (p.zprava != nullptr) {
			odmitnuto(b, p.zprava, p.vstup);
			continue;
		}
		std::string out = vyzva;
		for (int i = 0; i < p.prazdne; i++)
			out += konec_radku;
		EXPECT_EQ(b.out, out) << p.vstup;
		EXPECT_EQ(b.err, "") << p.vstup;
		EXPECT_EQ(b.status, 0) << p.vstup;
	}
}

// A failed write ends the run at the end of its row, with the message:
// selhani.cpp reports each write after that row, which a full disk would have
// taken in vain.
TEST(Selhani, StopsAtTheRowOfEachWriteThatFails)
{
	const struct {
		const char *vstup;
		int m, n;
	} tvary[] = {{"3 4\n", 3, 4}, {"4 0\n", 4, 0}, {"2 -1\n", 2, -1}};
	for (const auto &t : tvary) {
		// The prompt is the first write, then each row's elements of
		// three characters each, and its end.
		const std::size_t za_radek =
		    static_cast<std::size_t>(std::max(t.n, 0)) + 1;
		const int zapisu = 1 + t.m * static_cast<int>(za_radek);
		auto pred = [&](int k, std::time_t s) {
			if (k == 1)
				return std::string();
			// The writes of the matrix before the failed one.
			std::size_t pred_nim = static_cast<std::size_t>(k - 2);
			std::size_t radek =
			    3 * (za_radek - 1) + konec_radku.size();
			return ocekavano(s, t.m, t.n)
			    .substr(0, vyzva.size() +
					   pred_nim / za_radek * radek +
					   pred_nim % za_radek * 3);
		};
		presne(
		    t.vstup,
		    kazdy_bod(t.vstup, "zapis", zapisu, "chyba zapisu", pred),
		    t.m, t.n);
	}
}

} // namespace
