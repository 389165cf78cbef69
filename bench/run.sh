#!/bin/bash
# Builds the benchmarks and prints their figures:
#   1. in-process (Google Benchmark): the closed-form count against a plain
#      scan over every window, n from 10^3 to 2^31 - 1; the closed form at the
#      k hardest to factor; the program's table path at n = 70009;
#   2. whole process, side by side: the two programs that ship, the static
#      PIE of the portable archive and the dynamically linked, hardened
#      program of the .deb, built by dpkg-buildpackage as the release builds
#      it (packaging/release.sh); the floor (a program that only reads
#      two numbers and prints one) linked as the static PIE is, and linked
#      dynamically as a typical C++ build is; the limit (a static C program
#      that makes one read and one write); and the literal build (the same
#      source without the program's own flags).  Wall times are medians of
#      alternated runs with their quartiles, rounded to the spread between
#      those; instruction counts come from valgrind's callgrind and do not
#      change with the machine's load;
#   3. inside the table, the program against the same program built without
#      faulting in the table's pages in one call (SSW_NO_PREFAULT).
# It draws the in-process figures over n as bench/in-process.svg, the plot
# CONTRIBUTING.md shows.
#
# usage: bench/run.sh [RUNS]       (RUNS: timed runs per program and input, default 200)
# Needs cmake, g++, Google Benchmark (libbenchmark-dev), valgrind, gnuplot
# (gnuplot-nox), and what the .deb's build needs (dpkg-dev, debhelper); it
# installs nothing, and names what is missing.
set -euo pipefail

cd "$(dirname "$0")/.."
runs=${1:-200}
dir=${SSW_BENCH_DIR:-build-bench}
missing=()
for need in cmake:cmake g++:g++ valgrind:valgrind gnuplot:gnuplot-nox \
	dpkg-buildpackage:dpkg-dev dh:debhelper; do
	command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
done
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
if [ ${#missing[@]} -gt 0 ]; then
	echo "bench/run.sh needs the Debian packages: ${missing[*]}" >&2
	exit 1
fi

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSSW_STATIC=ON \
	-DSSW_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
# The .deb's program, built by dpkg-buildpackage as the release builds it,
# from a copy of the tracked files.
# shellcheck disable=SC1091 # sourced at run time from the checkout under test
version=$(. packaging/release.sh && version .)
rm -rf "$dir/deb" && mkdir -p "$dir/deb/square-sum-windows-$version"
git ls-files -z | xargs -0 cp --parents -t "$dir/deb/square-sum-windows-$version"
DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck bash "$dir/deb/square-sum-windows-$version/packaging/release.sh" \
	jobs work="$dir/deb/work" out="$dir/deb/out" epoch="$(date +%s)" "deb-$(dpkg --print-architecture)" >/dev/null
dpkg-deb -x "$dir"/deb/out/square-sum-windows_*.deb "$dir/deb/root"

program=$dir/square-sum-windows
deb=$dir/deb/root/usr/bin/square-sum-windows
floor=$dir/bench/square-sum-windows-floor
dynamic=$dir/bench/square-sum-windows-floor-dynamic
limit=$dir/bench/square-sum-windows-limit
literal=$dir/bench/square-sum-windows-literal
no_prefault=$dir/bench/square-sum-windows-no-prefault

echo "## In-process"
echo
"$dir/bench/count_bench" --benchmark_min_time=0.2 --benchmark_out="$dir/count_bench.csv" \
	--benchmark_out_format=csv 2>&1 | grep -E '^(Benchmark|BM_|-)'

# The plot: time against n, log-log, for the three series over n.
for series in Scan ClosedForm ClosedFormHardestK; do
	awk -F, -v s="\"BM_$series/" 'index($1, s) == 1 { split($1, a, "/"); print a[2] + 0, $4 }' \
		"$dir/count_bench.csv" >"$dir/$series.dat"
done
gnuplot <<PLOT
set terminal svg size 720,480 font "sans,13" noenhanced
set output "bench/in-process.svg"
set logscale xy
set format x "1e%L"
set format y "1e%L"
set xlabel "n"
set ylabel "time per count (microseconds)"
set key below
set grid
plot "$dir/Scan.dat" using 1:2 with linespoints pointtype 7 pointsize 0.6 title "plain scan over every window, k = 2", \\
     "$dir/ClosedForm.dat" using 1:2 with linespoints pointtype 7 pointsize 0.6 title "closed form, k = 2", \\
     "$dir/ClosedFormHardestK.dat" using 1:2 with linespoints pointtype 7 pointsize 0.6 title "closed form, k the largest prime up to n"
PLOT
echo
echo "(plotted in bench/in-process.svg)"

# Instructions that one run of PROGRAM executes on INPUT.
instructions() {
	printf '%s' "$2" | valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
		sed -n 's/.*Collected : //p'
}

# ratio A B [DIGITS]: A / B with DIGITS decimals (default 4).
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-4}" 'BEGIN { printf "%.*f", d, a / b }'; }

# spread Q1 MEDIAN Q3: "MEDIAN (Q1–Q3)", each rounded to the power of ten
# just below the distance between the quartiles, the digits that distance
# leaves meaningful.
spread() {
	awk -v q1="$1" -v m="$2" -v q3="$3" 'BEGIN {
		w = q3 - q1; if (w < 0.1) w = 0.1
		step = 10 ^ int(log(w) / log(10)); if (step > w) step /= 10
		d = step >= 1 ? 0 : 1
		printf "%.*f (%.*f–%.*f)", d, int(m / step + 0.5) * step, d, int(q1 / step + 0.5) * step, d, int(q3 / step + 0.5) * step
	}'
}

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
	read -r l_p t_p u_p l_b t_b u_b l_f t_f u_f l_d t_d u_d l_m t_m u_m < <("$dir/bench/process_bench" "$runs" "$input" "$program" "$deb" "$floor" "$dynamic" "$limit")
	times+=("| \`$input\` | $(spread "$l_p" "$t_p" "$u_p") | $(spread "$l_b" "$t_b" "$u_b") | $(spread "$l_f" "$t_f" "$u_f") | $(spread "$l_d" "$t_d" "$u_d") | $(spread "$l_m" "$t_m" "$u_m") | $(ratio "$t_p" "$t_d" 2) | $(ratio "$t_b" "$t_d" 2) |")
done
echo
echo "Wall times, median (lower–upper quartile), and the ratios of the medians:"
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
	read -r l_p t_p u_p l_n t_n u_n < <("$dir/bench/process_bench" "$runs" "$input" "$program" "$no_prefault")
	echo "| \`$input\` | $(spread "$l_p" "$t_p" "$u_p") | $(spread "$l_n" "$t_n" "$u_n") | $(ratio "$t_p" "$t_n" 2) | $(instructions "$program" "$input") | $(instructions "$no_prefault" "$input") |"
done
