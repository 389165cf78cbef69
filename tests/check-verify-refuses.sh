#!/bin/bash
# Feeds the verify command source releases whose entries would land outside
# the folder it unpacks them in, each with good sums, and checks that every
# one is refused, naming the entry, before anything is unpacked: nothing
# appears where the entries point, and no unpacked folder is made.
#
# usage: check-verify-refuses.sh CMAKE SOURCE-DIR
set -u
[ $# -eq 2 ] || { echo "usage: check-verify-refuses.sh CMAKE SOURCE-DIR" >&2; exit 2; }
cmake=$1 src=$2

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
top=square-sum-windows-9.9.9
# The verify command unpacks into $t/work-CASE/unpacked, so three steps up
# from the top folder is $t itself.
landing=$t/landing

# make_release CASE TAR-ARGS...: a release folder $t/CASE whose source
# release tar makes from a staging folder with TAR-ARGS, with a buildinfo
# and the sums of both.
make_release() {
	local case=$1 dir=$t/$1
	shift
	mkdir -p "$dir" "$t/stage-$case/$top" && echo payload >"$t/stage-$case/$top/file" || return
	(cd "$t/stage-$case" && tar --no-recursion -czPf "$dir/$top.tar.gz" "$@") || return
	printf 'Format: square-sum-windows-buildinfo 1\nSource-SHA256: %s\nSource-Date-Epoch: 0\n' \
		"$(sha256sum <"$dir/$top.tar.gz" | cut -d' ' -f1)" >"$dir/$top.buildinfo"
	(cd "$dir" && sha256sum "$top.tar.gz" "$top.buildinfo" >SHA256SUMS)
}

# expect_refused CASE WORDS: the verify command fails on $t/CASE, saying
# "refused" and WORDS, and writes nothing where the entries point.
ok=1
expect_refused() {
	local case=$1 words=$2 log=$t/$1.log
	if SSW_VERIFY_WORK=$t/work-$case "$cmake" -P "$src/cmake/verify.cmake" "$t/$case" >"$log" 2>&1; then
		echo "$case: accepted"; ok=0; return
	fi
	if ! grep -q "refused, .*$words" "$log"; then
		echo "$case: failed without refusing ($words):"; cat "$log"; ok=0; return
	fi
	if [ -e "$landing" ] || [ -e "$t/work-$case/unpacked" ]; then
		echo "$case: refused, but something was written:"; ls -la "$landing" "$t/work-$case"; ok=0; return
	fi
	echo "$case: $(grep -o 'refused, .*' "$log")"
}

make_release absolute --transform="s,^$top/file,$landing," "$top" "$top/file" &&
	expect_refused absolute "an absolute path"
make_release dot-dot --transform="s,^$top/file,$top/../../../landing," "$top" "$top/file" &&
	expect_refused dot-dot '"\.\."'
make_release outside-top --transform="s,^$top/file,other/file," "$top" "$top/file" &&
	expect_refused outside-top "outside the folder"
ln -s ../../../landing "$t/out-link" &&
	make_release link-out --transform="s,^\.\./out-link,$top/out," "$top" ../out-link &&
	expect_refused link-out "leads out"
# a/b points at the top folder, which is inside; a/b/.. then is the top
# folder's parent, which a check that ignores links would take for a.
mkdir -p "$t/chain/$top/a" && ln -s .. "$t/chain/$top/a/b" && ln -s a/b/.. "$t/chain/$top/c" &&
	make_release through-link --no-recursion -C "$t/chain" "$top" "$top/a" "$top/a/b" "$top/c" &&
	expect_refused through-link "passes through the link"
[ $ok = 1 ]
