// program.h on POSIX: the program is forked and exec'd, through the emulator
// on a cross leg, with its standard streams on pipes, a file or a
// pseudo-terminal.

#include "program.h"
#include "soubor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

struct proces {
	pid_t pid;
	int vstup, vystup; // the same descriptor on a terminal; -1 once closed
	std::FILE *err;
	int soubor; // stdin_z, whose offset the program shares; or -1
};

namespace {

bool roura(int konce[2])
{
	return pipe2(konce, O_CLOEXEC) == 0;
}

// On a foreign target the tests run under an emulator, and so must the
// program: the tests, themselves emulated, cannot exec it directly.
const std::vector<std::string> emulator = {MATICE_EMULATOR};

// In the child: nothing here may return.
[[noreturn]] void spust_program(const podminky &p, int fd_vstupu,
				int fd_vystupu, int fd_chyb)
{
	std::vector<std::string> slova = emulator;
	rlim_t adresy = p.adresy;
	if (!emulator.empty() && adresy != RLIM_INFINITY) {
		// qemu-user keeps an address-space limit to itself, and under
		// one of 64 MiB it cannot even start; its -R gives the program
		// an address space of that size instead.
		slova.push_back("-R");
		slova.push_back(std::to_string(adresy));
		adresy = RLIM_INFINITY;
	}
	slova.push_back(program(p));
	slova.insert(slova.end(), p.argumenty.begin(), p.argumenty.end());
	std::vector<char *> argv;
	for (std::string &s : slova)
		argv.push_back(&s[0]);
	argv.push_back(nullptr);

	if (p.stdout_do != nullptr)
		fd_vystupu = open(p.stdout_do, O_WRONLY | O_APPEND);
	if (fd_vstupu < 0 || fd_vystupu < 0 ||
	    (fd_vstupu != 0 && dup2(fd_vstupu, 0) < 0) ||
	    (fd_vystupu != 1 && dup2(fd_vystupu, 1) < 0) ||
	    dup2(fd_chyb, 2) < 0)
		_exit(126);
	struct rlimit a = {adresy, adresy}, s = {p.soubor, p.soubor};
	// A write past the file size limit then fails with EFBIG instead of
	// ending the program by SIGXFSZ.  A closed pipe ends it as usual.
	signal(SIGXFSZ, SIG_IGN);
	signal(SIGPIPE, SIG_DFL);
	if (setrlimit(RLIMIT_AS, &a) < 0 || setrlimit(RLIMIT_FSIZE, &s) < 0)
		_exit(126);
	if (p.asan != nullptr)
		setenv("ASAN_OPTIONS", p.asan, 1);
	if (!p.selhani.empty())
		setenv("MATICE_SELHANI", p.selhani.c_str(), 1);
	execvp(argv[0], argv.data());
	_exit(127);
}

void zavri(int *fd)
{
	if (*fd >= 0)
		close(*fd);
	*fd = -1;
}

// A start that failed leaves nothing open behind it.
proces *nespusten(proces *r, const std::string &duvod)
{
	ADD_FAILURE() << duvod;
	if (r->vstup == r->vystup)
		r->vstup = -1;
	zavri(&r->vstup);
	zavri(&r->vystup);
	zavri(&r->soubor);
	std::fclose(r->err);
	delete r;
	return nullptr;
}

} // namespace

proces *spust(const podminky &p)
{
	// Input the program leaves unread must not end the test by SIGPIPE.
	signal(SIGPIPE, SIG_IGN);
	std::FILE *err = std::tmpfile();
	if (err == nullptr) {
		ADD_FAILURE() << "tmpfile failed";
		return nullptr;
	}
	std::fflush(nullptr);

	proces *r = new proces{-1, -1, -1, err, -1};
	if (p.stdin_z != nullptr &&
	    (r->soubor = open(p.stdin_z, O_RDONLY | O_CLOEXEC)) < 0)
		return nespusten(r, std::string("cannot open ") + p.stdin_z);
	if (p.terminal) {
		int pty;
		r->pid = forkpty(&pty, nullptr, nullptr, nullptr);
		if (r->pid == 0)
			spust_program(p, r->soubor < 0 ? 0 : r->soubor, 1,
				      fileno(err));
		if (r->pid > 0)
			r->vstup = r->vystup = pty;
	} else {
		int vstup[2], vystup[2];
		if (!roura(vstup))
			return nespusten(r, "pipe failed");
		r->vstup = vstup[1];
		if (!roura(vystup)) {
			close(vstup[0]);
			return nespusten(r, "pipe failed");
		}
		r->vystup = vystup[0];
		r->pid = fork();
		if (r->pid == 0)
			spust_program(p, r->soubor < 0 ? vstup[0] : r->soubor,
				      vystup[1], fileno(err));
		close(vstup[0]);
		close(vystup[1]);
	}
	if (r->pid < 0)
		return nespusten(r, std::string("cannot start ") + program(p));
	return r;
}

void pis(proces *p, const std::string &text)
{
	// A program that has stopped reading has its reasons; its status and
	// output tell them.
	if (write(p->vstup, text.data(), text.size()) < 0 && errno != EPIPE)
		ADD_FAILURE() << "cannot write to the program";
}

void zavri_vstup(proces *p)
{
	if (p->vstup != p->vystup)
		zavri(&p->vstup);
}

void zavri_vystup(proces *p)
{
	if (p->vstup == p->vystup)
		p->vstup = -1;
	zavri(&p->vystup);
}

std::string cti(proces *p, std::size_t kolik, int ms)
{
	std::string s;
	if (p->vystup < 0)
		return s;
	struct pollfd f = {p->vystup, POLLIN, 0};
	while (s.size() < kolik && poll(&f, 1, ms) > 0) {
		char buf[4096];
		ssize_t r = read(p->vystup, buf,
				 std::min(sizeof buf, kolik - s.size()));
		if (r <= 0) // a terminal whose other side closed says EIO
			break;
		s.append(buf, static_cast<size_t>(r));
	}
	return s;
}

beh dokonci(proces *p)
{
	beh b;
	b.out = cti(p, SIZE_MAX, 10000);
	zavri_vystup(p);
	zavri(&p->vstup);

	int status = 0;
	pid_t w = p->pid > 0 ? 0 : -1;
	for (int ms = 0; w == 0 && ms < 10000; ms += 5)
		if ((w = waitpid(p->pid, &status, WNOHANG)) == 0)
			usleep(5000);
	if (w == 0) {
		ADD_FAILURE() << "the program hung";
		kill(p->pid, SIGKILL);
		waitpid(p->pid, &status, 0);
	}
	b.status =
	    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	b.err = obsah(p->err);
	if (p->soubor >= 0) {
		b.precteno = lseek(p->soubor, 0, SEEK_CUR);
		close(p->soubor);
	}
	delete p;
	return b;
}
