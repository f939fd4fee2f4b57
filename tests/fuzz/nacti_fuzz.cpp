// libFuzzer target: the read of the dimensions against sscanf("%d %d").

#include "../vzor.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string vstup(reinterpret_cast<const char *>(data), size);
	precteno cekano = podle_sscanf(vstup), dostano = podle_nacti(vstup);
	if (!(dostano == cekano)) {
		std::fprintf(
		    stderr,
		    "%s: expected %s %d %d at %ld, got %s %d %d at %ld\n",
		    citelne(vstup).c_str(), jmeno(cekano.vysledek), cekano.m,
		    cekano.n, cekano.konec, jmeno(dostano.vysledek), dostano.m,
		    dostano.n, dostano.konec);
		std::abort();
	}
	return 0;
}
