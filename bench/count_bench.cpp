/*
 * In-process benchmarks: the closed-form count against a plain scan over
 * every window, over n from 10^3 to 2^31 - 1, and at each n the closed form
 * at the hardest k, the largest prime up to n; the closed form at the k
 * near 2^31 that are hardest to factor; and the program's table path at
 * n = 70009.
 */
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "window_count.h"

/* The program itself, built into this benchmark with its entry renamed. */
int square_sum_windows_main();
extern int cnt;

namespace {

/*
 * The plain scan: every window's sum in closed form, tested by a rounded
 * root stepped to the exact one (exact for sums below 2^62).
 */
std::int64_t scan_count(std::int64_t n, std::int64_t k)
{
	std::int64_t found = 0;
	for (std::int64_t a = 1; a + k - 1 <= n; a++) {
		auto s = static_cast<std::uint64_t>(k * a + k * (k - 1) / 2);
		auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(s)));
		while (r * r > s)
			--r;
		while ((r + 1) * (r + 1) <= s)
			++r;
		found += r * r == s ? 1 : 0;
	}
	return found;
}

void n_values(benchmark::internal::Benchmark *b)
{
	for (std::int64_t n = 1000; n <= 1000000000; n *= 10)
		b->Arg(n);
	b->Arg(2147483647);
}

void BM_Scan(benchmark::State &state)
{
	const std::int64_t n = state.range(0);
	for (auto _ : state)
		benchmark::DoNotOptimize(scan_count(n, 2));
}
BENCHMARK(BM_Scan)->Apply(n_values)->Unit(benchmark::kMicrosecond);

void BM_ClosedForm(benchmark::State &state)
{
	auto n = static_cast<std::int32_t>(state.range(0));
	for (auto _ : state) {
		benchmark::DoNotOptimize(n);
		benchmark::DoNotOptimize(ssw::count_square_windows(n, 2));
	}
}
BENCHMARK(BM_ClosedForm)->Apply(n_values)->Unit(benchmark::kMicrosecond);

/* The largest prime up to n (n >= 2), by trial division. */
std::int32_t largest_prime_up_to(std::int32_t n)
{
	for (std::int32_t p = n;; p--) {
		bool prime = p >= 2;
		for (std::int32_t d = 2; prime && d <= p / d; d++)
			prime = p % d != 0;
		if (prime)
			return p;
	}
}

/*
 * The closed form at the k that costs it most at each n: a prime has no
 * factor below its cube root, so factoring it tries every divisor there.
 */
void BM_ClosedFormHardestK(benchmark::State &state)
{
	auto n = static_cast<std::int32_t>(state.range(0));
	std::int32_t k = largest_prime_up_to(n);
	for (auto _ : state) {
		benchmark::DoNotOptimize(k);
		benchmark::DoNotOptimize(ssw::count_square_windows(n, k));
	}
}
BENCHMARK(BM_ClosedFormHardestK)->Apply(n_values)->Unit(benchmark::kMicrosecond);

/* k prime near 2^31, k = n, twice a large prime, a large square, k = 1. */
void BM_ClosedFormHardK(benchmark::State &state)
{
	auto k = static_cast<std::int32_t>(state.range(0));
	std::int32_t n = 2147483647;
	for (auto _ : state) {
		benchmark::DoNotOptimize(k);
		benchmark::DoNotOptimize(ssw::count_square_windows(n, k));
	}
}
BENCHMARK(BM_ClosedFormHardK)
    ->Arg(2147483629)
    ->Arg(2147483647)
    ->Arg(2147483578)
    ->Arg(2147117569)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

/* The whole program at "70009 1": the table fill and the counting loop. */
void BM_TablePath(benchmark::State &state)
{
	std::istringstream in;
	std::ostringstream out;
	auto *saved_in = std::cin.rdbuf(in.rdbuf());
	auto *saved_out = std::cout.rdbuf(out.rdbuf());
	for (auto _ : state) {
		in.clear();
		in.str("70009 1");
		std::cin.clear();
		out.str("");
		cnt = 0;
		benchmark::DoNotOptimize(square_sum_windows_main());
	}
	std::cin.rdbuf(saved_in);
	std::cout.rdbuf(saved_out);
	if (out.str() != "264")
		state.SkipWithError("the table path gave a wrong count");
}
BENCHMARK(BM_TablePath)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
