// Drives the built program as a user would: standard input in; standard
// output, standard error and exit status out, each compared exactly.

#include "soubor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define S_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define S_ASAN 1
#endif
#endif

namespace {

const std::string vyzva = "Zadejte rad matice (m n):";

struct beh {
	std::string out, err;
	int status; // the exit status, or 128 + the signal that ended it
};

struct podminky {
	const char *stdin_z = nullptr;   // a file instead of the input text
	const char *stdout_do = nullptr; // a file instead of a capture
	rlim_t adresy = RLIM_INFINITY;   // RLIMIT_AS
	rlim_t soubor = RLIM_INFINITY;   // RLIMIT_FSIZE
	const char *asan = nullptr;      // ASAN_OPTIONS
	std::vector<std::string> argumenty;
};

int stav(int status)
{
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

beh spust(const std::string &vstup, const podminky &p = {})
{
	std::FILE *in = proud(vstup), *out = std::tmpfile(),
		  *err = std::tmpfile();
	if (in == nullptr || out == nullptr || err == nullptr) {
		ADD_FAILURE() << "tmpfile failed";
		return {"", "", -1};
	}

	std::vector<char *> argv;
	std::string jmeno = "matice";
	argv.push_back(&jmeno[0]);
	std::vector<std::string> argumenty = p.argumenty;
	for (std::string &a : argumenty)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);

	std::fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int i = p.stdin_z ? open(p.stdin_z, O_RDONLY) : fileno(in);
		int o = p.stdout_do ? open(p.stdout_do, O_WRONLY) : fileno(out);
		if (i < 0 || o < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 ||
		    dup2(fileno(err), 2) < 0)
			_exit(126);
		struct rlimit a = {p.adresy, p.adresy},
			      s = {p.soubor, p.soubor};
		// A write past the file size limit then fails with EFBIG
		// instead of ending the program by SIGXFSZ.
		signal(SIGXFSZ, SIG_IGN);
		if (setrlimit(RLIMIT_AS, &a) < 0 ||
		    setrlimit(RLIMIT_FSIZE, &s) < 0)
			_exit(126);
		if (p.asan != nullptr)
			setenv("ASAN_OPTIONS", p.asan, 1);
		execv(MATICE_PROGRAM, argv.data());
		_exit(127);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		ADD_FAILURE() << "cannot run " << MATICE_PROGRAM;
	std::rewind(out);
	std::rewind(err);
	beh b = {zbytek(out), zbytek(err), stav(status)};
	std::fclose(in);
	std::fclose(out);
	std::fclose(err);
	return b;
}

// The output of a run seeded with second t: the prompt, then rand() % 10 of
// the same library, row by row, each as "%3d".
std::string ocekavano(std::time_t t, int m, int n)
{
	std::string s = vyzva;
	std::srand(static_cast<unsigned>(t));
	for (int i = 0; i < m; i++) {
		for (int j = 0; j < n; j++)
			s += "  " + std::to_string(std::rand() % 10);
		s += "\n";
	}
	return s;
}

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
		beh b;
		std::time_t t = v_jedne_sekunde([&] { b = spust(p.vstup, c); });
		ASSERT_NE(t, -1) << "no run fit in one second";
		EXPECT_EQ(b.out, ocekavano(t, p.m, p.n)) << p.vstup;
		EXPECT_EQ(b.err, "") << p.vstup;
		EXPECT_EQ(b.status, 0) << p.vstup;
	}
}

TEST(Program, RefusesInputWithoutTwoIntsAfterThePromptAlone)
{
	const struct {
		const char *vstup;
		const char *zprava;
	} pripady[] = {
	    {"", "matice: ocekavana dve cela cisla\n"},
	    {"abc\n", "matice: ocekavana dve cela cisla\n"},
	    {"3", "matice: ocekavana dve cela cisla\n"},
	    {"3\n", "matice: ocekavana dve cela cisla\n"},
	    {"3 x\n", "matice: ocekavana dve cela cisla\n"},
	    {"- 3\n", "matice: ocekavana dve cela cisla\n"},
	    {"0x10 5\n", "matice: ocekavana dve cela cisla\n"},
	    {"2147483648 1\n", "matice: rozmer mimo rozsah\n"},
	    {"1 -2147483649\n", "matice: rozmer mimo rozsah\n"},
	    {"4294967298 2\n", "matice: rozmer mimo rozsah\n"},
	};
	for (const auto &p : pripady) {
		beh b = spust(p.vstup);
		EXPECT_EQ(b.out, vyzva) << p.vstup;
		EXPECT_EQ(b.err, p.zprava) << p.vstup;
		EXPECT_EQ(b.status, 1) << p.vstup;
	}
}

