#!/bin/bash -p
# Checks files of a square-sum-windows release downloaded into DIR (one .deb, or all) against the clone this script
# runs from and the maintainers' key, which it trusts.  Of the download it reads bytes alone, within bounds:
#   1. KEY-FILE must hold one OpenPGP key, a public one, in 64 KiB;
#   2. the clone's tracked files must be HEAD's (none flagged for git not to look at), HEAD the commit of the tag
#      vVERSION, of at most 64 KiB, signed by the key;
#   3. DIR is walked, no link followed, within 30 s, 8 folders and 10000 entries: a release file (packaging/release.sh
#      names them) must be a regular file of at most 64 MiB (a signature and the buildinfo 64 KiB, all 256 MiB), and
#      only its copy is read; any other entry is named, escaped, as not checked;
#   4. each signature file must be a good signature by the key of the file it signs, if DIR holds it, and each RPM
#      signed by the key (rpmkeys, under %_pkgverify_level all): what cannot hold is refused before the rebuild;
#   5. the parts that make those files are built again from the tagged commit alone, fetched into a new repository,
#      in a cleared environment (packaging/release.sh build), the source release first; each file must equal its
#      rebuild byte for byte, an RPM but for its signature header.  The buildinfo (the build's record) is taken as
#      it is, and each signed RPM that holds: the rpm repository and the sums are rebuilt with them, and a file
#      made with one that DIR lacks is not checked;
#   6. each signature must be a good signature by the key of the rebuilt file; InRelease the rebuilt Release
#      clear-signed, nothing else.
# Good: gpgv exits 0 and its status channel (a descriptor only gpgv writes) shows one signature, GOODSIG, and a
# VALIDSIG by the key with a hash stronger than SHA-1.  git runs with an environment of verify's own, no system or
# global configuration, no replace objects, the clone's folder as its work tree; gpg and gpgv for 5 s at most, in
# 512 MiB, writing 1 MiB.  On a difference the work is kept and the release's buildinfo shown beside this
# machine's.  The last line says what holds and what was not checked, or why.
#
# usage: packaging/verify.sh DIR KEY-FILE
#   SSW_VERIFY_WORK=FOLDER keeps the work in FOLDER, which must not exist; by default it is a folder in TMPDIR,
#   removed unless the rebuild fails or differs.  Either must be a plain path (letters, digits, . _ - + , = @ / ~),
#   as given and resolved, since the build runs there.
set +e +o pipefail -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
unset CDPATH TMOUT FUNCNEST
umask 077
work='' keep='' limit=$((64 << 20))

