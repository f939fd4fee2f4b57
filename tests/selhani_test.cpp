// Fails each allocation and each read of a run in turn, one per run, in the
// build of the program made for it (selhani.cpp).  Every fault must end the
// run with its message and status 1, with nothing after the prompt and
// nothing left allocated; the run after the last fault point must be sound.

#include "program.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

std::string zaklad(const char *druh, int k)
{
	return std::string(druh) + " " + std::to_string(k);
}

void selhalo(const beh &b, const char *zprava, const std::string &kde)
{
	EXPECT_EQ(b.out, vyzva) << kde;
	EXPECT_EQ(b.err, "matice: " + std::string(zprava) + konec_radku) << kde;
	EXPECT_EQ(b.status, 1) << kde;
}

TEST(Selhani, ReportsEachAllocationThatFails)
{
	// The row table is the first allocation, then one for each row.
	const struct {
		const char *vstup;
		int m, n;
	} tvary[] = {{"4 1\n", 4, 1}, {"1 5\n", 1, 5}, {"3 4\n", 3, 4}};
	for (const auto &t : tvary) {
		for (int k = 1; k <= t.m + 1; k++) {
			podminky c;
			c.selhani = zaklad("calloc", k);
			selhalo(spust(t.vstup, c), "nedostatek pameti",
				t.vstup + c.selhani);
		}
		// One more than there are: the whole matrix, as from the
		// program itself.
		podminky c;
		c.selhani = zaklad("calloc", t.m + 2);
		beh b;
		std::time_t s = v_jedne_sekunde([&] { b = spust(t.vstup, c); });
		ASSERT_NE(s, -1) << "no run fit in one second";
		EXPECT_EQ(b.out, ocekavano(s, t.m, t.n)) << t.vstup;
		EXPECT_EQ(b.err, "") << t.vstup;
		EXPECT_EQ(b.status, 0) << t.vstup;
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
		for (int k = 1; k <= p.potreba; k++) {
			podminky c;
			c.selhani = zaklad("cteni", k);
			selhalo(spust(p.vstup, c), "chyba cteni",
				p.vstup + c.selhani);
		}
		podminky c;
		c.selhani = zaklad("cteni", p.potreba + 1);
		beh b = spust(p.vstup, c);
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
