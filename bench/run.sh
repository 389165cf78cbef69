#!/bin/bash
# Builds the benchmarks and prints their figures:
#   1. in-process (Google Benchmark): the closed-form count against a plain
#      scan over every window, n from 10^3 to 2^31 - 1; the closed form at the
#      k hardest to factor; the program's table path at n = 70009;
#   2. whole process, side by side: the two programs that ship, the static
#      PIE of the portable archive and the dynamically linked, hardened
#      program of the .deb (the deb preset's build); the floor (a program
#      that only reads two numbers and prints one) linked as the static PIE
#      is, and linked dynamically as a typical C++ build is; the limit (a
#      static C program that makes one read and one write); and the literal
#      build (the same source without the program's own flags).  Times are
#      medians of alternated runs; instruction counts come from valgrind's
#      callgrind and do not change with the machine's load;
#   3. inside the table, the program against the same program built without
#      faulting in the table's pages in one call (SSW_NO_PREFAULT).
#
# usage: bench/run.sh [RUNS]       (RUNS: timed runs per program and input, default 200)
# Needs cmake, g++, Google Benchmark (libbenchmark-dev) and valgrind.
set -euo pipefail

cd "$(dirname "$0")/.."
runs=${1:-200}
dir=${SSW_BENCH_DIR:-build-bench}

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSSW_STATIC=ON \
	-DSSW_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
# The .deb's program, built as the release builds it.
cmake --preset deb -B "$dir/deb" >/dev/null
cmake --build "$dir/deb" -j "$(nproc)" >/dev/null

program=$dir/square-sum-windows
deb=$dir/deb/square-sum-windows
floor=$dir/bench/square-sum-windows-floor
dynamic=$dir/bench/square-sum-windows-floor-dynamic
limit=$dir/bench/square-sum-windows-limit
literal=$dir/bench/square-sum-windows-literal
no_prefault=$dir/bench/square-sum-windows-no-prefault

echo "## In-process"
echo
"$dir/bench/count_bench" --benchmark_min_time=0.2 2>&1 | grep -E '^(Benchmark|BM_|-)'

# Instructions that one run of PROGRAM executes on INPUT.
instructions() {
	printf '%s' "$2" | valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
		sed -n 's/.*Collected : //p'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

inputs=(
	"70009 1"                 # the largest n the table holds
	"2147483647 2147483629"   # k a prime near 2^31
	"2147483647 2147483647"   # k = n, itself prime
	"2147483647 2147483578"   # k twice a large prime
	"2147483647 2147117569"   # k = 46337^2, a large square
	"2147483647 1"
	"2147483647 0"
)

echo
echo "## Whole process ($runs alternated runs each; Ir = instructions executed)"
echo
echo "Instructions (static: the portable archive's static PIE; deb: the .deb's program):"
echo
echo "| input | count | static Ir | deb Ir | floor Ir | dynamic floor Ir | limit Ir | literal Ir | static vs floor | static vs dynamic floor | deb vs dynamic floor | static vs literal |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
times=()
for input in "${inputs[@]}"; do
	count=$(printf '%s' "$input" | "$program")
	ir_p=$(instructions "$program" "$input")
	ir_b=$(instructions "$deb" "$input")
	ir_f=$(instructions "$floor" "$input")
	ir_d=$(instructions "$dynamic" "$input")
	ir_m=$(instructions "$limit" "$input")
	ir_l=$(instructions "$literal" "$input")
	echo "| \`$input\` | $count | $ir_p | $ir_b | $ir_f | $ir_d | $ir_m | $ir_l | $(ratio "$ir_p" "$ir_f") | $(ratio "$ir_p" "$ir_d") | $(ratio "$ir_b" "$ir_d") | $(ratio "$ir_p" "$ir_l") |"
	read -r t_p t_b t_f t_d t_m < <("$dir/bench/process_bench" "$runs" "$input" "$program" "$deb" "$floor" "$dynamic" "$limit")
	times+=("| \`$input\` | $t_p | $t_b | $t_f | $t_d | $t_m | $(ratio "$t_p" "$t_d") | $(ratio "$t_b" "$t_d") |")
done
echo
echo "Median wall times:"
echo
echo "| input | static µs | deb µs | floor µs | dynamic floor µs | limit µs | static vs dynamic floor | deb vs dynamic floor |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${times[@]}"

echo
echo "## Prefaulting the table ($runs alternated runs each)"
echo
echo "| input | program µs | without prefault µs | time vs without | program Ir | without prefault Ir |"
echo "|---|---:|---:|---:|---:|---:|"
for input in "70009 1" "35000 1" "5000 1" "100 1"; do
	read -r t_p t_n < <("$dir/bench/process_bench" "$runs" "$input" "$program" "$no_prefault")
	echo "| \`$input\` | $t_p | $t_n | $(ratio "$t_p" "$t_n") | $(instructions "$program" "$input") | $(instructions "$no_prefault" "$input") |"
done
