// The read of the dimensions must agree with sscanf("%d %d") on every input
// whose numbers fit in int, and refuse every input where one does not.

#include "vzor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Puts one input through both readers and reports a difference with the input described. The named
// edges and the random inputs all come through here, and since the check is an EXPECT, the named
// list runs on after a failure.
void porovnej(const std::string &vstup)
{
	precteno cekano = podle_sscanf(vstup), dostano = podle_nacti(vstup);
	EXPECT_TRUE(dostano == cekano)
	    << "expected " << popis(vstup, cekano) << "\n     got "
	    << popis(vstup, dostano);
}

// Inputs that once went wrong in readers like this one, or sit on an edge.
const char *const pojmenovane[] = {
    "-2147483648 -2147483648",
    "2147483647 2147483648",
    "-2147483649 0",
    "00000000000000000000000000000000002147483647 1",
    "-0000000000000000000000000000000002147483648 1",
    "9223372036854775808 1",
    "18446744073709551617 1",
    "4294967296 4294967297",
    "+-3 4",
    "3 +",
    "3 -",
    "\xff"
    "3 4",
    "3 4\xff",
    "\xa0"
    "3 4",
    "\v\f\r\t\n3\v\f\r\t\n4\v",
};

TEST(NactiRad, AgreesWithScanfOnNamedEdges)
{
	for (const char *v : pojmenovane)
		porovnej(v);
	// The explicit length carries the zero byte and what follows it into the string; without it
	// the text would end at "3".
	porovnej(std::string("3\0 4", 4));
	porovnej(std::string("3 4\0 5", 6));
	// The literal is split because "\03" would be read as a single octal escape.
	porovnej(std::string("\0"
			     "3 4",
			     4));
}

std::string nahodny_vstup(std::mt19937 &g)
{
	auto kolik = [&g](int az) {
		return std::uniform_int_distribution<int>(0, az)(g);
	};
	// z must not be empty, or the upper bound would be -1.
	auto jedno = [&](const std::string &z) {
		return z[static_cast<size_t>(
		    kolik(static_cast<int>(z.size()) - 1))];
	};
	const std::string mezery = " \t\n\v\f\r";
	// The length of 15 counts the embedded zero, which would otherwise cut off the four bytes from
	// it on.
	const std::string smeti =
	    std::string("x+-.eE,;aZ\0\x80\xa0\xc3\xff", 15);
	const char *const okraje[] = {
	    "2147483647", "2147483648", "2147483646", "4294967295",
	    "4294967296", "4294967298", "9999999999", "99999999999999999999",
	    "0",          "1",          "10"};

	auto cislo = [&]() {
		std::string s;
		// Draws 4 to 7 add no sign, so half of the numbers are plain; 3 gives two signs, which
		// neither reader may take as a number.
		switch (kolik(7)) {
		case 0:
			s += '+';
			break;
		case 1:
		case 2:
			s += '-';
			break;
		case 3:
			s += jedno("+-");
			s += jedno("+-");
			break;
		}
		if (kolik(3) == 0)
			s += std::string(static_cast<size_t>(kolik(30)), '0');
		if (kolik(2) == 0) {
			// The bound 10 is the last index of okraje's eleven entries and has to change with
			// them.
			s += okraje[kolik(10)];
		} else {
			// A length of 0 is possible and may leave a bare sign or nothing at all, while 11 or
			// 12 digits usually exceed int.
			int delka = kolik(12);
			for (int k = 0; k < delka; k++)
				s += static_cast<char>('0' + kolik(9));
		}
		return s;
	};
	auto vypln = [&]() {
		std::string s;
		for (int k = kolik(3); k > 0; k--)
			s += jedno(mezery);
		if (kolik(9) == 0)
			s += jedno(smeti);
		return s;
	};

	std::string s = vypln() + cislo();
	if (kolik(7) != 0)
		s += vypln() + cislo();
	if (kolik(1) == 0)
		s += vypln() + cislo();
	// The position may equal s.size(), which appends the byte and also suits an empty string.
	if (kolik(15) == 0)
		s.insert(static_cast<size_t>(kolik(static_cast<int>(s.size()))),
			 1, static_cast<char>(kolik(255)));
	return s;
}

TEST(NactiRad, AgreesWithScanfOnRandomInputs)
{
	// The fixed seed repeats the same sequence on every run with the same library, and the loop
	// stops after the first input that fails.
	std::mt19937 g(20261222);
	for (int k = 0; k < 20000 && !HasFailure(); k++)
		porovnej(nahodny_vstup(g));
}

} // namespace
