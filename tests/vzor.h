// The read of the dimensions against the C library's own sscanf("%d %d"),
// for the differential test and the fuzz target alike.

#ifndef VZOR_H
#define VZOR_H

#include "matice.h"
#include "soubor.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

struct precteno {
	nacteni vysledek;
	int m = 0, n = 0;
	long konec = 0; // where the read ended, when it succeeded

	bool operator==(const precteno &o) const
	{
		if (vysledek != o.vysledek)
			return false;
		return vysledek != nacteni::nacteno ||
		       (m == o.m && n == o.n && konec == o.konec);
	}
};

inline bool v_int(const std::string &cislo)
{
	errno = 0;
	long long v = std::strtoll(cislo.c_str(), nullptr, 10);
	return errno == 0 && v >= INT_MIN && v <= INT_MAX;
}

// sscanf sees the text up to its first NUL, and so does the reader in effect:
// a NUL is neither white space nor a digit.
inline precteno podle_sscanf(const std::string &vstup)
{
	const char *s = vstup.c_str();
	// Where each number begins and ends; -1 where sscanf got no further.
	int zacatek_m = -1, konec_m = -1, zacatek_n = -1, konec_n = -1;

	// glibc converts an overlong %*d without harm; only its extent is used.
	std::sscanf(s, " %n%*d%n %n%*d%n", &zacatek_m, &konec_m, &zacatek_n,
		    &konec_n);
	if (konec_m < 0)
		return {nacteni::chybi};
	if (!v_int(vstup.substr(static_cast<size_t>(zacatek_m),
				static_cast<size_t>(konec_m - zacatek_m))))
		return {nacteni::mimo_rozsah};
	if (konec_n < 0)
		return {nacteni::chybi};
	if (!v_int(vstup.substr(static_cast<size_t>(zacatek_n),
				static_cast<size_t>(konec_n - zacatek_n))))
		return {nacteni::mimo_rozsah};

	precteno p = {nacteni::nacteno};
	if (std::sscanf(s, "%d %d", &p.m, &p.n) != 2)
		std::abort();
	p.konec = konec_n;
	return p;
}

inline precteno podle_nacti(const std::string &vstup)
{
	std::FILE *f = proud(vstup);
	if (f == nullptr)
		std::abort();
	int m = 0, n = 0;
	precteno p = {nacti_rad(f, &m, &n), m, n};
	p.konec = std::ftell(f);
	std::fclose(f);
	return p;
}

inline std::string citelne(const std::string &s)
{
	std::string v = "\"";
	for (char z : s) {
		unsigned char c = static_cast<unsigned char>(z);
		char buf[8];
		if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
			v += static_cast<char>(c);
		else {
			std::snprintf(buf, sizeof buf, "\\x%02x", c);
			v += buf;
		}
	}
	return v + "\"";
}

inline const char *jmeno(nacteni r)
{
	switch (r) {
	case nacteni::nacteno:
		return "nacteno";
	case nacteni::chybi:
		return "chybi";
	case nacteni::mimo_rozsah:
		return "mimo_rozsah";
	case nacteni::chyba_cteni:
		return "chyba_cteni";
	}
	return "?";
}

inline std::string popis(const std::string &vstup, const precteno &p)
{
	return citelne(vstup) + " -> " + jmeno(p.vysledek) + " " +
	       std::to_string(p.m) + " " + std::to_string(p.n) + " ending at " +
	       std::to_string(p.konec);
}

#endif
