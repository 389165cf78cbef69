#!/bin/bash
# Runs the verify command on every row of hostile-downloads.tsv.  Each row
# starts from a clone of a small stand-in repository, tagged v9.9.9 and
# signed, and a good release of it, both made here with throwaway keys; the
# row changes either, then runs the verify command of the clone on the
# download.  The stand-in's build writes into $t/landing when it builds
# anything but the source release, which a download refused before its
# rebuild must never reach.  Every run must also leave every file outside
# its work folder as it was, no process of its own behind, and its
# temporary work folder removed unless it says where it kept it.
#
# usage: check-verify-hostile.sh CMAKE SOURCE-DIR    (ROWS=REGEX: only the rows it matches)
set -u
[ $# -eq 2 ] || { echo "usage: check-verify-hostile.sh CMAKE SOURCE-DIR" >&2; exit 2; }
cmake=$1 src=$2
for tool in gpg gpgv git; do
	command -v $tool >/dev/null || { echo "SKIPPED: $tool not found (Debian package $tool)"; exit 77; }
done
t=$(mktemp -d)
export GNUPGHOME=$t/gnupg
trap 'gpgconf --kill all; GNUPGHOME=$t/gnupg-revoked gpgconf --kill all; rm -rf "$t"' EXIT
landing=$t/landing
top=square-sum-windows-9.9.9
epoch=1700000000

# The keys.  verify gets a key file of one key: good by default, or each
# of the others by the row's key_file: expired, past (made in 2020, valid),
# revoked (with its revocation), or two keys at once.  The revocation is
# imported into a copy of the keyring, so that the original can still sign
# as a thief would.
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
for who in good expired past revoked; do
	GNUPGHOME=$t/gnupg-revoked gpg --batch --export "${keys[$who]}" >"$t/key-$who.gpg" || exit 1
done
gpg --batch --armor --export "${keys[good]}" >"$t/key-good.asc" &&
	gpg --batch --export "${keys[good]}" "${keys[other]}" >"$t/key-two.gpg" || exit 1
# gpg as it was on 2020-01-01, when the expired key was still valid.
printf '#!/bin/sh\nexec gpg --faked-system-time 20200101T010000! "$@"\n' >"$t/gpg-2020" && chmod +x "$t/gpg-2020" || exit 1
echo "not a key" >"$t/key-garbage"
ln -s "$t/key-good.gpg" "$t/key-link"

# The stand-in repository: the project's verify command and release steps,
# with a build of its own that packs the source release and writes a notes
# file, in which any of the caller's build variables would show.
git=(git -c user.name=Tester -c user.email=tester@example.invalid -c gpg.program=gpg)
mkdir -p "$t/clone/cmake" && cp "$src/cmake/verify.cmake" "$src/cmake/signature.cmake" "$t/clone/cmake/" &&
	cp "$src/cmake/release-files.cmake" "$t/clone/cmake/project-release-files.cmake" &&
	echo 'project(square-sum-windows VERSION 9.9.9 LANGUAGES NONE)' >"$t/clone/CMakeLists.txt" &&
	echo "a stand-in source" >"$t/clone/README" &&
	cat >"$t/clone/cmake/release-files.cmake" <<EOF || exit 1
include(\${CMAKE_CURRENT_LIST_DIR}/project-release-files.cmake)
set(ssw_release_parts source notes more apt)
if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
elseif(DEFINED GIT)
  ssw_from_commit()
  return()
endif()
get_filename_component(parent \${SRC} DIRECTORY)
string(REPLACE "," ";" PARTS "\${PARTS}")
if(source IN_LIST PARTS)
  ssw_archive(\${OUT}/$top.tar.gz \${parent} $top \${EPOCH})
endif()
if(notes IN_LIST PARTS)
  file(WRITE "$landing/ran" "the build ran\n")
  file(WRITE \${OUT}/$top-notes.txt "notes\$ENV{CXXFLAGS}\$ENV{LDFLAGS}\$ENV{DEB_BUILD_OPTIONS}\n")
endif()
if(more IN_LIST PARTS)
  file(WRITE \${OUT}/$top-more.txt "more\n")
endif()
if(apt IN_LIST PARTS)
  file(WRITE \${OUT}/apt/dists/stable/Release "Origin: stand-in\n")
  file(WRITE \${OUT}/apt/pool/stand-in.deb "a package\n")
endif()
EOF
(cd "$t/clone" && "${git[@]}" init --quiet && "${git[@]}" add . && "${git[@]}" commit --quiet -m stand-in &&
	"${git[@]}" -c user.signingkey="${keys[good]}" tag -s -m v9.9.9 v9.9.9) || exit 1
commit=$(git -C "$t/clone" rev-parse HEAD)
"$cmake" -DGIT="$t/clone" -DCOMMIT="$commit" -DWORK="$t/scratch" -DOUT="$t/good" -DEPOCH=$epoch \
	-P "$t/clone/cmake/release-files.cmake" >/dev/null && rm -r "$landing" "$t/scratch" || exit 1

# Helpers for the rows; each works in the download folder and leaves its
# sums and signatures consistent unless breaking them is its point.
signer=good sign_options=()
sums() {   # sums [TOP]: SHA256SUMS of the release TOP (default $top)
	local top=${1:-$top}
	{ sha256sum "$top.buildinfo" "$top.tar.gz" "$top-notes.txt" "$top-more.txt" &&
		find apt -type f -print0 | sort -z | xargs -0 sha256sum; } >SHA256SUMS
}
sign() {   # sign FILE: FILE.asc by $signer
	local faked=()
	[[ $signer == expired || $signer == past ]] && faked=(--faked-system-time '20200101T010000!')
	gpg --batch --yes --quiet "${faked[@]}" --local-user "${keys[$signer]}" "${sign_options[@]}" \
		--armor --detach-sign --output "$1.asc" "$1" 2>/dev/null
}
sign_repository() {   # InRelease and Release.gpg, by $signer
	local r=apt/dists/stable/Release
	local options=(--batch --yes --quiet --local-user "${keys[$signer]}" "${sign_options[@]}")
	gpg "${options[@]}" --clearsign --output "${r%Release}InRelease" $r 2>/dev/null &&
		gpg "${options[@]}" --armor --detach-sign --output $r.gpg $r 2>/dev/null
}
resign() { sign SHA256SUMS && sign "$top.tar.gz"; }
buildinfo() {
	printf '%s\n' 'Format: square-sum-windows-buildinfo 1' 'Version: 9.9.9' \
		"Commit: $commit" "Source: $top.tar.gz" \
		"Source-SHA256: $(sha256sum <"$top.tar.gz" | cut -d' ' -f1)" "Source-Date-Epoch: $epoch" \
		"Signed: yes, by ${keys[good]}" 'Build-Command: cmake -P cmake/release.cmake' \
		'Installed-Build-Depends:' " coreutils (= $(dpkg-query -W -f='${Version}' coreutils))" >"$top.buildinfo"
}
(cd "$t/good" && buildinfo && sign_repository && sums && resign) || exit 1

key=$t/key-good.gpg
key_file() {
	case $1 in
	none) key="" ;; armoured) key=$t/key-good.asc ;; garbage) key=$t/key-garbage ;; link) key=$t/key-link ;;
	*) key=$t/key-$1.gpg ;;
	esac
}
# retag WHO: the clone's tag signed again, by WHO; the expired key signs as
# on a day it was valid.
retag() {
	local program=gpg
	[ "$1" = expired ] && program=$t/gpg-2020
	in_clone -c gpg.program="$program" -c user.signingkey="${keys[$1]}" tag -f -s -m v9.9.9 v9.9.9
}
# one_key WHO: the key file holds WHO's key alone, and WHO signed the tag.
one_key() { key_file "$1" && retag "$1"; }
sign_with() { signer=$1; shift; sign_options=("$@"); resign; }
sign_source_with() { signer=$1; sign "$top.tar.gz"; }
change_byte() { printf '%s' "$(head -c1 "$1" | tr 'a-z0-9' 'b-za1-90')" | dd of="$1" bs=1 conv=notrunc status=none; }
# armour: standard input, OpenPGP packets, armoured as a signature.
armour() { gpg --batch --enarmor | sed -e 's/ARMORED FILE-----$/SIGNATURE-----/' -e '/^Comment: /d'; }
double_signature() { gpg --batch --quiet --local-user "${keys[good]}" --detach-sign --output - SHA256SUMS >sig &&
	cat sig sig | armour >SHA256SUMS.asc; }
