/*
 * In-process checks of the closed-form count in window_count.h against the
 * brute-force counts in brute_force.h, and of its two helpers.
 */
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "brute_force.h"
#include "window_count.h"

namespace {

/*
 * Square-free part by plain trial division over every divisor, in 32-bit
 * division (64-bit is a slow library call on 32-bit targets): p * p <= k
 * fits in 32 bits.
 */
std::uint32_t slow_squarefree(std::uint32_t k)
{
	std::uint32_t q = 1;
	for (std::uint32_t p = 2; std::uint64_t{p} * p <= k; p++) {
		while (k % (p * p) == 0)
			k /= p * p;
		if (k % p == 0) {
			q *= p;
			k /= p;
		}
	}
	return q * k;
}

void expect_matches_brute(std::int32_t n, std::int32_t k)
{
	EXPECT_EQ(ssw::count_square_windows(n, k), brute::count(n, k))
	    << "n = " << n << ", k = " << k;
}

} // namespace

TEST(Isqrt, ExactAroundSquaresAndLimits)
{
	EXPECT_EQ(ssw::isqrt(0), 0u);
	EXPECT_EQ(ssw::isqrt(1), 1u);
	EXPECT_EQ(ssw::isqrt(3), 1u);
	EXPECT_EQ(ssw::isqrt(4), 2u);
	EXPECT_EQ(ssw::isqrt(UINT64_MAX), 0xFFFFFFFFu);
	/* Around squares of every size, including past 2^53 where a double rounds. */
	for (std::uint64_t r : {2ull, 3ull, 46340ull, 46341ull, 94906265ull, 94906267ull,
	                        (1ull << 26) + 1, (1ull << 31) - 1, 3037000499ull,
	                        4294967295ull}) {
		EXPECT_EQ(ssw::isqrt(r * r), r) << r;
		// One below a square must drop to the next root: for r = 3, the inputs 9, 8 and 15 give 3,
		// 2 and 3.
		EXPECT_EQ(ssw::isqrt(r * r - 1), r - 1) << r;
		if (r < 4294967295ull) {
			EXPECT_EQ(ssw::isqrt(r * r + 2 * r), r) << r; /* (r+1)^2 - 1 */
		}
	}
	std::mt19937_64 rng(1);
	for (int i = 0; i < 100000; i++) {
		// The random shift of 0 to 63 bits spreads x over all magnitudes; unshifted values would
		// nearly all be huge.
		std::uint64_t x = rng() >> (rng() % 64);
		EXPECT_EQ(ssw::isqrt(x), brute::root(x)) << x;
	}
}

TEST(SquarefreePart, MatchesTrialDivision)
{
	for (std::uint32_t k = 1; k <= 100000; k++)
		ASSERT_EQ(ssw::squarefree_part(k), slow_squarefree(k)) << k;

	/* Primes, their squares and products, near the top of the range. */
	const std::uint32_t big_primes[] = {2147483647u, 2147483629u, 1073741789u, 46337u,
	                                    46349u, 1289u, 1291u, 1297u, 65521u};
	for (std::uint32_t p : big_primes) {
		EXPECT_EQ(ssw::squarefree_part(p), p);
		if (std::uint64_t{p} * p <= INT32_MAX) {
			EXPECT_EQ(ssw::squarefree_part(p * p), 1u) << p;
			// For p = 46337 the argument is 4294235138, past INT32_MAX but still within 32
			// unsigned bits.
			EXPECT_EQ(ssw::squarefree_part(2 * p * p), 2u) << p;
		}
		for (std::uint32_t p2 : big_primes)
			if (p2 != p && std::uint64_t{p} * p2 <= INT32_MAX) {
				EXPECT_EQ(ssw::squarefree_part(p * p2), p * p2) << p << " * " << p2;
			}
	}
	// Here k = 2145023611 and 1289^3 = 2141700569, so the cube-root bound only just lets trial
	// division reach 1289 and remove it twice.
	EXPECT_EQ(ssw::squarefree_part(1289u * 1289u * 1291u), 1291u);

	std::mt19937 rng(2);
	std::uniform_int_distribution<std::uint32_t> any(1, INT32_MAX);
	for (int i = 0; i < 2000; i++) {
		std::uint32_t k = any(rng);
		ASSERT_EQ(ssw::squarefree_part(k), slow_squarefree(k)) << k;
	}
}