# esc TEXT: TEXT as the shell would quote it, no control character raw.
esc() { printf '%q' "$1"; }
# refuse REASON...: ends the run with status 1, REASON... as the last line.
refuse() {
	[ -z "$work" ] || gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
	[ -z "$work" ] || [ -n "$keep" ] || rm -rf -- "$work"
	printf 'verify: %s%s\n' "$*" "${work:+${keep:+ (the work is kept in $(esc "$work"))}}"
	exit 1
}
# absolute PATH: PATH made absolute, in abs, without resolving it.
absolute() { case $1 in /*) abs=$1 ;; *) abs=$PWD/$1 ;; esac; }
# plain PATH WHAT: refuses PATH unless the build can take it, as given and with every link in it resolved.
plain() {
	local path resolved
	resolved=$(realpath -m -- "$1" && echo .)
	for path in "$1" "${resolved%$'\n.'}"; do
		case $path in *[!A-Za-z0-9._,=@/~+-]*) refuse "$2 $(esc "$path") is not a plain path: the build runs there" ;; esac
	done
}

[ $# = 2 ] || refuse "usage: packaging/verify.sh DIR KEY-FILE, with the maintainers' key (docs/checking.md). To" \
	"check only that files arrived whole, not who made them: sha256sum -c SHA256SUMS"
absolute "$1"; dir=$abs; absolute "$2"; key=$abs
clone=$(cd -- "$(dirname -- "$0")/.." && pwd -P && echo .) || refuse "cannot find the clone of $(esc "$0")"
clone=${clone%$'\n.'}
for tool in gpg:gpg gpgv:gpgv git:git cmake:cmake cmp:diffutils timeout:coreutils dpkg-parsechangelog:dpkg-dev; do
	[ -x "$(command -v "${tool%:*}")" ] || refuse "${tool%:*} is needed (Debian package ${tool#*:})"
done
if [ -n "${SSW_VERIFY_WORK+set}" ]; then
	absolute "$SSW_VERIFY_WORK"; plain "$abs" SSW_VERIFY_WORK
	mkdir -m 0700 -- "$abs" || refuse "SSW_VERIFY_WORK=$(esc "$SSW_VERIFY_WORK"): cannot make it; give a folder that" \
		"does not exist"
	keep=1 work=$abs
else
	absolute "${TMPDIR:-/tmp}"; plain "$abs" TMPDIR
	work=$(mktemp -d -t square-sum-windows-verify.XXXXXX) || refuse "cannot make a folder in TMPDIR=$(esc "$abs")"
	absolute "$work"; work=$abs
fi
mkdir -m 0700 "$work"/{gnupg,gpgv,home,tmp,download,rebuilt} || refuse "cannot make folders in $work"
export GNUPGHOME=$work/gnupg TMPDIR=$work/tmp
echo no-autostart >"$GNUPGHOME/gpg.conf"
echo "verify: $(esc "$dir"), from the clone $(esc "$clone"), working in $work"

# run SECONDS COMMAND...: COMMAND within SECONDS, in 512 MiB, writing 1 MiB at most.
run() { (ulimit -v 524288 && ulimit -f 1024 && exec timeout "$@"); }
# good GPGV-ARGUMENT...: one good signature by the key, as the header says; a signed message (--output) must show
# its plaintext, a detached signature none.  Else false, and why says why; what names the file signed.
good() {
	run 5 gpgv --homedir "$work/gpgv" --keyring "$work/key.gpg" --status-fd 3 "$@" 3>"$work/status" >/dev/null 2>&1
	why=$(awk -v fpr="$fpr" -v status=$? -v message=$([ "$1" = --output ] && echo 1 || echo 0) -v what="$what" '
		$1 != "[GNUPG:]" { next }
		$2 == "NEWSIG" { n++ } $2 == "GOODSIG" { g++ } $2 == "PLAINTEXT" { p++ }
		$2 == "VALIDSIG" && NF == 12 && $12 == fpr { v++; weak = $10 < 8 }
		$2 == "BADSIG" { bad = "a bad signature: what it signs is not " what }
		$2 == "ERRSIG" { bad = "it cannot be checked: signed by a key other than " fpr "?" }
		$2 == "REVKEYSIG" { bad = "signed by a revoked key" } $2 == "EXPKEYSIG" { bad = "signed by an expired key" }
		$2 == "EXPSIG" { bad = "the signature has expired" }
		END {
			if (status == 124) bad = "gpgv did not finish within 5 s"; else if (status == 153) bad = "gpgv wrote more than 1 MiB"
			else if (n != 1) bad = n ? "it holds " n " signatures, not one" : "it carries no signature"
			else if (bad == "" && p + 0 != message) bad = message ? "not a clear-signed message" : "not a detached signature"
			else if (bad == "" && (status != 0 || g != 1 || v != 1)) bad = "not a good signature by " fpr
			else if (bad == "" && weak) bad = "made with a hash no longer safe (MD5, SHA-1 or RIPEMD-160)"
			print bad == "" ? "good" : bad
		}' "$work/status")
	[ "$why" = good ] || { why=${why:-"gpgv's status could not be read"}; false; }
}
# signed SIGNATURE FILE: a good signature by the key of FILE: detached, or for InRelease FILE clear-signed, nothing
# before or after.  Else false.
signed() {
	[ "${1##*/}" = InRelease ] || { good "$1" "$2"; return; }
	good --output "$work/InRelease.text" "$1" || return
	why="the text it signs is not $what"
	cmp -s "$work/InRelease.text" "$2" || return
	why="not a clear-signed message of $what alone"
	{ echo '-----BEGIN PGP SIGNED MESSAGE-----' && sed -n '2{/^Hash: SHA\(224\|256\|384\|512\)$/p}' "$1" && echo &&
		cat "$2" && sed -n '/^-----BEGIN PGP SIGNATURE-----$/,/^-----END PGP SIGNATURE-----$/{p;/^-----END/q}' "$1"
	} | cmp -s - "$1"
}

