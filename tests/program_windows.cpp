// program.h on Windows: the program is started with CreateProcess, its
// standard streams on anonymous pipes or a file.

#include "program.h"
#include "soubor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <io.h>
#include <windows.h>

struct proces {
	HANDLE proc, vstup, vystup; // null once closed or never opened
	std::FILE *err;
};

namespace {

void zavri(HANDLE *h)
{
	if (*h != nullptr)
		CloseHandle(*h);
	*h = nullptr;
}

// The child gets the one end; the other stays with us alone, or the child
// would hold its own input open and never see it end.
bool roura(HANDLE *cteni, HANDLE *psani, bool dite_cte)
{
	SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
	if (!CreatePipe(cteni, psani, &sa, 0))
		return false;
	return SetHandleInformation(dite_cte ? *psani : *cteni,
				    HANDLE_FLAG_INHERIT, 0) != 0;
}

HANDLE dedeny(HANDLE h)
{
	HANDLE d = nullptr;
	DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &d, 0,
			TRUE, DUPLICATE_SAME_ACCESS);
	return d;
}

} // namespace

proces *spust(const podminky &p)
{
	std::FILE *err = std::tmpfile();
	if (err == nullptr) {
		ADD_FAILURE() << "tmpfile failed";
		return nullptr;
	}

	proces *r = new proces{nullptr, nullptr, nullptr, err};
	// The child's ends of its standard streams.
	HANDLE vstup = nullptr, vystup = nullptr, chyby = nullptr;
	bool ok = roura(&vstup, &r->vstup, true);
	if (p.stdout_do != nullptr) {
		SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
		vystup =
		    CreateFileA(p.stdout_do, GENERIC_WRITE,
				FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
				OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		ok = ok && vystup != INVALID_HANDLE_VALUE;
	} else {
		ok = ok && roura(&r->vystup, &vystup, false);
	}
	chyby = dedeny(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(err))));

	std::string prikaz = std::string("\"") + program(p) + "\"";
	for (const std::string &a : p.argumenty)
		prikaz += " \"" + a + "\"";
	STARTUPINFOA si = {};
	si.cb = sizeof si;
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = vstup;
	si.hStdOutput = vystup;
	si.hStdError = chyby;
	PROCESS_INFORMATION pi = {};
	// The child takes its environment from ours as it stands.
	SetEnvironmentVariableA(
	    "MATICE_SELHANI", p.selhani.empty() ? nullptr : p.selhani.c_str());
	// Wine reports ERROR_INTERNAL_ERROR when a new process ends before its
	// start-up is done, before the program's own code runs, and here it
	// now and then does; such a start is made again.
	BOOL spusten = FALSE;
	for (int pokus = 0; ok && chyby != nullptr && pokus < 3; pokus++) {
		spusten =
		    CreateProcessA(program(p), &prikaz[0], nullptr, nullptr,
				   TRUE, 0, nullptr, nullptr, &si, &pi);
		if (spusten || GetLastError() != ERROR_INTERNAL_ERROR)
			break;
	}
	if (spusten) {
		r->proc = pi.hProcess;
		CloseHandle(pi.hThread);
	} else {
		ADD_FAILURE() << "cannot start " << program(p) << ": error "
			      << GetLastError();
	}
	zavri(&vstup);
	if (vystup != INVALID_HANDLE_VALUE)
		zavri(&vystup);
	zavri(&chyby);
	if (!spusten) {
		zavri(&r->vstup);
		zavri(&r->vystup);
		std::fclose(r->err);
		delete r;
		return nullptr;
	}
	return r;
}

void pis(proces *p, const std::string &text)
{
	DWORD n;
	// A program that has stopped reading has its reasons; its status and
	// output tell them.
	if (!text.empty() &&
	    !WriteFile(p->vstup, text.data(), static_cast<DWORD>(text.size()),
		       &n, nullptr) &&
	    GetLastError() != ERROR_NO_DATA &&
	    GetLastError() != ERROR_BROKEN_PIPE)
		ADD_FAILURE()
		    << "cannot write to the program: error " << GetLastError();
}

void zavri_vstup(proces *p)
{
	zavri(&p->vstup);
}

void zavri_vystup(proces *p)
{
	zavri(&p->vystup);
}

// An anonymous pipe cannot be waited on with a timeout, so it is polled.
std::string cti(proces *p, std::size_t kolik, int ms)
{
	std::string s;
	ULONGLONG naposled = GetTickCount64();
	while (p->vystup != nullptr && s.size() < kolik &&
	       GetTickCount64() - naposled < static_cast<ULONGLONG>(ms)) {
		DWORD ceka = 0, n = 0;
		if (!PeekNamedPipe(p->vystup, nullptr, 0, nullptr, &ceka,
				   nullptr))
			break; // the writer is gone
		if (ceka == 0) {
			Sleep(2);
			continue;
		}
		char buf[4096];
		DWORD chci = static_cast<DWORD>(
		    std::min({sizeof buf, kolik - s.size(),
			      static_cast<std::size_t>(ceka)}));
		if (!ReadFile(p->vystup, buf, chci, &n, nullptr) || n == 0)
			break;
		s.append(buf, n);
		naposled = GetTickCount64();
	}
	return s;
}

beh dokonci(proces *p)
{
	beh b;
	b.out = cti(p, SIZE_MAX, 10000);
	zavri_vstup(p);
	zavri_vystup(p);

	DWORD status = 0;
	if (p->proc != nullptr) {
		if (WaitForSingleObject(p->proc, 10000) != WAIT_OBJECT_0) {
			ADD_FAILURE() << "the program hung";
			TerminateProcess(p->proc, 255);
			WaitForSingleObject(p->proc, INFINITE);
		}
		GetExitCodeProcess(p->proc, &status);
		zavri(&p->proc);
	}
	b.status = static_cast<int>(status);
	b.err = obsah(p->err);
	delete p;
	return b;
}
