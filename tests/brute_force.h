/*
 * brute_force.h: slow, plainly correct counts of square-sum windows, written
 * apart from the program's arithmetic so that the two can check each other.
 */
#ifndef BRUTE_FORCE_H
#define BRUTE_FORCE_H

#include <cmath>
#include <cstdint>

namespace brute {

/*
 * Largest r with r*r <= s: a long double root corrected in exact 64-bit
 * products.  The root of a 64-bit s is below 2^32, and r is kept there, so
 * no product overflows; no wider type is needed, which 32-bit targets lack.
 */
inline std::uint64_t root(std::uint64_t s)
{
	constexpr std::uint64_t top = 0xFFFFFFFF; /* the root of 2^64 - 1 */
	auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(s)));
	if (r > top)
		r = top;
	while (r > 0 && r * r > s)
		--r;
	while (r < top && (r + 1) * (r + 1) <= s)
		++r;
	return r;
}

/*
 * Tests every window's sum in turn: cost n - k + 1.  Needs 1 <= k <= n.
 * The root r of the sum is carried along and stepped up as the sum grows,
 * in whole numbers only: a root per window would be a software long double
 * on some targets (armel, ppc64el), minutes under their emulators.
 */
inline std::int64_t by_windows(std::int64_t n, std::int64_t k)
{
	std::int64_t found = 0;
	auto sum = static_cast<std::uint64_t>(k * (k + 1) / 2); /* 1 + ... + k */
	std::uint64_t r = root(sum);
	for (std::int64_t a = 1; a + k - 1 <= n; a++) {
		while ((r + 1) * (r + 1) <= sum) /* sum < 2^62: no overflow */
			++r;
		if (r * r == sum)
			found++;
		sum += static_cast<std::uint64_t>(k); /* drop a, take a + k */
	}
	return found;
}

/*
 * Tests every square between the smallest and the largest window sum for
 * being one: s*s = k*a + k*(k-1)/2 with 1 <= a <= n-k+1.  Cost about
 * sqrt(k*n).  Needs 1 <= k <= n.
 */
inline std::int64_t by_squares(std::int64_t n, std::int64_t k)
{
	const auto uk = static_cast<std::uint64_t>(k);
	const std::uint64_t base = uk * (uk - 1) / 2;
	const std::uint64_t last = static_cast<std::uint64_t>(n - k + 1);
	const std::uint64_t least = uk + base;     /* a = 1 */
	const std::uint64_t most = uk * last + base; /* a = n - k + 1 */
	std::int64_t found = 0;
	for (std::uint64_t s = root(least - 1) + 1; s * s <= most; s++) {
		std::uint64_t t = s * s - base;
		if (t % uk == 0 && t / uk >= 1 && t / uk <= last)
			found++;
	}
	return found;
}

/* The count for any n and k, by whichever enumeration is shorter. */
inline std::int64_t count(std::int64_t n, std::int64_t k)
{
	if (k < 0)
		return 0;
	if (k == 0)
		return n >= 0 ? n + 1 : 0;
	if (k > n)
		return 0;
	const double windows = static_cast<double>(n - k + 1);
	const double squares = std::sqrt(static_cast<double>(k) * static_cast<double>(n));
	return windows <= squares ? by_windows(n, k) : by_squares(n, k);
}

} // namespace brute

#endif