# 1. The key: a regular file (links followed: the user names it) in 64 KiB.
[ -f "$key" ] || refuse "the key: refused, $(esc "$key") is missing, or not a regular file"
timeout 5 head -c 65537 -- "$key" >"$work/key" || refuse "the key: refused, cannot read $(esc "$key")"
[ "$(wc -c <"$work/key")" -le 65536 ] || refuse "the key: refused, $(esc "$key") is more than 64 KiB"
run 5 gpg --batch --with-colons --import-options show-only --import "$work/key" >"$work/keys" 2>/dev/null
[ $? != 124 ] || refuse "$(esc "$key"): refused, gpg did not finish within 5 s"
keys=$(grep -c -E '^(pub|sec):' "$work/keys")
fpr=$(awk -F: '$1 == "pub" { p = 1; next } p && $1 == "fpr" { print $10; exit }' "$work/keys")
[ "$keys" != 0 ] || refuse "$(esc "$key"): refused, not an OpenPGP key"
grep -q '^sec:' "$work/keys" && refuse "$(esc "$key"): refused, it holds a secret key; give the project's public key"
[ "$keys" = 1 ] || refuse "$(esc "$key"): refused, it holds $keys keys, and verify trusts one: the project's"
[[ $fpr =~ ^[0-9A-F]{40}$ ]] || refuse "$(esc "$key"): refused, gpg names no fingerprint of it"
# gpgv's keyring, and rpmkeys' key: the key as gpg imports it (no agent involved).
run 5 gpg --batch --quiet --import-options import-export --import "$work/key" >"$work/key.gpg" 2>"$work/gpg.log" &&
	run 5 gpg --batch --armor --import-options import-export --import "$work/key" >"$work/key.asc" 2>/dev/null &&
	[ -s "$work/key.gpg" ] || refuse "$(esc "$key"): gpg cannot import it: $(esc "$(head -c 300 "$work/gpg.log")")"
echo "verify: the key $fpr"

# 2. The clone, and its tag.  verify refuses a clone git refuses (another user's); git then runs with no variable
# or configuration of the caller's.
git_error=$(env -i PATH="$PATH" HOME="${HOME:-/nonexistent}" timeout 30 git -C "$clone" rev-parse 2>&1) ||
	refuse "$(esc "$clone"): git cannot read it: $(esc "$git_error"); verify runs from a clone of the repository"
printf '[safe]\n\tdirectory = *\n' >"$work/gitconfig"
git=(env -i PATH="$PATH" HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$work/gitconfig"
	GIT_NO_REPLACE_OBJECTS=1 timeout 300 git -c core.fsmonitor=false -c core.hooksPath=/dev/null --no-optional-locks)
g() { "${git[@]}" -C "$clone" --work-tree="$clone" "$@"; }
changed=$(g status --porcelain --untracked-files=no) || refuse "$(esc "$clone"): git cannot read it"
flagged=$(g ls-files -v | grep '^[a-zS]')
[ -z "$flagged" ] || changed=$flagged flagged=", or git is told not to look"
[ -z "$changed" ] || refuse "$(esc "$clone"): refused, tracked files differ from HEAD$flagged: $(esc "$changed")"
# The release's facts: its parts, the files each makes, its signatures.
. "$clone/packaging/release.sh" || refuse "cannot read $(esc "$clone")/packaging/release.sh"
version=$(version "$clone") name=square-sum-windows-$version buildinfo=square-sum-windows-$version.buildinfo
[ -n "$version" ] || refuse "$(esc "$clone"): not a clone of square-sum-windows"
tag=v$version head=$(g rev-parse --verify 'HEAD^{commit}')
[ "$(g cat-file -t "refs/tags/$tag" 2>/dev/null)" = tag ] || refuse "the clone has no annotated tag $tag, the tag of" \
	"its version (a lightweight tag carries no signature): git fetch --tags, then git checkout $tag"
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

