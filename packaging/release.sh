#!/bin/bash -p
# Makes the release of the checked-out commit in dist/ (build trees in build-release/) and signs it.  Every release
# file is built from the commit alone, in a cleared environment, at the release time (the newest entry of
# packaging/debian/changelog), so that anyone rebuilds the same bytes, as packaging/verify.sh does.
#
# usage: SSW_SIGNING_KEY=KEY [AUTHENTICODE] packaging/release.sh [--check-only]
#        SSW_UNSIGNED=1 packaging/release.sh [--check-only]      (a rehearsal)
#   KEY, a secret key of the keyring (GNUPGHOME is honoured), signs; --check-only runs the gates alone.  They refuse
#   an uncommitted or untracked file; changelogs that do not name the version and revision on one day; a Debian
#   maintainer other than the maintainer below; no key and no SSW_UNSIGNED=1; a key other than the one key of
#   signing-key.asc, where the commit holds one; a signed release whose address or maintainer is a .invalid
#   placeholder; a signed release without the code-signing key of the certificate below, unless none is committed
#   and SSW_NO_AUTHENTICODE=1 says so.
#   AUTHENTICODE, the code-signing key that signs the Windows program (CONTRIBUTING.md, "The code-signing
#   certificate"): SSW_AUTHENTICODE_PKCS12=FILE, a PKCS#12 file of the key and its certificates; or
#   SSW_AUTHENTICODE_PKCS11_MODULE=MODULE and SSW_AUTHENTICODE_PKCS11_KEY=URI, the key on a PKCS#11 token, with
#   code-signing.pem for its certificates (SSW_AUTHENTICODE_PKCS11_ENGINE=ENGINE, the OpenSSL engine, if not the
#   default); SSW_AUTHENTICODE_PASSWORD_FILE=FILE, a file holding the PKCS#12 file's password or the token's PIN,
#   which osslsigncode reads (no secret is put on a command line, logged or stored); SSW_AUTHENTICODE_TIMESTAMP=URL,
#   an RFC 3161 time-stamping server, optional.
# verify and the tests source this script for the facts and the table below, and run its build (see build).

# The release's facts.  The version is CMakeLists.txt's project() (version, below); the rest are said here alone.
revision=1 # the packages' revision: the Debian changelog's newest entry is VERSION-1, and the RPMs' Release
address=https://square-sum-windows.invalid # the apt repository is ADDRESS/apt, the rpm one ADDRESS/rpm; the RPMs' URL
maintainer='square-sum-windows developers <square-sum-windows@users.invalid>' # packaging/debian's, the RPMs' Packager
suite=square-sum-windows component=main # the apt repository's
winget_id=SquareSumWindows.SquareSumWindows # the winget package's identifier, Publisher.Package
# The SHA-256 fingerprint (64 hex digits) of the certificate that signs the Windows program (Authenticode), the
# first of code-signing.pem, which holds it and its issuers up to a root; empty while the project has none.
authenticode_sha256=''

# The release table: each release file (a pattern: {name} is square-sum-windows-VERSION, {version} VERSION, and
# {revision}, {suite} and {winget_id} are the facts above), the job that makes it, the jobs that job is made of
# besides the source release, which every job builds from (* for every job), and what signs it: signature files, in
# the folder of the file they sign; rpmsign, the RPM's own header; or authenticode, the Windows program in the zip,
# which the job packs again with the signed program.  The first row that matches a file names its job.  Every file
# at the top but SHA256SUMS and the signatures has FILE.sha256 beside it, made with it.  The jobs run in the order of
# the table, those made of a file signed inside (rpmsign, authenticode) after the signing, and the signatures last.
# docs/install.md and docs/checking.md list these files (tests/check-docs-files.sh compares).
table() {
	cat <<'EOF'
{name}.tar.gz                                     source         -                             {name}.tar.gz.asc
signing-key.asc                                   source         -                             -
code-signing.pem                                  source         -                             -
square-sum-windows_{version}-{revision}_amd64.deb deb-amd64      -                             -
square-sum-windows_{version}-{revision}_arm64.deb deb-arm64      -                             -
square-sum-windows_{version}-{revision}_armhf.deb deb-armhf      -                             -
{name}-linux-x86_64.tar.gz                        linux-x86_64   -                             -
{name}-linux-aarch64.tar.gz                       linux-aarch64  -                             -
{name}-linux-armv6.tar.gz                         linux-armv6    -                             -
{name}-win64.zip                                  win64          -                             authenticode
{name}-{revision}.x86_64.rpm                      rpm-x86_64     -                             rpmsign
{name}-{revision}.aarch64.rpm                     rpm-aarch64    -                             rpmsign
apt/dists/{suite}/Release                         apt            deb-amd64,deb-arm64,deb-armhf Release.gpg,InRelease
apt/?*                                            apt            deb-amd64,deb-arm64,deb-armhf -
rpm/repodata/repomd.xml                           rpm-repository rpm-x86_64,rpm-aarch64        repomd.xml.asc
rpm/?*                                            rpm-repository rpm-x86_64,rpm-aarch64        -
winget/{winget_id}.yaml                           winget         win64                         -
winget/?*                                         winget         win64                         -
scoop/square-sum-windows.json                     scoop          win64                         -
{name}.buildinfo                                  buildinfo      -                             -
SHA256SUMS                                        sums           *                             SHA256SUMS.asc
EOF
}

