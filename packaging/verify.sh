#!/bin/bash -p
# Checks files of a square-sum-windows release, downloaded into DIR, against
# the clone this script runs from and the maintainers' public key.  DIR may
# hold any of the release's files: one .deb, or all of them.  It trusts the
# clone and the key; of the download it reads bytes only, within bounds, and
# asks gpgv about signatures:
#   1. KEY-FILE must hold exactly one OpenPGP key, a public one, in 64 KiB;
#   2. the clone's tracked files must be HEAD's, none flagged for git not to
#      look at, and HEAD the commit of the annotated tag vVERSION of the
#      clone's version, signed by the key;
#   3. DIR is walked without following a link: an entry named as a release
#      file (packaging/release.sh says which) must be a regular file of at
#      most 64 MiB, and its copy in the work folder is all that is read of
#      it; a link, or anything but a regular file, of such a name is
#      refused, and every other entry is named, escaped, as not checked;
#   4. each signature file DIR holds must be a good signature by the key of
#      the download's file it signs, where DIR holds that file: a download
#      that cannot hold is refused here, before any rebuild;
#   5. the parts that make those files are built again from the tagged
#      commit alone, fetched into a new repository, at the release time of
#      its Debian changelog, in a cleared environment (packaging/release.sh
#      build), the source release first; each file must equal its rebuild
#      byte for byte.  The buildinfo, the record of what built the release,
#      is not rebuilt but taken into the rebuild of SHA256SUMS, which needs
#      it and every part;
#   6. each signature file must be a good signature by the key of the
#      rebuilt file; InRelease the rebuilt Release clear-signed, and nothing
#      else, byte for byte as gpg writes one.
# Good means gpgv exits 0 and its status channel (a descriptor only gpgv
# writes) shows one signature, GOODSIG, and a VALIDSIG by the key with a
# hash stronger than SHA-1.  git runs with an environment and configuration
# of verify's own; gpg and gpgv for at most 5 s, in 512 MiB, writing at most
# 1 MiB.  On a difference the work is kept, and the download's buildinfo is
# shown beside this machine's.  The last line says what holds and what was
# not checked, or why not.
#
# usage: packaging/verify.sh DIR KEY-FILE
#   SSW_VERIFY_WORK=FOLDER keeps the work in FOLDER, which must not exist;
#   by default it is a temporary folder in TMPDIR, removed unless the
#   rebuild fails or differs.  Either must be a plain path (letters, digits,
#   and . _ - + , = @ / ~), as given and with its links resolved, since the
#   build runs there.
set +e +o pipefail -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
unset CDPATH
umask 077
work='' keep='' limit=$((64 << 20))

# esc TEXT: TEXT as the shell would quote it, no control character raw.
esc() { printf '%q' "$1"; }
# refuse REASON: ends the run with status 1, REASON as the last line.
refuse() {
	[ -z "$work" ] || gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
	[ -z "$work" ] || if [ -n "$keep" ]; then set -- "$1 (the work is kept in $(esc "$work"))"; else rm -rf -- "$work"; fi
	printf 'verify: %s\n' "$1"
	exit 1
}
# absolute PATH: PATH made absolute without resolving it, line ends kept.
absolute() { case $1 in /*) abs=$1 ;; *) abs=$PWD/$1 ;; esac; }
# plain PATH WHAT: refuses PATH unless the build can take it.
plain() { case $1 in *[!A-Za-z0-9._,=@/~+-]*) refuse "$2 $(esc "$1") is not a plain path: the build runs there";; esac; }

[ $# = 2 ] || refuse "usage: packaging/verify.sh DIR KEY-FILE, with the maintainers' key (docs/checking.md). To check only that files arrived whole, not who made them: sha256sum -c SHA256SUMS"
absolute "$1"; dir=$abs; absolute "$2"; key=$abs
clone=$(cd -- "$(dirname -- "$0")/.." && pwd -P && echo .) || refuse "cannot find the clone of $(esc "$0")"
clone=${clone%$'\n.'}
for tool in gpg:gpg gpgv:gpgv git:git cmake:cmake cmp:diffutils diff:diffutils timeout:coreutils \
	find:findutils awk:mawk dpkg-parsechangelog:dpkg-dev; do
	[ -x "$(command -v "${tool%:*}")" ] || refuse "${tool%:*} is needed (Debian package ${tool#*:})"
done
# The release's facts: its parts, the files each makes, its signatures.
. "$clone/packaging/release.sh" || refuse "cannot read $(esc "$clone")/packaging/release.sh"
# physical PATH: PATH with every link resolved, which is what the build sees.
physical() { phys=$(cd -P -- "$1" 2>/dev/null && pwd -P && echo .) && phys=${phys%$'\n.'}; }
if [ -n "${SSW_VERIFY_WORK+set}" ]; then
	absolute "$SSW_VERIFY_WORK"; plain "$abs" SSW_VERIFY_WORK
	physical "$(dirname -- "$abs")" && plain "$phys/${abs##*/}" SSW_VERIFY_WORK
	mkdir -m 0700 -- "$abs" || refuse "SSW_VERIFY_WORK=$(esc "$SSW_VERIFY_WORK"): cannot make it; give a folder that does not exist"
	keep=1 work=$abs