# 3. DIR: have maps each release file in it to its part, sig each signature file to the file it signs.
declare -A have=() sig=() signs=()
while read -r file signed; do signs[$file]=$signed; done < <(signatures "$name")
others=() total=0 versioned=0
real=$(cd -P -- "$dir" && pwd -P && echo .) && real=${real%$'\n.'} || refuse "$(esc "$dir"): verify cannot enter it"
timeout 30 find -P "$dir/" -mindepth 1 -maxdepth 8 -printf '%y %s %P\0' 2>/dev/null | head -z -n 10001 >"$work/entries"
[ "${PIPESTATUS[0]}" != 124 ] || refuse "$(esc "$dir"): refused, find did not walk it within 30 s"
[ "$(tr -cd '\0' <"$work/entries" | wc -c)" -le 10000 ] ||
	refuse "$(esc "$dir"): refused, it holds more than 10000 entries"
while IFS= read -r -d '' entry; do
	type=${entry%% *} entry=${entry#* } size=${entry%% *} file=${entry#* }
	part=${signs[$file]+signature}
	[ -n "$part" ] || part_of "$file" "$name"
	case $type:$part in
	d:*) [[ $file != */*/*/*/*/*/*/* ]] && [ -r "$dir/$file" ] && [ -x "$dir/$file" ] ||
		others+=("$(esc "$file"): not checked: a folder verify cannot read, or 8 deep, which it does not walk") ;;
	l:) others+=("$(esc "$file"): not checked: a link, which verify does not follow") ;;
	l:*) refuse "$(esc "$file"): refused, a link: verify reads the release's files only as they are in the folder" ;;
	f:) others+=("$(esc "$file"): not checked: the release does not hold it") ;;
	f:*) total=$((total + size))
		[ "$size" -le $limit ] || refuse "$(esc "$file"): refused, more than 64 MiB: no release file is"
		[ $total -le $((4 * limit)) ] || refuse "$(esc "$dir"): refused, its release files hold more than 256 MiB"
		# cp -P follows no link; it copies from the file's folder, entered by a path that must still be DIR's, and
		# gives up on a file replaced while it copies.
		sub='' && [[ $file != */* ]] || { sub=/${file%/*} && mkdir -p -- "$work/download$sub"; } &&
			(ulimit -f $((limit / 1024 + 1)) && cd -P -- "$real$sub" && here=$(pwd -P && echo .) &&
				[ "${here%$'\n.'}" = "$real$sub" ] && exec timeout 10 cp -P -- "${file##*/}" "$work/download/$file") &&
			[ -f "$work/download/$file" ] && [ ! -L "$work/download/$file" ] &&
			[ "$(wc -c <"$work/download/$file")" = "$size" ] || refuse "$(esc "$file"): refused, it cannot be read whole"
		[ "$part" = signature ] && sig[$file]=${signs[$file]} || have[$file]=$part
		[[ $file != square-sum-windows[-_]"$version"* ]] || versioned=1 ;;
	?:) others+=("$(esc "$file"): not checked: not a regular file") ;;
	*) refuse "$(esc "$file"): refused, not a regular file" ;;
	esac
done <"$work/entries"
[ $versioned = 1 ] || refuse "$(esc "$dir") holds no file of $name, the release of the clone's tag $tag." \
	"Check out the tag of the release downloaded"

# 4. The signatures, of the download's own files, and the RPMs'.
while read -r file signed; do
	[ -n "${sig[$file]+set}" ] || continue
	[ "$(wc -c <"$work/download/$file")" -le 65536 ] || refuse "$file: refused, more than 64 KiB"
	[ -z "${have[$signed]+set}" ] || what="the download's $signed" signed "$work/download/$file" \
		"$work/download/$signed" || refuse "$file: refused, $why"
