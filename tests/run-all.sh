#!/bin/bash
# Builds square-sum-windows and runs every test, one leg at a time: linux,
# sanitize, analyze, windows, aarch64 and package.  CONTRIBUTING.md
# ("Tests") says what each leg runs.
#
# The linux, sanitize, windows and aarch64 legs are the CMake workflow
# presets of the same names; this script adds what presets cannot do:
# installing the Debian packages a leg needs when missing (as root).  Without
# root, a leg whose tools are missing is skipped with a line saying so.  With
# --strict, or under CI (CI=true), a skipped leg fails the run.
#
# usage: tests/run-all.sh [--strict] [LEG...]     (default: every leg)
# Build trees go under build-test/; the package leg makes the release in
# build-release/ and dist/.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
src=$PWD
out=$src/build-test
all_legs=(linux sanitize analyze windows aarch64 package)
strict=0
[ "${CI:-}" = true ] && strict=1
if [ "${1-}" = --strict ]; then
	strict=1
	shift
fi
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=("${all_legs[@]}")
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL

say() { printf '\n=== %s\n' "$*"; }

# A leg returns 0 when it passes, $skip when it is skipped, and any other
# status when it fails.
skip=77

# ensure LEG PACKAGE...: installs the missing packages.  Returns 0 when all
# are there, $skip when the leg must be skipped, 1 on failure.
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
		echo "SKIPPED leg $leg: missing ${missing[*]}; run as root to install them"
		return $skip
	fi
	echo "leg $leg: installing ${missing[*]}"
	if [ $apt_updated = 0 ]; then
		apt-get update -qq || return 1
		apt_updated=1
	fi
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
}

leg_linux() {
	ensure linux cmake g++ libgtest-dev mandoc gnupg gpgv || return
	cmake --workflow --preset linux
}

leg_sanitize() {
	ensure sanitize cmake clang libclang-rt-dev g++ libgtest-dev gnupg gpgv || return
	cmake --workflow --preset sanitize
}

leg_analyze() {
	ensure analyze cmake clang libclang-rt-dev clang-tidy cppcheck libgtest-dev libbenchmark-dev || return
	# clang-tidy runs on every source as it is compiled (the analyze
	# preset's CMAKE_CXX_CLANG_TIDY); the checks are in .clang-tidy, where
	# editors find them too.
	cmake --workflow --preset analyze || return
	local db=$out/analyze/compile_commands.json
	echo "cppcheck: $(grep -c '"file"' "$db") sources of $db"
	cppcheck --project="$db" --enable=warning,style,performance,portability --std=c++17 \
		--error-exitcode=1 --inline-suppr --quiet "-i$out/analyze"
}

leg_aarch64() {
	ensure aarch64 cmake g++-aarch64-linux-gnu qemu-user || return
	cmake --workflow --preset aarch64
}

leg_windows() {
	ensure windows cmake g++-mingw-w64-x86-64 wine wine64 || return
	cmake --workflow --preset windows
}

leg_package() {
	ensure package cmake g++ git dpkg-dev debhelper devscripts man-db lintian zip unzip gnupg gpgv \
		libgtest-dev mandoc g++-mingw-w64-x86-64 wine wine64 g++-aarch64-linux-gnu qemu-user || return
	if [ "$(id -u)" != 0 ]; then
		echo "SKIPPED leg package: installing the .deb needs root"
		return $skip
	fi
	# The release is made of a commit, so it needs git to read this checkout
	# (and refuses a tree with anything uncommitted).
	local git_error
	if ! git_error=$(git -C "$src" rev-parse --is-inside-work-tree 2>&1 >/dev/null); then
		if grep -q 'dubious ownership' <<<"$git_error"; then
			echo "leg package: git refuses this checkout, which another user owns (\"dubious ownership\")." >&2
			echo "Run the tests as the checkout's owner, or trust it: git config --global --add safe.directory $src" >&2
			return 1
		fi
		echo "SKIPPED leg package: the release is made from a git checkout, and this is none ($git_error)"
		return $skip
	fi
	bash tests/check-release-gates.sh "$src" && bash tests/check-release.sh "$src"
}

passed=() failed=() skipped=()
for leg in "${legs[@]}"; do
	if ! declare -F "leg_$leg" >/dev/null; then
		echo "unknown leg '$leg' (legs: ${all_legs[*]})" >&2
		exit 2
	fi
	say "leg $leg"
	"leg_$leg"
	case $? in
	0) passed+=("$leg") ;;
	"$skip") skipped+=("$leg") ;;
	*) failed+=("$leg") ;;
	esac
done

say "summary"
echo "passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
if [ $strict = 1 ] && [ ${#skipped[@]} -gt 0 ]; then
	echo "strict: a skipped leg is a failed one (${skipped[*]}); see above why each was skipped" >&2
	exit 1
fi
[ ${#failed[@]} -eq 0 ]
