#!/bin/bash
# Checks that the same sources give the same program and the same packages,
# byte for byte: copies the source tree into two folders of different names
# and depths, on different file systems where the machine has a tmpfs, and
# builds and packages each with the README's commands (or the Windows cross
# build), the second one later and with its sources touched.  Compares the
# programs and each package, and checks each package's checksum file.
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

first=$(mktemp -d)
# A second file system lists a directory's entries in another order.
second=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$first" "$second"' EXIT
echo "file systems: $(stat -f -c %T "$first") and $(stat -f -c %T "$second")"

# build DIR: copies the sources (tracked and new files, not ignored ones)
# into DIR, builds and packages there, and prints the program's and the
# packages' paths, relative to DIR/build.
build() {
	local dir=$1 args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF) exe=square-sum-windows
	mkdir -p "$dir" &&
		(cd "$src" && git ls-files -z --cached --others --exclude-standard |
			xargs -0 cp --parents -t "$dir") || return
	find "$dir" -exec touch {} +
	if [ $windows = 1 ]; then
		args+=(-DCMAKE_TOOLCHAIN_FILE="$dir/cmake/mingw-w64-x86_64.cmake")
		exe=square-sum-windows.exe
	fi
	cmake -S "$dir" -B "$dir/build" "${args[@]}" >/dev/null &&
		cmake --build "$dir/build" >/dev/null &&
		(cd "$dir/build" && cpack >/dev/null) || return
	(cd "$dir/build" && shopt -s nullglob && echo "$exe" *.deb *.tar.gz *.zip)
}

one=$(build "$first/a") || { echo "the first build failed"; exit 1; }
sleep 1
two=$(build "$second/second/copy-of-the-sources") || { echo "the second build failed"; exit 1; }
if [ "$one" != "$two" ]; then
	echo "the two builds made different files:" $one "/" $two
	exit 1
fi

ok=1
for file in $one; do
	a=$first/a/build/$file b=$second/second/copy-of-the-sources/build/$file
	sha256sum "$a" "$b"
	cmp "$a" "$b" || { echo "$file: the two builds differ"; ok=0; }
	case $file in
	*.deb | *.tar.gz | *.zip)
		(cd "$(dirname "$b")" && sha256sum -c "$file.sha256") || { echo "$file: checksum file wrong"; ok=0; } ;;
	esac
done
[ $ok = 1 ] && echo "the two builds are identical:" $one
[ $ok = 1 ]
