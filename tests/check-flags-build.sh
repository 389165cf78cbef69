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
mode=build
case ${1-} in --static | --fuzz | --fuzz-alone) mode=${1#--}; shift ;; esac
[ $# -eq 4 ] || { echo "usage: check-flags-build.sh [--static | --fuzz | --fuzz-alone] CMAKE SOURCE-DIR COMPILER FLAGS" >&2; exit 2; }
cmake=$1 src=$2 compiler=$3 flags=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# configure [ARG...]: configures the sources with COMPILER and FLAGS and the
# extra ARGs into $work, its output in $work/configure.log.
configure() {
	"$cmake" -S "$src" -B "$work" -DCMAKE_CXX_COMPILER="$compiler" \
		-DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" >"$work/configure.log" 2>&1
}

# refused OPTION WHY HOW [ARG...]: configure with ARGs must stop, with a
# message that begins "OPTION: " and, unless HOW is empty, holds HOW, how to
# go on; WHY says what it should not have accepted.
refused() {
	local option=$1 why=$2 how=$3
	shift 3
	if configure "$@"; then
		echo "configure accepted $option=ON $why"
		exit 1
	fi
	# The reason, and what to do, as configure gave them.
	grep -A8 "$option: " "$work/configure.log" ||
		{ echo "configure failed without saying why:"; cat "$work/configure.log"; exit 1; }
	[ -z "$how" ] || grep -q -- "$how" "$work/configure.log" ||
		{ echo "configure does not say how to build without $option ($how)"; exit 1; }
	exit 0
}

case $mode in
static)
	refused SSW_STATIC "with flags under which a static PIE cannot run" SSW_STATIC=OFF \
		-DBUILD_TESTING=OFF -DSSW_STATIC=ON ;;
fuzz)
	refused SSW_FUZZ "with $compiler, which cannot build a libFuzzer target" "" -DSSW_FUZZ=ON ;;
fuzz-alone)
	configure -DSSW_FUZZ=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON || { cat "$work/configure.log"; exit 1; }
	# The machine must look as if it had no GoogleTest, or this proves nothing.
	grep 'GoogleTest not found' "$work/configure.log" ||
		{ cat "$work/configure.log"; echo "configure found GoogleTest: this is no build without it"; exit 1; }
	(cd "$work" && "${cmake%cmake}ctest" -N) | grep -E 'fuzz\.count' ||
		{ echo "SSW_FUZZ=ON without GoogleTest: no fuzzing test"; exit 1; }
	exit 0 ;;
esac
configure -DBUILD_TESTING=OFF || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
bash "$src/tests/run-case.sh" "$src/tests/cases.tsv" example-10-2 "$work/square-sum-windows"