else
	absolute "${TMPDIR:-/tmp}"; plain "$abs" TMPDIR
	physical "$abs" && plain "$phys" TMPDIR
	work=$(mktemp -d -t square-sum-windows-verify.XXXXXX) || refuse "cannot make a folder in TMPDIR=$(esc "${TMPDIR:-/tmp}")"
	absolute "$work"; work=$abs
fi
mkdir -m 0700 "$work/gnupg" "$work/gpgv" "$work/home" "$work/tmp" "$work/download" "$work/rebuilt" ||
	refuse "cannot make folders in $work"
export GNUPGHOME=$work/gnupg TMPDIR=$work/tmp
printf 'no-autostart\n' >"$GNUPGHOME/gpg.conf"
echo "verify: $(esc "$dir"), from the clone $(esc "$clone"), working in $work"

# run SECONDS COMMAND...: COMMAND within SECONDS, in 512 MiB, writing files of 1 MiB at most.
run() { (ulimit -v 524288 && ulimit -f 1024 && exec timeout "$@"); }
# small FILE COPY: COPY is FILE, a regular file (links followed: never a
# FIFO or a device) of at most 64 KiB; else false, and why says why.
small() {
	why="$(esc "$1") is missing, or not a regular file"
	[ -f "$1" ] || return 1
	why="cannot read $(esc "$1")"
	timeout 5 head -c 65537 -- "$1" >"$2" || return 1
	why="$(esc "$1") is more than 64 KiB"
	[ "$(wc -c <"$2")" -le 65536 ]
}
# good GPGV-ARGUMENT...: the signature is one good signature by the key, as
# the header says; a signed message (--output) must show its PLAINTEXT, a
# detached signature none.  Else false, and why says why.
good() {
	local status message=0
	run 5 gpgv --homedir "$work/gpgv" --keyring "$work/key.gpg" --status-fd 3 "$@" 3>"$work/status" >/dev/null 2>&1
	status=$?
	[ "$1" = --output ] && message=1
	why=$(awk -v fpr="$fpr" -v status="$status" -v message="$message" '
		$1 != "[GNUPG:]" { next }
		$2 == "NEWSIG" { n++ } $2 == "GOODSIG" { g++ } $2 == "PLAINTEXT" { p++ }
		$2 == "VALIDSIG" && NF == 12 && $12 == fpr { v++; weak = $10 < 8 }
		$2 == "BADSIG" { bad = "a bad signature: what it signs is not " what }
		$2 == "ERRSIG" { bad = "it cannot be checked: signed by a key other than " fpr "?" }
		$2 == "REVKEYSIG" { bad = "signed by a revoked key" } $2 == "EXPKEYSIG" { bad = "signed by an expired key" }
		$2 == "EXPSIG" { bad = "the signature has expired" }
		END {
			if (status == 124) print "gpgv did not finish within 5 s"
			else if (status == 153) print "gpgv wrote more than 1 MiB"
			else if (n == 0) print "it carries no signature"
			else if (n > 1) print "it holds " n " signatures, not one"
			else if (bad != "") print bad
			else if (p + 0 != message) print (message ? "not a clear-signed message" : "not a detached signature")
			else if (status != 0 || g != 1 || v != 1) print "not a good signature by " fpr
			else if (weak) print "made with a hash no longer safe (MD5, SHA-1 or RIPEMD-160)"
		}' what="$what" "$work/status")
	[ -z "$why" ]
}
# signed SIGNATURE FILE: SIGNATURE, a copy of the download's, is a good
# signature by the key of FILE: detached, or for InRelease FILE clear-signed
# and nothing else.  Else false, and why says why.
signed() {
	local hash
	[ "${1##*/}" = InRelease ] || { good "$1" "$2"; return; }
	good --output "$work/InRelease.text" "$1" || return
	why="the text it signs is not $what"
	cmp -s "$work/InRelease.text" "$2" || return
	why="not a clear-signed message of $what alone"
	hash=$(awk '$2 == "VALIDSIG" { print $10 }' "$work/status")
	case $hash in 8) hash=SHA256 ;; 9) hash=SHA384 ;; 10) hash=SHA512 ;; 11) hash=SHA224 ;; *) return 1 ;; esac
	{ printf -- '-----BEGIN PGP SIGNED MESSAGE-----\nHash: %s\n\n' "$hash" && cat "$2" &&
		printf -- '-----BEGIN PGP SIGNATURE-----\n'; } >"$work/InRelease.want"
	cmp -s -n "$(wc -c <"$work/InRelease.want")" "$work/InRelease.want" "$1" &&
		[ "$(grep -c -e '^-----' "$1")" = 3 ] && [ "$(tail -n 1 "$1")" = '-----END PGP SIGNATURE-----' ]
}

