/*
 * The program's source with its entry renamed square_sum_windows_main, so
 * that a benchmark can call the real table path in a loop.
 */
#define main square_sum_windows_main
// The whole point is to compile the program's own source here.
#include "square-sum-windows.cpp" // NOLINT(bugprone-suspicious-include)
