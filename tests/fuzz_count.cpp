/*
 * libFuzzer target: the closed-form count against the brute-force count.
 * The first 8 bytes give n and k; inputs whose brute-force count would be
 * slow are still run through the closed form, for the sanitizers' sake.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "brute_force.h"
#include "window_count.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 8)
		return 0;
	std::int32_t n, k;
	std::memcpy(&n, data, 4);
	std::memcpy(&k, data + 4, 4);
	/* A ninth byte folds n into a small range, where most inputs can be checked. */
	if (size > 8 && data[8] % 2 == 0) {
		n = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) % 200000);
		k = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) % 200000) - 10;
	}

	const std::int64_t got = ssw::count_square_windows(n, k);
	const bool quick = k <= 0 || k > n || n - k < 200000 ||
	                   static_cast<double>(k) * static_cast<double>(n) < 4e10;
	if (quick && got != brute::count(n, k))
		std::abort();
	return 0;
}
