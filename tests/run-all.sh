#!/bin/bash
# Builds square-sum-windows and runs every test, one leg at a time:
#   linux     g++ Release build, warnings as errors: the case table, the
#             in-process tests and the whole-process tests
#   sanitize  clang build with AddressSanitizer and UndefinedBehaviorSanitizer
#             (no recovery): the same tests, plus a bounded libFuzzer run
#   analyze   clang-tidy and cppcheck over the program and its tests
#   windows   MinGW-w64 cross build: the import check, then the case table
#             with the program under Wine
#
# Debian packages a leg needs are installed when missing (as root).  Without
# root, a leg whose tools are missing is skipped with a line saying so; under
# CI (CI=true) nothing is skipped, and a missing tool fails the run.
#
# usage: tests/run-all.sh [LEG...]     (default: every leg)
# Build trees go under build-test/ (or $SSW_TEST_DIR).
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
src=$PWD
out=${SSW_TEST_DIR:-$src/build-test}
jobs=$(nproc 2>/dev/null || echo 2)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(linux sanitize analyze windows)

say() { printf '\n=== %s\n' "$*"; }

# ensure LEG PACKAGE...: installs the missing packages.  Returns 0 when all
# are there, 2 when the leg must be skipped, 1 on failure.
apt_updated=0
ensure() {
	local leg=$1 pkg missing=()
	shift
	for pkg in "$@"; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
			missing+=("$pkg")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	if [ "$(id -u)" != 0 ]; then
		if [ "${CI:-}" = true ]; then
			echo "leg $leg: missing ${missing[*]} and not root to install them" >&2
			return 1
		fi
		echo "SKIPPED leg $leg: missing ${missing[*]}; run as root to install them"
		return 2
	fi
	echo "leg $leg: installing ${missing[*]}"
	if [ $apt_updated = 0 ]; then
		apt-get update -qq || return 1
		apt_updated=1
	fi
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
}

# build DIR CMAKE-ARGS...: configures and builds one tree.
build() {
	local dir=$1
	shift
	cmake -S "$src" -B "$dir" -DSSW_WERROR=ON "$@" >/dev/null &&
		cmake --build "$dir" -j "$jobs"
}

run_ctest() { (cd "$1" && ctest -j "$jobs" --output-on-failure --timeout 600); }

leg_linux() {
	ensure linux cmake g++ libgtest-dev || return
	build "$out/linux" -DCMAKE_BUILD_TYPE=Release &&
		run_ctest "$out/linux"
}

leg_sanitize() {
	ensure sanitize cmake clang libclang-rt-dev libgtest-dev || return
	CXX=clang++ build "$out/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DSSW_SANITIZE=ON -DSSW_FUZZ=ON || return
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest "$out/sanitize"
}

# clang-tidy checks: bug patterns, the static analyser, CERT rules, narrowing
# and implicit bool conversions, performance and portability.  Left out:
# fixed seeds and system() in the tests are deliberate (cert-msc32-c,
# cert-msc51-cpp, cert-env33-c), and easily-swappable-parameters flags every
# (n, k) pair, which is this program's whole vocabulary.
tidy_checks='-*,bugprone-*,cert-*,clang-analyzer-*,performance-*,portability-*,misc-*'
tidy_checks+=',readability-implicit-bool-conversion,cppcoreguidelines-narrowing-conversions'
tidy_checks+=',-cert-msc32-c,-cert-msc51-cpp,-cert-env33-c,-bugprone-easily-swappable-parameters'

leg_analyze() {
	ensure analyze cmake g++ libgtest-dev clang-tidy cppcheck || return
	local db=$out/analyze
	cmake -S "$src" -B "$db" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || return
	local sources=(square-sum-windows.cpp tests/count_test.cpp tests/process_test.cpp)
	echo "clang-tidy: ${sources[*]}"
	clang-tidy -p "$db" --quiet --warnings-as-errors='*' --checks="$tidy_checks" \
		--header-filter='.*/(window_count|brute_force)\.h' "${sources[@]}" 2>/dev/null || return
	echo "cppcheck: ${sources[*]} tests/fuzz_count.cpp"
	cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
		--error-exitcode=1 --inline-suppr --quiet -I . "${sources[@]}" tests/fuzz_count.cpp
}

leg_windows() {
	ensure windows cmake g++-mingw-w64-x86-64 wine wine64 || return
	build "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" || return

	# A persistent server and a booted prefix before the first test, all
	# three streams away from the tests' pipes: otherwise Wine's helper
	# processes hold a test's output pipe open and its reader never ends.
	export WINEPREFIX=$out/windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
	wineserver -p </dev/null >/dev/null 2>&1
	wineboot -i </dev/null >/dev/null 2>&1
	run_ctest "$out/windows"
	local status=$?
	wineserver -k </dev/null >/dev/null 2>&1
	return $status
}

passed=() failed=() skipped=()
for leg in "${legs[@]}"; do
	if ! declare -F "leg_$leg" >/dev/null; then
		echo "unknown leg '$leg' (legs: linux sanitize analyze windows)" >&2
		exit 2
	fi
	say "leg $leg"
	"leg_$leg"
	case $? in
	0) passed+=("$leg") ;;
	2) skipped+=("$leg") ;;
	*) failed+=("$leg") ;;
	esac
done

say "summary"
echo "passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
[ ${#failed[@]} -eq 0 ]
