/*
 * floor: the cheapest program with the same interface.  It reads two
 * numbers the way square-sum-windows does and prints one, so a run of it
 * costs what any answer must: process start, one read, one write.
 */
#include <cstdint>
#include <iostream>

int main()
{
	int a = 0, b = 0;
	std::cin >> a >> b;
	std::cout << std::int64_t{a} + b;
	return std::cout.flush() ? 0 : 1;
}
