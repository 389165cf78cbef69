#!/bin/bash
# Builds square-sum-windows and runs every test, one leg at a time:
#   linux     g++ Release build of the static PIE, warnings as errors: the
#             case table, the in-process and whole-process tests, the
#             manual page's lint
#   sanitize  clang build with AddressSanitizer and UndefinedBehaviorSanitizer
#             (no recovery): the same tests, plus a bounded libFuzzer run,
#             and builds given the sanitizers through CMAKE_CXX_FLAGS, whose
#             program must start, and whose static PIE configure must refuse
#   analyze   clang-tidy and cppcheck over the program and its tests
#   windows   MinGW-w64 cross build: the .exe's imports and version resource,
#             then the case table under Wine
#   aarch64   64-bit ARM Linux cross build of the static PIE, warnings (the
#             linker's too) as errors: the case table under qemu-aarch64
#   package   the release command, then every file it writes into dist/:
#             the checksums; lintian on the .deb, which is installed with
#             dpkg and tried from PATH, then purged; the portable archives'
#             files, and their programs alone in a chroot (x86-64) or under
#             qemu-aarch64 with no library path; the .zip's files,
#             and its program under Wine; the source release's files, built
#             on its own; a second release, elsewhere, byte for byte; and
#             a rehearsal of the README's steps for the next release
#
# The linux, sanitize, windows and aarch64 legs are the CMake workflow presets of the
# same names (CMakePresets.json); this script adds what presets cannot do:
# installing the Debian packages a leg needs when missing (as root).  Without
# root, a leg whose tools are missing is skipped with a line saying so; under
# CI (CI=true) nothing is skipped, and a missing tool fails the run.
#
# usage: tests/run-all.sh [LEG...]     (default: every leg)
# Build trees go under build-test/; the package leg makes the release in
# build-release/ and dist/.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
src=$PWD
out=$src/build-test
all_legs=(linux sanitize analyze windows aarch64 package)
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
		if [ "${CI:-}" = true ]; then
			echo "leg $leg: missing ${missing[*]} and not root to install them" >&2
			return 1
		fi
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
	ensure linux cmake g++ libgtest-dev mandoc || return
	cmake --workflow --preset linux
}

leg_sanitize() {
	ensure sanitize cmake clang libclang-rt-dev libgtest-dev || return
	cmake --workflow --preset sanitize
}

leg_analyze() {
	ensure analyze cmake g++ libgtest-dev clang-tidy cppcheck || return
	local db=$out/analyze
	cmake -S "$src" -B "$db" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || return
	local sources=(square-sum-windows.cpp tests/count_test.cpp tests/process_test.cpp)
	echo "clang-tidy: ${sources[*]}"
	# The checks are in .clang-tidy, where editors find them too.
	clang-tidy -p "$db" --quiet "${sources[@]}" 2>/dev/null || return
	echo "cppcheck: ${sources[*]} tests/fuzz_count.cpp"
	cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
		--error-exitcode=1 --inline-suppr --quiet -I . "${sources[@]}" tests/fuzz_count.cpp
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
		[ "${CI:-}" = true ] && { echo "leg package: installing the .deb needs root" >&2; return 1; }
		echo "SKIPPED leg package: installing the .deb needs root"
		return $skip
	fi
	# The release is made of a commit: it needs git to read this checkout,
	# and a tree with nothing uncommitted.
	local git_error
	if ! git_error=$(git -C "$src" rev-parse --is-inside-work-tree 2>&1 >/dev/null); then
		if grep -q 'dubious ownership' <<<"$git_error"; then
			echo "leg package: git refuses this checkout, which another user owns (\"dubious ownership\")." >&2
			echo "Run the tests as the checkout's owner, or trust it: git config --global --add safe.directory $src" >&2
			return 1
		fi
		[ "${CI:-}" = true ] && { echo "leg package: the release needs a git checkout" >&2; return 1; }
		echo "SKIPPED leg package: the release is made from a git checkout, and this is none ($git_error)"
		return $skip
	fi
	if [ -n "$(git -C "$src" status --porcelain --untracked-files=all)" ]; then
		git -C "$src" status --short --untracked-files=all
		echo "leg package: the release takes only committed work; commit the changes above first" >&2
		return 1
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
[ ${#failed[@]} -eq 0 ]