TEST(Program, ReportsFaultsOfInputAndOutput)
{
	podminky adresar, plny, maly;
	adresar.stdin_z = "/"; // reads fail with EISDIR
	plny.stdout_do = "/dev/full";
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
	    {"full disk", "3 4\n", plny, "", "matice: chyba zapisu\n"},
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
}

TEST(Program, RefusesAMatrixTooLargeForMemory)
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

// Reads what arrives on fd within ms milliseconds, until kolik bytes have
// come or the writer is gone.
std::string cti(int fd, size_t kolik, int ms)
{
	std::string s;
	struct pollfd p = {fd, POLLIN, 0};
	while (s.size() < kolik && poll(&p, 1, ms) > 0) {
		char buf[4096];
		ssize_t r =
		    read(fd, buf, std::min(sizeof buf, kolik - s.size()));
		if (r <= 0) // a terminal whose other side closed says EIO
			break;
		s.append(buf, static_cast<size_t>(r));
	}
	return s;
}

struct rozhovor {
	std::string pred; // what was shown before anything was typed
	std::string po;   // what came after
	int status;
};

// Talks with a started program as a person would: waits for the prompt,
// types the input, and reads until the program is gone.
rozhovor mluv(pid_t pid, int psat, int cist, bool zavrit, const char *vstup)
{
	rozhovor r;
	r.pred = cti(cist, vyzva.size(), 5000);
	r.pred += cti(cist, 1, 200); // nothing may follow the prompt yet
	if (write(psat, vstup, std::strlen(vstup)) < 0)
		ADD_FAILURE() << "cannot type";
	if (zavrit)
		close(psat);
	r.po = cti(cist, SIZE_MAX, 10000);
	kill(pid, SIGKILL); // no-op unless it hung
	int status = 0;
	waitpid(pid, &status, 0);
	r.status = stav(status);
	return r;
}

TEST(Program, ShowsThePromptOnATerminalBeforeReading)
{
	rozhovor r;
	std::time_t t = v_jedne_sekunde([&] {
		int pty;
		pid_t pid = forkpty(&pty, nullptr, nullptr, nullptr);
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			execl(MATICE_PROGRAM, "matice",
			      static_cast<char *>(nullptr));
			_exit(127);
		}
		r = mluv(pid, pty, pty, false, "2 3\n");
		close(pty);
		EXPECT_EQ(r.pred, vyzva);
		EXPECT_EQ(r.status, 0);
	});
	ASSERT_FALSE(HasFailure());
	ASSERT_NE(t, -1) << "no run fit in one second";
	// The terminal echoes the typing and turns "\n" into "\r\n".
	std::string cekano = "2 3\n" + ocekavano(t, 2, 3).substr(vyzva.size());
	for (size_t k = 0; (k = cekano.find('\n', k)) != std::string::npos;
	     k += 2)
		cekano.insert(k, 1, '\r');
	EXPECT_EQ(r.po, cekano);
}

// A pipe is fully buffered, and glibc does not flush stdout before reading one,
// so only an explicit flush lets the prompt through here.
TEST(Program, ShowsThePromptThroughAPipeBeforeReading)
{
	int vstup[2], vystup[2];
	ASSERT_EQ(pipe(vstup), 0);
	ASSERT_EQ(pipe(vystup), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		dup2(vstup[0], 0);
		dup2(vystup[1], 1);
		close(vstup[1]);
		close(vystup[0]);
		execl(MATICE_PROGRAM, "matice", static_cast<char *>(nullptr));
		_exit(127);
	}
	close(vstup[0]);
	close(vystup[1]);
	rozhovor r = mluv(pid, vstup[1], vystup[0], true, "1 2\n");
	close(vystup[0]);
	EXPECT_EQ(r.pred, vyzva);
	EXPECT_EQ(r.po.size(), 7u) << r.po;
	EXPECT_EQ(r.status, 0);
}

} // namespace
