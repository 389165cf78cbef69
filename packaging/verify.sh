#!/bin/bash
# Checks a downloaded release of square-sum-windows in DIR against the clone
# this script runs from and the maintainers' public key.  It trusts those
# two; of the download it interprets nothing, it only compares bytes and
# asks gpgv about signatures:
#   1. KEY-FILE must hold exactly one OpenPGP key, a public one, in at most
#      64 KiB;
#   2. the clone's tracked files must be those of HEAD, none of them marked
#      for git not to look at, and HEAD the commit of the annotated tag
#      refs/tags/vVERSION of the clone's version, whose signature is good by
#      the key (untracked files do not matter);
#   3. DIR must hold square-sum-windows-VERSION.buildinfo, which is kept as
#      the record of what built the release: unread, but covered by
#      SHA256SUMS like every file;
#   4. the whole release is built again from that commit alone, fetched into
#      a new repository that no git configuration reaches, at the release
#      time of its Debian changelog, in a cleared environment
#      (cmake/release-files.cmake); each file it makes must equal DIR's file
#      of the same name, byte for byte;
#   5. SHA256SUMS.asc, the source release's .asc, the apt repository's
#      Release.gpg and the rpm repository's repomd.xml.asc must be good
#      detached signatures by the key of those rebuilt files, and InRelease
#      a good clear-signed message of the rebuilt Release and nothing else,
#      byte for byte as gpg writes one.  Good means gpgv exits 0 and its
#      status channel (a descriptor only gpgv writes) shows one signature,
#      GOODSIG, and a VALIDSIG by the key with a hash stronger than SHA-1;
#   6. every other file of DIR is named, escaped, as not checked.
# gpg and gpgv run for at most 5 s each, gpg in 512 MiB.  On a difference
# the work is kept, and the download's buildinfo is shown beside this
# machine's.  The last line says what holds, with its counts, or why not.
#
# usage: packaging/verify.sh DIR KEY-FILE
#   SSW_VERIFY_WORK=FOLDER keeps the work in FOLDER, which must not exist;
#   by default it is a temporary folder in TMPDIR, removed unless the
#   rebuild fails or differs.  Either must be a plain path (letters, digits,
#   and . _ - + , = @ / ~), as given and with its links resolved, since the
#   build runs there.  No variable of git's or CDPATH is taken from the
#   caller.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
unset CDPATH $(git rev-parse --local-env-vars 2>/dev/null)
umask 077
work='' keep=''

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

[ $# = 2 ] || refuse "usage: packaging/verify.sh DIR KEY-FILE, with the maintainers' key (README.md, \"Checking a download\"). To check only that files arrived whole, not who made them: sha256sum -c SHA256SUMS"
absolute "$1"; dir=$abs; absolute "$2"; key=$abs
clone=$(cd -- "$(dirname -- "$0")/.." && pwd -P && echo .) || refuse "cannot find the clone of $(esc "$0")"
clone=${clone%$'\n.'}
for tool in gpg:gpg gpgv:gpgv git:git cmake:cmake cmp:diffutils diff:diffutils timeout:coreutils \
	find:findutils awk:mawk dpkg-parsechangelog:dpkg-dev; do
	[ -x "$(command -v "${tool%:*}")" ] || refuse "${tool%:*} is needed (Debian package ${tool#*:})"
done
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
mkdir -m 0700 "$work/gnupg" "$work/gpgv" "$work/home" "$work/rebuilt" || refuse "cannot make folders in $work"
export GNUPGHOME=$work/gnupg
printf 'no-autostart\n' >"$GNUPGHOME/gpg.conf"
echo "verify: $(esc "$dir"), from the clone $(esc "$clone"), working in $work"

# small FILE COPY: COPY is FILE, a regular file (links followed: never a
# FIFO or a device) of at most 64 KiB; else false, and why says why.
small() {
	why="$(esc "$1") is missing, or not a regular file"
	[ -f "$1" ] || return 1
	why="cannot read $(esc "$1")"
	head -c 65537 -- "$1" >"$2" || return 1
	why="$(esc "$1") is more than 64 KiB"
	[ "$(wc -c <"$2")" -le 65536 ]
}
# good GPGV-ARGUMENT...: the signature is one good signature by the key, as
# the header says; a signed message (--output) must show its PLAINTEXT, a
# detached signature none.  Else false, and why says why.
good() {
	local status message=0
	timeout 5 gpgv --homedir "$work/gpgv" --keyring "$work/key.gpg" --status-fd 3 "$@" \
		3>"$work/status" >/dev/null 2>"$work/gpgv.log"
	status=$?
	[ "$1" = --output ] && message=1
	why=$(awk -v fpr="$fpr" -v status="$status" -v message="$message" '
		$1 != "[GNUPG:]" { next }
		$2 == "NEWSIG" { n++ } $2 == "GOODSIG" { g++ } $2 == "PLAINTEXT" { p++ }
		$2 == "VALIDSIG" && NF == 12 && $12 == fpr { v++; weak = $10 < 8 }
		$2 == "BADSIG" { bad = "a bad signature: what it signs is not the rebuilt file" }
		$2 == "ERRSIG" { bad = "it cannot be checked: signed by a key other than " fpr "?" }
		$2 == "REVKEYSIG" { bad = "signed by a revoked key" } $2 == "EXPKEYSIG" { bad = "signed by an expired key" }
		$2 == "EXPSIG" { bad = "the signature has expired" }
		END {
			if (status == 124) print "gpgv did not finish within 5 s"
			else if (n == 0) print "it carries no signature"
			else if (n > 1) print "it holds " n " signatures, not one"
			else if (bad != "") print bad
			else if (p + 0 != message) print (message ? "not a clear-signed message" : "not a detached signature")
			else if (status != 0 || g != 1 || v != 1) print "not a good signature by " fpr
			else if (weak) print "made with a hash no longer safe (MD5, SHA-1 or RIPEMD-160)"
		}' "$work/status")
	[ -z "$why" ]
}
# framed: $work/signature is a clear-signed message of the rebuilt Release,
# with nothing before or after it.
framed() {
	local hash
	hash=$(awk '$2 == "VALIDSIG" { print $10 }' "$work/status")
	case $hash in 8) hash=SHA256 ;; 9) hash=SHA384 ;; 10) hash=SHA512 ;; 11) hash=SHA224 ;; *) return 1 ;; esac
	{ printf -- '-----BEGIN PGP SIGNED MESSAGE-----\nHash: %s\n\n' "$hash" && cat "$work/rebuilt/$release" &&
		printf -- '-----BEGIN PGP SIGNATURE-----\n'; } >"$work/InRelease.want"
	cmp -s -n "$(wc -c <"$work/InRelease.want")" "$work/InRelease.want" "$work/signature" &&
		[ "$(grep -c -e '^-----' "$work/signature")" = 3 ] && [ "$(tail -n 1 "$work/signature")" = '-----END PGP SIGNATURE-----' ]
}
# run SECONDS COMMAND...: COMMAND within SECONDS, its memory bounded.
run() { (ulimit -v 524288 && exec timeout "$@"); }