# 1. The key.
small "$key" "$work/key" || refuse "the key: refused, $why"
run 5 gpg --batch --with-colons --import-options show-only --import "$work/key" >"$work/keys" 2>/dev/null
[ $? != 124 ] || refuse "$(esc "$key"): refused, gpg did not finish within 5 s"
keys=$(grep -c -E '^(pub|sec):' "$work/keys")
fpr=$(awk -F: '$1 == "pub" { p = 1; next } p && $1 == "fpr" { print $10; exit }' "$work/keys")
[ "$keys" != 0 ] || refuse "$(esc "$key"): refused, not an OpenPGP key"
grep -q '^sec:' "$work/keys" && refuse "$(esc "$key"): refused, it holds a secret key; give the project's public key alone"
[ "$keys" = 1 ] || refuse "$(esc "$key"): refused, it holds $keys keys, and verify trusts one: the project's"
run 5 gpg --batch --quiet --import "$work/key" 2>"$work/gpg.log" && run 5 gpg --batch --export "$fpr" >"$work/key.gpg" &&
	[ -s "$work/key.gpg" ] || refuse "$(esc "$key"): gpg cannot import it: $(esc "$(head -c 300 "$work/gpg.log")")"
echo "verify: the key $fpr"

# 2. The clone, and its tag.  Where git refuses the clone (another user's),
# so does verify; git runs with no variable or configuration of the caller's.
git_error=$(env -i PATH="$PATH" HOME="${HOME:-/nonexistent}" timeout 30 git -C "$clone" rev-parse --git-dir 2>&1 >/dev/null) ||
	refuse "$(esc "$clone"): git cannot read it: $(esc "$git_error"); verify runs from a clone of the repository (docs/checking.md)"
printf '[safe]\n\tdirectory = *\n[core]\n\tfsmonitor = false\n' >"$work/gitconfig"
git=(env -i PATH="$PATH" HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$work/gitconfig" timeout 300 git
	-c core.fsmonitor=false -c core.hooksPath=/dev/null --no-optional-locks)
g() { "${git[@]}" -C "$clone" "$@"; }
changed=$(g status --porcelain --untracked-files=no) || refuse "$(esc "$clone"): git cannot read it"
flagged=$(g ls-files -v | grep '^[a-zS]')
[ -z "$flagged" ] || refuse "$(esc "$clone"): refused, tracked files differ from HEAD, or git is told not to look: $(esc "$flagged")"
[ -z "$changed" ] || refuse "$(esc "$clone"): refused, tracked files differ from HEAD: $(esc "$changed")"
version=$(version "$clone") name=square-sum-windows-$version
[ -n "$version" ] || refuse "$(esc "$clone"): not a clone of square-sum-windows"
tag=v$version head=$(g rev-parse --verify 'HEAD^{commit}')
[ "$(g cat-file -t "refs/tags/$tag" 2>/dev/null)" = tag ] ||
	refuse "the clone has no annotated tag $tag, the tag of its version (a lightweight tag carries no signature): git fetch --tags, then git checkout $tag"
[ "$(g cat-file -s "refs/tags/$tag")" -le 65536 ] || refuse "the tag $tag: refused, more than 64 KiB"
g cat-file tag "refs/tags/$tag" >"$work/tag" || refuse "the tag $tag: git cannot read it"
# git signs the text before the last line that opens a signature.
at=$(grep -a -b -x -e '-----BEGIN PGP SIGNATURE-----' "$work/tag" | tail -n 1 | cut -d: -f1)
[ -n "$at" ] || refuse "the tag $tag: refused, it carries no signature"
head -c "$at" "$work/tag" >"$work/tag.text" && tail -c +"$((at + 1))" "$work/tag" >"$work/tag.asc"
printf 'object %s\ntype commit\ntag %s\n' "$head" "$tag" >"$work/tag.want"
cmp -s -n "$(wc -c <"$work/tag.want")" "$work/tag.want" "$work/tag.text" ||
	refuse "refs/tags/$tag is not the tag $tag of HEAD, $head: check out the release's tag, git checkout $tag"