done < <(signatures "$name")
rpm_files=()
[[ " ${parts[*]} " != *" rpm "* ]] || read -r -a rpm_files <<<"$(files rpm "$name")"
# rpm_keys ARGUMENT...: rpmkeys with a database of verify's own and no macro of the caller's.
rpm_keys() { run 30 env -i PATH="$PATH" HOME="$work/home" rpmkeys --dbpath "$work/rpm" "$@"; }
for file in "${rpm_files[@]}"; do
	[ -n "${have[$file]+set}" ] || continue
	[ -d "$work/rpm" ] || { mkdir "$work/rpm" && rpm_keys --import "$work/key.asc"; } ||
		refuse "rpmkeys cannot import the key (Debian package rpm)"
	rpm_keys --define '_pkgverify_level all' --checksig -- "$work/download/$file" >/dev/null 2>&1 ||
		refuse "$file: refused, not an RPM signed by $fpr whose digests hold (rpmkeys --checksig)"
done
# needing FILE PART...: DIR's FILE.sha256, files of PART... and their signatures are not checked: they are made
# with FILE, which DIR lacks.  (unset is given the subscript unexpanded: it would run a name's $(...).)
needing() {
	local file
	for file in "${!have[@]}" "${!sig[@]}"; do
		part=${have[$file]-} && [ -n "$part" ] || part_of "${sig[$file]}" "$name"
		[[ $file == "$1.sha256" || " ${*:2} " == *" $part "* ]] || continue
		others+=("$(esc "$file"): not checked: it needs $1, which is not in the folder")
		unset -v 'have[$file]' 'sig[$file]'
	done
}
for file in "${rpm_files[@]}"; do [ -n "${have[$file]+set}" ] || needing "$file" rpm-repository sums; done
record=$work/download/$buildinfo
[ -n "${have[$buildinfo]+set}" ] || { needing "$buildinfo" buildinfo sums; record=''; }
[ -z "$record" ] || [ "$(wc -c <"$record")" -le 65536 ] || refuse "$buildinfo: refused, more than 64 KiB"

# 5. The rebuild from the commit alone: the source release, then the parts that need it alone, then those that
# need signed RPMs and the buildinfo.
"${git[@]}" init --quiet --bare --template= "$work/repo" &&
	"${git[@]}" -C "$work/repo" fetch --quiet --depth 1 --no-tags -- "$clone" "refs/tags/$tag:refs/tags/$tag" &&
	"${git[@]}" -C "$work/repo" show "$head:packaging/debian/changelog" >"$work/changelog" &&
	epoch=$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp) || refuse "cannot take commit $head from the clone"