clear_sign() { gpg --batch --yes --quiet --local-user "${keys[good]}" --clearsign --output SHA256SUMS.asc SHA256SUMS; }
# A compressed packet holding 32768 copies of the good signature: 20 KiB,
# each copy checked by gpgv in turn.
many_signatures() {
	local i len
	gpg --batch --dearmor <SHA256SUMS.asc >many || return
	for i in $(seq 15); do cat many many >more && mv more many; done
	gzip -9nc many | tail -c +11 | head -c -8 >deflated || return   # raw deflate, algorithm 1
	len=$(($(stat -c %s deflated) + 1))
	{ printf '\310\377' && printf "$(printf '\\%03o' $((len >> 24 & 255)) $((len >> 16 & 255)) $((len >> 8 & 255)) $((len & 255)))" &&
		printf '\001' && cat deflated; } | armour >SHA256SUMS.asc && rm many deflated
}
remove() { rm "$1"; }
make_link() { mv "$1" "$t/elsewhere-$name" && ln -s "$t/elsewhere-$name" "$1"; }
make_fifo() { rm "$1" && mkfifo "$1"; }
# unreadable FILE: a file verify cannot read, even as root (without the
# capability that lets root read any file).
unreadable() {
	chmod 000 "$1" || return
	[ "$(id -u)" != 0 ] || runner=(setpriv --bounding-set=-dac_override,-dac_read_search)
}
grow() { truncate -s "$2M" "$1" && sums && resign; }
list_file() { echo "$(printf '%064d' 0)  $1" >>SHA256SUMS && resign; }
unlist() { sed -i "\\|  $1\$|d" SHA256SUMS && resign; }
buildinfo_line() { echo "$1" >>"$top.buildinfo" && sums && resign; }
buildinfo_sed() { sed -i "$1" "$top.buildinfo" && sums && resign; }
# The genuine release 9.9.8, say, of the same source: offered in place of 9.9.9.
other_version() {
	local f
	for f in "$top"*; do mv "$f" "${f/9.9.9/9.9.8}"; done
	sed -i 's/9\.9\.9/9.9.8/' square-sum-windows-9.9.8.buildinfo &&
		sums square-sum-windows-9.9.8 && sign SHA256SUMS &&
		sign square-sum-windows-9.9.8.tar.gz
}
# A notes file that its source does not build, and a buildinfo that names
# another coreutils, signed as a thief with the key would.
forge_notes() { echo forged >"$top-notes.txt" && buildinfo_sed 's/^ coreutils (= .*)/ coreutils (= 0.0-forged)/'; }
pack_source() {   # pack_source KIND: the source release replaced by a hostile one
	local s=$t/hostile/$1 options=(--no-recursion) names=("$top" "$top/file")
	mkdir -p "$s/$top" && echo payload >"$s/$top/file" || return
	case $1 in
	link) ln -s /etc "$s/$top/etc" && names+=("$top/etc") ;;
	link-out) ln -s ../../../landing "$s/$top/out" && names+=("$top/out") ;;
	hard-link) ln "$s/$top/file" "$s/$top/hard" && names+=("$top/hard") ;;
	absolute) options+=(-P "--transform=s,^$top/file,$landing/file,") ;;
	dot-dot) options+=("--transform=s,^$top/file,$top/../../../landing/file,") ;;
	bomb) truncate -s 100M "$s/$top/file" ;;
	esac
	if [ "$1" = plain-tar ]; then
		tar -C "$s" -cf "$top.tar.gz" "${names[@]}"
	else
		tar -C "$s" "${options[@]}" -czf "$top.tar.gz" "${names[@]}" 2>/dev/null
	fi && buildinfo && sums && resign
}
# in_clone GIT-ARGUMENT...: git, as the test's user, in the clone.
in_clone() { "${git[@]}" -C "$clone" "$@" >/dev/null 2>&1; }
# The caller's shell, as a developer's may be: none of it may reach the build.
caller_environment() {
	mkdir -p "$t/home/.config/dpkg" && echo 'APPEND CXXFLAGS -O0' >"$t/home/.config/dpkg/buildflags.conf" &&
		export CXXFLAGS='-O0 -g' LDFLAGS=-Wl,-z,norelro DEB_BUILD_OPTIONS=noopt HOME=$t/home
}
keep_work() { export SSW_VERIFY_WORK=$t/work-$name; }
# The repository signed by another key, or an InRelease of another text.
repository_signed_by() { signer=$1; sign_repository && signer=good && sums && resign; }
inrelease_of_other_text() {
	echo "Origin: elsewhere" >other && gpg --batch --yes --quiet --local-user "${keys[good]}" --clearsign \
		--output apt/dists/stable/InRelease other 2>/dev/null && rm other && sums && resign
}
# forged_armour: an armoured "signature" that holds only a marker packet,
# with an armour header that spells the status lines of a good signature by
# the good key; gpgv echoes the header to its log.
forged_armour() {
	printf '\250\003PGP' | armour |
		sed "1a X: [GNUPG:] NEWSIG [GNUPG:] GOODSIG 0 x [GNUPG:] VALIDSIG 0 x 0 0 4 0 22 8 00 ${keys[good]}"
}
forged_inrelease() {
	{ printf -- '-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n' && cat apt/dists/stable/Release &&
		forged_armour; } >apt/dists/stable/InRelease && sums && resign
}
# Status lines spelled in a notation and a policy URL, by a key verify does
# not trust.
spelled='[GNUPG:] GOODSIG 0 x [GNUPG:] VALIDSIG 0 x 0 0 4 0 22 8 00'
notation_other() {
	sign_with other --sig-notation "x@example.invalid=$spelled ${keys[good]}" --sig-policy-url "$spelled ${keys[good]}"
}
sha256_files() {
	local f
	for f in "$top"*; do [[ $f == *.asc ]] || sha256sum "$f" >"$f.sha256"; done
}
# rename_download NAME: the download, moved to the folder NAME beside it.
rename_download() { mv "$t/download" "$t/$1" && dir=$t/$1 && cd "$dir"; }
# path_without TOOL: PATH is a folder of every program on it but TOOL.
path_without() {
	mkdir "$t/path-$name" &&
		find /usr/local/bin /usr/bin /bin -maxdepth 1 ! -type d ! -name "$1" -exec ln -sf {} "$t/path-$name/" \; 2>/dev/null
	export PATH=$t/path-$name
}
unlist_repository_file() { sed -i '\|  apt/pool/stand-in.deb$|d' SHA256SUMS && resign; }

