/*
 * square-sum-windows: reads two integers n and k from standard input and
 * writes how many windows of k consecutive integers taken from 1, 2, ..., n
 * have a sum that is a perfect square.
 *
 * Up to TABLE_MAX the count comes from a static prefix-sum table: dp[i] is
 * 1 + 2 + ... + i, each window sum is one subtraction of two entries, and each
 * sum is tested through the square root.  Past the table the count comes in
 * closed form from window_count.h.  A negative k has no windows.
 *
 * The count is written alone, in decimal, with no line end, and the exit
 * status is 0 whatever the text of the input.  Two failures are reported,
 * each with one line on standard error and exit status 1: standard input
 * that cannot be read (then nothing is written), and a count that cannot be
 * written.
 *
 * SPDX-License-Identifier: MIT
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "window_count.h"

static constexpr int TABLE_MAX = 70009;

int n, k, cnt;
std::int64_t dp[TABLE_MAX + 1];

/*
 * Faults in the pages of dp[0..last], last <= TABLE_MAX, in one call rather
 * than one fault at a time as the fill loop first writes each.  Does nothing
 * for last <= 0, or where the system cannot; the table's contents are kept.
 */
static void prefault_table(int last)
{
#if defined(MADV_POPULATE_WRITE) && !defined(SSW_NO_PREFAULT)
	/*
	 * At n = 70009 that is 137 faults, and the call cuts the whole run by
	 * 5 to 20 % depending on the machine (bench/run.sh, against a build
	 * with SSW_NO_PREFAULT defined).  madvise wants a page-aligned start,
	 * so the call starts at the first page boundary inside dp and the fill
	 * loop faults in what lies before it.  A Linux older than 5.14 refuses
	 * the call, and the loop faults the pages in as before.
	 */
	if (last <= 0)
		return;
	const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	char *table = reinterpret_cast<char *>(dp);
	const std::size_t used = (static_cast<std::size_t>(last) + 1) * sizeof dp[0];
	const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(table) % page) % page;
	if (skip < used)
		(void)madvise(table + skip, used - skip, MADV_POPULATE_WRITE);
#else
	(void)last;
#endif
}

int main()
{
	std::int64_t answer = 0;

	/*
	 * Text that is no number leaves 0 and fails the stream, so k then stays
	 * 0; so does end of input.  A read error is neither: std::cin reads
	 * through stdio (the streams are synchronised by default), so the error
	 * shows on stdin's error indicator.
	 */
	std::cin >> n >> k;
	if (std::ferror(stdin) != 0) {
		std::cerr << "square-sum-windows: cannot read the input\n";
		return 1;
	}

	if (k < 0) {
		answer = 0;
	} else if (n > TABLE_MAX) {
		answer = ssw::count_square_windows(n, k);
	} else {
		prefault_table(n);
		/* A negative n skips both loops. */
		for (int i = 1; i <= n; i++)
			dp[i] = dp[i - 1] + static_cast<std::int64_t>(i);

		for (int i = k; i <= n; i++) {
			std::int64_t curr = dp[i] - dp[i - k];
			/*
			 * curr < 2^32 here, so it converts to double exactly and
			 * the correctly rounded root truncates to the integer root.
			 */
			int r = static_cast<int>(std::sqrt(static_cast<double>(curr)));
			if (static_cast<std::int64_t>(r) * r == curr)
				cnt++;
		}
		answer = cnt;
	}

	std::cout << answer;
	if (!std::cout.flush()) {
		std::cerr << "square-sum-windows: cannot write the count\n";
		return 1;
	}
	return 0;
}