# rebuild OUT PART...: those parts of the commit, in OUT.
rebuild() {
	env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" bash -p "$clone/packaging/release.sh" build "$work/repo" \
		"$head" "$work/build" "$1" "$epoch" "$fpr" "$record" "${@:2}" >>"$work/rebuild.log" 2>&1 ||
		{ keep=1; refuse "the rebuild failed: its log is $work/rebuild.log"; }
}
# joined WORD...: the words, separated by commas.
joined() { printf '%s, ' "$@" | sed 's/, $//'; }
# unsigned RPM: the offset in RPM of its header: after the lead (96 bytes) and the signature header (16 bytes, 16
# an entry, the data, padded to 8).
unsigned() { set -- $(od -An -tu4 --endian=big -j 104 -N 8 -- "$1"); echo $(((96 + 16 + 16 * $1 + $2 + 7) / 8 * 8)); }
# compare PART...: DIR's files of PART..., against their rebuilds.
differ=() same=()
compare() {
	while IFS= read -r -d '' file; do
		[[ " $* " == *" ${have[$file]} "* && $file != "$buildinfo" ]] || continue
		set -- "$work/rebuilt/$file" "$work/download/$file" "$@"
		if [ ! -e "$1" ]; then others+=("$(esc "$file"): not checked: the release does not hold it")
		elif cmp -s -- "$1" "$2"; then
			echo "$(esc "$file"): rebuilt, identical" && same+=("$file")
		elif [ "${have[$file]}" = rpm ] && cmp -s -n 96 -- "$1" "$2" &&
			cmp -s -i "$(unsigned "$1"):$(unsigned "$2")" -- "$1" "$2"; then
			echo "$file: rebuilt, identical but for the signature, which holds" && same+=("$file")
			# The rpm repository, SHA256SUMS and FILE.sha256 take the signed RPM.
			cp -- "$2" "$1" && (cd "$work/rebuilt" && sha256sum -- "$file" >"$file.sha256") || refuse "cannot copy $file"
		else
			differ+=("$file")
			echo "$(esc "$file"): DIFFERS from its rebuild, $1. See how: diffoscope $(esc "$dir/$file") $1 (diffoscope" \
				"hands what it unpacks to many programs: the downloaded copy is untrusted, so run it as an unprivileged user" \
				"or in a throwaway container)"
		fi
		shift 2
	done < <([ ${#have[@]} = 0 ] || printf '%s\0' "${!have[@]}" | sort -z)
	[ ${#differ[@]} = 0 ] || [ "$*" != source ] || { keep=1; refuse "the rebuild differs: $(joined "${differ[@]}")"; }
}
echo "verify: building the parts of $tag that make the download's files, at $epoch (log: $work/rebuild.log)"
rebuild "$work/rebuilt" source && compare source
want=''
for file in "${sig[@]}"; do part_of "$file" "$name" && want+=" $part"; done
for file in "${!have[@]}"; do want+=" ${have[$file]}"; done
want=$(needs $want | tr ' ' '\n' | grep -v -x source)
for last in -v ''; do
	set -- $(grep $last -x -F -f <(printf '%s\n' "${late[@]}") <<<"$want")
	[ $# = 0 ] || { rebuild "$work/rebuilt" "$@" && compare "$@"; }
done

# 6. The signatures, of the rebuilt bytes.
failed=() checked=()
while read -r signature file; do
	[ -n "${sig[$signature]+set}" ] || continue
	if [ ! -e "$work/rebuilt/$file" ]; then others+=("$(esc "$signature"): not checked: $file is not rebuilt")
	elif what="the rebuilt $file" signed "$work/download/$signature" "$work/rebuilt/$file"; then
		echo "$signature: good signature by $fpr, of the rebuilt $file" && checked+=("${signature##*/}")
	else failed+=("$signature: refused, $why") && echo "${failed[-1]}"; fi
done < <(signatures "$name")
[ ${#others[@]} = 0 ] || printf '%s\n' "${others[@]}"
if [ ${#differ[@]} -gt 0 ]; then
	# This machine's packages beside the release's, to tell why.
	[ -z "$record" ] || { record='' && rebuild "$work/here" buildinfo && echo "The release's buildinfo (<) and this" \
		"machine's (>):" && diff -- "$work/download/$buildinfo" "$work/here/$buildinfo" | cat -v; }
	keep=1
	refuse "the rebuild differs: $(joined "${differ[@]}")"
fi
[ ${#failed[@]} = 0 ] || refuse "$(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
[ -n "${SSW_VERIFY_WORK+set}" ] || rm -rf -- "$work"
# An unsigned SHA256SUMS is rebuilt with the download's buildinfo: it covers nothing.
covered="$buildinfo is not in the folder"
[ -z "$record" ] || covered="$buildinfo is not checked"
[[ -z $record || " ${checked[*]} " != *" SHA256SUMS.asc "* ]] || covered="$buildinfo is covered by SHA256SUMS"
are='are good signatures' && [ ${#checked[@]} != 1 ] || are='is a good signature'
checked=$(joined "${checked[@]}" | sed 's/\(.*\), /\1 and /')
checked=${checked:-no signature of the folder}${checked:+ $are by $fpr of the rebuilt files}
echo "verify: $name holds: the tag $tag is signed by $fpr; its commit rebuilds ${#same[@]} files identical to the" \
	"download's; ${checked/%folder/folder is checked}; $covered; ${#others[@]} other files of the folder are not checked"