ok=1
while IFS=$'\t' read -r name change want_status want_line after; do
	[[ -z $name || $name == '#'* || ! $name =~ ${ROWS:-.} ]] && continue
	clone=$t/clone-$name
	rm -rf "$t/download" "$t/dl-"* "$landing" "$clone" && cp -a "$t/good" "$t/download" && cp -a "$t/clone" "$clone" &&
		mkdir "$t/tmp-$name" || exit 1
	(
		cd "$t/download" || exit 1
		runner=() dir=$t/download tmpdir=$t/tmp-$name
		eval "$change" || { echo "$name: the change '$change' failed"; exit 1; }
		# Everything but the work folders and the log.
		snapshot() {
			find "$t" -mindepth 1 \( -path "$t/tmp-$name" -o -path "$t/work-$name" -o -path "$t/log-$name" \) -prune \
				-o -printf '%p %y %s %T@\n' | sort
		}
		before=$(snapshot)
		start=$SECONDS
		TMPDIR=$tmpdir timeout 120 "${runner[@]}" "$cmake" \
			-P "$clone/cmake/verify.cmake" "$dir" ${key:+"$key"} >"$t/log-$name" 2>&1
		status=$?
		seconds=$((SECONDS - start))
		bad=0
		[ "$status" = "$want_status" ] || { echo "$name: exit status $status, not $want_status"; bad=1; }
		grep -Eq -- "$want_line" "$t/log-$name" || { echo "$name: no line matches: $want_line"; bad=1; }
		last=$(tail -1 "$t/log-$name")
		[[ $last == 'verify: '* ]] || { echo "$name: the last line is not verify's: $last"; bad=1; }
		if [ "$want_status" = 0 ] || [ "${after-}" = built ]; then
			[ -e "$landing/ran" ] || { echo "$name: it was not built"; bad=1; }
			rm -rf "$landing"
		elif [ -e "$landing" ]; then
			echo "$name: refused, but wrote into $landing (built, or unpacked out of its folder)"
			bad=1
		fi
		if [ "${after-}" = built ] || [ "${after-}" = kept ]; then
			[[ $last =~ \(the\ work\ is\ kept\ in\ (/[^ ]*)\)$ ]] && [ -d "${BASH_REMATCH[1]}" ] ||
				{ echo "$name: the last line does not say where the work is kept"; bad=1; }
		elif [ -n "$(ls -A "$t/tmp-$name")" ]; then
			echo "$name: left its work folder behind: $(ls -A "$t/tmp-$name")"
			bad=1
		fi
		left=$(pgrep -a -f -- "$t/(tmp|work)-$name") && { echo "$name: left processes running: $left"; bad=1; }
		[ "$(snapshot)" = "$before" ] || { echo "$name: changed files outside its work folder:";
			diff <(echo "$before") <(snapshot); bad=1; }
		[ $bad = 0 ] || { cat "$t/log-$name"; exit 1; }
		echo "$name (${seconds} s): $(grep -E -- "$want_line" "$t/log-$name" | head -1)"
	) || ok=0
	rm -rf "$t/tmp-$name" "$t/work-$name" "$t/log-$name" "$t/path-$name" "$t/elsewhere-$name" "$clone"
done <"$src/tests/hostile-downloads.tsv"
[ $ok = 1 ] && echo "every hostile download refused, the good ones held"
[ $ok = 1 ]
