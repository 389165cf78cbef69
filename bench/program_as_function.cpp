/*
 * The program's source with its entry renamed square_sum_windows_main, so
 * that a benchmark can call the real table path in a loop.
 */
#define main square_sum_windows_main
#include "square-sum-windows.cpp"
