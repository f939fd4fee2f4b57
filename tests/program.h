// Starts the built program as a user would and talks with it: its standard
// input and output on pipes, its standard error into a temporary file.  One
// implementation per platform: program_posix.cpp, program_windows.cpp.

#ifndef PROGRAM_H
#define PROGRAM_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

const std::string vyzva = "Zadejte rad matice (m n):";

// What "\n" becomes on a text stream.
#ifdef _WIN32
const std::string konec_radku = "\r\n";
#else
const std::string konec_radku = "\n";
#endif

struct beh {
	std::string out, err;
	int status; // the exit status, or 128 + the signal that ended it
	long precteno = -1; // how far the program read into stdin_z
};

struct podminky {
	// A file instead of the pipe; on POSIX the output goes at its end.
	const char *stdout_do = nullptr;
	std::vector<std::string> argumenty;
	// A fault for the build that can fail (selhani.cpp), which then runs
	// in place of the program: "calloc K" or "cteni K".
	std::string selhani;
#ifndef _WIN32
	bool terminal = false;         // stdin and stdout on a pseudo-terminal
	const char *stdin_z = nullptr; // a file instead of the pipe
	rlim_t adresy = RLIM_INFINITY; // RLIMIT_AS
	rlim_t soubor = RLIM_INFINITY; // RLIMIT_FSIZE
	const char *asan = nullptr;    // ASAN_OPTIONS
#endif
};

// The program that a run under p starts.
inline const char *program(const podminky &p)
{
	return p.selhani.empty() ? MATICE_PROGRAM : MATICE_SELHANI_PROGRAM;
}

struct proces;

// Null, with a test failure, when the program cannot be started.
proces *spust(const podminky &p = {});

void pis(proces *p, const std::string &text);
void zavri_vstup(proces *p);
// As a reader does that goes before the end: what the program writes after
// this finds no reader.
void zavri_vystup(proces *p);

// What arrives on its standard output until kolik bytes have come, the output
// ends, or nothing more has come for ms milliseconds.
std::string cti(proces *p, std::size_t kolik, int ms);

// Reads the rest of its output, waits for its end and releases p.  Every wait
// is bounded: a program that hangs is killed.
beh dokonci(proces *p);

inline beh spust(const std::string &vstup, const podminky &c = {})
{
	proces *p = spust(c);
	if (p == nullptr)
		return {"", "", -1};
	pis(p, vstup);
	zavri_vstup(p);
	return dokonci(p);
}

// The calendar seconds in which a run may have taken its seed: from before
// it began to after it ended.  However slow the machine, the seed is one of
// them.
struct sekundy {
	std::time_t od, po;
};

template <class F> sekundy behem(F run)
{
	std::time_t od = std::time(nullptr);
	run();
	return {od, std::time(nullptr)};
}

// The second of s whose expected output is the one the run gave, or s.od
// where none is, so that a failure shows what one of them expected.
template <class F>
std::time_t sekunda(const sekundy &s, F ocekavane, const std::string &dano)
{
	for (std::time_t t = s.od; t <= s.po; t++)
		if (ocekavane(t) == dano)
			return t;
	return s.od;
}

#ifdef MATICE_RAND_MUSL
// The program's C library is not this one but musl, whose generator is
// this: srand(s) sets the state to s - 1, and each rand() steps it and
// gives its top 31 bits.
struct generator {
	std::uint64_t stav;
	explicit generator(std::time_t t) : stav(static_cast<unsigned>(t) - 1u)
	{
	}
	int operator()()
	{
		stav = 6364136223846793005u * stav + 1;
		return static_cast<int>(stav >> 33);
	}
};
#else
// The program's C library is this one.
struct generator {
	explicit generator(std::time_t t)
	{
		std::srand(static_cast<unsigned>(t));
	}
	int operator()()
	{
		return std::rand();
	}
};
#endif

// The output of a run seeded with second t: the prompt, then rand() % 10 of
// the program's runtime, row by row, each as "%3d".
inline std::string ocekavano(std::time_t t, int m, int n)
{
	std::string s = vyzva;
	generator rand(t);
	for (int i = 0; i < m; i++) {
		for (int j = 0; j < n; j++)
			s += "  " + std::to_string(rand() % 10);
		s += konec_radku;
	}
	return s;
}

// A refused run: what came before the refusal on standard output, the prompt
// unless said otherwise, one line of the program's on standard error, and
// status 1.  kde says which case it was.
inline void odmitnuto(const beh &b, const std::string &zprava,
		      const std::string &kde, const std::string &out = vyzva)
{
	EXPECT_EQ(b.out, out) << kde;
	EXPECT_EQ(b.err, "matice: " + zprava + konec_radku) << kde;
	EXPECT_EQ(b.status, 1) << kde;
}

// Runs the program on vstup under c and expects exactly the m by n matrix of
// a calendar second of the run after the prompt, and a sound end.
inline void presne(const char *vstup, const podminky &c, int m, int n)
{
	beh b;
	sekundy s = behem([&] { b = spust(vstup, c); });
	auto vzor = [&](std::time_t t) { return ocekavano(t, m, n); };
	EXPECT_EQ(b.out, vzor(sekunda(s, vzor, b.out))) << vstup;
	EXPECT_EQ(b.err, "") << vstup;
	EXPECT_EQ(b.status, 0) << vstup;
}

// A dialogue: starts the program under c, takes what it writes before any
// input (into *pred: the prompt, and nothing after it within 200 ms), then
// types vstup in a later calendar second than the prompt's, so that the
// matrix shows which second the seed was taken in.  Returns the seconds from
// the typing to the end, none of which is the prompt's.
inline sekundy po_vyzve(const podminky &c, const std::string &vstup,
			std::string *pred, beh *b)
{
	proces *p = spust(c);
	if (p == nullptr)
		return {-1, -1};
	*pred = cti(p, vyzva.size(), 30000);
	*pred += cti(p, 1, 200);
	for (std::time_t t = std::time(nullptr); std::time(nullptr) == t;)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	return behem([&] {
		pis(p, vstup);
		zavri_vstup(p);
		*b = dokonci(p);
	});
}

#endif