what="the tag" good "$work/tag.asc" "$work/tag.text" || refuse "the tag $tag: refused, $why"
echo "the tag $tag: good signature by $fpr"

# 3. DIR, walked without following a link, at most 10000 entries deep in 8 folders.
declare -A have=() sig=() signature=()
while read -r file _; do signature[$file]=signature; done < <(signatures "$name")
others=() total=0 versioned=0
timeout 30 find -P "$dir/" -mindepth 1 -maxdepth 8 -printf '%y %s %P\0' 2>/dev/null | head -z -n 10001 >"$work/entries"
[ "${PIPESTATUS[0]}" != 124 ] || refuse "$(esc "$dir"): refused, find did not walk it within 30 s"
[ "$(tr -cd '\0' <"$work/entries" | wc -c)" -le 10000 ] || refuse "$(esc "$dir"): refused, it holds more than 10000 entries"
while IFS= read -r -d '' entry; do
	type=${entry%% *} entry=${entry#* } size=${entry%% *} file=${entry#* }
	part=$(part_of "$file" "$name") || part=${signature[$file]-}
	case $type:$part in
	d:*) [ -r "$dir/$file" ] && [ -x "$dir/$file" ] || others+=("$(esc "$file"): not checked: a folder verify cannot read") ;;
	l:) others+=("$(esc "$file"): not checked: a link, which verify does not follow") ;;
	l:*) refuse "$(esc "$file"): refused, a link: verify reads the release's files only as they are in the folder" ;;
	f:) others+=("$(esc "$file"): not checked: the release does not hold it") ;;
	f:*) [ "$size" -le $limit ] || refuse "$(esc "$file"): refused, more than 64 MiB: no release file is"
		total=$((total + size))
		[ $total -le $((4 * limit)) ] || refuse "$(esc "$dir"): refused, its release files hold more than 256 MiB"
		mkdir -p -- "$work/download/$(dirname -- "$file")" &&
			timeout 10 head -c $((limit + 1)) -- "$dir/$file" >"$work/download/$file" &&
			[ "$(wc -c <"$work/download/$file")" = "$size" ] || refuse "$(esc "$file"): refused, it cannot be read whole"
		have[$file]=$part
		[[ $file != square-sum-windows[-_]"$version"* ]] || versioned=1 ;;
	?:) others+=("$(esc "$file"): not checked: not a regular file") ;;
	*) refuse "$(esc "$file"): refused, not a regular file" ;;
	esac
done <"$work/entries"
[ $versioned = 1 ] || refuse "$(esc "$dir") holds no file of $name, the release of the clone's tag $tag. Check out the tag of the release downloaded"
buildinfo=$name.buildinfo
[ -z "${have[$buildinfo]+set}" ] || [ "$(wc -c <"$work/download/$buildinfo")" -le 65536 ] ||
	refuse "$buildinfo: refused, more than 64 KiB"

# 4. The signatures, of the download's own files: refused here, before the rebuild.
want=()
while read -r signature file; do
	[ -n "${have[$signature]+set}" ] || continue
	[ "$(wc -c <"$work/download/$signature")" -le 65536 ] || refuse "$signature: refused, more than 64 KiB"
	sig[$signature]=$file
	unset "have[$signature]"
	want+=("$(part_of "$file" "$name")")
	[ -n "${have[$file]+set}" ] || continue
	what="the download's $file" signed "$work/download/$signature" "$work/download/$file" ||
		refuse "$signature: refused, $why"
done < <(signatures "$name")
# Without the buildinfo, the record it is made with, SHA256SUMS cannot be rebuilt.
if [ -z "${have[$buildinfo]+set}" ]; then
	for file in SHA256SUMS SHA256SUMS.asc "$buildinfo.sha256"; do
		[ -z "${have[$file]+set}${sig[$file]+set}" ] || others+=("$file: not checked: it needs $buildinfo, which is not in the folder")
		unset "have[$file]" "sig[$file]"
	done
	want=("${want[@]/sums/}")
fi
for file in "${!have[@]}"; do want+=("${have[$file]}"); done

# 5. The rebuild from the commit alone: the source release, then the rest.
printf '[safe]\n\tdirectory = *\n' >"$work/gitconfig"
"${git[@]}" init --quiet --bare --template= "$work/repo" &&
	"${git[@]}" -C "$work/repo" fetch --quiet --depth 1 --no-tags -- "$clone" "refs/tags/$tag:refs/tags/$tag" &&
	"${git[@]}" -C "$work/repo" show "$head:packaging/debian/changelog" >"$work/changelog" &&
	epoch=$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp) || refuse "cannot take commit $head from the clone"
