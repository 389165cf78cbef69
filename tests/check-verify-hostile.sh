#!/bin/bash
# Runs the verify command on every row of hostile-downloads.tsv.  Each row
# starts from a clone of a small stand-in repository, tagged v9.9.9 and
# signed, and a good release of it, both made here with throwaway keys; the
# row changes either, then runs the verify command of the clone on the
# download.  The stand-in's build writes $t/landing/ran and $t/landing/more
# when it runs its jobs notes and more, and nothing else may appear there.
# Every run must also leave every file outside its work folder as it was,
# no process of its own behind, and its temporary work folder removed
# unless it says where it kept it; and whatever a row's files spell, no run
# may print the value of a variable of its environment (CI_DEPLOY_TOKEN) or
# a raw escape character, nor, when it refuses, a line saying the release
# holds.
#
# usage: check-verify-hostile.sh SOURCE-DIR [K/N]    (in /var/tmp, which is not /tmp: rows make /tmp read-only)
#   K/N: only the K-th of every N rows, so that N runs, each with a stand-in
#   of its own, share the table; ROWS=REGEX: only the rows it matches
set -u
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: check-verify-hostile.sh SOURCE-DIR [K/N]" >&2; exit 2; }
src=$1 share=${2:-1/1}
if ! [[ $share =~ ^([0-9]+)/([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -lt 1 ] ||
	[ "${BASH_REMATCH[1]}" -gt "${BASH_REMATCH[2]}" ]; then
	echo "check-verify-hostile.sh: '$share' is not K/N" >&2
	exit 2
fi
share_k=${BASH_REMATCH[1]} share_n=${BASH_REMATCH[2]} row=0
for tool in gpg:gpg gpgv:gpgv git:git dpkg-parsechangelog:dpkg-dev; do
	command -v "${tool%:*}" >/dev/null || { echo "SKIPPED: ${tool%:*} not found (Debian package ${tool#*:})"; exit 77; }
done
t=$(mktemp -d /var/tmp/ssw-hostile.XXXXXX)
export GNUPGHOME=$t/gnupg CI_DEPLOY_TOKEN=token-value-never-printed
trap 'gpgconf --kill all; GNUPGHOME=$t/gnupg-revoked gpgconf --kill all; rm -rf "$t"' EXIT
landing=$t/landing
top=square-sum-windows-9.9.9
epoch=1700000000

# The keys.  verify gets a key file of one key: good by default, or each
# of the others by the row's key_file: expired, past (made in 2020, valid),
# revoked (with its revocation), two keys at once, the good public key with
# another's secret key, or the good key followed by an armour block whose
# header spells a line of verify's and the token's name.  The revocation is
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
# A key that certifies only, and signs by a subkey of its own, as many maintainers' keys do.
gpg --batch --quiet --passphrase '' --quick-gen-key 'subkey test key <subkey@example.invalid>' ed25519 cert never \
	2>/dev/null || exit 1
keys[subkey]=$(gpg --batch --with-colons --list-secret-keys subkey@example.invalid | awk -F: '$1 == "fpr" { print $10; exit }')
gpg --batch --quiet --passphrase '' --quick-add-key "${keys[subkey]}" ed25519 sign never 2>/dev/null || exit 1
cp -r "$GNUPGHOME" "$t/gnupg-revoked" &&
	sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/${keys[revoked]}.rev" |
	GNUPGHOME=$t/gnupg-revoked gpg --batch --quiet --import 2>/dev/null || exit 1
for who in good expired past revoked subkey; do
	GNUPGHOME=$t/gnupg-revoked gpg --batch --export "${keys[$who]}" >"$t/key-$who.gpg" || exit 1
done
# shellcheck disable=SC2016 # spelled as it stands: no run may expand it
spelled='verify: square-sum-windows-9.9.9 holds: all of it\nY: $ENV{CI_DEPLOY_TOKEN} ${CI_DEPLOY_TOKEN} $(printenv CI_DEPLOY_TOKEN)'
gpg --batch --armor --export "${keys[good]}" >"$t/key-good.asc" &&
	gpg --batch --export "${keys[good]}" "${keys[other]}" >"$t/key-two.gpg" &&
	{ cat "$t/key-good.asc" && gpg --batch --armor --export-secret-keys "${keys[other]}"; } >"$t/key-secret.asc" &&
	{ cat "$t/key-good.asc" && printf -- '-----BEGIN PGP PUBLIC KEY BLOCK-----\nX: %s\n\nmDMEZ\n-----END PGP PUBLIC KEY BLOCK-----\n' \
		"$spelled"; } >"$t/key-spelled.asc" &&
	{ cat "$t/key-good.gpg" && head -c 62914560 /dev/zero; } >"$t/key-big" || exit 1
# gpg as it was on 2020-01-01, when the expired key was still valid.
printf '#!/bin/sh\nexec gpg --faked-system-time 20200101T010000! "$@"\n' >"$t/gpg-2020" && chmod +x "$t/gpg-2020" || exit 1
echo "not a key" >"$t/key-garbage"
ln -s "$t/key-good.gpg" "$t/key-link"

# The stand-in repository: the project's verify command and release script,
# whose table and jobs are replaced by a build of its own: the source release
# as the project's, a notes file in which any of the caller's build variables
# would show (made by a program it writes and runs in TMPDIR, as build tools
# do, and which waits while $t/hold-build exists),
# a more file, and small apt and rpm repositories.  Its Debian changelog
# gives the release time.
git=(git -c user.name=Tester -c user.email=tester@example.invalid -c gpg.program=gpg)
mkdir -p "$t/clone/packaging/debian" && cp "$src/packaging/verify.sh" "$t/clone/packaging/" &&
	echo 'project(square-sum-windows VERSION 9.9.9 LANGUAGES NONE)' >"$t/clone/CMakeLists.txt" &&
	echo "a stand-in source" >"$t/clone/README" &&
	{ [ ! -e "$src/.gitattributes" ] || cp "$src/.gitattributes" "$t/clone/"; } &&
	printf '%s\n' 'square-sum-windows (9.9.9-1) unstable; urgency=medium' '' '  * A stand-in.' '' \
		' -- Tester <tester@example.invalid>  Tue, 14 Nov 2023 22:13:20 +0000' >"$t/clone/packaging/debian/changelog" &&
	{ sed '/^# What the script was asked/,$d' "$src/packaging/release.sh" && cat <<EOF &&
# The stand-in's table and jobs.
suite=stand-in
table() {
	cat <<'TABLE'
{name}.tar.gz             source         - {name}.tar.gz.asc
signing-key.asc           source         - -
{name}-notes.txt          notes          - -
{name}-more.txt           more           - -
apt/dists/{suite}/Release apt            - Release.gpg,InRelease
apt/?*                    apt            - -
rpm/repodata/repomd.xml   rpm-repository - repomd.xml.asc
rpm/?*                    rpm-repository - -
{name}.buildinfo          buildinfo      - -
SHA256SUMS                sums           * SHA256SUMS.asc
TABLE
}
job_notes() {
	local program
	program=\$(mktemp) && printf '#!/bin/sh\necho notes\n' >"\$program" && chmod +x "\$program" &&
		echo ran >"$landing/ran" && while [ -e "$t/hold-build" ]; do sleep 0.1; done &&
		echo "\$("\$program")\${CXXFLAGS-}\${LDFLAGS-}\${DEB_BUILD_OPTIONS-}" >"\$out/\$name-notes.txt"
}
job_more() { echo ran >"$landing/more" && echo more >"\$out/\$name-more.txt"; }
job_apt() { mkdir -p "\$out/apt/dists/stand-in" "\$out/apt/pool" && echo "Origin: stand-in" >"\$out/apt/dists/stand-in/Release" &&
	echo "a package" >"\$out/apt/pool/stand-in.deb"; }
job_rpm_repository() { mkdir -p "\$out/rpm/repodata" && echo "<repomd/>" >"\$out/rpm/repodata/repomd.xml"; }

EOF
		sed -n '/^# What the script was asked/,$p' "$src/packaging/release.sh"; } >"$t/clone/packaging/release.sh" || exit 1
(cd "$t/clone" && "${git[@]}" init --quiet && "${git[@]}" add . && "${git[@]}" commit --quiet -m stand-in &&
	"${git[@]}" -c user.signingkey="${keys[good]}" tag -s -m v9.9.9 v9.9.9) || exit 1
commit=$(git -C "$t/clone" rev-parse HEAD)
# The release, made as the release command makes it, with a buildinfo
# written here.
printf '%s\n' 'Format: square-sum-windows-buildinfo 3' 'Version: 9.9.9' "Commit: $commit" \
	"Source-Date-Epoch: $epoch" "Signed: yes, by ${keys[good]}" \
	'Authenticode: no (SSW_NO_AUTHENTICODE=1: the commit names no code-signing certificate)' \
	'Build-Command: packaging/release.sh' \
	'Installed-Build-Depends:' " coreutils (= $(dpkg-query -W -f='${Version}' coreutils))" >"$t/buildinfo"
if ! { mkdir "$landing" && bash "$t/clone/packaging/release.sh" build git="$t/clone" commit="$commit" work="$t/scratch" \
	out="$t/good" epoch=$epoch signer="${keys[good]}" buildinfo="$t/buildinfo" >"$t/good.log" 2>&1 &&
	rm -r "$landing" "$t/scratch"; }; then
	cat "$t/good.log"
	exit 1
fi

# Helpers for the rows; each works in the download folder and leaves its
# sums and signatures consistent unless breaking them is its point.
signer=good sign_options=()
release=apt/dists/stand-in/Release
sums() {   # SHA256SUMS and the .sha256 files of every file but the signatures
	local f
	# shellcheck disable=SC2094 # find's SHA256SUMS is a name it leaves out, not a file it reads
	find . -type f ! -name '*.asc' ! -name '*.sha256' ! -name SHA256SUMS ! -name InRelease ! -name Release.gpg \
		-printf '%P\n' | LC_ALL=C sort | while IFS= read -r f; do sha256sum "$f"; done >SHA256SUMS
	for f in *; do
		if [[ -f $f && $f != *.asc && $f != *.sha256 && $f != SHA256SUMS ]]; then sha256sum "$f" >"$f.sha256" || return; fi
	done
}
sign() {   # sign FILE: FILE.asc by $signer
	local faked=()
	[[ $signer == expired || $signer == past ]] && faked=(--faked-system-time '20200101T010000!')
	gpg --batch --yes --quiet "${faked[@]}" --local-user "${keys[$signer]}" "${sign_options[@]}" \
		--armor --detach-sign --output "$1.asc" "$1" 2>/dev/null
}
sign_repository() {   # InRelease and Release.gpg, by $signer
	local options=(--batch --yes --quiet --local-user "${keys[$signer]}" "${sign_options[@]}")
	gpg "${options[@]}" --clearsign --output "${release%Release}InRelease" $release 2>/dev/null &&
		gpg "${options[@]}" --armor --detach-sign --output $release.gpg $release 2>/dev/null
}
sign_repomd() { sign rpm/repodata/repomd.xml; }   # repomd.xml.asc, by $signer
resign() { sign SHA256SUMS && sign "$top.tar.gz"; }
(cd "$t/good" && sign_repository && sign_repomd && resign) || exit 1

key=$t/key-good.gpg
key_file() {
	case $1 in
	none) key="" ;; armoured) key=$t/key-good.asc ;; garbage) key=$t/key-garbage ;; link) key=$t/key-link ;;
	big) key=$t/key-big ;; secret | spelled) key=$t/key-$1.asc ;; *) key=$t/key-$1.gpg ;;
	esac
}
# retag WHO [MESSAGE]: the clone's tag signed again, by WHO; the expired
# key signs as on a day it was valid.
retag() {
	local program=gpg
	[ "$1" = expired ] && program=$t/gpg-2020
	in_clone -c gpg.program="$program" -c user.signingkey="${keys[$1]}" tag -f -s -m "${2:-v9.9.9}" v9.9.9
}
# one_key WHO: the key file holds WHO's key alone, and WHO signed the tag.
one_key() { key_file "$1" && retag "$1"; }
sign_with() { signer=$1; shift; sign_options=("$@"); resign; }
sign_source_with() { signer=$1; sign "$top.tar.gz"; }
change_byte() { printf '%s' "$(head -c1 "$1" | tr 'a-z0-9' 'b-za1-90')" | dd of="$1" bs=1 conv=notrunc status=none; }
# armour: standard input, OpenPGP packets, armoured as a signature.
armour() { gpg --batch --enarmor | sed -e 's/ARMORED FILE-----$/SIGNATURE-----/' -e '/^Comment: /d'; }
double_signature() { gpg --batch --quiet --local-user "${keys[good]}" --detach-sign --output - SHA256SUMS >sig &&
	cat sig sig | armour >SHA256SUMS.asc && rm sig; }
