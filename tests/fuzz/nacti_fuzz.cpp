// libFuzzer target: the read of the dimensions against sscanf("%d %d").

#include "../vzor.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Both readers get the same bytes, zeros included, and the first disagreement prints the two
// results and aborts, which libFuzzer records as a crash together with its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string vstup(reinterpret_cast<const char *>(data), size);
	precteno cekano = podle_sscanf(vstup), dostano = podle_nacti(vstup);
	if (!(dostano == cekano)) {
		std::fprintf(stderr, "expected %s\n     got %s\n",
			     popis(vstup, cekano).c_str(),
			     popis(vstup, dostano).c_str());
		std::abort();
	}
	return 0;
}