# load_table NAME: the table of the release NAME, read once, into row_file, row_job, row_needs and row_signed (the
# needs and the signatures' paths as words), and jobs, each job once in the table's order.
load_table() {
	local file job needs signed folder words
	row_file=() row_job=() row_needs=() row_signed=() jobs=()
	while read -r file job needs signed; do
		file=$(expanded "$file" "$1") folder=''
		[[ $file != */* ]] || folder=${file%/*}/
		row_file+=("$file") row_job+=("$job")
		row_needs+=("$([ "$needs" = - ] || echo "${needs//,/ }")")
		read -r -a words <<<"$([ "$signed" = - ] || expanded "${signed//,/ }" "$1")"
		[[ ${#words[@]} = 0 || ${words[*]} == rpmsign || ${words[*]} == authenticode ]] || words=("${words[@]/#/$folder}")
		row_signed+=("${words[*]}")
		[[ " ${jobs[*]} " == *" $job "* ]] || jobs+=("$job")
	done < <(table)
}
# expanded TEXT NAME: TEXT with the table's words replaced, for the release NAME.
expanded() {
	local text=${1//\{name\}/$2}
	text=${text//\{version\}/${2#square-sum-windows-}} text=${text//\{revision\}/$revision}
	text=${text//\{winget_id\}/$winget_id}
	echo "${text//\{suite\}/$suite}"
}
# version TREE: the version of the source tree TREE.
version() { sed -nE 's/^project\(square-sum-windows VERSION ([0-9]+(\.[0-9]+){2})([ )].*)?$/\1/p' "$1/CMakeLists.txt"; }
# job_of FILE VAR: VAR set to the job that makes FILE (a FILE.sha256 at the top is made with FILE), or to "" if
# none does, and false.  The table must be loaded.
job_of() {
	local - i file=${1%.sha256}
	set -f
	printf -v "$2" %s ''
	if [ "$1" != "$file" ] && [[ $file == */* || $file == SHA256SUMS ]]; then
		return 1
	fi
	for i in "${!row_file[@]}"; do
		# shellcheck disable=SC2053 # the table's file is a pattern
		if [[ $file == ${row_file[i]} ]]; then
			printf -v "$2" %s "${row_job[i]}"
			return 0
		fi
	done
	return 1
}
# files_where COLUMN VALUE: the patterns of the files whose COLUMN of the table (job, signed) is VALUE, one a line:
# files_where job JOB, those JOB makes; files_where signed TOOL, those TOOL (rpmsign, authenticode) signs inside.
files_where() {
	local -n column=row_$1
	local i
	for i in "${!column[@]}"; do
		[ "${column[i]}" != "$2" ] || echo "${row_file[i]}"
	done
}
# signatures: each signature file and the file it signs, a pair a line (rpmsign and authenticode sign inside: none):
# first the signature of SHA256SUMS, which covers the release files but the signatures and the .sha256 files, then the
# others in the table's order.
signatures() {
	local i signature words order=()
	for i in "${!row_job[@]}"; do
		if [ "${row_job[i]}" = sums ]; then
			order=("$i" "${order[@]}")
		else
			order+=("$i")
		fi
	done
	for i in "${order[@]}"; do
		read -r -a words <<<"${row_signed[i]}"
		for signature in "${words[@]}"; do
			[[ $signature == rpmsign || $signature == authenticode ]] || echo "$signature ${row_file[i]}"
		done
	done
}
# needed JOB...: the jobs given and those they are made of, in the table's order, one a line.
needed() {
	local want=" $* " grown=1 i job words
	while [ $grown = 1 ]; do
		grown=0
		for i in "${!row_job[@]}"; do
			[[ $want == *" ${row_job[i]} "* ]] || continue
			read -r -a words <<<"${row_needs[i]}"
			[ "${words[*]}" != '*' ] || words=("${jobs[@]}")
			for job in "${words[@]}"; do
				if [[ $want != *" $job "* ]]; then
					want+="$job "
					grown=1
				fi
			done
		done
	done
	for job in "${jobs[@]}"; do
		[[ $want != *" $job "* ]] || echo "$job"
	done
}
# after_signing JOB: whether JOB is made of a file signed inside (rpmsign, authenticode), and so runs after it.
after_signing() {
	local job file made_by
	while read -r job; do
		[ "$job" != "$1" ] || continue
		while read -r file; do
			! job_of "$file" made_by || [ "$made_by" != "$job" ] || return 0
		done < <(files_where signed rpmsign && files_where signed authenticode)
	done < <(needed "$1")
	return 1
}
# zip_program ZIP: the Windows program's path in the zip ZIP, whose folder is named as the zip is.
zip_program() { echo "${1%.zip}/square-sum-windows.exe"; }

