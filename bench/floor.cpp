// The least that printing m by n random digits can cost, two ways:
//   floor printf M N   the program's own calls, rand() % 10 and printf("%3d")
//                      per element and "\n" per row, with no matrix at all;
//   floor rucne M N    the same digits through a hand-written formatter.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static int printf_po_prvcich(int m, int n)
{
	for (int i = 0; i < m; i++) {
		for (int j = 0; j < n; j++)
			std::printf("%3d", std::rand() % 10);
		std::printf("\n");
	}
	return 0;
}

// Digits only, which is all that rand() % 10 gives.
static int rucne(int m, int n)
{
	static char radek[3 * 100000 + 1];
	if (n > 100000)
		return 1;
	for (int i = 0; i < m; i++) {
		char *p = radek;
		for (int j = 0; j < n; j++) {
			*p++ = ' ';
			*p++ = ' ';
			*p++ = static_cast<char>('0' + std::rand() % 10);
		}
		*p++ = '\n';
		std::fwrite(radek, 1, static_cast<size_t>(p - radek), stdout);
	}
	return 0;
}

int main(int argc, char *argv[])
{
	if (argc != 4)
		return 2;
	int m = std::atoi(argv[2]), n = std::atoi(argv[3]);
	std::srand(static_cast<unsigned>(std::time(nullptr)));
	int r = std::strcmp(argv[1], "rucne") == 0 ? rucne(m, n)
						   : printf_po_prvcich(m, n);
	if (std::fflush(stdout) == EOF || std::ferror(stdout))
		return 1;
	return r;
}
