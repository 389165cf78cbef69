#!/bin/bash
# Builds square-sum-windows and runs every test, one leg at a time: linux,
# sanitize, analyze, windows, aarch64, armhf, armv6, ports and package.  CONTRIBUTING.md
# ("Tests") says what each leg runs.  With other legs after it, the ports leg
# runs beside them at the lowest priority (nice 19), its output shown at the
# end: its emulators use the processor time that the others leave idle.
#
# The linux, sanitize, windows, aarch64, armhf and armv6 legs are the CMake workflow
# presets of the same names; this script adds what presets cannot do:
# installing the Debian packages the legs need when missing (as root), those
# of every leg asked for in one apt-get run, without what they recommend.
# Without root, a leg whose tools are missing is skipped with a line saying so.  With
# --strict, or under CI (CI=true), a skipped leg fails the run.
#
# usage: tests/run-all.sh [--strict] [LEG...]     (default: every leg)
# Build trees go under build-test/; the package leg makes the release in
# build-release/ and dist/.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
src=$PWD
out=$src/build-test
all_legs=(ports linux sanitize analyze windows aarch64 armhf armv6 package)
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

# The Debian packages each leg needs; PACKAGE:ARCH is one of another
# architecture (multiarch).  The ports leg's are added below its list.
declare -A needs=(
	[linux]="cmake g++ libgtest-dev mandoc gnupg gpgv git dpkg-dev python3"
	[sanitize]="cmake clang libclang-rt-dev g++ libgtest-dev gnupg gpgv git"
	[analyze]="cmake clang libclang-rt-dev clang-tidy cppcheck libgtest-dev libbenchmark-dev shellcheck"
	[aarch64]="cmake g++-aarch64-linux-gnu qemu-user"
	[armhf]="cmake g++-arm-linux-gnueabihf qemu-user libgtest-dev"
	[armv6]="cmake g++-arm-linux-gnueabi qemu-user libgtest-dev"
	[windows]="cmake g++-mingw-w64-x86-64 wine wine64"
	[package]="cmake g++ git dpkg-dev debhelper devscripts man-db lintian zip unzip gnupg gpgv apt-utils
		libgtest-dev mandoc python3 g++-mingw-w64-x86-64 wine wine64 g++-aarch64-linux-gnu qemu-user
		g++-arm-linux-gnueabihf g++-arm-linux-gnueabi crossbuild-essential-arm64 crossbuild-essential-armhf
		libc6:arm64 libstdc++6:arm64 libc6:armhf libstdc++6:armhf rpm rpmlint rpm2cpio cpio createrepo-c dnf
		zypper mmdebstrap openssl python3-yaml osslsigncode
		softhsm2 libengine-pkcs11-openssl"
)

