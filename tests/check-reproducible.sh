#!/bin/bash
# Checks that the program builds byte for byte the same from the same
# sources: copies the source tree into two folders of different names and
# depths, builds each with the README's build command (or the Windows cross
# build), and compares the two programs.
#
# usage: check-reproducible.sh [--windows] SOURCE-DIR
set -u
windows=0
if [ "${1-}" = --windows ]; then
	windows=1
	shift
fi
[ $# -eq 1 ] || { echo "usage: check-reproducible.sh [--windows] SOURCE-DIR" >&2; exit 2; }
src=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build DIR: copies the sources (tracked and new files, not ignored ones)
# into DIR, builds there and prints the program's path.
build() {
	local dir=$1 args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF) exe=square-sum-windows
	mkdir -p "$dir" &&
		(cd "$src" && git ls-files -z --cached --others --exclude-standard |
			xargs -0 cp --parents -t "$dir") || return
	if [ $windows = 1 ]; then
		args+=(-DCMAKE_TOOLCHAIN_FILE="$dir/cmake/mingw-w64-x86_64.cmake")
		exe=square-sum-windows.exe
	fi
	cmake -S "$dir" -B "$dir/build" "${args[@]}" >/dev/null &&
		cmake --build "$dir/build" >/dev/null &&
		echo "$dir/build/$exe"
}

one=$(build "$work/a") || exit 1
two=$(build "$work/second/copy-of-the-sources") || exit 1
sha256sum "$one" "$two"
if ! cmp "$one" "$two"; then
	echo "the two builds differ"
	exit 1
fi
echo "the two builds are identical"