fail() {
	printf 'release: %s\n' "$*" >&2
	exit 1
}
# logged LOG COMMAND...: COMMAND, its output in LOG, shown if it fails.
logged() {
	if ! "${@:2}" >"$1" 2>&1; then
		cat "$1" >&2
		fail "failed: ${*:2} (log above, in $1)"
	fi
}
# hermetic WORK EPOCH COMMAND...: COMMAND with no variable of the caller's: a fixed PATH, C.UTF-8, UTC, HOME and
# TMPDIR folders of WORK (no user's buildflags.conf), SOURCE_DATE_EPOCH=EPOCH.  Build jobs change no byte.
hermetic() {
	mkdir -p "$1/home" "$1/tmp" || fail "cannot make folders in $1"
	env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 TZ=UTC HOME="$1/home" TMPDIR="$1/tmp" \
		SOURCE_DATE_EPOCH="$2" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" "${@:3}"
}
# settings NAME... -- SETTING=VALUE...: each SETTING given its VALUE in the caller's variable of that name, which
# must be one of NAME...; rest set to the words after the settings.
settings() {
	local names=() name setting known
	while [ "$1" != -- ]; do
		names+=("$1")
		shift
	done
	shift
	while [ $# -gt 0 ] && [[ $1 == *=* ]]; do
		setting=${1%%=*} known=''
		for name in "${names[@]}"; do
			[ "$name" != "$setting" ] || known=1
		done
		[ -n "$known" ] || fail "no setting $setting (${names[*]})"
		printf -v "$setting" %s "${1#*=}"
		shift
	done
	rest=("$@")
}

# build git=REPOSITORY commit=COMMIT work=WORK out=OUT epoch=EPOCH signer=FINGERPRINT buildinfo=FILE program=FILE
# [JOB...]: in OUT, the files of JOB... (default: all; the files they are made of already there) of COMMIT of
# REPOSITORY, which the caller has found safe.  git archive packs the source release, with the commit's copy of
# this script; the copy in the source release builds the rest.  signer (a fingerprint, or empty) goes in the
# buildinfo; buildinfo, if given, is the release's own, copied as the record it is; program, if given, is the
# signed Windows program that the zip packs, which the caller has checked.
build() {
	local git='' commit='' work='' out='' epoch='' signer='' buildinfo='' program='' rest=() name job others=() file
	settings git commit work out epoch signer buildinfo program -- "$@"
	[[ -n $git && -n $commit && -n $work && -n $out ]] || fail "build: git, commit, work and out are needed"
	[[ $epoch =~ ^[0-9]+$ && $signer =~ ^([0-9A-F]{40})?$ ]] || fail "no release time or fingerprint: '$epoch' '$signer'"
	rm -rf "$work/commit" "$work/unpacked" || exit
	mkdir -p "$work/commit/tree" "$work/unpacked" "$out" || exit
	hermetic "$work" "$epoch" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c safe.directory="$git" -C "$git" \
		archive --format=tar --output="$work/commit.tar" "$commit" || fail "cannot take commit $commit"
	hermetic "$work" "$epoch" tar -x -f "$work/commit.tar" -C "$work/commit/tree" || fail "cannot take commit $commit"
	name=square-sum-windows-$(version "$work/commit/tree")
	[ "$name" != square-sum-windows- ] || fail "$commit has no version"
	mv "$work/commit/tree" "$work/commit/$name" || exit
	load_table "$name"
	[ ${#rest[@]} -gt 0 ] || rest=("${jobs[@]}")
	for job in "${rest[@]}"; do
		case $job in
		source) ;;
		buildinfo | sums) ;;
		*) others+=("$job") ;;
		esac
	done
	if [[ " ${rest[*]} " == *" source "* ]]; then
		hermetic "$work" "$epoch" bash -p "$work/commit/$name/packaging/release.sh" jobs work="$work" out="$out" \
			epoch="$epoch" source || exit
		for file in signing-key.asc code-signing.pem; do
			if [ -f "$work/commit/$name/$file" ]; then
				cp "$work/commit/$name/$file" "$out/" || exit
			fi
		done
	fi
	if [ ${#others[@]} -gt 0 ]; then
		hermetic "$work" "$epoch" tar -x -z -f "$out/$name.tar.gz" -C "$work/unpacked" || exit
		hermetic "$work" "$epoch" bash -p "$work/unpacked/$name/packaging/release.sh" jobs work="$work/build" \
			out="$out" epoch="$epoch" program="$program" "${others[@]}" || exit
	fi
	if [[ " ${rest[*]} " == *" buildinfo "* ]]; then
		if [ -z "$buildinfo" ]; then
			write_buildinfo "${name#*windows-}" "$commit" "$epoch" "$(signed_by "$signer")" \
				"$(authenticode_by "$signer")" >"$out/$name.buildinfo" || exit
		elif ! [ "$buildinfo" -ef "$out/$name.buildinfo" ]; then
			cp -- "$buildinfo" "$out/$name.buildinfo" || exit
		fi
	fi
	if [[ " ${rest[*]} " == *" sums "* ]]; then
		write_sums "$out" "$work/SHA256SUMS" || fail "cannot write SHA256SUMS"
	fi
	for file in "$out"/*; do
		if [[ -f $file && $file != *.sha256 && ${file##*/} != SHA256SUMS ]]; then
			(cd "$out" && sha256sum -- "${file##*/}") >"$file.sha256" || fail "cannot write the sums"
		fi
	done
}
# write_sums OUT TEMPORARY: OUT/SHA256SUMS, the sums of every file of OUT but the .sha256 files and itself.
write_sums() {
	(cd "$1" && find . -type f ! -name '*.sha256' ! -name SHA256SUMS -printf '%P\0' | LC_ALL=C sort -z |
		xargs -0 -r sha256sum --) >"$2" || return
	mv "$2" "$1/SHA256SUMS"
}
# signed_by SIGNER: whether the release is signed, and by whom.
signed_by() {
	if [ -n "$1" ]; then
		echo "yes, by $1"
	else
		echo "no (a rehearsal, SSW_UNSIGNED=1)"
	fi
}
# authenticode_by SIGNER: whether the Windows program of the release signed by SIGNER (or a rehearsal) is signed,
# and by which certificate: the commit's, where it names one (the gates see to it).
authenticode_by() {
	if [ -z "$1" ]; then
		echo "no (a rehearsal, SSW_UNSIGNED=1)"
	elif [ -z "$authenticode_sha256" ]; then
		echo "no (SSW_NO_AUTHENTICODE=1: the commit names no code-signing certificate)"
	else
		echo "yes, by the certificate of SHA-256 $authenticode_sha256 (code-signing.pem)"
	fi
}
# buildinfo_header VERSION COMMIT EPOCH SIGNED AUTHENTICODE: the buildinfo's lines before its list of packages,
# which verify compares byte for byte.
buildinfo_header() {
	printf '%s\n' 'Format: square-sum-windows-buildinfo 3' "Version: $1" "Commit: $2" "Source-Date-Epoch: $3" \
		"Signed: $4" "Authenticode: $5" 'Build-Command: packaging/release.sh' 'Installed-Build-Depends:'
}
# write_buildinfo VERSION COMMIT EPOCH SIGNED AUTHENTICODE: the build's record: commit, time, signers, and the Debian
# packages of the tools and libraries that make the bytes, for this machine and each cross target: those of the
# foreign .debs and armel, whose toolchain builds the armv6 archive (the ARM C libraries decide the .debs' Depends;
# an RPM header holds libmagic's descriptions).
write_buildinfo() {
	local arch triplet patterns=(apt-utils cmake cmake-data createrepo-c 'libcreaterepo-c*' debhelper libdebhelper-perl
		dh-strip-nondeterminism libfile-stripnondeterminism-perl dwz dpkg dpkg-dev libdpkg-perl git gzip tar zip liblzma5
		rpm rpm-common 'librpm*' 'libmagic*' libzstd1 zlib1g libxml2 'libglib2.0-0*' qemu-user '*mingw-w64*' binutils
		binutils-common libbinutils binutils-x86-64-linux-gnu 'g++' 'g++-[0-9][0-9]' 'gcc-[0-9][0-9]' 'cpp-[0-9][0-9]'
		libc6 libc6-dev linux-libc-dev 'libstdc++6' 'libstdc++-*-dev' libgcc-s1 'libgcc-*-dev')
	for arch in $(printf '%s\n' "${jobs[@]}" | sed -n 's/^deb-//p' | grep -v -x amd64) armel; do
		triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null) || fail "dpkg-architecture -a $arch"
		patterns+=("binutils-$triplet" {g++,gcc,cpp}"-*-$triplet" {libc6,libc6-dev,linux-libc-dev}"-$arch-cross"
			"lib"{stdc++,gcc}"*-$arch-cross")
	done
	buildinfo_header "$@"
	# shellcheck disable=SC2016 # dpkg-query's format, not the shell's
	dpkg-query -W -f='${db:Status-Abbrev}${binary:Package} (= ${Version})\n' "${patterns[@]}" 2>/dev/null |
		sed -n 's/^ii / /p' | LC_ALL=C sort -u | sed '$!s/$/,/'
}

