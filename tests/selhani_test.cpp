// Fails each allocation and each read of a run in turn, one per run, in the
// build of the program made for it (selhani.cpp).  Every fault must end the
// run with its message and status 1, with nothing after the prompt and
// nothing left allocated; the run after the last fault point must be sound.

#include "program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void selhalo(const beh &b, const char *zprava, const std::string &kde)
{
	EXPECT_EQ(b.out, vyzva) << kde;
	EXPECT_EQ(b.err, "matice: " + std::string(zprava) + konec_radku) << kde;
	EXPECT_EQ(b.status, 1) << kde;
}

// Fails each of the first `pocet` points of one kind in turn, in a run of its
// own, and returns the conditions of a run whose fault lies one past them,
// where the run never comes.
podminky kazdy_bod(const char *vstup, const char *druh, int pocet,
		   const char *zprava)
{
	podminky c;
	for (int k = 1; k <= pocet; k++) {
		c.selhani = std::string(druh) + " " + std::to_string(k);
		selhalo(spust(vstup, c), zprava, vstup + c.selhani);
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
	// first `potreba` characters, the end of input included, is a read
	// error, and one after them is never met.  With dimensions of 0 or
	// less the output is the same in every second: `prazdne` empty rows.
	const struct {
		const char *vstup;
		int potreba, prazdne;
		const char *zprava; // null: none, status 0
	} pripady[] = {
	    {"12 -34\n", 7, 12, nullptr},
	    {" \t+0\n\n-7", 9, 0, nullptr},
	    {"3 x\n", 3, 0, "ocekavana dve cela cisla"},
	    {"99999999999 1\n", 12, 0, "rozmer mimo rozsah"},
	};
	for (const auto &p : pripady) {
		beh b = spust(p.vstup, kazdy_bod(p.vstup, "cteni", p.potreba,
						 "chyba cteni"));
		if (p.zprava != nullptr) {
			selhalo(b, p.zprava, p.vstup);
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

} // namespace
