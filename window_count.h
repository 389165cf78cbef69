/*
 * window_count.h: the square-sum window count in closed form, for inputs
 * past the prefix-sum table.  Its cost depends only on the factors of k,
 * never on n.
 *
 * The window that starts at a holds a, a+1, ..., a+k-1 and sums to
 * k*m/2 with m = 2a+k-1.  As a runs over 1 .. n-k+1, m runs over every
 * integer in [k+1, 2n-k+1] that has the parity of k+1.  Write k = q*r*r with
 * q square-free.  Then k*m/2 is a perfect square exactly when q*m/2 is the
 * square of a rational, that is when 2*q*m is a perfect square:
 *   - q odd:  2q is square-free, so m = 2q * w*w for some whole w;
 *   - q even: 2*q*m = 4*(q/2)*m and q/2 is square-free, so m = (q/2) * w*w.
 * Call that multiplier c.  Distinct w give distinct m, hence distinct
 * windows, so the count is the number of w >= 1 with c*w*w in
 * [k+1, 2n-k+1] and of the parity of k+1.
 *
 * SPDX-License-Identifier: MIT
 */
#ifndef WINDOW_COUNT_H
#define WINDOW_COUNT_H

#include <cmath>
#include <cstdint>

namespace ssw {

/* Largest r with r*r <= x, exact for every 64-bit x. */
inline std::uint64_t isqrt(std::uint64_t x)
{
	/*
	 * With IEEE double arithmetic the estimate is never below the root s.
	 * Each step (the conversion, the correctly rounded root, the truncation)
	 * is monotone, so it suffices that x = s*s gives at least s: s*s
	 * converts exactly or loses at most a relative 2^-53, which moves its
	 * root by less than half the spacing of doubles near s, so the root
	 * still rounds to s.  It can be one above: x just under (s+1)^2 may
	 * round up to it.  Where the compiler keeps excess precision instead
	 * (the x87 unit on i386 rounds the conversion to double, then takes the
	 * root in 80 bits), the estimate can also fall one below.  So it steps
	 * both ways, comparing through division so that no product overflows;
	 * nor does r + 1, as r is at most 2^32 (the root of 2^64, rounded).
	 */
	auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
	while (r > 0 && r > x / r)
		--r;
	while (r + 1 <= x / (r + 1))
		++r;
	return r;
}

/* The square-free q with k = q*r*r for some r; k must be at least 1. */
inline std::uint32_t squarefree_part(std::uint32_t k)
{
	std::uint32_t q = 1;

	/*
	 * Divide out each trial divisor p while p*p*p <= the cofactor k.  Odd
	 * composites are tried too but never divide, their primes being gone.
	 * 32-bit division, as k < 2^32, is the cheaper instruction.
	 */
	for (std::uint32_t p = 2; std::uint64_t{p} * p * p <= k; p += (p == 2) ? 1 : 2) {
		bool odd = false;
		while (k % p == 0) {
			k /= p;
			odd = !odd;
		}
		if (odd)
			q *= p;
	}

	/*
	 * Every prime left in k is at least p, and p*p*p > k, so k is 1, a
	 * prime, the square of one, or the product of two distinct ones.  Only
	 * a square adds nothing to q; the others are square-free themselves.
	 */
	std::uint64_t s = isqrt(k);
	if (s * s != k)
		q *= k;
	return q;
}

/*
 * Number of windows of k consecutive integers within 1, 2, ..., n whose sum
 * is a perfect square.  k = 0 counts the n+1 empty windows (sum 0) when
 * n >= 0; a negative k, or k > n, counts none.
 */
inline std::int64_t count_square_windows(std::int32_t n, std::int32_t k)
{
	if (k < 0 || k > n)
		return 0;
	if (k == 0)
		return std::int64_t{n} + 1;

	const std::uint32_t q = squarefree_part(static_cast<std::uint32_t>(k));
	const bool q_odd = (q % 2) == 1;
	/* 2q fits: q <= k < 2^31. */
	const std::uint64_t c = q_odd ? 2 * static_cast<std::uint64_t>(q) : q / 2;

	/*
	 * q odd: c*w*w is even, so k+1 must be even.  q even: k = q*r*r is
	 * even, so m = c*w*w must be odd, which with c odd means w odd.
	 */
	if (q_odd && k % 2 == 0)
		return 0;

	const auto top = static_cast<std::uint64_t>(2 * std::int64_t{n} - k + 1);
	/* w <= lo have c*w*w <= k, below the range; w <= hi are within it. */
	const std::uint64_t lo = isqrt(static_cast<std::uint64_t>(k) / c);
	const std::uint64_t hi = isqrt(top / c);
	if (q_odd)
		return static_cast<std::int64_t>(hi - lo);
	return static_cast<std::int64_t>((hi + 1) / 2 - (lo + 1) / 2);
}

} // namespace ssw

#endif