# archive OUT DIR TOP: DIR/TOP packed into OUT, a .tar.gz or a .zip, the same bytes by whomever made: entries
# sorted, owned by root, timed at the release time; zip runs in UTC (it stores local times), -X leaves out owners.
archive() {
	local status
	rm -f "$1"
	case $1 in
	*.tar.gz)
		tar --create --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
			--mtime="@$epoch" --directory="$2" --file=- -- "$3" | gzip -9n >"$1"
		status=$?
		;;
	*.zip)
		chmod -R u=rwX,go=rX "$2/$3" && find "$2/$3" -exec touch -h -d "@$epoch" {} + &&
			(cd "$2" && find "$3" | LC_ALL=C sort | TZ=UTC0 zip -X -q -9 "$1" -@)
		status=$?
		;;
	*) status=1 ;;
	esac
	if [ "$status" != 0 ]; then
		rm -f "$1"
		fail "cannot pack $2/$3 into $1"
	fi
}
# rpm_macros: rpm's own macro files, none of /etc or the home folder, whose settings (an rpmrc's optflags) an RPM's
# header would record.
rpm_macros() { rpm --showrc | sed -n 's/^Macro path: //p' | tr : '\n' | grep -v -e '^/etc/' -e '^~' | paste -s -d:; }
# sign_rpms DIR SIGNER EPOCH: DIR's RPMs signed by the key SIGNER as at the release time EPOCH (the key must be
# older): the same bytes every time.
sign_rpms() {
	local rpm
	for rpm in "$1"/*.rpm; do
		rpmsign --rcfile /usr/lib/rpm/rpmrc --macros="$(rpm_macros)" --define "__gpg /usr/bin/gpg" --define "_gpg_name $2" \
			--define "_gpg_sign_cmd_extra_args --faked-system-time $3!" --addsign "$rpm" >/dev/null || fail "rpmsign $rpm"
	done
}
# expected_signature: the awk program that reads two lines, the hexadecimal bytes of a probe signature (PKCS#7, DER,
# as osslsigncode makes it with a throwaway key and certificate) and of a PKCS#7 of the release's certificates (openssl
# crl2pkcs7, the signing certificate first), and prints the probe with the release's certificates in the place of the
# probe's (sorted, as DER sorts a set) and the signing certificate's issuer and serial number in the signer's: what
# osslsigncode makes with the release's key but the signature value; and, on a second line, that value's length in
# bytes, the last of the signature.  Both inputs are this machine's own, not the download's.
# shellcheck disable=SC2016 # awk's fields, not the shell's
expected_signature='
	function tlv(h, at,    l, k, i) {
		T = x[substr(h, 2 * at + 1, 2)]; l = x[substr(h, 2 * at + 3, 2)]; H = 2; L = l
		if (l >= 128) for (L = 0; k++ < l - 128; H++) L = L * 256 + x[substr(h, 2 * at + 2 * H + 1, 2)]
	}
	function element(h, at) { tlv(h, at); return substr(h, 2 * at + 1, 2 * (H + L)) }
	# children H AT C: C[1..] the offsets of the children of the element at AT; their number
	function children(h, at, c,    end, m) {
		tlv(h, at); end = at + H + L; m = 0
		for (at += H; at < end; at += H + L) { c[++m] = at; tlv(h, at) }
		return m
	}
	function encoded(tag, body,    n) {
		n = length(body) / 2
		if (n < 128) return tag sprintf("%02x", n) body
		if (n < 256) return tag sprintf("81%02x", n) body
		if (n < 65536) return tag sprintf("82%04x", n) body
		return tag sprintf("83%06x", n) body
	}
	BEGIN { for (i = 0; i < 256; i++) x[sprintf("%02x", i)] = i }
	NR == 1 { p = $0 } NR == 2 { q = $0 }
	END {
		children(p, 0, a); children(p, a[2], b); n = children(p, b[1], s)
		children(p, s[n], c); children(p, c[1], t)
		tlv(p, t[6]); size = L
		children(q, 0, qa); children(q, qa[2], qb); m = children(q, qb[1], u)
		for (i = 1; i <= m; i++) { tlv(q, u[i]); if (T == 160) certs = children(q, u[i], v) }
		children(q, v[1], w); children(q, w[1], f)
		i = x[substr(q, 2 * f[1] + 1, 2)] == 160 ? 2 : 1
		issuer = element(q, f[i + 2]) element(q, f[i])
		for (i = 1; i <= certs; i++) sorted[i] = element(q, v[i])
		for (i = 2; i <= certs; i++) for (j = i; j > 1 && sorted[j] < sorted[j - 1]; j--) {
			k = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = k
		}
		all = ""; for (i = 1; i <= certs; i++) all = all sorted[i]
		signer = encoded("30", element(p, t[1]) encoded("30", issuer) element(p, t[3]) element(p, t[4]) \
			element(p, t[5]) element(p, t[6]))
		data = encoded("30", element(p, s[1]) element(p, s[2]) element(p, s[3]) encoded("a0", all) encoded("31", signer))
		print encoded("30", element(p, a[1]) encoded("a0", data)); print size
	}'
# hex [FILE]: FILE's bytes (standard input's, without FILE) in hexadecimal, on one line.
hex() { od -An -v -tx1 "$@" | tr -d ' \n'; }
# as_made SIGNATURE UNSIGNED CERTIFICATES EPOCH: whether the PKCS#7 signature SIGNATURE (DER) is byte for byte the
# one osslsigncode makes of the program UNSIGNED at EPOCH with the certificates of the PEM file CERTIFICATES (the
# signing one first) and an RSA key, but the signature value, which only the key makes and osslsigncode verify
# checks: the one of a probe, made with a throwaway RSA key of the certificate's size (expected_signature).  Nothing
# another could add (a nested signature, a timestamp, another certificate, any other encoding) is let through.
as_made() {
	local probe=$1.probe bits want
	bits=$(openssl x509 -in "$3" -noout -pubkey | openssl rsa -pubin -noout -text 2>/dev/null |
		sed -n 's/^Public-Key: (\([0-9]*\) bit)$/\1/p')
	[ -n "$bits" ] || return
	openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$bits" -out "$probe.key" 2>/dev/null &&
		openssl req -x509 -new -key "$probe.key" -subj /CN=probe -days 1 -out "$probe.crt" 2>/dev/null || return
	rm -f -- "$probe.exe" "$probe.der"
	timeout 30 osslsigncode sign -certs "$probe.crt" -key "$probe.key" -h sha256 -time "$4" -in "$2" \
		-out "$probe.exe" >/dev/null 2>&1 &&
		timeout 30 osslsigncode extract-signature -in "$probe.exe" -out "$probe.der" >/dev/null 2>&1 || return
	{
		hex "$probe.der"
		echo
		openssl crl2pkcs7 -nocrl -certfile "$3" -outform DER | hex
		echo
	} | awk "$expected_signature" >"$probe.want" || return
	want=$(head -n 1 "$probe.want")
	[ "$(wc -c <"$1")" = $((${#want} / 2)) ] &&
		cmp -s -n $((${#want} - 2 * $(sed -n 2p "$probe.want"))) <(hex "$1") <(printf %s "$want")
}
# authenticode_holds PROGRAM UNSIGNED CERTIFICATES EPOCH LOG ANY: whether PROGRAM carries a good Authenticode
# signature over its bytes, at the time EPOCH, by the certificate of SHA-256 authenticode_sha256, whose chain
# CERTIFICATES holds up to a root (osslsigncode verify, which fetches no revocation list: -ignore-crl); the very
# signature osslsigncode makes of the program UNSIGNED with them, but its value (as_made: osslsigncode passes a
# program whose first signature holds, whatever else it carries), unless ANY is 1; and whether it is laid out as
# osslsigncode writes it (its PE checksum, the bytes beside the signature), which osslsigncode's own rewrite (add,
# with nothing to add) tells.  osslsigncode's output goes to LOG; its exit status decides, each run within 30 s.
authenticode_holds() {
	timeout 30 osslsigncode verify -in "$1" -CAfile "$3" -ignore-crl -time "$4" \
		-require-leaf-hash "SHA256:$authenticode_sha256" >"$5" 2>&1 || return
	rm -f -- "$1.rewritten" "$1.signature"
	if [ "$6" != 1 ]; then
		timeout 30 osslsigncode extract-signature -in "$1" -out "$1.signature" >>"$5" 2>&1 &&
			as_made "$1.signature" "$2" "$3" "$4" || return
	fi
	timeout 30 osslsigncode add -in "$1" -out "$1.rewritten" >>"$5" 2>&1 && cmp -s -- "$1" "$1.rewritten"
}
# sign_program ZIP EPOCH WORK: the program of ZIP signed, as at the release time EPOCH, by the code-signing key of the
# settings (the usage's AUTHENTICODE), into WORK/square-sum-windows.exe, and checked as verify checks it: the
# signature holds, by the committed certificate, and removed it gives the program back byte for byte.
sign_program() {
	local signing=() how
	rm -rf -- "$3" || exit
	mkdir -p -- "$3" || exit
	unzip -p -- "$1" "$(zip_program "${1##*/}")" >"$3/unsigned.exe" || fail "cannot take the program out of $1"
	if [ -n "${SSW_AUTHENTICODE_PKCS12-}" ]; then
		signing=(-pkcs12 "$SSW_AUTHENTICODE_PKCS12") how="SSW_AUTHENTICODE_PKCS12=$SSW_AUTHENTICODE_PKCS12"
	else
		signing=(-pkcs11module "$SSW_AUTHENTICODE_PKCS11_MODULE" -key "$SSW_AUTHENTICODE_PKCS11_KEY" -certs code-signing.pem)
		if [ -n "${SSW_AUTHENTICODE_PKCS11_ENGINE-}" ]; then
			signing=(-pkcs11engine "$SSW_AUTHENTICODE_PKCS11_ENGINE" "${signing[@]}")
		fi
		how="SSW_AUTHENTICODE_PKCS11_MODULE=$SSW_AUTHENTICODE_PKCS11_MODULE"
	fi
	[ -z "${SSW_AUTHENTICODE_PASSWORD_FILE-}" ] || signing+=(-readpass "$SSW_AUTHENTICODE_PASSWORD_FILE")
	[ -z "${SSW_AUTHENTICODE_TIMESTAMP-}" ] || signing+=(-ts "$SSW_AUTHENTICODE_TIMESTAMP")
	logged "$3/sign.log" osslsigncode sign "${signing[@]}" -h sha256 -time "$2" -in "$3/unsigned.exe" \
		-out "$3/square-sum-windows.exe"
	authenticode_holds "$3/square-sum-windows.exe" "$3/unsigned.exe" code-signing.pem "$2" "$3/verify.log" \
		"$([ -z "${SSW_AUTHENTICODE_TIMESTAMP-}" ] || echo 1)" ||
		fail "$how: the signed program does not hold as the certificate of code-signing.pem, SHA-256" \
			"$authenticode_sha256 (packaging/release.sh), would sign it: a key of another certificate, or" \
			"certificates other than code-signing.pem's? (osslsigncode's log: $3/verify.log)"
	logged "$3/remove.log" osslsigncode remove-signature -in "$3/square-sum-windows.exe" -out "$3/removed.exe"
	cmp -s -- "$3/removed.exe" "$3/unsigned.exe" ||
		fail "the signed program, its signature removed, is not the program: verify could not check it ($3)"
}
# stage PRESET TOP: the preset's build, installed stripped into WORK/stage-PRESET/TOP; the RPMs take the very
# program of the archives.
stage() {
	(cd "$src" && cmake --preset "$1" -B "$work/$1" --log-level=WARNING) || fail "preset $1"
	cmake --build "$work/$1" || fail "preset $1"
	rm -rf "$work/stage-$1" || exit
	cmake --install "$work/$1" --strip --prefix "$work/stage-$1/$2" || fail "preset $1"
}