TEST(Count, EveryKForSmallN)
{
	// The ranges take in negative n and k, k = 0 and k > n, so the early returns are compared as
	// well.
	for (std::int32_t n = -3; n <= 400; n++)
		for (std::int32_t k = -3; k <= n + 3; k++)
			expect_matches_brute(n, k);
}

TEST(Count, RandomInputsUpToMillions)
{
	std::mt19937 rng(3);
	std::uniform_int_distribution<std::int32_t> any_n(70010, 4000000);
	for (int i = 0; i < 200; i++) {
		std::int32_t n = any_n(rng);
		std::int32_t k;
		switch (i % 4) {
		case 0: k = std::uniform_int_distribution<std::int32_t>(1, n)(rng); break;
		case 1: k = std::uniform_int_distribution<std::int32_t>(1, 2000)(rng); break;
		// n is at least 70010, so k stays positive here.
		case 2: k = n - std::uniform_int_distribution<std::int32_t>(0, 2000)(rng); break;
		default: {
			/* k with a large square factor, the case where many windows count */
			std::int32_t r = std::uniform_int_distribution<std::int32_t>(2, 1000)(rng);
			// k can reach 3000000 and so exceed n, in which case both counts must be 0.
			k = r * r * std::uniform_int_distribution<std::int32_t>(1, 3)(rng);
			break;
		}
		}
		expect_matches_brute(n, k);
	}
}

TEST(Count, TableEdge)
{
	for (std::int32_t n : {70008, 70009, 70010, 70011})
		for (std::int32_t k : {0, 1, 2, 3, 4, 8, 49, 50, 98, 1000, 46671, 68526, 69998,
		                       70008, 70009, 70010})
			expect_matches_brute(n, k);
}

TEST(Count, ThirtyTwoBitExtremes)
{
	const std::int32_t n = INT32_MAX;
	EXPECT_EQ(ssw::count_square_windows(n, 0), std::int64_t{INT32_MAX} + 1);
	// Windows of one integer count the squares up to n: 46340^2 = 2147395600 fits, 46341^2 does
	// not.
	EXPECT_EQ(ssw::count_square_windows(n, 1), 46340);
	EXPECT_EQ(ssw::count_square_windows(n, INT32_MAX), 0);
	EXPECT_EQ(ssw::count_square_windows(n, -1), 0);
	EXPECT_EQ(ssw::count_square_windows(n, INT32_MIN), 0);
	// k > n is tested before k == 0, so a negative n gives 0 and not n + 1.
	EXPECT_EQ(ssw::count_square_windows(INT32_MIN, 0), 0);
	EXPECT_EQ(ssw::count_square_windows(INT32_MIN, INT32_MIN), 0);

	/* Small k: brute force by squares; k near n: brute force by windows. */
	std::vector<std::int32_t> ks;
	for (std::int32_t k = 1; k <= 40; k++)
		ks.push_back(k);
	ks.insert(ks.end(), {49, 50, 72, 98, 128, 200, 243, 289, 512, 1000, 1024, 1296});
	// With k = n - d there are only d + 1 windows, at most 2997, so scanning them stays cheap
	// despite the huge n.
	for (std::int32_t d = 0; d <= 3000; d += 7)
		ks.push_back(n - d);
	/* 46337^2 and 2 * 32749^2: large square factors, about 366000 windows each */
	ks.push_back(2147117569);
	ks.push_back(2144994002);
	for (std::int32_t k : ks)
		expect_matches_brute(n, k);
	expect_matches_brute(n - 1, n - 1);
	expect_matches_brute(n - 1, 1);
}