# ensure LEG...: installs the packages of the legs that are missing, a
# foreign architecture added to dpkg first, in one apt-get run.  Returns 0
# when all are there, $skip when the leg must be skipped, 1 on failure.
apt_updated=0
ensure() {
	local leg pkg arch words all=() missing=()
	for leg; do
		# A leg's list may run over several lines.
		read -r -a words <<<"${needs[$leg]//$'\n'/ }"
		all+=("${words[@]}")
	done
	for pkg in $(printf '%s\n' "${all[@]}" | sort -u); do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
			missing+=("$pkg")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	if [ "$(id -u)" != 0 ]; then
		echo "SKIPPED leg $*: missing ${missing[*]}; run as root to install them"
		return $skip
	fi
	echo "leg $*: installing ${missing[*]}"
	for pkg in "${missing[@]}"; do
		arch=${pkg#*:}
		if [ "$arch" != "$pkg" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
			dpkg --add-architecture "$arch" || return 1
			apt_updated=0
		fi
	done
	if [ $apt_updated = 0 ]; then
		apt-get update -qq || return 1
		apt_updated=1
	fi
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || return 1
}

leg_linux() {
	ensure linux || return
	cmake --workflow --preset linux
}

leg_sanitize() {
	ensure sanitize || return
	cmake --workflow --preset sanitize
}

# shell_scripts: every tracked shell script, one a line: the files git
# tracks that end in .sh or whose first line runs sh or bash.
shell_scripts() {
	local file first tracked=()
	mapfile -d '' -t tracked < <(git -C "$src" ls-files -z)
	for file in "${tracked[@]}"; do
		[ -f "$file" ] || continue
		first=''
		if [[ $file == *.sh ]]; then
			echo "$file"
		elif IFS= read -r first <"$file" || [ -n "$first" ]; then
			[[ $first =~ ^'#!'(/usr)?/bin/(env[[:space:]]+)?(ba)?sh([[:space:]]|$) ]] && echo "$file"
		fi
	done
}

leg_analyze() {
	local status=0 scripts=()
	ensure analyze || return
	# clang-tidy runs on every source as it is compiled (the analyze
	# preset's CMAKE_CXX_CLANG_TIDY); the checks are in .clang-tidy, where
	# editors find them too.
	cmake --workflow --preset analyze || return
	local db=$out/analyze/compile_commands.json
	echo "cppcheck: $(grep -c '"file"' "$db") sources of $db"
	cppcheck --project="$db" --enable=warning,style,performance,portability --std=c++17 \
		--error-exitcode=1 --inline-suppr --quiet "-i$out/analyze" || status=1
	# Every tracked shell script, checked at once by shellcheck at every
	# severity, following what the scripts source (-x): any finding fails
	# the leg.
	mapfile -t scripts < <(shell_scripts)
	if [ ${#scripts[@]} = 0 ]; then
		echo "shellcheck: no tracked shell script found (git ls-files in $src)"
		return 1
	fi
	echo "shellcheck: ${#scripts[@]} shell scripts"
	# The .deb carries the preinst as it is written, a comment too, and
	# dh_installdeb replaces its #DEB_HOST_ARCH#, which shellcheck takes for
	# a constant: for that file alone, that one check (SC2050) is left out.
	local preinst=packaging/debian/square-sum-windows.preinst rest=() script
	for script in "${scripts[@]}"; do
		[ "$script" = "$preinst" ] || rest+=("$script")
	done
	shellcheck -S style -x "${rest[@]}" || status=1
	shellcheck -S style -e SC2050 "$preinst" || status=1
	return $status
}

leg_aarch64() {
	ensure aarch64 || return
	cmake --workflow --preset aarch64
}

leg_armhf() {
	ensure armhf || return
	cmake --workflow --preset armhf
}

leg_armv6() {
	ensure armv6 || return
	cmake --workflow --preset armv6
}

# The other architectures Debian releases for, by Debian name and GNU
# triplet (the cross compiler is g++-TRIPLET), riscv64 among them since
# Debian 13.  Each is cross-built, linked dynamically, and runs the case
# table and the in-process test under qemu-user.
ports=(armel:arm-linux-gnueabi i386:i686-linux-gnu mips64el:mips64el-linux-gnuabi64
	mipsel:mipsel-linux-gnu ppc64el:powerpc64le-linux-gnu s390x:s390x-linux-gnu
	riscv64:riscv64-linux-gnu)

# port ARCH TRIPLET: builds and tests one port in build-test/ports/ARCH,
# its output in build-test/ports/ARCH.log; prints one line.
port() {
	local arch=$1 triplet=$2 dir=$out/ports/$1 start=$SECONDS
	if ! command -v "$triplet-g++" >/dev/null; then
		echo "SKIPPED port $arch: no $triplet-g++ (Debian package g++-$triplet)"
		return $skip
	fi
	cmake -S "$src" -B "$dir" --toolchain "$src/cmake/linux-cross.cmake" -DSSW_TARGET="$triplet" \
		-DSSW_WERROR=ON -DCMAKE_BUILD_TYPE=Release >"$dir.log" 2>&1 ||
		{ tail -20 "$dir.log"; echo "FAILED port $arch: configure ($dir.log)"; return 1; }
	if ! grep -q '^QEMU_.*_PROGRAM:FILEPATH=/' "$dir/CMakeCache.txt"; then
		echo "SKIPPED port $arch: no qemu-user emulator for $triplet (Debian package qemu-user)"
		return $skip
	fi
	{ CMAKE_BUILD_PARALLEL_LEVEL=1 cmake --build "$dir" &&
		ctest --test-dir "$dir" --output-on-failure --no-tests=error; } >>"$dir.log" 2>&1 ||
		{ tail -40 "$dir.log"; echo "FAILED port $arch ($triplet): $dir.log"; return 1; }
	echo "port $arch ($triplet): $(grep -o '[0-9]*% tests passed.*' "$dir.log"), $((SECONDS - start)) s"
}

# worse STATUS STATUS: the worse of two leg statuses (failed, skipped, passed).
worse() {
	if [ "$1" != 0 ] && [ "$1" != $skip ] || [ "$2" != 0 ] && [ "$2" != $skip ]; then
		echo 1
	elif [ "$1" = $skip ] || [ "$2" = $skip ]; then
		echo $skip
	else
		echo 0
	fi
}

# run_ports ENTRY...: one port after another; returns the worst status.
run_ports() {
	local entry status=0
	for entry; do
		port "${entry%%:*}" "${entry#*:}"
		status=$(worse "$status" $?)
	done
	return "$status"
}

needs[ports]="cmake qemu-user libgtest-dev $(printf 'g++-%s ' "${ports[@]#*:}")"

leg_ports() {
	local first second
	ensure ports || return
	mkdir -p "$out/ports" || return 1
	# Two ports at a time, each building on one core, so that the tests of
	# one, which qemu runs on one core, overlap the build of the other.
	run_ports "${ports[@]:0:4}" &
	first=$!
	run_ports "${ports[@]:4}"
	second=$?
	wait $first
	return "$(worse $? $second)"
}

leg_windows() {
	ensure windows || return
	cmake --workflow --preset windows
}

leg_package() {
	ensure package || return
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
	# The release gates run this script's package leg in other checkouts, to
	# see it refuse; it must never start there, whatever git lets through.
	if [ -n "${SSW_PACKAGE_LEG:-}" ]; then
		echo "leg package: refused, already inside the package leg of $SSW_PACKAGE_LEG" >&2
		return 1
	fi
	export SSW_PACKAGE_LEG=$src
	bash tests/check-release-gates.sh "$src" && bash tests/check-release.sh "$src"
}

# ended LEG STATUS START: records how LEG, started at START, ended.
ended() {
	times+=("$1 $((SECONDS - $3)) s")
	case $2 in
	0) passed+=("$1") ;;
	"$skip") skipped+=("$1") ;;
	*) failed+=("$1") ;;
	esac
}

passed=() failed=() skipped=() times=() beside=''
for leg in "${legs[@]}"; do
	declare -F "leg_$leg" >/dev/null || { echo "unknown leg '$leg' (legs: ${all_legs[*]})" >&2; exit 2; }
done
# Every leg's packages in one apt-get run, as root: each run ends with the
# triggers of all it installed (man-db's index among them).
[ "$(id -u)" != 0 ] || ensure "${legs[@]}" || echo "installing the legs' packages failed; each leg tries its own"
for leg in "${legs[@]}"; do
	say "leg $leg"
	start=$SECONDS
	if [ "$leg" = ports ] && [ "$leg" != "${legs[-1]}" ]; then
		# Installed now: apt takes one caller at a time.
		ensure ports
		status=$?
		if [ $status = 0 ]; then
			echo "leg ports: beside the legs after it; its output is shown at the end"
			mkdir -p "$out" && (renice -n 19 -p "$BASHPID" >/dev/null && leg_ports) >"$out/ports-leg.log" 2>&1 &
			beside=$! beside_start=$start
			continue
		fi
	else
		"leg_$leg"
		status=$?
	fi
	ended "$leg" $status "$start"
done
if [ -n "$beside" ]; then
	say "leg ports (beside the others)"
	wait "$beside"
	status=$?
	cat "$out/ports-leg.log"
	ended ports $status "$beside_start"
fi

say "summary"
echo "passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
echo "time: $(printf '%s, ' "${times[@]}" | sed 's/, $//'), in all ${SECONDS} s"
if [ $strict = 1 ] && [ ${#skipped[@]} -gt 0 ]; then
	echo "strict: a skipped leg is a failed one (${skipped[*]}); see above why each was skipped" >&2
	exit 1
fi
[ ${#failed[@]} -eq 0 ]
