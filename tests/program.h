#ifndef PROGRAM_H
#define PROGRAM_H

// Starts the built program as a user would and talks with it: its standard
// input and output on pipes, its standard error into a temporary file.  One
// implementation per platform: program_posix.cpp, program_windows.cpp.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string>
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

// Repeats the run until one begins and ends within the same calendar second,
// which pins the seed, and returns that second; -1 after five misses.
template <class F> std::time_t v_jedne_sekunde(F run)
{
	for (int pokus = 0; pokus < 5; pokus++) {
		std::time_t pred = std::time(nullptr);
		run();
		if (std::time(nullptr) == pred)
			return pred;
	}
	return -1;
}

// The output of a run seeded with second t: the prompt, then rand() % 10 of
// the same runtime, row by row, each as "%3d".
inline std::string ocekavano(std::time_t t, int m, int n)
{
	std::string s = vyzva;
	std::srand(static_cast<unsigned>(t));
	for (int i = 0; i < m; i++) {
		for (int j = 0; j < n; j++)
			s += "  " + std::to_string(std::rand() % 10);
		s += konec_radku;
	}
	return s;
}

// Runs the program on vstup under c and expects exactly the m by n matrix of
// the calendar second of the run after the prompt, and a sound end.
inline void presne(const char *vstup, const podminky &c, int m, int n)
{
	beh b;
	std::time_t t = v_jedne_sekunde([&] { b = spust(vstup, c); });
	ASSERT_NE(t, -1) << "no run fit in one second";
	EXPECT_EQ(b.out, ocekavano(t, m, n)) << vstup;
	EXPECT_EQ(b.err, "") << vstup;
	EXPECT_EQ(b.status, 0) << vstup;
}

#endif