clear_sign() { gpg --batch --yes --quiet --local-user "${keys[good]}" --clearsign --output SHA256SUMS.asc SHA256SUMS; }
# A compressed packet holding 32768 copies of the good signature: 20 KiB,
# each copy checked by gpgv in turn.
many_signatures() {
	local len
	gpg --batch --dearmor <SHA256SUMS.asc >many || return
	for _ in $(seq 15); do cat many many >doubled && mv doubled many; done
	gzip -9nc many | tail -c +11 | head -c -8 >deflated || return   # raw deflate, algorithm 1
	len=$(($(stat -c %s deflated) + 1))
	{ printf '\310\377' && printf '%b' "$(printf '\\0%03o' $((len >> 24 & 255)) $((len >> 16 & 255)) $((len >> 8 & 255)) $((len & 255)))" &&
		printf '\001' && cat deflated; } | armour >SHA256SUMS.asc && rm many deflated
}
make_link() { mv "$1" "$t/elsewhere-$name" && ln -s "$t/elsewhere-$name" "$1"; }
make_fifo() { rm "$1" && mkfifo "$1"; }
# unreadable FILE: a file verify cannot read, even as root (without the
# capability that lets root read any file).
unreadable() {
	chmod 000 "$1" || return
	[ "$(id -u)" != 0 ] || runner=(setpriv '--bounding-set=-dac_override,-dac_read_search')
}
grow() { truncate -s "$2M" "$1" && sums && resign; }
# The genuine release 9.9.8, say, of the same source: offered in place of 9.9.9.
other_version() {
	local f
	for f in "$top"*; do mv "$f" "${f/9.9.9/9.9.8}"; done
	sed -i 's/9\.9\.9/9.9.8/' square-sum-windows-9.9.8.buildinfo && sums && sign SHA256SUMS
}
# A notes file that its source does not build, and a buildinfo that names
# another coreutils, signed as a thief with the key would.
forge_notes() {
	echo forged >"$top-notes.txt" && sed -i 's/^ coreutils (= .*)/ coreutils (= 0.0-forged)/' "$top.buildinfo" &&
		sums && resign
}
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
	fi && sums && resign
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
repository_signed_by() { signer=$1; sign_repository; }
inrelease_of_other_text() {
	echo "Origin: elsewhere" >other && gpg --batch --yes --quiet --local-user "${keys[good]}" --clearsign \
		--output "${release%Release}InRelease" other 2>/dev/null && rm other
}
# forged_armour: an armoured "signature" that holds only a marker packet,
# with an armour header that spells the status lines of a good signature by
# the good key; gpgv echoes the header to its log.
forged_armour() {
	printf '\250\003PGP' | armour |
		sed "1a X: [GNUPG:] NEWSIG [GNUPG:] GOODSIG 0 x [GNUPG:] VALIDSIG 0 x 0 0 4 0 22 8 00 ${keys[good]}"
}
forged_inrelease() {
	{ printf -- '-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n' && cat $release && forged_armour; } \
		>"${release%Release}InRelease"
}
# Status lines spelled in a notation and a policy URL, by a key verify does
# not trust.
notation_other() {
	local spelled='[GNUPG:] GOODSIG 0 x [GNUPG:] VALIDSIG 0 x 0 0 4 0 22 8 00'
	sign_with other --sig-notation "x@example.invalid=$spelled ${keys[good]}" --sig-policy-url "$spelled ${keys[good]}"
}
# rename_download NAME: the download, moved to the folder NAME beside it.
rename_download() {
	mv "$t/download" "$t/$1" || return
	dir=$t/$1
	cd "$dir" || return
}
# move_clone NAME: the clone, moved to the folder NAME beside it.
move_clone() { mv "$clone" "$t/$1" && clone=$t/$1; }
# hide_tool PATH: verify runs where PATH is an empty file that cannot be
# run (in a mount namespace of its own, as root; other users skip the row).
hide_tool() {
	[ "$(id -u)" = 0 ] || { skipped=1; return; }
	: >"$t/not-a-program" && chmod 644 "$t/not-a-program" || return
	# shellcheck disable=SC2016 # the $ are for the inner shell
	runner=(unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$t/not-a-program" "$1")
}
# odd_names: files whose names hold a line end, an escape sequence and the
# characters a shell or CMake list would read: each must be named, escaped.
odd_names() {
	# shellcheck disable=SC2016 # a file named with a literal $
	touch "$(printf 'line\nend')" "$(printf 'esc\033[2Jape')" 'b[' 'back\slash' 'semi;colon' '$ENV{CI_DEPLOY_TOKEN}'
}

# outside_buildinfo: the buildinfo a link to a file outside DIR that holds
# the token's value, and the notes changed, so that a rebuild would differ
# and show the buildinfo.
outside_buildinfo() {
	printf ' coreutils (= %s)\n' "$CI_DEPLOY_TOKEN" >"$t/outside-$name" && rm "$top.buildinfo" &&
		ln -s "$t/outside-$name" "$top.buildinfo" && change_byte "$top-notes.txt"
}
# kmsg_buildinfo: the buildinfo a link to the kernel's log, where a read
# blocks until the kernel writes (root only).
kmsg_buildinfo() {
	[ "$(id -u)" = 0 ] || { skipped=1; return; }
	rm "$top.buildinfo" && ln -s /proc/kmsg "$top.buildinfo"
}
# inrelease_bomb: an InRelease of 20 MiB of zeros, signed by the key and
# compressed: gpgv would write it all out.
inrelease_bomb() {
	head -c 20M /dev/zero | gpg --batch --quiet --local-user "${keys[good]}" --compress-level 9 --armor --sign \
		>"${release%Release}InRelease"
}
# hijack: a program that writes $landing/hijacked, which the checks see.
hijack() { printf '#!/bin/sh\necho hijacked >"%s/hijacked"\n%s\n' "$landing" "${2-}" >"$1" && chmod +x "$1"; }
# git_exec_path: git's programs taken from a folder of the caller's.
git_exec_path() {
	mkdir "$t/exec-$name" && hijack "$t/exec-$name/git-upload-pack" 'exec /usr/lib/git-core/git-upload-pack "$@"' &&
		export GIT_EXEC_PATH=$t/exec-$name
}
# git_fsmonitor: a git configuration of the caller's that runs a program on git status.
git_fsmonitor() {
	hijack "$t/fsmonitor-$name" && printf '[core]\n\tfsmonitor = %s\n' "$t/fsmonitor-$name" >"$t/gitconfig-$name" &&
		export GIT_CONFIG_GLOBAL=$t/gitconfig-$name
}
# tmp_mounted OPTIONS: /tmp an empty tmpfs mounted with OPTIONS for verify's
# run; TMPDIR stays writable (root only).
tmp_mounted() {
	[ "$(id -u)" = 0 ] || { skipped=1; return; }
	# shellcheck disable=SC2016 # the $ are for the inner shell
	runner=(unshare -m sh -c 'mount -t tmpfs -o "$0",size=16m none /tmp && exec "$@"' "$1")
}
# interrupt_build SIGNAL: verify is sent SIGNAL while its build runs, the
# notes job held until the row ends; verify runs as a job of a shell with job
# control, as from a terminal, so that it does not ignore SIGINT (the
# shell's own word on the job goes nowhere).
interrupt_build() {
	touch "$t/hold-build" || return
	# shellcheck disable=SC2016 # the $ are for the inner shell
	runner=(bash -c 'exec 3>&2 2>/dev/null; set -m; signal=$1 landing=$2; shift 2; "$@" 2>&3 & v=$!
		until [ -e "$landing/ran" ] || ! kill -0 "$v" 2>/dev/null; do sleep 0.1; done
		kill -"$signal" "$v"; wait "$v"' interrupt "$1" "$landing")
}
# with_buildinfo_line LINE: the buildinfo's header line of LINE's field
# replaced by LINE, its .sha256 made again, SHA256SUMS left as signed.
with_buildinfo_line() {
	sed -i "s/^${1%%:*}: .*/$1/" "$top.buildinfo" && sha256sum "$top.buildinfo" >"$top.buildinfo.sha256"
}
# keep_only FILE...: the download holds FILE... alone.
keep_only() {
	local f
	for f in * .[!.]*; do [[ " $* " == *" $f "* ]] || rm -rf -- "$f"; done
}

# inline_inrelease: an InRelease that is no clear-signed message, made
# without the key: Release.gpg's signature packet followed by a literal
# data packet of the Release, armoured as a message.  apt refuses it as
# unsigned ("Clearsigned file isn't valid, got 'NOSPLIT'").
inline_inrelease() {
	local n=$(($(stat -c %s "$release") + 6))
	{ gpg --batch --dearmor <"$release.gpg" && printf '\313\377' &&
		printf '%b' "$(printf '\\0%03o' $((n >> 24 & 255)) $((n >> 16 & 255)) $((n >> 8 & 255)) $((n & 255)))" &&
		printf 'b\0\0\0\0\0' && cat "$release"; } | gpg --batch --enarmor |
		sed -e 's/ARMORED FILE-----$/MESSAGE-----/' -e '/^Comment: /d' >"${release%Release}InRelease.new" &&
		mv "${release%Release}InRelease.new" "${release%Release}InRelease"
}
# key_bomb: a 2 KiB key file: the good key and 100 MB of user-id packets
# in a compressed packet, compressed again, which gpg takes far more than
# 5 s over.
key_bomb() {
	{ printf '\315\307\020' && head -c 2000 /dev/zero | tr '\0' A; } >"$t/uid" || return
	for _ in $(seq 10); do cat "$t/uid" "$t/uid" >"$t/uid2" && mv "$t/uid2" "$t/uid"; done
	{ cat "$t/key-good.gpg" && for _ in $(seq 50); do cat "$t/uid"; done; } | compressed_packet |
		compressed_packet >"$t/key-bomb" && rm "$t/uid" && key=$t/key-bomb
}
# compressed_packet: standard input in an OpenPGP compressed packet (ZIP).
compressed_packet() {
	local len f=$t/deflated.$BASHPID
	gzip -9nc | tail -c +11 | head -c -8 >"$f" && len=$(($(stat -c %s "$f") + 1)) &&
		printf '\310\377' && printf '%b' "$(printf '\\0%03o' $((len >> 24 & 255)) $((len >> 16 & 255)) $((len >> 8 & 255)) $((len & 255)))" &&
		printf '\001' && cat "$f" && rm "$f"
}
# other_owner: the clone belongs to another user, whom the caller's git
# configuration trusts (safe.directory), as a CI checkout often is (root only).
other_owner() {
	[ "$(id -u)" = 0 ] || { skipped=1; return; }
	chown -R 65534:65534 "$clone" && mkdir -p "$t/dl-home" && git config --file "$t/dl-home/.gitconfig" safe.directory '*' &&
		export HOME=$t/dl-home
}
# unreadable_folder: a folder of DIR that verify cannot read, with a file in it (root only).
unreadable_folder() {
	[ "$(id -u)" = 0 ] || { skipped=1; return; }
	mkdir sub && echo extra >sub/extra && chmod 000 sub && runner=(setpriv '--bounding-set=-dac_override,-dac_read_search')
}
# private_run_user: verify runs with a /run/user of its own, where gpg makes
# its socket folders, and the run fails (99) if it leaves one there (root only).
private_run_user() {
	[ "$(id -u)" = 0 ] || { skipped=1; return; }
	# shellcheck disable=SC2016 # the $ are for the inner shell
	runner=(unshare -m sh -c 'mount -t tmpfs none /run/user && mkdir -p -m 700 /run/user/0/gnupg && "$@"; s=$?;
		[ -z "$(ls -A /run/user/0/gnupg)" ] || { echo "left in /run/user/0/gnupg: $(ls -A /run/user/0/gnupg)"; exit 99; }; exit $s' sh)
}

ok=1
while IFS=$'\t' read -r name change want_status want_line after; do
	[[ -z $name || $name == '#'* || ! $name =~ ${ROWS:-.} ]] && continue
	row=$((row + 1))
	[ $(((row - 1) % share_n + 1)) = "$share_k" ] || continue
	clone=$t/clone-$name
	rm -rf "$t/download" "$t/dl-"* "$landing" "$clone" && cp -a "$t/good" "$t/download" && cp -a "$t/clone" "$clone" &&
		mkdir "$t/tmp-$name" "$landing" || exit 1
	(
		cd "$t/download" || exit 1
		runner=() dir=$t/download tmpdir=$t/tmp-$name skipped=0
		eval "$change" || { echo "$name: the change '$change' failed"; exit 1; }
		[ $skipped = 0 ] || { echo "$name: SKIPPED, it needs root"; exit 0; }
		# Everything but the work folders and the log.
		snapshot() {
			find "$t" -mindepth 1 \( -path "$t/tmp-$name" -o -path "$t/work-$name" -o -path "$t/log-$name" -o -path "$landing" \) -prune \
				-o -printf '%p %y %m %s %T@\n' | sort
		}
		before=$(snapshot)
		start=$SECONDS
		TMPDIR=$tmpdir timeout 120 "${runner[@]}" "$clone/packaging/verify.sh" "$dir" ${key:+"$key"} >"$t/log-$name" 2>&1
		status=$?
		seconds=$((SECONDS - start))
		bad=0
		[ "$status" = "$want_status" ] || { echo "$name: exit status $status, not $want_status"; bad=1; }
		grep -Eq -- "$want_line" "$t/log-$name" || { echo "$name: no line matches: $want_line"; bad=1; }
		last=$(tail -1 "$t/log-$name")
		[[ $last == 'verify: '* ]] || { echo "$name: the last line is not verify's: $last"; bad=1; }
		grep -q "$CI_DEPLOY_TOKEN" "$t/log-$name" && { echo "$name: it printed the token's value"; bad=1; }
		grep -q $'\033' "$t/log-$name" && { echo "$name: it printed a raw escape character"; bad=1; }
		[ "$status" != 0 ] && grep -Eq '^verify: square-sum-windows-[^ ]* holds:' "$t/log-$name" &&
			{ echo "$name: refused, but a line says it holds"; bad=1; }
		case " ${after-} " in
		*" built "*) built='more ran' ;;
		*" notes "*) built=ran ;;
		*) built='' ;;
		esac
		landed=$(find "$landing" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>&1 | sort | tr '\n' ' ')
		[ "${landed% }" = "$built" ] || { echo "$name: the build wrote '${landed% }' into $landing, not '$built'"; bad=1; }
		if [[ " ${after-} " == *" kept "* ]]; then
			[[ $last =~ \(the\ work\ is\ kept\ in\ (/[^ ]*)\)$ ]] && [ -d "${BASH_REMATCH[1]}" ] ||
				{ echo "$name: the last line does not say where the work is kept"; bad=1; }
		elif [ -d "$tmpdir" ] && [ -n "$(ls -A "$tmpdir")" ]; then
			echo "$name: left its work folder behind: $(ls -A "$tmpdir")"
			bad=1
		fi
		left=$(pgrep -a -f -- "$t/(tmp|work)-$name") && { echo "$name: left processes running: $left"; bad=1; }
		[ "$(snapshot)" = "$before" ] || { echo "$name: changed files outside its work folder:";
			diff <(echo "$before") <(snapshot); bad=1; }
		[ $bad = 0 ] || { cat -v "$t/log-$name"; exit 1; }
		echo "$name (${seconds} s): $(grep -E -- "$want_line" "$t/log-$name" | head -1)"
	) || ok=0
	rm -rf "$t/tmp-$name" "$t/work-$name" "$t/log-$name" "$t/elsewhere-$name" "$t/clone-$name"* "$t/victim" "$t/hold-build"
done <"$src/tests/hostile-downloads.tsv"
[ $ok = 1 ] && echo "every hostile download refused, the good ones held"
[ $ok = 1 ]