record=''
[ -z "${have[$buildinfo]+set}" ] || record=$work/download/$buildinfo
# rebuild OUT PART...: those parts of the commit, in OUT.
rebuild() {
	env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" bash -p "$clone/packaging/release.sh" build "$work/repo" \
		"$head" "$work/build" "$1" "$epoch" "$fpr" "$record" "${@:2}" >>"$work/rebuild.log" 2>&1 ||
		{ keep=1; refuse "the rebuild failed: its log is $work/rebuild.log"; }
}
differ=() same=()
# compare FILE...: each file, rebuilt, against the download's.
compare() {
	local file
	for file; do
		[ -e "$work/rebuilt/$file" ] || { others+=("$(esc "$file"): not checked: the release does not hold it"); continue; }
		if cmp -s -- "$work/rebuilt/$file" "$work/download/$file"; then
			echo "$(esc "$file"): rebuilt, identical"
			same+=("$file")
		else
			differ+=("$file")
			echo "$(esc "$file"): DIFFERS from its rebuild, $work/rebuilt/$file. See how: diffoscope $(esc "$dir/$file") $work/rebuilt/$file (diffoscope unpacks what it is given and hands it to many other programs: the downloaded copy is untrusted, so run it as an unprivileged user or in a throwaway container)"
		fi
	done
}
echo "verify: building the parts of $tag that make the download's files, at $epoch (log: $work/rebuild.log)"
rebuild "$work/rebuilt" source
# named: the release files DIR holds, sorted.
named() { printf '%s\0' "${!have[@]}" | sort -z; }
while IFS= read -r -d '' file; do [ "${have[$file]}" != source ] || compare "$file"; done < <(named)
[ ${#differ[@]} = 0 ] || { keep=1; refuse "the rebuild differs: $(printf '%s, ' "${differ[@]}" | sed 's/, $//')"; }
mapfile -t want < <(printf '%s\n' "${want[@]}" | grep -v -x -e source -e '' | sort -u)
[ ${#want[@]} = 0 ] || rebuild "$work/rebuilt" "${want[@]}"
while IFS= read -r -d '' file; do [[ ${have[$file]} == source || $file == "$buildinfo" ]] || compare "$file"; done < <(named)

# 6. The signatures, of the rebuilt bytes.
failed=() checked=()
while read -r signature file; do
	[ -n "${sig[$signature]+set}" ] || continue
	if [ ! -e "$work/rebuilt/$file" ]; then
		others+=("$(esc "$signature"): not checked: $file is not rebuilt")
	elif what="the rebuilt $file" signed "$work/download/$signature" "$work/rebuilt/$file"; then
		echo "$signature: good signature by $fpr, of the rebuilt $file"
		checked+=("${signature##*/}")
	else
		failed+=("$signature: refused, $why")
		echo "${failed[-1]}"
	fi
done < <(signatures "$name")
[ ${#others[@]} = 0 ] || printf '%s\n' "${others[@]}"
if [ ${#differ[@]} -gt 0 ]; then
	# This machine's packages beside the release's, to tell why.
	[ -z "$record" ] || { record='' && rebuild "$work/here" buildinfo &&
		echo "The release's buildinfo (<) and this machine's (>):" && diff -- "$work/download/$buildinfo" "$work/here/$buildinfo" | cat -v; }
	keep=1
	refuse "the rebuild differs: $(printf '%s, ' "${differ[@]}" | sed 's/, $//')"
fi
[ ${#failed[@]} = 0 ] || refuse "$(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
[ -n "${SSW_VERIFY_WORK+set}" ] || rm -rf -- "$work"
covered="$buildinfo is not in the folder"
[ -z "${have[$buildinfo]+set}" ] || covered="$buildinfo is not checked"
[ -z "${have[SHA256SUMS]+set}${sig[SHA256SUMS.asc]+set}" ] || [ -z "${have[$buildinfo]+set}" ] || covered="$buildinfo is covered by SHA256SUMS"
echo "verify: $name holds: the tag $tag is signed by $fpr; its commit rebuilds ${#same[@]} files identical to the download's; $( [ ${#checked[@]} = 0 ] && echo "no signature of the folder is checked" || echo "$(printf '%s, ' "${checked[@]}" | sed -e 's/, $//' -e 's/\(.*\), /\1 and /') are good signatures by $fpr of the rebuilt files"); $covered; ${#others[@]} other files of the folder are not checked"
