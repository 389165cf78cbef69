#!/bin/bash
# Runs the verify command on every download of hostile-downloads.tsv.  Each
# starts as a good release of a small stand-in source, signed with throwaway
# keys made here, and is changed by its row.  The stand-in's build code
# writes into $t/landing when it runs, which a refused download must never
# reach; a refused download must also leave every file outside the verify
# command's work folder as it was.
#
# usage: check-verify-hostile.sh CMAKE SOURCE-DIR
set -u
[ $# -eq 2 ] || { echo "usage: check-verify-hostile.sh CMAKE SOURCE-DIR" >&2; exit 2; }
cmake=$1 src=$2
for tool in gpg gpgv; do
	command -v $tool >/dev/null || { echo "SKIPPED: $tool not found (Debian package gnupg)"; exit 77; }
done
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
landing=$t/landing
top=square-sum-windows-9.9.9
epoch=1700000000

# The keys.  The key file verify gets holds good, expired, past (made in
# 2020, valid) and revoked, the last with its revocation; not other.  The
# revocation is imported into a copy of the keyring, so that the original
# can still sign as a thief would.
export GNUPGHOME=$t/gnupg
mkdir -m 700 "$GNUPGHOME"
past=(--faked-system-time '20200101T000000!')
declare -A keys
for who in good other revoked; do
	keys[$who]=$(bash "$src/tests/throwaway-key.sh" $who) && [ -n "${keys[$who]}" ] || exit 1
done
keys[expired]=$(bash "$src/tests/throwaway-key.sh" expired 1d "${past[@]}") && [ -n "${keys[expired]}" ] || exit 1
keys[past]=$(bash "$src/tests/throwaway-key.sh" past never "${past[@]}") && [ -n "${keys[past]}" ] || exit 1
cp -r "$GNUPGHOME" "$t/gnupg-revoked" &&
	sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/${keys[revoked]}.rev" |
	GNUPGHOME=$t/gnupg-revoked gpg --batch --quiet --import 2>/dev/null || exit 1
for format in gpg asc; do
	GNUPGHOME=$t/gnupg-revoked gpg --batch $([ $format = asc ] && echo --armor) --export \
		"${keys[good]}" "${keys[expired]}" "${keys[past]}" "${keys[revoked]}" >"$t/keys.$format" || exit 1
done
echo "not a key" >"$t/key-garbage"
ln -s "$t/keys.gpg" "$t/key-link"

# The good release: a source whose release-files.cmake repacks it with the
# project's own archiver and writes a notes file, and marks that it ran.
mkdir -p "$t/stage/$top/cmake" "$t/good" && cp "$src/cmake/release-files.cmake" "$t/stage/$top/cmake/archive.cmake" &&
	cat >"$t/stage/$top/cmake/release-files.cmake" <<EOF || exit 1
include(\${CMAKE_CURRENT_LIST_DIR}/archive.cmake)
file(WRITE "$landing/ran" "the download's build code ran\n")
file(MAKE_DIRECTORY \${OUT})
get_filename_component(parent \${SRC} DIRECTORY)
ssw_archive(\${OUT}/$top.tar.gz \${parent} $top \${EPOCH})
file(WRITE \${OUT}/$top-notes.txt "notes\n")
EOF
echo "a stand-in source" >"$t/stage/$top/README" &&
	"$cmake" -DSRC="$t/stage/$top" -DWORK="$t/scratch" -DOUT="$t/good" -DEPOCH=$epoch -DPARTS=source \
		-P "$src/cmake/release-files.cmake" >/dev/null && echo "notes" >"$t/good/$top-notes.txt" || exit 1

# Helpers for the rows; each works in the download folder and leaves its
# sums and signatures consistent unless breaking them is its point.
signer=good sign_options=()
sums() { sha256sum "$top.buildinfo" "$top.tar.gz" "$top-notes.txt" >SHA256SUMS; }
sign() {   # sign FILE: FILE.asc by $signer
	local faked=()
	[[ $signer == expired || $signer == past ]] && faked=(--faked-system-time '20200101T010000!')
	gpg --batch --yes --quiet "${faked[@]}" --local-user "${keys[$signer]}" "${sign_options[@]}" \
		--armor --detach-sign --output "$1.asc" "$1" 2>/dev/null
}
resign() { sign SHA256SUMS && sign "$top.tar.gz"; }
buildinfo() {
	printf '%s\n' 'Format: square-sum-windows-buildinfo 1' 'Version: 9.9.9' \
		"Commit: $(printf '%040d' 0)" "Source: $top.tar.gz" \
		"Source-SHA256: $(sha256sum <"$top.tar.gz" | cut -d' ' -f1)" "Source-Date-Epoch: $epoch" \
		"Signed: yes, by ${keys[good]}" 'Build-Command: cmake -P cmake/release.cmake' \
		'Installed-Build-Depends:' " coreutils (= $(dpkg-query -W -f='${Version}' coreutils))" >"$top.buildinfo"
}
(cd "$t/good" && buildinfo && sums && resign) || exit 1

key=$t/keys.gpg
key_file() {
	case $1 in
	none) key="" ;; armoured) key=$t/keys.asc ;; garbage) key=$t/key-garbage ;; link) key=$t/key-link ;;
	esac
}
sign_with() { signer=$1; shift; sign_options=("$@"); resign; }
sign_source_with() { signer=$1; sign "$top.tar.gz"; }
change_byte() { printf '%s' "$(head -c1 "$1" | tr 'a-z0-9' 'b-za1-90')" | dd of="$1" bs=1 conv=notrunc status=none; }
double_signature() { gpg --batch --quiet --local-user "${keys[good]}" --detach-sign --output - SHA256SUMS >sig &&
	cat sig sig >SHA256SUMS.asc; }