# 1. The key.
small "$key" "$work/key" || refuse "the key: refused, $why"
run 5 gpg --batch --with-colons --import-options show-only --import "$work/key" >"$work/keys" 2>/dev/null
[ $? != 124 ] || refuse "$(esc "$key"): refused, gpg did not finish within 5 s"
keys=$(grep -c -E '^(pub|sec):' "$work/keys")
fpr=$(awk -F: '$1 == "pub" { p = 1; next } p && $1 == "fpr" { print $10; exit }' "$work/keys")
[ "$keys" != 0 ] || refuse "$(esc "$key"): refused, not an OpenPGP key"
grep -q '^sec:' "$work/keys" && refuse "$(esc "$key"): refused, it holds a secret key; give the project's public key alone"
[ "$keys" = 1 ] || refuse "$(esc "$key"): refused, it holds $keys keys, and verify trusts one: the project's"
run 5 gpg --batch --quiet --import "$work/key" 2>/dev/null && run 5 gpg --batch --export "$fpr" >"$work/key.gpg" &&
	[ -s "$work/key.gpg" ] || refuse "$(esc "$key"): gpg cannot import it"
echo "verify: the key $fpr"

# 2. The clone, and its tag.
g() { timeout 30 git -C "$clone" --no-optional-locks "$@"; }
changed=$(g status --porcelain --untracked-files=no) || refuse "$(esc "$clone"): git cannot read it; verify runs from a clone of the repository (README.md, \"Checking a download\")"
flagged=$(g ls-files -v | grep '^[a-zS]')
[ -z "$flagged" ] || refuse "$(esc "$clone"): refused, tracked files differ from HEAD, or git is told not to look: $(esc "$flagged")"
[ -z "$changed" ] || refuse "$(esc "$clone"): refused, tracked files differ from HEAD: $(esc "$changed")"
version=$(sed -n 's/^project(square-sum-windows VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$clone/CMakeLists.txt")
[ -n "$version" ] || refuse "$(esc "$clone"): not a clone of square-sum-windows"
tag=v$version head=$(g rev-parse --verify HEAD^{commit})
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
good "$work/tag.asc" "$work/tag.text" || refuse "the tag $tag: refused, $why"
echo "the tag $tag: good signature by $fpr"

# 3 and 4. The record, then the rebuild from the commit alone.
buildinfo=square-sum-windows-$version.buildinfo
[ -f "$dir/$buildinfo" ] || refuse "$(esc "$dir") holds no $buildinfo: it is not release $version, of the clone's tag $tag. Check out the tag of the release downloaded"
small "$dir/$buildinfo" "$work/rebuilt/$buildinfo" || refuse "$buildinfo: refused, $why"
# The fresh repository's git reads no configuration but this, which trusts
# the clone as the user's own git did.
printf '[safe]\n\tdirectory = *\n' >"$work/gitconfig"
fresh=(env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$work/gitconfig" git)
"${fresh[@]}" init --quiet --bare --template= "$work/repo" &&
	timeout 300 "${fresh[@]}" -C "$work/repo" fetch --quiet --depth 1 --no-tags -- "$clone" "refs/tags/$tag:refs/tags/$tag" &&
	"${fresh[@]}" -C "$work/repo" show "$head:packaging/debian/changelog" >"$work/changelog" &&
	epoch=$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp) || refuse "cannot take commit $head from the clone"
echo "verify: building the release of $tag at $epoch (log: $work/rebuild.log)"
if ! env -i PATH="$PATH" HOME="$work/home" cmake -DGIT="$work/repo" -DCOMMIT="$head" -DWORK="$work/build" \
	-DOUT="$work/rebuilt" -DEPOCH="$epoch" -DSIGNER="$fpr" -DBUILDINFO="$work/rebuilt/$buildinfo" \
	-P "$clone/cmake/release-files.cmake" >"$work/rebuild.log" 2>&1; then
	keep=1
	refuse "the rebuild failed: its log is $work/rebuild.log"
fi
declare -A made=()
differ=() same=0
while IFS= read -r -d '' name; do
	made[$name]=1
	[ "$name" = "$buildinfo" ] && continue
	if [ -f "$dir/$name" ] && cmp -s -- "$work/rebuilt/$name" "$dir/$name"; then
		echo "$name: rebuilt, identical"
		same=$((same + 1))
	else
		differ+=("$name")
		echo "$name: DIFFERS from its rebuild, $work/rebuilt/$name, or is missing. See how: diffoscope $(esc "$dir/$name") $work/rebuilt/$name (diffoscope unpacks what it is given and hands it to many other programs: the downloaded copy is untrusted, so run it as an unprivileged user or in a throwaway container)"
	fi
done < <(find "$work/rebuilt" -type f -printf '%P\0' | sort -z)

# 5. The signatures, of the rebuilt bytes.
source=square-sum-windows-$version.tar.gz
release=$(cd "$work/rebuilt" && echo apt/dists/*/Release)
inrelease=${release%Release}InRelease
failed=()
for signature in SHA256SUMS.asc "$source.asc" "$release.gpg" rpm/repodata/repomd.xml.asc "$inrelease"; do
	made[$signature]=1
	if [ "$signature" = "$inrelease" ]; then
		small "$dir/$signature" "$work/signature" && good --output "$work/InRelease.text" "$work/signature" &&
			{ why="the text it signs is not the rebuilt $release"; cmp -s "$work/InRelease.text" "$work/rebuilt/$release"; } &&
			{ why="not a clear-signed message of the rebuilt $release alone"; framed; }
	else
		small "$dir/$signature" "$work/signature" && good "$work/signature" "$work/rebuilt/${signature%.*}"
	fi || { failed+=("$signature: refused, $why"); echo "${failed[-1]}"; continue; }
	[ "$signature" = "$inrelease" ] && echo "$signature: good signature by $fpr, its text the rebuilt $release" ||
		echo "$signature: good signature by $fpr, of the rebuilt ${signature%.*}"
done

# 6. What else DIR holds.
others=0
while IFS= read -r -d '' name; do
	[ -n "${made[$name]+set}" ] && continue
	echo "$(esc "$name"): not checked: the release does not hold it"
	others=$((others + 1))
done < <({ find -L "$dir" -mindepth 1 \( ! -type d -o ! -readable \) -printf '%P\0'
	find -P "$dir/" -mindepth 1 -type l -xtype d -printf '%P\0'; } 2>/dev/null | sort -zu)

if [ ${#differ[@]} -gt 0 ]; then
	# This machine's packages beside the release's, to tell why.
	env -i PATH="$PATH" HOME="$work/home" cmake -DGIT="$work/repo" -DCOMMIT="$head" -DWORK="$work/build" -DOUT="$work/here" \
		-DEPOCH="$epoch" -DSIGNER="$fpr" -DPARTS=buildinfo -P "$clone/cmake/release-files.cmake" >>"$work/rebuild.log" 2>&1 &&
		{ echo "The release's buildinfo (<) and this machine's (>):"; diff -- "$work/rebuilt/$buildinfo" "$work/here/$buildinfo" | cat -v; } ||
		echo "This machine's packages cannot be listed: see $work/rebuild.log"
	keep=1
	refuse "the rebuild differs: $(printf '%s, ' "${differ[@]}" | sed 's/, $//')"
fi
[ ${#failed[@]} = 0 ] || refuse "$(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
[ -n "${SSW_VERIFY_WORK+set}" ] || rm -rf -- "$work"
echo "verify: square-sum-windows-$version holds: the tag $tag is signed by $fpr; its commit rebuilds $same files identical to the download's; SHA256SUMS.asc, $source.asc, Release.gpg, repomd.xml.asc and InRelease are good signatures by $fpr of the rebuilt files; $buildinfo is covered by SHA256SUMS; $others other files of the folder are not checked"