# The jobs: each runs in the source tree src, named name, with work, out and epoch set, and the table loaded.
job_source() { archive "$out/$name.tar.gz" "${src%/*}" "$name"; }
# job_deb ARCH: dpkg-buildpackage, packaging/debian as debian/: a cross build (-a) takes the libraries of multiarch
# and skips the tests, which the release's run in qemu.
job_deb() {
	local command=(dpkg-buildpackage) file
	if [ "$1" != "$(dpkg --print-architecture)" ]; then
		command=(env DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -a "$1" -Pnocheck)
	fi
	file=$(files_where job "deb-$1")
	rm -rf "$src/debian" || exit
	cp -Rp "$src/packaging/debian" "$src/debian" || exit
	(cd "$src" && logged "$work/deb-$1.log" "${command[@]}" -b -us -uc) || exit
	cp "${src%/*}/$file" "$out/" || exit
}
# job_archive PRESET: the portable archive of the preset's build; a zip holds the signed program, if given.
job_archive() {
	local file
	file=$(files_where job "$1")
	stage "$1" "$name-$1"
	if [[ -n $program && $file == *.zip ]]; then
		cp -- "$program" "$work/stage-$1/$(zip_program "$file")" || exit
	fi
	archive "$out/$file" "$work/stage-$1" "$name-$1"
}
# job_rpm ARCH: rpmbuild packs the install tree of the preset linux-ARCH, the portable archive's build (stage
# builds it where the archive's job has not): its build file compiles nothing.
job_rpm() {
	local macros preset=linux-$1 file
	macros=$(rpm_macros)
	[ -n "$macros" ] || fail "rpm --showrc names no macro path (Debian package rpm)"
	file=$(files_where job "rpm-$1")
	stage "$preset" "$name-$preset"
	rm -rf "$work/rpm-$1" || exit
	mkdir -p "$work/rpm-$1/tmp" || exit
	logged "$work/rpm-$1.log" rpmbuild -bb --target "$1" --rcfile /usr/lib/rpm/rpmrc --macros="$macros" \
		--define "_topdir $work/rpm-$1" --define "_tmppath $work/rpm-$1/tmp" --define "ssw_version ${name#*windows-}" \
		--define "ssw_release $revision" --define "ssw_url $address/" --define "ssw_packager $maintainer" \
		--define "ssw_changelog_date $(date -u -d "@$epoch" '+%a %b %d %Y')" \
		--define "ssw_stage $work/stage-$preset/$name-$preset" "$src/packaging/rpm/square-sum-windows.rpmbuild"
	cp "$work/rpm-$1/RPMS/$1/$file" "$out/" || exit
}
# host: the host of the address.
host() {
	local host=${address#*://}
	echo "${host%%[/:]*}"
}
# job_apt: the .debs in OUT as an apt repository: apt-ftparchive with ftparchive.conf and these fields alone (APT_CONFIG
# points at no configuration of the machine's), for the architectures of the .debs it is made of; the preferences
# pin the host.
job_apt() {
	local repo=$out/apt pool=$out/apt/pool/$component/s/square-sum-windows arches=() job field arch index ftparchive
	while read -r job; do
		[[ $job != deb-* ]] || arches+=("${job#deb-}")
	done < <(needed apt)
	rm -rf "$repo" || exit
	mkdir -p "$pool" "$work/apt-none.conf.d" || exit
	cp "$out"/square-sum-windows_*.deb "$pool/" || exit
	sed "s|@SSW_ADDRESS@|$address|g;s/@SSW_SUITE@/$suite/g;s/@SSW_COMPONENT@/$component/g" \
		"$src/packaging/apt/square-sum-windows.sources.in" >"$repo/square-sum-windows.sources" || exit
	sed "s/@SSW_APT_HOST@/$(host)/g" "$src/packaging/apt/square-sum-windows.pref.in" \
		>"$repo/square-sum-windows.pref" || exit
	printf 'Dir::Etc::Main "/dev/null";\nDir::Etc::Parts "%s";\n' "$work/apt-none.conf.d" >"$work/apt-none.conf" || exit
	ftparchive=(env APT_CONFIG="$work/apt-none.conf" apt-ftparchive -c "$src/packaging/apt/ftparchive.conf")
	for field in "Suite=$suite" "Codename=$suite" "Architectures=${arches[*]}" "Components=$component" \
		"Description=$(description "${arches[@]}")" "Date=$(date -u -d "@$epoch" '+%a, %d %b %Y %T UTC')"; do
		ftparchive+=(-o "APT::FTPArchive::Release::$field")
	done
	for arch in "${arches[@]}"; do
		index=$repo/dists/$suite/$component/binary-$arch/Packages
		mkdir -p "${index%/*}" || exit
		(cd "$repo" && "${ftparchive[@]}" --arch "$arch" packages pool) >"$index" || fail "apt-ftparchive packages, for $arch"
		gzip -9n <"$index" >"$index.gz" || fail "gzip $index"
	done
	(cd "$repo" && "${ftparchive[@]}" release "dists/$suite") >"$work/Release" || fail "apt-ftparchive release"
	mv "$work/Release" "$repo/dists/$suite/Release" || exit
}
# description ARCH...: the Release's Description, naming the architectures ARCH... (and armhf's CPUs).
description() {
	local list=$1 cpus=''
	[ $# -lt 2 ] || list="$(printf '%s, ' "${@:1:$#-1}" | sed 's/, $//') and ${!#}"
	if [[ " $* " == *" armhf "* ]]; then
		cpus=' (ARMv7 and later: every Raspberry Pi but the Pi 1, Zero and Zero W, which take the armv6 archive)'
	fi
	echo "square-sum-windows releases, for Debian, Ubuntu and Raspberry Pi OS on $list$cpus"
}
# job_rpm_repository: createrepo_c over the RPMs it is made of: every time it writes is the release time; one
# worker.
job_rpm_repository() {
	local repo=$out/rpm job file
	rm -rf "$repo" || exit
	mkdir -p "$repo/packages" || exit
	while read -r job; do
		[ "$job" != rpm-repository ] || continue
		while read -r file; do
			cp "$out/$file" "$repo/packages/" || exit
		done < <(files_where job "$job")
	done < <(needed rpm-repository)
	touch -d "@$epoch" "$repo"/packages/*.rpm || exit
	createrepo_c --quiet --revision "$epoch" --set-timestamp-to-revision --no-database --general-compress-type gz \
		--checksum sha256 --repomd-checksum sha256 --workers 1 "$repo" || fail "createrepo_c"
	sed "s|@SSW_RPM_URL@|$address/rpm|g" "$src/packaging/rpm/square-sum-windows.repo.in" \
		>"$repo/square-sum-windows.repo" || fail "the rpm repository's .repo"
}
# zip_facts: version, the zip's name, its folder, its address (the release's folder under the address) and its
# SHA-256, for the Windows package managers' manifests.
zip_facts() {
	version=${name#*windows-} zip=$(files_where job win64) folder=$name-win64
	url=$address/releases/$version/$zip
	sha256=$(sha256sum <"$out/$zip" | cut -d' ' -f1) || exit
}
# summary_text: what the program does, in a line, for the package managers that show it.
summary_text() { echo 'Counts runs of consecutive integers whose sum is a perfect square'; }
# description_text: what the program does, in a sentence, for the package managers that show it.
description_text() {
	echo 'Reads two integers n and k from standard input and prints how many windows of k consecutive integers' \
		'taken from 1, 2, ..., n have a sum that is a perfect square.'
}
# job_winget: the three manifests of winget's community repository (schema 1.6.0) for the zip, a portable program
# whose command is square-sum-windows.
job_winget() {
	local version zip folder url sha256 base=$out/winget/$winget_id
	zip_facts
	rm -rf "$out/winget" || exit
	mkdir -p "$out/winget" || exit
	printf '%s\n' "PackageIdentifier: $winget_id" "PackageVersion: $version" 'DefaultLocale: en-US' \
		'ManifestType: version' 'ManifestVersion: 1.6.0' >"$base.yaml" || exit
	printf '%s\n' "PackageIdentifier: $winget_id" "PackageVersion: $version" 'InstallerType: zip' \
		'NestedInstallerType: portable' 'NestedInstallerFiles:' "  - RelativeFilePath: $folder\\square-sum-windows.exe" \
		'    PortableCommandAlias: square-sum-windows' 'Installers:' '  - Architecture: x64' "    InstallerUrl: $url" \
		"    InstallerSha256: ${sha256^^}" 'ManifestType: installer' 'ManifestVersion: 1.6.0' >"$base.installer.yaml" || exit
	printf '%s\n' "PackageIdentifier: $winget_id" "PackageVersion: $version" 'PackageLocale: en-US' \
		"Publisher: ${maintainer% <*}" 'PackageName: square-sum-windows' 'License: MIT' \
		"ShortDescription: $(summary_text)" \
		"Description: $(description_text)" 'Moniker: square-sum-windows' \
		'ManifestType: defaultLocale' 'ManifestVersion: 1.6.0' >"$base.locale.en-US.yaml" || exit
}
# job_scoop: Scoop's manifest for the zip, in scoop/ and named as the app (Scoop names an app installed from an
# address after the file): the program on the Path as square-sum-windows, and how a later release's address and
# folder are made from its version.  The maintainers publish the newest one at ADDRESS/scoop/ too (CONTRIBUTING.md).
job_scoop() {
	local version zip folder url sha256 later
	zip_facts
	rm -rf "$out/scoop" || exit
	mkdir -p "$out/scoop" || exit
	later="\"url\": \"$address/releases/\$version/square-sum-windows-\$version-win64.zip\","
	later+=" \"extract_dir\": \"square-sum-windows-\$version-win64\""
	printf '{\n%s\n}\n' "$(printf '    %s,\n' "\"version\": \"$version\"" \
		"\"description\": \"$(summary_text)\"" \
		"\"homepage\": \"$address\"" '"license": "MIT"' "\"url\": \"$url\"" "\"hash\": \"$sha256\"" \
		"\"extract_dir\": \"$folder\"" '"bin": "square-sum-windows.exe"' \
		"\"checkver\": { \"url\": \"$address/releases/\", \"regex\": \"square-sum-windows-([\\\\d.]+)-win64\\\\.zip\" }" \
		"\"autoupdate\": { $later }" |
		sed '$s/,$//')" >"$out/$(files_where job scoop)" || exit
}
# run_jobs work=WORK out=OUT epoch=EPOCH program=FILE JOB...: the jobs, in the tree of this script; program, if
# given, is the signed Windows program.
run_jobs() {
	local work='' out='' epoch='' program='' rest=() job
	local src name
	settings work out epoch program -- "$@"
	src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd) || exit
	name=${src##*/}
	[[ $name =~ ^square-sum-windows-[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$src is not a folder square-sum-windows-VERSION"
	load_table "$name"
	mkdir -p "$work" "$out" || exit
	for job in "${rest[@]}"; do
		echo "release: $job"
		[[ " ${jobs[*]} " == *" $job "* ]] || fail "no job '$job' (${jobs[*]})"
		case $job in
		deb-*) job_deb "${job#deb-}" ;;
		linux-* | win64) job_archive "$job" ;;
		rpm-repository) job_rpm_repository ;;
		rpm-*) job_rpm "${job#rpm-}" ;;
		*) "job_${job//-/_}" ;;
		esac || fail "the job $job failed"
	done
}

