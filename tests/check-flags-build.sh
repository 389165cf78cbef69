#!/bin/bash
# Checks what a build given its flags the common way, through
# CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS, makes of them: configures the
# sources with COMPILER and FLAGS, every other option at its default, then
#   - builds, and runs the worked example 10 2 from the case table: the
#     program must run;
#   - with --static, asks for the static PIE as well (-DSSW_STATIC=ON), where
#     FLAGS are such that one cannot run: configure must stop and say so;
#   - with --fuzz, asks for the fuzzer (-DSSW_FUZZ=ON) with a COMPILER that
#     cannot build one: configure must stop and say so;
#   - with --fuzz-alone, asks for the fuzzer with a COMPILER that can build
#     one, on a machine without GoogleTest: its test must be there.
#
# usage: check-flags-build.sh [--static | --fuzz | --fuzz-alone] CMAKE SOURCE-DIR COMPILER FLAGS
set -u
static=0 fuzz=0 fuzz_alone=0
case ${1-} in
--static) static=1; shift ;;
--fuzz) fuzz=1; shift ;;
--fuzz-alone) fuzz_alone=1; shift ;;
esac
[ $# -eq 4 ] || { echo "usage: check-flags-build.sh [--static | --fuzz | --fuzz-alone] CMAKE SOURCE-DIR COMPILER FLAGS" >&2; exit 2; }
cmake=$1 src=$2 compiler=$3 flags=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=(-DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$compiler"
	-DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags")
if [ $static = 1 ]; then
	if "$cmake" -S "$src" -B "$work" "${args[@]}" -DSSW_STATIC=ON >"$work/configure.log" 2>&1; then
		echo "configure accepted SSW_STATIC=ON with flags under which a static PIE cannot run"
		exit 1
	fi
	# The reason, and what to do, as configure gave them.
	grep -A8 'SSW_STATIC: ' "$work/configure.log" ||
		{ echo "configure failed without saying why:"; cat "$work/configure.log"; exit 1; }
	grep -q 'SSW_STATIC=OFF' "$work/configure.log" ||
		{ echo "configure does not say how to build without the static PIE"; exit 1; }
	exit 0
fi
if [ $fuzz = 1 ]; then
	if "$cmake" -S "$src" -B "$work" "${args[@]/-DBUILD_TESTING=OFF/-DBUILD_TESTING=ON}" -DSSW_FUZZ=ON \
		>"$work/configure.log" 2>&1; then
		echo "configure accepted SSW_FUZZ=ON with $compiler, which cannot build a libFuzzer target"
		exit 1
	fi
	grep -A3 'SSW_FUZZ: ' "$work/configure.log" ||
		{ echo "configure failed without saying why:"; cat "$work/configure.log"; exit 1; }
	exit 0
fi
if [ $fuzz_alone = 1 ]; then
	"$cmake" -S "$src" -B "$work" "${args[@]/-DBUILD_TESTING=OFF/-DBUILD_TESTING=ON}" -DSSW_FUZZ=ON \
		-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 ||
		{ cat "$work/configure.log"; exit 1; }
	grep 'GoogleTest not found' "$work/configure.log"
	(cd "$work" && "${cmake%cmake}ctest" -N) | grep -E 'fuzz\.count' ||
		{ echo "SSW_FUZZ=ON without GoogleTest: no fuzzing test"; exit 1; }
	exit 0
fi
"$cmake" -S "$src" -B "$work" "${args[@]}" >"$work/configure.log" 2>&1 ||
	{ cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
bash "$src/tests/run-case.sh" "$src/tests/cases.tsv" example-10-2 "$work/square-sum-windows"