remove() { rm "$1"; }
make_link() { mv "$1" "$t/elsewhere" && ln -s "$t/elsewhere" "$1"; }
make_fifo() { rm "$1" && mkfifo "$1"; }
grow() { truncate -s "$2M" "$1" && sums && resign; }
list_file() { echo "$(printf '%064d' 0)  $1" >>SHA256SUMS && resign; }
unlist() { sed -i "/  $1\$/d" SHA256SUMS && resign; }
buildinfo_line() { echo "$1" >>"$top.buildinfo" && sums && resign; }
buildinfo_sed() { sed -i "$1" "$top.buildinfo" && sums && resign; }
# A notes file that its source does not build, and a buildinfo that names
# another coreutils, signed as a thief with the key would.
forge_notes() { echo forged >"$top-notes.txt" && buildinfo_sed 's/^ coreutils (= .*)/ coreutils (= 0.0-forged)/'; }
pack_source() {   # pack_source KIND: the source release replaced by a hostile one
	local s=$t/hostile/$1 options=(--no-recursion) names=("$top" "$top/file")
	mkdir -p "$s/$top" && echo payload >"$s/$top/file" || return
	case $1 in
	link) ln -s /etc "$s/$top/etc" && names+=("$top/etc") ;;
	link-out) ln -s ../../../landing "$s/$top/out" && names+=("$top/out") ;;
	# a/b leads to the top folder, inside; c, through it, to the one above.
	through-link) mkdir "$s/$top/a" && ln -s .. "$s/$top/a/b" && ln -s a/b/.. "$s/$top/c" &&
		names+=("$top/a" "$top/a/b" "$top/c") ;;
	hard-link) ln "$s/$top/file" "$s/$top/hard" && names+=("$top/hard") ;;
	fifo) mkfifo "$s/$top/pipe" && names+=("$top/pipe") ;;
	absolute) options+=(-P "--transform=s,^$top/file,$landing/file,") ;;
	dot-dot) options+=("--transform=s,^$top/file,$top/../../../landing/file,") ;;
	outside-top) options+=("--transform=s,^$top/file,other/file,") ;;
	many) (cd "$s/$top" && seq 10001 | xargs touch) && options=() names=("$top") ;;
	big) truncate -s 65M "$s/$top/file" ;;
	bomb) truncate -s 100M "$s/$top/file" ;;
	esac
	if [ "$1" = plain-tar ]; then
		tar -C "$s" -cf "$top.tar.gz" "${names[@]}"
	else
		tar -C "$s" "${options[@]}" -czf "$top.tar.gz" "${names[@]}" 2>/dev/null
	fi && buildinfo && sums && resign
}

ok=1
while IFS=$'\t' read -r name change want_status want_line rebuilt; do
	[[ -z $name || $name == '#'* ]] && continue
	rm -rf "$t/download" "$landing" && cp -a "$t/good" "$t/download" || exit 1
	(
		cd "$t/download" || exit 1
		eval "$change" || { echo "$name: the change '$change' failed"; exit 1; }
		# Everything but the work folder, before and after.
		snapshot() { find "$t" -mindepth 1 -path "$t/work-$name*" -prune -o -printf '%p %y %s %T@\n' | sort; }
		before=$(snapshot)
		start=$SECONDS
		SSW_VERIFY_WORK=$t/work-$name timeout 120 "$cmake" \
			-P "$src/cmake/verify.cmake" "$t/download" ${key:+"$key"} >"$t/work-$name.log" 2>&1
		status=$?
		seconds=$((SECONDS - start))
		bad=0
		[ "$status" = "$want_status" ] || { echo "$name: exit status $status, not $want_status"; bad=1; }
		grep -Eq -- "$want_line" "$t/work-$name.log" || { echo "$name: no line matches: $want_line"; bad=1; }
		if [ "$want_status" = 0 ] || [ "${rebuilt-}" = rebuilt ]; then
			[ -e "$landing/ran" ] || { echo "$name: its build code did not run"; bad=1; }
			rm -rf "$landing"
		elif [ -e "$landing" ]; then
			echo "$name: refused, but wrote into $landing (ran the download's code or unpacked out of its folder)"
			bad=1
		fi
		[ "$(snapshot)" = "$before" ] || { echo "$name: changed files outside its work folder:";
			diff <(echo "$before") <(snapshot); bad=1; }
		[ $bad = 0 ] || { cat "$t/work-$name.log"; exit 1; }
		echo "$name (${seconds} s): $(grep -E -- "$want_line" "$t/work-$name.log" | head -1)"
	) || ok=0
	rm -rf "$t/work-$name" "$t/work-$name.log"
done <"$src/tests/hostile-downloads.tsv"
[ $ok = 1 ] && echo "every hostile download refused, the good one held"
[ $ok = 1 ]
