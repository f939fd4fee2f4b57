// Cost per element of building and of printing a matrix, from 10^2 to 10^7
// elements: it should stay flat as the matrix grows.

#include "matice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

void po_prvcich(benchmark::State &state, int m, int n)
{
	state.SetItemsProcessed(state.iterations() * m * n);
	state.counters["per_element"] =
	    benchmark::Counter(static_cast<double>(m) * n,
			       benchmark::Counter::kIsIterationInvariantRate |
				   benchmark::Counter::kInvert);
}

void generuj_a_uvolni(benchmark::State &state)
{
	int m = static_cast<int>(state.range(0));
	int n = static_cast<int>(state.range(1));
	std::srand(1);
	for (auto _ : state) {
		int **matice = generuj(m, n);
		if (matice == nullptr) {
			state.SkipWithError("out of memory");
			break;
		}
		benchmark::DoNotOptimize(matice[m - 1][n - 1]);
		uvolni(matice, m);
	}
	po_prvcich(state, m, n);
}

// The report goes to stdout as well, so stdout points at /dev/null only
// while the loop runs.
void vypis_do_nicoty(benchmark::State &state)
{
	int m = static_cast<int>(state.range(0));
	int n = static_cast<int>(state.range(1));
	std::srand(1);
	int **matice = generuj(m, n);
	int nic = open("/dev/null", O_WRONLY);
	int puvodni = dup(STDOUT_FILENO);
	if (matice == nullptr || nic < 0 || puvodni < 0) {
		state.SkipWithError("cannot set up");
		return;
	}
	std::fflush(stdout);
	dup2(nic, STDOUT_FILENO);
	for (auto _ : state)
		vypis(matice, m, n);
	std::fflush(stdout);
	dup2(puvodni, STDOUT_FILENO);
	close(puvodni);
	close(nic);
	uvolni(matice, m);
	po_prvcich(state, m, n);
}

void rozmery(benchmark::internal::Benchmark *b)
{
	b->Args({10, 10})
	    ->Args({10, 100})
	    ->Args({100, 100})
	    ->Args({100, 1000})
	    ->Args({1000, 1000})
	    ->Args({1000, 10000})
	    ->Unit(benchmark::kMillisecond);
}

BENCHMARK(generuj_a_uvolni)->Apply(rozmery);
BENCHMARK(vypis_do_nicoty)->Apply(rozmery);

} // namespace

BENCHMARK_MAIN();