# gates SIGNER: refuses the release, saying why, unless the tree and its changelogs are ready; epoch and date set
# to the release time; SIGNER is the signing key's fingerprint, or empty for a rehearsal.
gates() {
	local dirty log found heading keys
	dirty=$(git status --porcelain --untracked-files=all 2>&1) || fail "git cannot read $src: $dirty. Where git calls" \
		"it of dubious ownership, release as the checkout's owner, or: git config --global --add safe.directory $src"
	[ -z "$dirty" ] || fail "the working tree has changes that are not committed:"$'\n'"$dirty"$'\n'"Commit them (or" \
		"remove them, or ignore them in .gitignore), then release."
	[ -n "$version" ] || fail "CMakeLists.txt: no \"project(square-sum-windows VERSION X.Y.Z\" line"
	# The Debian changelog's newest entry names the version and the revision, and its time is the release's;
	# CHANGELOG.md's newest section, the first after [Unreleased], names it with the entry's day, in UTC.
	log=packaging/debian/changelog
	found=$(dpkg-parsechangelog -l $log -S Version) || fail "$log: dpkg-parsechangelog cannot read it"
	epoch=$(dpkg-parsechangelog -l $log -S Timestamp) || fail "$log: dpkg-parsechangelog cannot read it"
	date=$(dpkg-parsechangelog -l $log -S Date) || fail "$log: dpkg-parsechangelog cannot read it"
	[ "$found" = "$version-$revision" ] || fail "$log:1: the newest entry is $found, not $version-$revision" \
		"(CMakeLists.txt's version, release.sh's revision). Write it with: dch --newversion $version-$revision" \
		"--distribution unstable"
	found=$(dpkg-parsechangelog -l $log -S Maintainer)
	[ "$found" = "$maintainer" ] || fail "$log:1: the newest entry's maintainer is \"$found\", not" \
		"packaging/release.sh's \"$maintainer\""
	found=$(sed -n 's/^Maintainer: //p' packaging/debian/control)
	[ "$found" = "$maintainer" ] || fail "packaging/debian/control: the Maintainer is \"$found\", not" \
		"packaging/release.sh's \"$maintainer\""
	heading="## [$version] - $(TZ=UTC0 date -d "$(cut -d' ' -f2-4 <<<"$date")" +%F)"
	found=$(grep -n '^## ' CHANGELOG.md | grep -v -E '^[0-9]+:## \[?Unreleased\]?[[:space:]]*$' | head -n 1)
	[[ ${found#*:} =~ ^"$heading"( \[YANKED\])?[[:space:]]*$ ]] || fail "CHANGELOG.md:${found%%:*}: the newest section" \
		"is \"${found#*:}\", not \"$heading\", of the version and the day of $log's newest entry"
	[ -n "$1" ] || return 0
	# signing-key.asc is the one key users trust (CONTRIBUTING.md, "The signing key").
	if [ -f signing-key.asc ]; then
		keys=$(gpg --batch --with-colons --import-options show-only --import signing-key.asc 2>/dev/null)
		found=$(grep -c '^pub:' <<<"$keys")
		[ "$found" = 1 ] || fail "signing-key.asc holds $found primary keys, and users trust one: keep the project's key" \
			"alone in it"
		grep -q "^fpr:::::::::$1:" <<<"$keys" || fail "SSW_SIGNING_KEY=$SSW_SIGNING_KEY ($1) is not the key of" \
			"signing-key.asc, the project's published key: sign with it, or publish the new one"
	fi
	[[ ! $(host) =~ \.invalid$ ]] || fail "packaging/release.sh: the address $address is a placeholder. Commit the" \
		"project's address there before a signed release (an unsigned rehearsal, SSW_UNSIGNED=1, may keep it)"
	[[ $maintainer != *'.invalid>' ]] || fail "packaging/release.sh: the maintainer $maintainer is a placeholder." \
		"Commit the maintainers' name and address there, in packaging/debian/control and in the changelog's entry"
	authenticode_gates
}
# authenticode_gates: refuses a signed release unless the Windows program can be signed by the committed
# certificate (CONTRIBUTING.md, "The code-signing certificate"), or none is committed and SSW_NO_AUTHENTICODE=1.
authenticode_gates() {
	local found given=${SSW_AUTHENTICODE_PKCS12-}${SSW_AUTHENTICODE_PKCS11_MODULE-}${SSW_AUTHENTICODE_PKCS11_KEY-}
	if [ -z "$authenticode_sha256" ]; then
		[ ! -e code-signing.pem ] || fail "code-signing.pem is committed, but packaging/release.sh names no" \
			"certificate: commit its SHA-256 there, as authenticode_sha256"
		[ -z "$given" ] || fail "a code-signing key is given, but packaging/release.sh names no certificate: commit" \
			"the certificate as code-signing.pem and its SHA-256 as authenticode_sha256, then release"
		[ "${SSW_NO_AUTHENTICODE-}" = 1 ] || fail "no code-signing certificate: the Windows program would not be" \
			"signed, and Windows would show no publisher. Commit one (CONTRIBUTING.md, \"The code-signing" \
			"certificate\"), or release without it: SSW_NO_AUTHENTICODE=1, which the buildinfo records"
		return
	fi
	[[ $authenticode_sha256 =~ ^[0-9A-F]{64}$ ]] || fail "packaging/release.sh: authenticode_sha256 is not 64" \
		"hexadecimal digits, in capitals: '$authenticode_sha256'"
	[ -z "${SSW_NO_AUTHENTICODE-}" ] || fail "SSW_NO_AUTHENTICODE is set, but packaging/release.sh names the" \
		"certificate $authenticode_sha256: releases of this commit are signed with it"
	for found in osslsigncode unzip openssl; do
		command -v "$found" >/dev/null || fail "$found is needed (Debian package $found)"
	done
	found=$(openssl x509 -in code-signing.pem -noout -fingerprint -sha256 2>/dev/null) ||
		fail "code-signing.pem: missing, or openssl cannot read a certificate in it"
	found=${found#*=}
	[ "${found//:/}" = "$authenticode_sha256" ] || fail "code-signing.pem: its first certificate has the SHA-256" \
		"${found//:/}, not packaging/release.sh's $authenticode_sha256"
	openssl x509 -in code-signing.pem -noout -pubkey | openssl rsa -pubin -noout 2>/dev/null ||
		fail "code-signing.pem: its first certificate's key is not an RSA key, whose signatures verify checks"
	if [ -n "${SSW_AUTHENTICODE_PKCS12-}" ]; then
		[ -z "${SSW_AUTHENTICODE_PKCS11_MODULE-}${SSW_AUTHENTICODE_PKCS11_KEY-}" ] ||
			fail "SSW_AUTHENTICODE_PKCS12 and SSW_AUTHENTICODE_PKCS11_*: give one code-signing key"
		[ -f "$SSW_AUTHENTICODE_PKCS12" ] || fail "SSW_AUTHENTICODE_PKCS12=$SSW_AUTHENTICODE_PKCS12: no such file"
	elif [ -z "${SSW_AUTHENTICODE_PKCS11_MODULE-}" ] || [ -z "${SSW_AUTHENTICODE_PKCS11_KEY-}" ]; then
		fail "no code-signing key for the certificate $authenticode_sha256 (code-signing.pem): give" \
			"SSW_AUTHENTICODE_PKCS12=FILE, or SSW_AUTHENTICODE_PKCS11_MODULE=MODULE and SSW_AUTHENTICODE_PKCS11_KEY=URI"
	fi
	[ -z "${SSW_AUTHENTICODE_PASSWORD_FILE-}" ] || [ -r "$SSW_AUTHENTICODE_PASSWORD_FILE" ] ||
		fail "SSW_AUTHENTICODE_PASSWORD_FILE=$SSW_AUTHENTICODE_PASSWORD_FILE: cannot read it"
}

# release [--check-only]: the maintainer's release, as the usage says.
release() {
	local src commit version name epoch date signer='' keys job early=() late=() signature signed how file
	src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd) || exit
	cd "$src" || exit
	[[ $# = 0 || $* = --check-only ]] ||
		fail "usage: SSW_SIGNING_KEY=KEY [AUTHENTICODE] packaging/release.sh [--check-only]"
	if [ -n "${SSW_SIGNING_KEY-}" ]; then
		keys=$(gpg --batch --with-colons --list-secret-keys -- "$SSW_SIGNING_KEY" 2>&1) ||
			fail "SSW_SIGNING_KEY=$SSW_SIGNING_KEY: no such secret key in the keyring"$'\n'"$keys"
		signer=$(awk -F: '$1 == "sec" { s = 1; next } s && $1 == "fpr" { print $10; exit }' <<<"$keys")
		[ -n "$signer" ] || fail "SSW_SIGNING_KEY=$SSW_SIGNING_KEY: no such secret key in the keyring"$'\n'"$keys"
	elif [ "${SSW_UNSIGNED-}" != 1 ]; then
		fail "no signing key. Either sign: SSW_SIGNING_KEY=KEY-ID-OR-FINGERPRINT, a secret key in your keyring" \
			"(GNUPGHOME is honoured). Or rehearse unsigned: SSW_UNSIGNED=1, which writes no .asc and says so in the buildinfo."
	fi
	commit=$(git rev-parse --verify 'HEAD^{commit}') || exit
	version=$(version .)
	name=square-sum-windows-$version
	gates "$signer"
	echo "release: $name of commit $commit, time $epoch ($date), signed: $(signed_by "$signer")"
	if [ $# != 0 ]; then
		echo "release: the checks pass (--check-only: nothing built)"
		return
	fi
	load_table "$name"
	for job in "${jobs[@]}"; do
		if after_signing "$job"; then
			late+=("$job")
		else
			early+=("$job")
		fi
	done
	rm -rf dist build-release || exit
	build git="$src" commit="$commit" work="$src/build-release" out="$src/dist" epoch="$epoch" signer="$signer" \
		"${early[@]}"
	[ -z "$signer" ] || sign_rpms dist "$signer" "$epoch"
	# The zip's program, signed, and the zip packed again with it.
	while read -r file; do
		[[ -n $signer && -n $authenticode_sha256 ]] || break
		job_of "$file" job
		sign_program "dist/$file" "$epoch" "$src/build-release/authenticode"
		build git="$src" commit="$commit" work="$src/build-release" out="$src/dist" epoch="$epoch" signer="$signer" \
			program="$src/build-release/authenticode/square-sum-windows.exe" "$job"
	done < <(files_where signed authenticode)
	build git="$src" commit="$commit" work="$src/build-release" out="$src/dist" epoch="$epoch" signer="$signer" \
		"${late[@]}"
	if [ -n "$signer" ]; then
		while read -r signature signed; do
			how=--detach-sign
			[ "${signature##*/}" != InRelease ] || how=--clearsign
			# No armour header, whatever the maintainer's gpg.conf says: verify takes the armour as gpg writes it.
			gpg --batch --yes --no-emit-version --no-comments --local-user "$signer" --armor "$how" \
				--output "dist/$signature" "dist/$signed" ||
				fail "gpg: $signed"
		done < <(signatures)
	fi
	echo "release: $version of $commit, in $src/dist:"
	find dist -mindepth 1 -maxdepth 1 -printf '  %P\n' | LC_ALL=C sort
	echo "release: for the announcement:"
	printf '  %s\n' "square-sum-windows $version, the signed tag v$version of commit $commit" \
		"OpenPGP key (signing-key.asc): $(signed_by "$signer")" \
		"the Windows program, Authenticode: $(authenticode_by "$signer")"
}

# What the script was asked, unless another script reads it for its facts.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
set -u
unset CDPATH TMOUT FUNCNEST
case ${1-} in
build | sign_rpms | sign_program) "$@" ;;
jobs) run_jobs "${@:2}" ;;
*) release "$@" ;;
esac
