#!/bin/bash
# Makes the release of the checked-out commit, signed with a throwaway key,
# and checks every claim made of it:
#   - the signatures hold (gpgv), and fail on a changed SHA256SUMS;
#   - the sums hold, and fail on a changed byte in any file;
#   - dist/ holds exactly the release files, every entry in them timed at
#     the release time, even with another SOURCE_DATE_EPOCH in the
#     environment;
#   - the three .debs (amd64, arm64, armhf): lintian (no error, no
#     warning), hardening-check, the Depends that dh_shlibdeps wrote, the
#     same paths in each, and the whole case table against each program, the
#     ARM ones under qemu-user with this machine's multiarch ARM libraries;
#     the armhf .deb installed by dpkg in roots of its own: refused before
#     unpacking where uname -m says armv6l, installed on armv7l, armv8l and
#     aarch64; the amd64 .deb installed by dpkg in a root of its own: the
#     case table against the installed program, its manual page, copyright,
#     both changelogs and README, and a purge that leaves nothing;
#   - the portable archives: their files, and their programs on the whole
#     case table, alone in an empty root (x86-64) or under qemu-user with no
#     library path (aarch64, and armv6 as the ARM1176 of the Raspberry Pi
#     1 and Zero, with its ARMv6 build attributes checked); the .zip: its files, the .exe's imports
#     and version, and the whole case table under Wine; the .exe's
#     Authenticode signature by the committed throwaway certificate, at the
#     release time; the same zip signed and packed in a second clone, the
#     key on a PKCS#11 token; another certificate's key refused; a
#     timestamp that holds the signature past the certificate's expiry;
#   - the source release: the commit's files, the README's build command in
#     it, and the plain CMake path without GoogleTest;
#   - the apt repository: its files, the .debs in its pool, its Release
#     (dated at the release time, never expiring), the Release's two
#     signatures, the .sources naming the address and the key file alone in
#     Signed-By (no fingerprint) and the preferences pinned to its host;
#     then tests/check-apt-repository.sh, with real apt;
#   - the two RPMs (x86_64, aarch64): rpmlint with packaging/rpm/rpmlint.toml
#     (no error; each warning explained in the RPM build file), the release's
#     address, maintainer and revision in their URL, Packager, Release and
#     changelog, no requirement
#     but rpm's own features (rpm -qpR), their files, owned by root, every
#     time the release time, the program the portable archive's (the
#     aarch64 one on the case table under qemu-user); the rpm repository:
#     its files, dated at the release time, repomd.xml's signature, the
#     .repo's lines; then tests/check-rpm-repository.sh, with real dnf and
#     zypper;
#   - the documented install steps with today's apt, dnf and zypper, in
#     chroots (tests/check-clients.sh);
#   - packaging/verify.sh, run from a fresh clone at the release's tag
#     (signed here with the throwaway key), holds on a copy of the release
#     in another folder, time zone and umask, with a developer's build
#     variables and buildflags.conf in its environment, and names every
#     release file but the signatures as rebuilt and identical; on the
#     amd64 .deb alone, holds (also with /tmp read-only and TMPDIR
#     elsewhere), and refuses it changed, or with /tmp noexec and no
#     TMPDIR; on the x86_64 RPM alone, holds (also where the machine's rpm
#     is configured for another database), and refuses it signed by
#     another key, unsigned, changed in its payload or its signature header
#     (tests/alter-rpm.py), beside the signed sums, or with a forged .sha256;
#     on the .zip alone, holds, and refuses its program unsigned, signed by
#     another certificate, changed, or with what the release's signing does
#     not make in its signature, and a timestamped zip but beside the signed
#     sums (tests/hostile-downloads.tsv holds what else it must refuse).
#
# usage: check-release.sh SOURCE-DIR     (as root: dpkg installs into roots of its own)
set -u
[ $# -eq 1 ] || { echo "usage: check-release.sh SOURCE-DIR" >&2; exit 2; }
cd "$1" || exit 2

work=$(mktemp -d)
trap '[ -z "${tsa_server-}" ] || kill "$tsa_server"; [ -z "${beside-}" ] || wait "$beside"
	GNUPGHOME=$work/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT
say() { printf -- '--- %s\n' "$*"; }

# The release is made of a clone of SOURCE-DIR's commit, in
# build-test/release-tree/, with the test's own address and maintainer
# committed: a signed release refuses the placeholders.  Its dist/ stays
# there after the run.
address=https://apt.square-sum-windows.test
maintainer='square-sum-windows tests <releases@square-sum-windows.test>'
placeholder='square-sum-windows developers <square-sum-windows@users.invalid>'
# The chroots of today's package managers, made meanwhile (they are kept in
# SOURCE-DIR's build-test/chroots/ for the next run).
bash tests/check-clients.sh . --chroots >"$work/chroots.log" 2>&1 &
chroots=$! checkout=$PWD
# The throwaway code-signing certificate, and one of the same authority
# that the release does not name; their keys stay in the test's folder.
certificate=$(bash tests/throwaway-certificate.sh "$work/certificate" Tester) &&
	other_certificate=$(bash tests/throwaway-certificate.sh "$work/other-certificate" Other "$work/certificate") || exit 1
rm -rf build-test/release-tree && git clone --quiet "$PWD" build-test/release-tree && cd build-test/release-tree &&
	sed -i "s|^address=[^ ]*|address=$address|; s|^maintainer='[^']*'|maintainer='$maintainer'|" packaging/release.sh &&
	sed -i "s|^authenticode_sha256=''\$|authenticode_sha256=$certificate|" packaging/release.sh &&
	sed -i "s|$placeholder|$maintainer|" packaging/debian/control packaging/debian/changelog &&
	cp "$work/certificate/code-signing.pem" . && git add code-signing.pem &&
	git -c user.name=Tester -c user.email=tester@example.invalid commit --quiet -am 'The test address' || exit 1
grep -q "^authenticode_sha256=$certificate\$" packaging/release.sh || { echo "cannot commit the certificate"; exit 1; }
echo "throwaway code-signing certificate $certificate, and $other_certificate"
src=$PWD

# The throwaway key, in a keyring of its own; only its public half leaves.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
# Made in 2020: a key signs an RPM as at the release time, which it must predate.
key=$(bash tests/throwaway-key.sh release never --faked-system-time 20200101T000000!) && [ -n "$key" ] || exit 1
gpg --batch --export "$key" >"$work/key.gpg" && gpg --batch --armor --export "$key" >"$work/key.asc" || exit 1
echo "throwaway key $key"

# Another SOURCE_DATE_EPOCH in the environment must change nothing.
say "release"
authenticode=(SSW_AUTHENTICODE_PKCS12="$work/certificate/code-signing.p12"
	SSW_AUTHENTICODE_PASSWORD_FILE="$work/certificate/password")
env SOURCE_DATE_EPOCH=1 SSW_SIGNING_KEY="$key" "${authenticode[@]}" bash packaging/release.sh >"$work/release.log" 2>&1 ||
	{ cat "$work/release.log"; echo "the release failed"; exit 1; }
grep -E 'release: |SOURCE_DATE_EPOCH' "$work/release.log"
dist=$src/dist
version=$(sed -n 's/^Version: //p' "$dist"/*.buildinfo)
name=square-sum-windows-$version
deb=$dist/square-sum-windows_${version}-1_amd64.deb
# The release's architectures, apt suite and component, as packaging/release.sh says them.
# shellcheck disable=SC1091 # sourced at run time from the checkout under test
. packaging/release.sh || exit 1
load_table "$name"
# shellcheck disable=SC2154 # jobs, suite: set by packaging/release.sh
release=$dist/apt/dists/$suite/Release
deb_arches=() rpm_arches=() archive_arches=()
for job in "${jobs[@]}"; do
	case $job in
	deb-*) deb_arches+=("${job#deb-}") ;;
	rpm-repository) ;;
	rpm-*) rpm_arches+=("${job#rpm-}") ;;
	linux-*) archive_arches+=("${job#linux-}") ;;
	esac
done
epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$dist/$name.buildinfo")
commit=$(git rev-parse HEAD)
ok=1
fail() { echo "FAILED: $*"; ok=0; }

say "dist/"
# The release's files at the top, as the release table names them: each
# with its .sha256, the signatures, and the folders of the table's files in
# folders (the two repositories, winget/ and scoop/), with no .sha256.
# shellcheck disable=SC2154 # row_file: set by packaging/release.sh
mapfile -t files < <(printf '%s\n' "${row_file[@]}" | grep -v -x -e SHA256SUMS -e '.*/.*' |
	if [ -f signing-key.asc ]; then cat; else grep -v -x signing-key.asc; fi)
want=$(for f in "${files[@]}"; do echo "$f"; echo "$f.sha256"; done; echo SHA256SUMS
	signatures | cut -d' ' -f1 | grep -v /; printf '%s\n' "${row_file[@]}" | sed -n 's|^\([^/]*\)/.*$|\1|p' | sort -u)
# What ls lists: every entry but the hidden ones, sorted.
held=$(find "$dist" -mindepth 1 -maxdepth 1 ! -name '.*' -printf '%P\n' | sort)
[ "$held" = "$(sort <<<"$want")" ] ||
	fail "dist/ holds $(tr '\n' ' ' <<<"$held"), not $(tr '\n' ' ' <<<"$want")"
find "$dist" -mindepth 1 -maxdepth 1 ! -name '.*' -printf '%s %P\n' | sort -k 2
# The apt repository: the three .debs in its pool, an index of each
# architecture's, the Release and its two signatures.  SHA256SUMS lists
# every file but the signatures.
repository=$( (cd "$dist" && find apt -type f) | sort)
# shellcheck disable=SC2154 # component: set by packaging/release.sh
repository_want=$( (for arch in "${deb_arches[@]}"; do
	echo "apt/pool/$component/s/square-sum-windows/square-sum-windows_${version}-1_$arch.deb"
	for index in Packages Packages.gz; do
		echo "apt/dists/$suite/$component/binary-$arch/$index"
		echo "apt/dists/$suite/$component/binary-$arch/by-hash/SHA256/$(sha256sum <"$dist/apt/dists/$suite/$component/binary-$arch/$index" | cut -d' ' -f1)"
	done
done; printf "apt/dists/$suite/%s\n" Release InRelease Release.gpg; echo apt/square-sum-windows.sources
	echo apt/square-sum-windows.pref) | sort)
if [ "$repository" = "$repository_want" ]; then
	echo "apt/: $(wc -l <<<"$repository") files"
else
	fail "apt/ holds $(tr '\n' ' ' <<<"$repository"), not $(tr '\n' ' ' <<<"$repository_want")"
fi
for arch in "${deb_arches[@]}"; do
	cmp "$dist/apt/pool/$component/s/square-sum-windows/square-sum-windows_${version}-1_$arch.deb" \
		"$dist/square-sum-windows_${version}-1_$arch.deb" || fail "the pool's $arch .deb is not the release's"
done
grep -q '^Valid-Until:' "$release" && fail "the Release expires (Valid-Until)"
# The suite is named after the program, which no user's setting names by
# accident (check-apt-repository.sh shows what "stable" would let through).
if ! { [[ $suite == square-sum-windows* ]] && grep -qx "Suite: $suite" "$release" && grep -qx "Codename: $suite" "$release" &&
	grep -qx "Suites: $suite" "$dist/apt/square-sum-windows.sources" &&
	grep -qx "Components: $component" "$dist/apt/square-sum-windows.sources"; }; then
	fail "the Release's Suite and Codename and the .sources' Suites are not $suite, named after the program"
fi
if grep -q '@SSW_' "$dist/apt/square-sum-windows.sources" || [ -n "$(tail -c 1 "$dist/apt/square-sum-windows.sources")" ]; then
	fail "square-sum-windows.sources holds a token of its template, or its last line has no line end"
fi
# apt is told the key file alone (apt 3.3 deprecates a fingerprint there),
# and the preferences pin the repository's host.
if grep -qx "URIs: $address/apt" "$dist/apt/square-sum-windows.sources" &&
	grep -qx "Signed-By: /etc/apt/keyrings/square-sum-windows.asc" "$dist/apt/square-sum-windows.sources"; then
	echo "square-sum-windows.sources: $(grep '^Signed-By:' "$dist/apt/square-sum-windows.sources")"
else
	fail "square-sum-windows.sources does not name the address and the key file alone"
fi
if [ "$(grep -c '^Pin: origin "apt\.square-sum-windows\.test"$' "$dist/apt/square-sum-windows.pref")" = 2 ]; then
	echo "square-sum-windows.pref: pinned to the host apt.square-sum-windows.test"
else
	fail "square-sum-windows.pref is not pinned to the repository's host"
fi
grep -qx "Date: $(TZ=UTC0 LC_ALL=C date -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')" "$release" ||
	fail "the Release is not dated at the release time"
sed -n '1,/^SHA256:/p' "$release"
# The rpm repository: the two RPMs in packages/, repomd.xml and the three
# files it names, its signature, and the .repo.
rpm_repository=$( (cd "$dist" && find rpm -type f) | sort)
rpm_repository_want=$( (printf "rpm/packages/$name-1.%s.rpm\n" "${rpm_arches[@]}"
	sed -n 's|^ *<location href="\(repodata/[0-9a-f]\{64\}-[a-z]*\.xml\.gz\)"/>$|rpm/\1|p' "$dist/rpm/repodata/repomd.xml"
	printf 'rpm/%s\n' repodata/repomd.xml repodata/repomd.xml.asc square-sum-windows.repo) | sort)
if [ "$rpm_repository" = "$rpm_repository_want" ] && [ "$(wc -l <<<"$rpm_repository")" = $((${#rpm_arches[@]} + 6)) ]; then
	echo "rpm/: $(wc -l <<<"$rpm_repository") files"
else
	fail "rpm/ holds $(tr '\n' ' ' <<<"$rpm_repository"), not $(tr '\n' ' ' <<<"$rpm_repository_want")"
fi
for arch in "${rpm_arches[@]}"; do
	cmp "$dist/rpm/packages/$name-1.$arch.rpm" "$dist/$name-1.$arch.rpm" || fail "the repository's $arch RPM is not the release's"
done
# repomd.xml and the files it names are dated at the release time.
[ "$(grep -o '<timestamp>[0-9]*</timestamp>\|<revision>[0-9]*</revision>' "$dist/rpm/repodata/repomd.xml" | grep -o '[0-9]*' | sort -u)" = "$epoch" ] ||
	fail "repomd.xml is not dated at the release time"
# The .repo: the address beside apt's, the key's location, the metadata's
# signature checked, the program alone taken by dnf.
for line in "baseurl=$address/rpm" repo_gpgcheck=1 gpgcheck=1 pkg_gpgcheck=1 skip_if_unavailable=False \
	gpgkey=file:///etc/pki/rpm-gpg/square-sum-windows.asc \
	includepkgs=square-sum-windows; do
	grep -qxF "$line" "$dist/rpm/square-sum-windows.repo" || fail "square-sum-windows.repo has no line $line"
done
[ "$(cut -d' ' -f3 "$dist/SHA256SUMS" | sort)" = "$( (printf '%s\n' "${files[@]}"; grep -v -e '/InRelease$' -e '/Release\.gpg$' <<<"$repository"
	grep -v '/repomd\.xml\.asc$' <<<"$rpm_repository"; cd "$dist" && find winget scoop -type f) | sort)" ] ||
	fail "SHA256SUMS does not list exactly the release files and the repository's, but the signatures"
grep -qx "Commit: $commit" "$dist/$name.buildinfo" || fail "the buildinfo does not name commit $commit"
grep -qx "Signed: yes, by $key" "$dist/$name.buildinfo" || fail "the buildinfo does not name the key"
[ "$epoch" = "$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)" ] ||
	fail "the release time $epoch is not the Debian changelog's"
sed -n '/^Installed-Build-Depends:/,$p' "$dist/$name.buildinfo" | head -4
# The cross toolchains and the ARM libraries that decide the ARM files' bytes.
for package in 'g\+\+-[0-9]+-arm-linux-gnueabihf' 'g\+\+-[0-9]+-arm-linux-gnueabi' 'g\+\+-[0-9]+-aarch64-linux-gnu' 'libc6:arm64' \
	'libstdc\+\+6:arm64' 'libc6:armhf' 'libstdc\+\+6:armhf'; do
	grep -Eq "^ $package \(= " "$dist/$name.buildinfo" || fail "the buildinfo names no $package"
done

say "signatures and sums"
for signed in SHA256SUMS "$name.tar.gz"; do
	gpgv --keyring "$work/key.gpg" "$dist/$signed.asc" "$dist/$signed" 2>&1 | grep 'Good signature' ||
		fail "gpgv: $signed.asc"
done
gpgv --keyring "$work/key.gpg" "$release.gpg" "$release" 2>&1 | grep 'Good signature' || fail "gpgv: Release.gpg"
gpgv --keyring "$work/key.gpg" "$dist/rpm/repodata/repomd.xml.asc" "$dist/rpm/repodata/repomd.xml" 2>&1 | grep 'Good signature' ||
	fail "gpgv: repomd.xml.asc"
if gpgv --keyring "$work/key.gpg" --output "$work/InRelease.text" "${release%Release}InRelease" 2>&1 | grep 'Good signature' &&
	cmp "$work/InRelease.text" "$release"; then
	echo "InRelease: the Release, clear-signed"
else
	fail "InRelease"
fi
(cd "$dist" && sha256sum -c SHA256SUMS && sha256sum -c --quiet ./*.sha256) || fail "sha256sum -c"
# One changed byte, in the middle of each file in turn.
for file in "${files[@]}"; do
	rm -rf "$work/changed" && cp -r "$dist" "$work/changed" || exit 1
	size=$(stat -c %s "$dist/$file")
	byte=$(od -An -tu1 -j $((size / 2)) -N1 "$dist/$file" | tr -d ' ')
	printf '%b' "\\0$(printf %03o $(((byte + 1) % 256)))" |
		dd of="$work/changed/$file" bs=1 seek=$((size / 2)) conv=notrunc status=none
	if (cd "$work/changed" && sha256sum -c SHA256SUMS >"$work/sums.log" 2>&1); then
		fail "a changed byte in $file passes sha256sum -c"
	elif grep -qF "$file: FAILED" "$work/sums.log"; then
		echo "a changed byte in $file: sha256sum -c fails on it"
	else
		fail "sha256sum -c does not name $file"
	fi
done
first=$(head -c1 "$dist/SHA256SUMS")
sed -i "1s/^./$([ "$first" = a ] && echo b || echo a)/" "$work/changed/SHA256SUMS"
if gpgv --keyring "$work/key.gpg" "$work/changed/SHA256SUMS.asc" "$work/changed/SHA256SUMS" 2>"$work/gpgv.log"; then
	fail "a changed SHA256SUMS passes its signature"
else
	echo "changed SHA256SUMS: $(grep -o 'BAD signature.*' "$work/gpgv.log")"
fi

# times ARCHIVE: every entry's time, as seconds, one line each.
times() {
	case $1 in
	*.zip) TZ=UTC0 unzip -Z -T "$1" | awk '$7 ~ /^[0-9]+[.][0-9]+$/ { print $7 }' |
		while read -r t; do TZ=UTC0 date -d "${t:0:8} ${t:9:2}:${t:11:2}:${t:13:2}" +%s; done ;;
	*.rpm) rpm -qp --qf '%{BUILDTIME}\n[%{FILEMTIMES}\n]' "$1" ;;
	*.deb) dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --numeric-owner -f - | awk '{ print $4 "T" $5 "Z" }' |
		while read -r t; do date -d "$t" +%s; done ;;
	*) tar -tv --full-time --numeric-owner -zf "$1" | awk '{ print $4 "T" $5 "Z" }' |
		while read -r t; do date -d "$t" +%s; done ;;
	esac | sort -u
}
say "times"
for file in "${files[@]}"; do
	[[ $file == *.buildinfo || $file == *.json || $file == *.pem || $file == *.asc ]] && continue
	got=$(TZ=UTC0 times "$dist/$file")
	# A zip file keeps times to two seconds.
	[[ $file == *.zip && $got =~ ^[0-9]+$ && $((got - epoch)) -ge -1 && $((got - epoch)) -le 1 ]] && got=$epoch
	if [ "$got" = "$epoch" ]; then
		echo "$file: every entry at $epoch ($(date -u -d "@$epoch"))"
	else
		fail "$file: entries timed $(tr '\n' ' ' <<<"$got"), not $epoch"
	fi
done

# run_table [--crlf] COMMAND...: the whole case table against COMMAND.
run_table() {
	local options=() names=() name bad=0 count=0
	if [ "$1" = --crlf ]; then
		options=(--crlf)
		shift
	fi
	mapfile -t names < <(awk -F'\t' '!/^#/ && NF > 1 { print $1 }' tests/cases.tsv)
	for name in "${names[@]}"; do
		bash tests/run-case.sh "${options[@]}" tests/cases.tsv "$name" "$@" >"$work/case.log" ||
			{ cat "$work/case.log"; bad=1; }
		count=$((count + 1))
	done
	echo "case table: $count cases against $*: $([ $bad = 0 ] && echo all pass || echo FAILURES)"
	[ $bad = 0 ]
}

# licence_text FILE: the licence in LICENSE-like FILE, after its copyright line.
licence_text() { sed '1,/^Copyright (c) /d' "$1" | sed '/./,$!d'; }

# emulator ARCH: the qemu-user emulator that runs ARCH's programs here.
emulator() { case $1 in arm64 | aarch64) echo qemu-aarch64 ;; armhf) echo qemu-arm ;; esac; }
# paths DEB: the paths a .deb installs, one per line.
paths() { dpkg-deb --contents "$1" | awk '{ sub(/^\./, "", $6); print $6 }'; }
say "the .debs"
# The Depends are dh_shlibdeps's: the control file names none itself.
# shellcheck disable=SC2016 # debhelper's ${...} substitutions, as the control file writes them
grep -q '^Depends: ${shlibs:Depends}, ${misc:Depends}$' packaging/debian/control ||
	fail "packaging/debian/control does not take its Depends from \${shlibs:Depends}"
for arch in "${deb_arches[@]}"; do
	one=$dist/square-sum-windows_${version}-1_$arch.deb
	dpkg-deb --field "$one" Package Version Architecture Section Depends
	[ "$(dpkg-deb --field "$one" Architecture)" = "$arch" ] || fail "$one: not for $arch"
	report=$(lintian --fail-on error,warning --pedantic --display-info "$one" 2>&1) ||
		fail "lintian: errors or warnings in $one"
	printf '%s\n' "${report:-lintian: nothing to report}"
	mkdir "$work/deb-$arch" && dpkg-deb -x "$one" "$work/deb-$arch" || exit 1
	program=$work/deb-$arch/usr/bin/square-sum-windows
	hardening=$(hardening-check "$program" 2>/dev/null)
	for feature in 'Position Independent Executable' 'Read-only relocations' 'Immediate binding'; do
		grep -q "$feature: yes" <<<"$hardening" || fail "hardening-check $arch: $feature is not yes"
	done
	grep -E 'Position|Read-only|Immediate' <<<"$hardening"
	depends=$(dpkg-deb --field "$one" Depends)
	for library in libc6 libstdc++6; do
		[[ ", $depends," == *", $library ("* ]] || fail "the $arch .deb does not depend on $library"
	done
	[ "$(paths "$one")" = "$(paths "$deb")" ] || fail "the $arch .deb's paths are not the amd64 .deb's"
	# The ARM programs are dynamic: qemu-user finds their loader and libraries
	# in this machine's multiarch folders.  The amd64 one runs installed, below.
	if [ "$arch" != amd64 ]; then
		run_table "$(emulator "$arch")" "$program" || fail "the $arch .deb's program on the case table"
	fi
done
# The armhf .deb as dpkg installs it on each kind of CPU, in a root of its
# own (the ARM libraries it depends on are not there: --force-depends), its
# maintainer scripts run outside that root, where uname -m says MACHINE.
# On ARMv6 it must stop before unpacking, say why, and leave nothing.
# shellcheck disable=SC2016 # the $ are for the stand-in uname's shell
mkdir "$work/machine" && printf '#!/bin/sh\nif [ "$1" = -m ]; then echo "$SSW_MACHINE"; else exec uname "$@"; fi\n' \
	>"$work/machine/uname" && chmod +x "$work/machine/uname" || exit 1
for machine in armv6l armv7l armv8l aarch64; do
	r=$work/dpkg-$machine
	mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" && touch "$r/var/lib/dpkg/status" &&
		dpkg --root="$r" --add-architecture armhf || exit 1
	SSW_MACHINE=$machine PATH=$work/machine:$PATH dpkg --root="$r" --force-script-chrootless --force-depends \
		--log=/dev/null -i "$dist/square-sum-windows_${version}-1_armhf.deb" >"$work/dpkg.log" 2>&1
	status=$?
	state=$(dpkg-query --admindir="$r/var/lib/dpkg" -W -f='${db:Status-Abbrev}' square-sum-windows 2>/dev/null)
	unpacked=$(find "$r" -path "$r/var/lib/dpkg" -prune -o ! -type d -print)
	if [ $machine = armv6l ]; then
		if [ $status != 0 ] && [[ $state != ?i* ]] && [ -z "$unpacked" ] &&
			grep -q "^square-sum-windows: this CPU is armv6l, and the armhf package needs ARMv7 or later\.$" "$work/dpkg.log" &&
			grep -q "portable archive $name-linux-armv6\.tar\.gz$" "$work/dpkg.log"; then
			echo "the armhf .deb on $machine: refused before unpacking (dpkg exit $status, state '$state'): $(grep -m1 'this CPU' "$work/dpkg.log")"
		else
			cat "$work/dpkg.log"; fail "the armhf .deb on $machine: not refused as it should be (exit $status, state '$state', files: $unpacked)"
		fi
	elif [ $status = 0 ] && [[ $state == ii* ]] && [ -x "$r/usr/bin/square-sum-windows" ]; then
		echo "the armhf .deb on $machine: installed"
	else
		cat "$work/dpkg.log"; fail "the armhf .deb on $machine: does not install"
	fi
done
# The amd64 .deb as dpkg installs it, in a root of its own (the C and C++
# libraries it depends on are this machine's, outside it: --force-depends),
# so that this machine's dpkg database is never touched; then purged.
package=square-sum-windows r=$work/dpkg-amd64
doc=$r/usr/share/doc/square-sum-windows
mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" && touch "$r/var/lib/dpkg/status" || exit 1
in_root() { dpkg --root="$r" --force-script-chrootless --force-depends --log=/dev/null "$@" >"$work/dpkg.log" 2>&1; }
contents=$(dpkg-deb --contents "$deb" | awk '/^-/ { sub(/^\./, "", $6); print $6 }')
if in_root -i "$deb"; then
	bad=0
	run_table "$r/usr/bin/square-sum-windows" || bad=1
	if ! { zcat "$r/usr/share/man/man1/square-sum-windows.1.gz" | cmp -s - square-sum-windows.1 &&
		man -l -P cat "$r/usr/share/man/man1/square-sum-windows.1.gz" 2>/dev/null | grep -q 'cannot read the input'; }; then
		echo "man square-sum-windows does not show square-sum-windows.1"
		bad=1
	fi
	zcat "$doc/changelog.gz" | cmp -s - CHANGELOG.md || { echo "changelog.gz is not CHANGELOG.md"; bad=1; }
	zcat "$doc/changelog.Debian.gz" | cmp -s - packaging/debian/changelog ||
		{ echo "changelog.Debian.gz is not packaging/debian/changelog"; bad=1; }
	zcat "$doc/README.md.gz" | cmp -s - README.md || { echo "README.md.gz is not README.md"; bad=1; }
	if ! { grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$doc/copyright" &&
		[ "$(awk '/^License: MIT$/ { on = 1; next } on && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next } { on = 0 }' "$doc/copyright")" = "$(licence_text LICENSE)" ]; }; then
		echo "copyright: not LICENSE's copyright line and text"
		bad=1
	fi
	if [ "$bad" = 0 ]; then
		echo "installed: the program, the manual page, README, CHANGELOG.md as changelog.gz, the Debian changelog, LICENSE's copyright"
	else
		fail "the installed .deb"
	fi
else
	cat "$work/dpkg.log"; fail "the amd64 .deb does not install"
fi
in_root --purge "$package" || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
left=$(for file in $contents /usr/share/doc/square-sum-windows; do [ -e "$r$file" ] && echo "$file"; done)
if [ -z "$left" ]; then
	echo "purged: nothing left"
else
	fail "left after the purge: $left"
fi

say "the portable archives"
for arch in "${archive_arches[@]}"; do
	tgz=$dist/$name-linux-$arch.tar.gz top=$name-linux-$arch
	want=$(printf '%s\n' "$top/bin/square-sum-windows" "$top/share/man/man1/square-sum-windows.1.gz" \
		"$top/share/doc/square-sum-windows/"{CHANGELOG.md,LICENSE,README.md} | sort)
	[ "$(tar -tzf "$tgz" | grep -v '/$' | sort)" = "$want" ] || fail "$tgz: not exactly $want"
	mkdir -p "$work/$arch" && tar -xzf "$tgz" -C "$work/$arch" || exit 1
	for file in CHANGELOG.md LICENSE README.md; do
		cmp "$work/$arch/$top/share/doc/square-sum-windows/$file" "$file" || fail "$tgz: $file"
	done
	zcat "$work/$arch/$top/share/man/man1/square-sum-windows.1.gz" | cmp - square-sum-windows.1 ||
		fail "$tgz: the manual page"
	program=$work/$arch/$top/bin/square-sum-windows
	# Debian's armel C library, which the armv6 program is linked with, has
	# no static PIE: that program is static at a fixed address.
	case $arch in
	x86_64) machine='Advanced Micro Devices X86-64' static=() ;;
	aarch64) machine=AArch64 static=() ;;
	armv6) machine=ARM static=(--fixed) ;;
	*) fail "$tgz: no machine known for $arch"; continue ;;
	esac
	readelf -h "$program" | grep -q "Machine: *$machine\$" || fail "$program: not built for $arch"
	bash tests/check-static-pie.sh "${static[@]}" readelf "$program" || fail "$program: not static"
	if [ "$arch" = x86_64 ]; then
		mkdir "$work/root" && cp "$program" "$work/root/" && echo "a root holding only: $(ls -A "$work/root")" &&
			run_table chroot "$work/root" /square-sum-windows
	elif [ "$arch" = armv6 ]; then
		# On the CPU of the Raspberry Pi 1, Zero and Zero W.
		bash tests/check-armv6.sh arm-linux-gnueabi-readelf arm-linux-gnueabi-objdump "$program" &&
			run_table qemu-arm -cpu arm1176 "$program"
	else
		run_table "$(emulator "$arch")" "$program"
	fi || fail "$tgz: the case table"
done

say "the .zip"
mkdir "$work/zip" && (cd "$work/zip" && unzip -q "$dist/$name-win64.zip") || exit 1
[ "$(cd "$work/zip" && find . -type f | sort)" = "$(printf "./$name-win64/%s\n" CHANGELOG.md LICENSE.txt README.md square-sum-windows.exe)" ] ||
	fail "the .zip does not hold the .exe beside README.md, CHANGELOG.md and LICENSE.txt"
cmp "$work/zip/$name-win64/LICENSE.txt" LICENSE || fail "the .zip's LICENSE.txt is not LICENSE"
for file in CHANGELOG.md README.md; do
	cmp "$work/zip/$name-win64/$file" "$file" || fail "the .zip's $file"
done
# The Windows package managers' manifests, of the .zip: each field that
# winget's schema 1.6.0 requires of its three manifests, and Scoop's
# (tests/check-manifests.py says which), with the zip's address, SHA-256,
# folder and version; read by Debian's python3 and its PyYAML.
/usr/bin/python3 tests/check-manifests.py "$dist" "$name-win64.zip" "$address/releases/$version/$name-win64.zip" ||
	fail "the winget and Scoop manifests"
exe=$work/zip/$name-win64/square-sum-windows.exe
bash tests/check-windows-exe.sh x86_64-w64-mingw32-objdump "$exe" "$version" || fail "the .exe"
(
	export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
	bash tests/wine-server.sh start
	run_table --crlf wine "$exe"
	status=$?
	bash tests/wine-server.sh stop
	exit $status
) || fail "the .zip's program under Wine"
# The program is signed (Authenticode) by the committed certificate, at
# the release time: osslsigncode verify holds with the published
# code-signing.pem, today, fetching no revocation list.
signing_time=$(LC_ALL=C TZ=UTC0 date -d "@$epoch" '+%b %e %H:%M:%S %Y GMT')
if osslsigncode verify -in "$exe" -CAfile "$dist/code-signing.pem" -ignore-crl -require-leaf-hash "SHA256:$certificate" \
	>"$work/authenticode.log" 2>&1 && grep -qx "[[:space:]]*Signing time: $signing_time" "$work/authenticode.log"; then
	echo "the .zip's program: Authenticode-signed by $certificate, at $signing_time"
else
	cat "$work/authenticode.log"
	fail "the .zip's program is not signed by the certificate $certificate at the release time"
fi
# Two clones sign alike: a second clone of the commit builds the zip, signs
# its program with the same key, on a PKCS#11 token (softhsm's, in a folder
# of the test's) instead of in a PKCS#12 file, and packs it again: the
# release's zip.  The key of another certificate, of the same authority, is
# refused.
zip_file=$name-win64.zip second=$work/second hsm=$work/softhsm
git clone --quiet "$src" "$second/tree" || exit 1
mkdir -p "$hsm/tokens" && echo 123456 >"$hsm/pin" &&
	printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$hsm/tokens" >"$hsm/softhsm2.conf" &&
	SOFTHSM2_CONF=$hsm/softhsm2.conf softhsm2-util --init-token --free --label release --pin 123456 --so-pin 12345678 \
		>/dev/null &&
	openssl pkcs8 -topk8 -nocrypt -in "$work/certificate/ca/code-signing.key" -out "$hsm/key.p8" &&
	SOFTHSM2_CONF=$hsm/softhsm2.conf softhsm2-util --import "$hsm/key.p8" --token release --label code-signing \
		--id 01 --pin 123456 >/dev/null && rm "$hsm/key.p8" || exit 1
token=(SOFTHSM2_CONF="$hsm/softhsm2.conf" SSW_AUTHENTICODE_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so
	SSW_AUTHENTICODE_PKCS11_KEY='pkcs11:token=release;object=code-signing;type=private'
	SSW_AUTHENTICODE_PASSWORD_FILE="$hsm/pin")
# second_release ARGUMENT...: packaging/release.sh of the second clone.
second_release() { (cd "$second/tree" && bash packaging/release.sh "$@") >>"$second/log" 2>&1; }
if second_release build git="$second/tree" commit="$commit" work="$second/work" out="$second/out" epoch="$epoch" \
	signer="$key" source win64 && mkdir "$second/unsigned" && cp "$second/out/$zip_file" "$second/unsigned/" &&
	(cd "$second/tree" && env "${token[@]}" bash packaging/release.sh sign_program "$second/unsigned/$zip_file" \
		"$epoch" "$second/signed") >>"$second/log" 2>&1 &&
	second_release build git="$second/tree" commit="$commit" work="$second/work" out="$second/out" epoch="$epoch" \
		signer="$key" program="$second/signed/square-sum-windows.exe" win64 &&
	cmp "$second/out/$zip_file" "$dist/$zip_file"; then
	echo "a second clone, the key on a PKCS#11 token, signs and packs the same zip: $(sha256sum <"$dist/$zip_file" |
		cut -c1-16)…"
else
	cat "$second/log"
	fail "a second clone, the key on a PKCS#11 token, does not sign and pack the same zip"
fi
# A timestamp (SSW_AUTHENTICODE_TIMESTAMP, of a throwaway RFC 3161 server
# on 127.0.0.1): the signature holds past the certificate's expiry, in 2040,
# as of the time the server vouched for; the release's program, with none,
# does not.
tsa=$work/tsa after_expiry=2240611200
mkdir "$tsa" || exit 1
/usr/bin/python3 tests/timestamp-server.py "$tsa" >"$tsa/log" 2>&1 &
tsa_server=$!
for _ in $(seq 100); do
	[ ! -s "$tsa/port" ] || break
	sleep 0.1
done
# past_expiry PROGRAM: whether PROGRAM's signature holds after the certificate expires.
past_expiry() {
	osslsigncode verify -in "$1" -CAfile "$dist/code-signing.pem" -TSA-CAfile "$tsa/tsa.crt" -ignore-crl \
		-time "$after_expiry" >>"$tsa/verify.log" 2>&1
}
if (cd "$second/tree" && env "${authenticode[@]}" SSW_AUTHENTICODE_TIMESTAMP="http://127.0.0.1:$(cat "$tsa/port")/" \
	bash packaging/release.sh sign_program "$second/unsigned/$zip_file" "$epoch" "$second/timestamped") >"$tsa/sign.log" 2>&1 &&
	past_expiry "$second/timestamped/square-sum-windows.exe" && ! past_expiry "$exe"; then
	echo "a timestamp: the signature holds past the certificate's expiry; without one, it does not"
else
	cat "$tsa/log" "$tsa/sign.log" "$tsa/verify.log"
	fail "SSW_AUTHENTICODE_TIMESTAMP: no timestamp that holds the signature past the certificate's expiry"
fi
# A whole release of the second clone with a timestamp, for verify below.
(cd "$second/tree" && env SSW_SIGNING_KEY="$key" "${authenticode[@]}" \
	SSW_AUTHENTICODE_TIMESTAMP="http://127.0.0.1:$(cat "$tsa/port")/" bash packaging/release.sh) >"$tsa/release.log" 2>&1 ||
	{ cat "$tsa/release.log"; fail "the release with a timestamp"; }
kill "$tsa_server"
wait "$tsa_server" 2>/dev/null
tsa_server=''
if (cd "$second/tree" && SSW_AUTHENTICODE_PKCS12=$work/other-certificate/code-signing.p12 \
	SSW_AUTHENTICODE_PASSWORD_FILE=$work/other-certificate/password bash packaging/release.sh sign_program \
	"$second/unsigned/$zip_file" "$epoch" "$second/other") >"$second/other.log" 2>&1; then
	fail "the release signs with the key of a certificate it does not name"
elif grep -q "does not hold as the certificate of code-signing.pem, SHA-256 $certificate" "$second/other.log"; then
	echo "another certificate's key: $(tail -n 1 "$second/other.log" | cut -c1-110)…"
else
	cat "$second/other.log"
	fail "the release does not say why it refuses another certificate's key"
fi

say "the source release"
if [ "$(tar -tzf "$dist/$name.tar.gz" | grep -v '/$' | sort)" = "$(git ls-tree -r --name-only "$commit" | sed "s|^|$name/|" | sort)" ]; then
	echo "$name.tar.gz: the $(git ls-tree -r --name-only "$commit" | wc -l) files of commit $commit"
else
	fail "$name.tar.gz: not the files of commit $commit"
fi
mkdir "$work/source" && tar -xzf "$dist/$name.tar.gz" -C "$work/source" || exit 1
build_command=$(sed -n '/^Build, then run/,/^    /{s/^    //p}' README.md)
if [ "$(cd "$work/source/$name" && bash -c "$build_command" 2>&1 | tail -c 1)" = 1 ]; then
	echo "the README's build command prints 1"
else
	fail "the README's build command in the source release"
fi
if ! { (cd "$work/source/$name" && cmake -S . -B plain -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
	cmake --build plain && ctest --test-dir plain --output-on-failure -LE release-tooling) >"$work/plain.log" 2>&1 &&
	grep -E 'GoogleTest not found|tests passed' "$work/plain.log"; }; then
	cat "$work/plain.log"
	fail "the plain CMake path in the source release"
fi

# A second key, which re-signs an RPM below, made before the checks that
# share the keyring start.
other=$(bash tests/throwaway-key.sh other never --faked-system-time 20200101T000000!) && [ -n "$other" ] || exit 1
# The repositories, with this machine's apt, dnf and zypper, and the
# documented steps with today's, run meanwhile, beside verify's rebuilds
# (their output comes after verify's).
wait $chroots
chroots_made=$?
(
	status=0
	say "the rpm repository, with real dnf and zypper"
	start=$SECONDS
	bash tests/check-rpm-repository.sh "$src" "$dist" "$work/key.asc" "$key" || status=1
	echo "the rpm repository's checks: $((SECONDS - start)) s"
	say "the apt repository, with real apt"
	bash tests/check-apt-repository.sh "$src" "$dist" "$work/key.asc" "$key" || status=1
	say "the documented steps, with today's apt, dnf5, dnf 4 and zypper"
	start=$SECONDS
	if [ "$chroots_made" != 0 ] || ! bash "$checkout/tests/check-clients.sh" "$checkout" "$dist" "$work/key.asc"; then
		cat "$work/chroots.log"
		status=1
	fi
	echo "today's clients: $((SECONDS - start)) s"
	exit $status
) >"$work/beside.log" 2>&1 &
beside=$!

say "packaging/verify.sh, from a clone at the signed tag, on a download in another folder, time zone and umask"
git clone --quiet "$src" "$work/clone" &&
	git -C "$work/clone" -c user.name=Tester -c user.email=tester@example.invalid -c gpg.program=gpg \
		-c user.signingkey="$key" tag --force --sign -m "square-sum-windows $version" "v$version" || exit 1
mkdir "$work/download" "$work/home" && cp -r "$dist"/* "$work/download/" || exit 1
mkdir -p "$work/home/.config/dpkg" && printf 'APPEND CFLAGS -O0\nAPPEND CXXFLAGS -O0\n' >"$work/home/.config/dpkg/buildflags.conf"
start=$SECONDS
(cd "$work" && umask 027 && TZ=Pacific/Kiritimati HOME=$work/home CXXFLAGS='-O0 -g' LDFLAGS=-Wl,-z,norelro \
	DEB_BUILD_OPTIONS=noopt SSW_VERIFY_WORK=$work/verify-good \
	"$work/clone/packaging/verify.sh" "$work/download" "$work/key.asc") >"$work/verify.log" 2>&1
status=$?
whole=$((SECONDS - start))
cat "$work/verify.log"
echo "verify of the whole release: $whole s"
identical=$(sed -n 's/: rebuilt, identical\( but for .*, which holds\)\{0,1\}$//p' "$work/verify.log" | sort)
[ $status = 0 ] || fail "packaging/verify.sh on the release"
# Every file of the release but the signatures and the buildinfo, which is
# the record, is rebuilt and found identical.
[ "$identical" = "$(cd "$dist" && find . -type f ! -name '*.asc' ! -name InRelease ! -name Release.gpg \
	! -name "$name.buildinfo" -printf '%P\n' | sort)" ] || fail "verify did not rebuild every release file"
# A user's download of the amd64 .deb alone: verify rebuilds its job alone,
# and holds; the same .deb with one byte changed is refused, named.
mkdir "$work/one-deb" "$work/tmp" && cp "$deb" "$work/one-deb/" || exit 1
start=$SECONDS
TMPDIR=$work/tmp "$work/clone/packaging/verify.sh" "$work/one-deb" "$work/key.asc" >"$work/one-deb.log" 2>&1
status=$? one=$((SECONDS - start))
tail -n 1 "$work/one-deb.log"
if [ "$status" = 0 ] && grep -q "^verify: $name holds: .* its commit rebuilds 1 files identical to the download's, and 0 more " "$work/one-deb.log"; then
	echo "verify of one .deb: $one s, the whole release $whole s"
else
	cat "$work/one-deb.log"
	fail "verify on one .deb"
fi
size=$(stat -c %s "$deb")
printf 'x' | dd of="$work/one-deb/${deb##*/}" bs=1 seek=$((size / 2)) conv=notrunc status=none
if TMPDIR=$work/tmp "$work/clone/packaging/verify.sh" "$work/one-deb" "$work/key.asc" >"$work/one-deb.log" 2>&1; then
	fail "verify holds a changed .deb"
elif ! tail -n 1 "$work/one-deb.log" | grep "^verify: the rebuild differs: ${deb##*/} (the work is kept in"; then
	cat "$work/one-deb.log"
	fail "verify does not name the changed .deb"
fi
# The amd64 .deb's real build where /tmp is read-only and TMPDIR elsewhere:
# it holds, so it wrote nothing in /tmp; where /tmp is noexec and TMPDIR
# unset, verify refuses, naming TMPDIR and SSW_VERIFY_WORK.
# in_tmp OPTION COMMAND...: COMMAND with /tmp mounted again with OPTION, in
# a mount namespace of its own.
in_tmp() {
	# shellcheck disable=SC2016 # the expansions are the inner shell's
	unshare -m sh -c 'mount --bind /tmp /tmp && mount -o "remount,bind,$0" /tmp && exec "$@"' "$@"
}
rm -rf "$checkout/build-test/verify-tmp" && mkdir "$checkout/build-test/verify-tmp" "$work/tmp-deb" &&
	cp "$deb" "$work/tmp-deb/" || exit 1
# Each row: the case, /tmp's option, TMPDIR (none: unset), the exit status
# and the last line wanted.  The clone is in /tmp too: bash reads verify, as
# its #! line says.
while IFS='|' read -r case option tmpdir status line; do
	(
		if [ "$tmpdir" = none ]; then unset TMPDIR; else export TMPDIR=$tmpdir; fi
		in_tmp "$option" bash -p "$work/clone/packaging/verify.sh" "$work/tmp-deb" "$work/key.asc"
	) >"$work/tmp-deb.log" 2>&1
	got=$?
	if [ "$got" = "$status" ] && tail -n 1 "$work/tmp-deb.log" | grep -q -- "$line"; then
		echo "the .deb, $case: $(tail -n 1 "$work/tmp-deb.log" | cut -c1-100)"
	else
		cat "$work/tmp-deb.log"
		fail "verify of the .deb, $case: exit $got, no last line $line"
	fi
done <<EOF
/tmp read-only, TMPDIR elsewhere|ro|$checkout/build-test/verify-tmp|0|^verify: $name holds:
/tmp noexec, no TMPDIR|noexec|none|1|^verify: .*noexec.*set TMPDIR, or SSW_VERIFY_WORK
EOF
rm -rf "$checkout/build-test/verify-tmp"
# The x86_64 RPM alone: its signature checked by rpmkeys, its header and
# payload against the rebuilt unsigned RPM; signed again by another key,
# unsigned, or with a byte of its payload changed, it is refused, named,
# before any rebuild.  Beside it, the aarch64 RPM's .sha256 and a file of
# the rpm repository named as a command, which the missing aarch64 RPM
# leaves not checked: the name is never run.
rpm_file=$name-1.x86_64.rpm
# The signature header altered without the key (rpmkeys still passes it):
# a byte of its reserved space; file signatures added, which rpm would
# install; the same beside the release's signed sums, which list the RPM.
reserved() { python3 tests/alter-rpm.py reserved "$1"; }
file_signatures() { python3 tests/alter-rpm.py filesignatures "$1"; }
openpgp_blob() { python3 tests/alter-rpm.py openpgp "$1"; }
unhashed_text() { python3 tests/alter-rpm.py unhashed "$1"; }
reframed() { python3 tests/alter-rpm.py reframed "$1"; }
moved() { python3 tests/alter-rpm.py moved "$1"; }
bits() { python3 tests/alter-rpm.py bits "$1"; }
reordered() { python3 tests/alter-rpm.py reordered "$1"; }
# The rpm repository alone, with no RPM at the top: its copy of the RPM is
# the one checked; then that copy altered.
repository_alone() {
	rm "$1" && cp -r "$dist/rpm" "${1%/*}/"
}
repository_alone_reserved() {
	repository_alone "$1" && reserved "${1%/*}/rpm/packages/${1##*/}"
}
reserved_beside_sums() { reserved "$1" && cp "$dist/SHA256SUMS" "$dist/SHA256SUMS.asc" "${1%/*}/"; }
forged_sha256() { echo "$(printf %064d 0)  ${1##*/}" >"$1.sha256"; }
# in_configured_rpm COMMAND...: COMMAND where the machine's rpm asks for
# another database backend (/etc/rpm/macros), in a mount namespace whose
# /etc is an overlay on a tmpfs of its own.
in_configured_rpm() {
	# shellcheck disable=SC2016 # the expansions are the inner shell's
	unshare -m sh -c 'mount -t tmpfs none "$0" && mkdir "$0/upper" "$0/work" &&
		mount -t overlay overlay -o "lowerdir=/etc,upperdir=$0/upper,workdir=$0/work" /etc && mkdir -p /etc/rpm &&
		echo "%_db_backend ndb" >/etc/rpm/macros && exec "$@"' "$work/etc-layer" "$@"
}
mkdir "$work/etc-layer" || exit 1
resign_other() { rpmsign --define "__gpg /usr/bin/gpg" --define "_gpg_name $other" --resign "$1" >/dev/null 2>&1; }
unsign() { rpmsign --delsign "$1" >/dev/null 2>&1; }
change_payload() { printf 'x' | dd of="$1" bs=1 seek=$(($(stat -c %s "$1") - 100)) conv=notrunc status=none; }
odd_name() {
	cp "$dist/$name-1.aarch64.rpm.sha256" "${1%/*}/" && mkdir "${1%/*}/rpm" && echo x >"${1%/*}/rpm/\$(touch pwned)"
}
while IFS='|' read -r case change status line runner; do
	rm -rf "$work/one-rpm" && mkdir "$work/one-rpm" && cp "$dist/$rpm_file" "$work/one-rpm/" &&
		$change "$work/one-rpm/$rpm_file" || exit 1
	TMPDIR=$work/tmp $runner "$work/clone/packaging/verify.sh" "$work/one-rpm" "$work/key.asc" >"$work/one-rpm.log" 2>&1
	got=$?
	# No line of bash's own (an unbound variable, a failed command).
	if [ "$got" = "$status" ] && grep -Eq "$line" "$work/one-rpm.log" && ! grep -q 'verify\.sh: line [0-9]' "$work/one-rpm.log"; then
		echo "one RPM, $case: $(grep -E "$line" "$work/one-rpm.log")"
	else
		cat "$work/one-rpm.log"
		fail "verify on one RPM, $case: exit $got, no line $line"
	fi
done <<EOF
signed by the key|odd_name|0|^$rpm_file: rebuilt, identical but for the signature, which holds$
signed again by another key|resign_other|1|^verify: $rpm_file: refused, not an RPM signed by $key
unsigned|unsign|1|^verify: $rpm_file: refused, not an RPM signed by $key
a byte of its payload changed|change_payload|1|^verify: $rpm_file: refused, not an RPM signed by $key
a byte of its reserved space changed|reserved|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
file signatures added to its signature header|file_signatures|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
a blob in its signature header's OPENPGP tag|openpgp_blob|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
text in an unhashed part of its signature|unhashed_text|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
its signature in another frame|reframed|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
its signature under the other algorithm's tag|moved|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
a value of its signature counted one bit short|bits|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
two entries of its signature header swapped|reordered|1|^verify: the rebuild differs: $rpm_file \(the work is kept in
the rpm repository alone|repository_alone|0|^rpm/packages/$rpm_file: rebuilt, identical but for the signature, which holds$
the rpm repository alone, its RPM's reserved space changed|repository_alone_reserved|1|^verify: the rebuild differs: rpm/packages/$rpm_file, 
its reserved space changed, beside the signed sums|reserved_beside_sums|1|^verify: $rpm_file: refused, it is not the file that the signed SHA256SUMS lists
a forged .sha256 beside it|forged_sha256|1|^verify: the rebuild differs: $rpm_file\.sha256 \(the work is kept in
the machine's rpm set to another database|true|0|^$rpm_file: rebuilt, identical but for the signature, which holds$|in_configured_rpm
EOF
[ ! -e pwned ] || fail "verify ran a command in a file's name"
# The .zip alone: its program's Authenticode signature checked against the
# commit's certificate before the rebuild, then the program without it
# against the rebuilt one, and the zip packed again with it against the
# download's.  Its program unsigned, signed by another certificate of the
# same authority, changed in a byte of its code or in its PE checksum, or
# carrying in its signature what nobody signed (a nested signature, the
# release's nested in another's, a blob, a changed version), is refused,
# named, before any rebuild, as its program encrypted, on a terminal; its
# README changed, the zip differs.
program_path=$name-win64/square-sum-windows.exe
# take_program ZIP: ZIP's program, into $work/program.exe.
take_program() { unzip -p "$1" "$program_path" >"$work/program.exe"; }
# repack ZIP FILE: ZIP with FILE in place of its entry of FILE's name (zip
# updates that entry alone), timed at the release time.
repack() {
	local entry=$name-win64/${2##*/}
	rm -rf "$work/repack" && mkdir -p "$work/repack/$name-win64" && cp "$2" "$work/repack/$entry" &&
		touch -d "@$epoch" "$work/repack/$entry" && (cd "$work/repack" && TZ=UTC0 zip -X -q "$1" "$entry")
}
unsigned_program() {
	take_program "$1" && mkdir -p "$work/unsigned" && rm -f "$work/unsigned/square-sum-windows.exe" &&
		osslsigncode remove-signature -in "$work/program.exe" -out "$work/unsigned/square-sum-windows.exe" >/dev/null &&
		repack "$1" "$work/unsigned/square-sum-windows.exe"
}
# other_certificate ZIP: ZIP's program signed again, with the key of the
# other certificate, of the same authority.
other_certificate() {
	local other=$work/other-certificate
	unsigned_program "$1" && mkdir -p "$work/resigned" && rm -f "$work/resigned/square-sum-windows.exe" &&
		osslsigncode sign -pkcs12 "$other/code-signing.p12" -readpass "$other/password" -h sha256 -time "$epoch" \
			-in "$work/unsigned/square-sum-windows.exe" -out "$work/resigned/square-sum-windows.exe" >/dev/null &&
		repack "$1" "$work/resigned/square-sum-windows.exe"
}
# change_program OFFSET ZIP: a byte of ZIP's program changed at OFFSET (a
# number, or checksum: the PE checksum's first byte).
change_program() {
	local at=$1
	take_program "$2" && mkdir -p "$work/changed" && cp "$work/program.exe" "$work/changed/square-sum-windows.exe" ||
		return
	[ "$at" != checksum ] || at=$(($(od -An -tu4 -j 60 -N 4 "$work/program.exe") + 88))
	printf '\377' | dd of="$work/changed/square-sum-windows.exe" bs=1 seek="$at" conv=notrunc status=none &&
		repack "$2" "$work/changed/square-sum-windows.exe"
}
changed_code() { change_program 2000 "$1"; }
changed_checksum() { change_program checksum "$1"; }
changed_readme() {
	mkdir -p "$work/readme" && unzip -p "$1" "$name-win64/README.md" >"$work/readme/README.md" &&
		echo "an added line" >>"$work/readme/README.md" && repack "$1" "$work/readme/README.md"
}
# nested ZIP: ZIP's program with a second signature nested in its own, by
# the other certificate's key; swapped ZIP: the other certificate's
# signature first, the release's nested in it; blob ZIP: an unsigned blob
# added to its signature (osslsigncode add).  Nobody needs the release's
# key for these.
nested() {
	take_program "$1" && rm -f "$work/nested.exe" &&
		osslsigncode sign -nest -pkcs12 "$work/other-certificate/code-signing.p12" \
			-readpass "$work/other-certificate/password" -h sha256 -time "$epoch" -in "$work/program.exe" \
			-out "$work/nested.exe" >/dev/null && mkdir -p "$work/nest" &&
		mv "$work/nested.exe" "$work/nest/square-sum-windows.exe" && repack "$1" "$work/nest/square-sum-windows.exe"
}
swapped() {
	take_program "$1" && rm -f "$work/release.der" "$work/swapped.exe" &&
		osslsigncode extract-signature -in "$work/program.exe" -out "$work/release.der" >/dev/null &&
		other_certificate "$1" && mkdir -p "$work/swap" &&
		osslsigncode attach-signature -nest -sigin "$work/release.der" -in "$work/resigned/square-sum-windows.exe" \
			-out "$work/swapped.exe" >/dev/null 2>&1
	[ -s "$work/swapped.exe" ] && mv "$work/swapped.exe" "$work/swap/square-sum-windows.exe" &&
		repack "$1" "$work/swap/square-sum-windows.exe"
}
blob() {
	take_program "$1" && mkdir -p "$work/blob" && rm -f "$work/blob/square-sum-windows.exe" &&
		osslsigncode add -addUnauthenticatedBlob -in "$work/program.exe" -out "$work/blob/square-sum-windows.exe" \
			>/dev/null && repack "$1" "$work/blob/square-sum-windows.exe"
}
# version ZIP: the version of the SignedData of ZIP's program's signature
# changed from 1 to 5, a byte that nobody signs, and the PE checksum made
# right again by osslsigncode's rewrite (add): osslsigncode verify still
# passes it.
version() {
	local table at
	take_program "$1" && mkdir -p "$work/version" && rm -f "$work/version/square-sum-windows.exe" || return
	# The certificate table's offset: the PE32+ header's fifth data directory.
	table=$(od -An -tu4 -j $(($(od -An -tu4 -j 60 -N 4 "$work/program.exe") + 168)) -N 4 "$work/program.exe")
	# 8 bytes of the table's entry, then ContentInfo (4), its type (11), [0] (4), SignedData (4), version's tag and length.
	at=$((table + 8 + 4 + 11 + 4 + 4 + 2))
	[ "$(od -An -tu1 -j "$at" -N 1 "$work/program.exe")" -eq 1 ] || return
	printf '\005' | dd of="$work/program.exe" bs=1 seek="$at" conv=notrunc status=none &&
		osslsigncode add -in "$work/program.exe" -out "$work/version/square-sum-windows.exe" >/dev/null &&
		osslsigncode verify -in "$work/version/square-sum-windows.exe" -CAfile "$dist/code-signing.pem" -ignore-crl \
			>/dev/null 2>&1 && repack "$1" "$work/version/square-sum-windows.exe"
}
# encrypted ZIP: ZIP's program entry encrypted with a password, and verify
# run on a terminal (script's), where unzip would stop to ask for it.
encrypted() {
	local entry=$name-win64/square-sum-windows.exe
	take_program "$1" && rm -rf "$work/repack" && mkdir -p "$work/repack/$name-win64" &&
		cp "$work/program.exe" "$work/repack/$entry" &&
		(cd "$work/repack" && TZ=UTC0 zip -X -q -P password "$1" "$entry") && zip_runner=on_terminal
}
# on_terminal COMMAND...: COMMAND on a terminal of script's, within 120 s.
on_terminal() { timeout 120 script -q -e -c "$(printf '%q ' "$@")" /dev/null; }
refused="^verify: $zip_file: refused, its program carries no good Authenticode signature by the certificate of"
refused+=" SHA-256 $certificate"
while IFS='|' read -r case change status line; do
	zip_runner=''
	rm -rf "$work/one-zip" && mkdir "$work/one-zip" && cp "$dist/$zip_file" "$work/one-zip/" &&
		$change "$work/one-zip/$zip_file" || exit 1
	TMPDIR=$work/tmp $zip_runner "$work/clone/packaging/verify.sh" "$work/one-zip" "$work/key.asc" \
		>"$work/one-zip.log" 2>&1
	got=$?
	if [ "$got" = "$status" ] && grep -Eq "$line" "$work/one-zip.log" &&
		! grep -q 'verify\.sh: line [0-9]' "$work/one-zip.log"; then
		echo "the .zip alone, $case: $(grep -E "$line" "$work/one-zip.log" | cut -c1-150)"
	else
		cat "$work/one-zip.log"
		fail "verify on the .zip alone, $case: exit $got, no line $line"
	fi
done <<EOF
as released|true|0|^$zip_file: rebuilt, identical but for its program's Authenticode signature, which holds$
as released, the last line|true|0|^verify: $name holds: .* its commit rebuilds 1 files identical to the download's, and 0 more
its program unsigned|unsigned_program|1|$refused
its program signed by another certificate of the same authority|other_certificate|1|$refused
a byte of its program's code changed|changed_code|1|$refused
its program's PE checksum changed|changed_checksum|1|$refused
its README changed|changed_readme|1|^verify: the rebuild differs: $zip_file \(the work is kept in
a signature by another certificate nested in its program's|nested|1|$refused
another certificate's signature first, the release's nested in it|swapped|1|$refused
an unsigned blob added to its program's signature|blob|1|$refused
the version of its program's signature changed, which nobody signs|version|1|$refused
its program encrypted, verify on a terminal|encrypted|1|^verify: $zip_file: refused, unzip cannot take
EOF
# The release with a timestamp: its zip alone is refused, the timestamp
# being what nobody signed; beside its SHA256SUMS and their signature,
# which bind the zip's bytes, it holds.
for case in alone beside; do
	rm -rf "$work/timestamped" && mkdir "$work/timestamped" && cp "$second/tree/dist/$zip_file" "$work/timestamped/" ||
		exit 1
	[ $case = alone ] || cp "$second/tree/dist/SHA256SUMS" "$second/tree/dist/SHA256SUMS.asc" "$work/timestamped/" ||
		exit 1
	TMPDIR=$work/tmp "$work/clone/packaging/verify.sh" "$work/timestamped" "$work/key.asc" >"$work/timestamped.log" 2>&1
	got=$?
	if [ $case = alone ] && [ $got = 1 ] && tail -n 1 "$work/timestamped.log" | grep -Eq "$refused"; then
		echo "the timestamped zip alone: refused"
	elif [ $case = beside ] && [ $got = 0 ] && grep -qx "$zip_file: rebuilt, identical but for its program's Authenticode signature, which holds" "$work/timestamped.log"; then
		echo "the timestamped zip beside the signed sums: $(tail -n 1 "$work/timestamped.log" | cut -c1-100)…"
	else
		cat "$work/timestamped.log"
		fail "verify on the timestamped zip, $case: exit $got"
	fi
done

say "the RPMs"
# rpmlint with the project's settings: no error, and each warning it
# leaves explained in the RPM build file ("rpmlint warning NAME:").
# The key known to the rpm that rpmlint runs (rpm -K), in a database of
# the test's own, named in a home folder of its own.
mkdir -p "$work/rpmlint/db" && printf '%%_dbpath %s\n' "$work/rpmlint/db" >"$work/rpmlint/.rpmmacros" &&
	rpmkeys --dbpath "$work/rpmlint/db" --import "$work/key.asc" || exit 1
rpm_list=("${rpm_arches[@]/#/$dist/$name-1.}")
HOME=$work/rpmlint rpmlint -c packaging/rpm/rpmlint.toml "${rpm_list[@]/%/.rpm}" \
	>"$work/rpmlint.log" 2>&1 ||
	fail "rpmlint: errors in the RPMs"
grep -E '^[^ ]+: [EW]: ' "$work/rpmlint.log"
grep -q ' 0 errors, ' "$work/rpmlint.log" || fail "rpmlint reports errors"
mapfile -t warnings < <(sed -n 's/^[^ ]*: W: \([^ ]*\).*/\1/p' "$work/rpmlint.log" | sort -u)
for warning in "${warnings[@]}"; do
	grep -q "^# *rpmlint warning $warning:" packaging/rpm/square-sum-windows.rpmbuild ||
		fail "rpmlint warns $warning, which packaging/rpm/square-sum-windows.rpmbuild does not explain"
done
rpm_paths=$(rpm -qpl "$dist/$name-1.x86_64.rpm")
for arch in "${rpm_arches[@]}"; do
	one=$dist/$name-1.$arch.rpm
	rpm -qp --qf '%{NAME} %{VERSION}-%{RELEASE} %{ARCH} %{BUILDHOST} %{LICENSE}\n' "$one"
	[ "$(rpm -qp --qf '%{ARCH}' "$one")" = "$arch" ] || fail "$one: not for $arch"
	# The release's address and maintainer, from packaging/release.sh, no placeholder.
	fields=$(rpm -qp --qf '%{URL}|%{PACKAGER}|%{RELEASE}|[%{CHANGELOGNAME}]' "$one")
	[ "$fields" = "$address/|$maintainer|1|$maintainer - $version-1" ] ||
		fail "$one: URL, Packager, Release and changelog are '$fields', not the release's address and maintainer"
	# Signed by the key, as an enforcing rpm (%_pkgverify_level all) wants.
	rpmkeys --dbpath "$work/rpmlint/db" --define '_pkgverify_level all' --checksig "$one" ||
		fail "$one is not signed by the key"
	# No automatic requirement: only rpm's own features (rpmlib(...)).
	requires=$(rpm -qpR "$one")
	grep -v '^rpmlib(' <<<"$requires" | grep . && fail "$one requires more than rpm's features"
	if grep -q '^rpmlib(' <<<"$requires"; then
		echo "$arch requires: $(tr '\n' ' ' <<<"$requires")"
	else
		fail "rpm -qpR $one lists nothing"
	fi
	[ "$(rpm -qpl "$one")" = "$rpm_paths" ] || fail "the $arch RPM's paths are not the x86_64 one's"
	[ "$(rpm -qp --qf '[%{FILENAMES} %{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME}\n]' "$one" | grep -c ' root root$')" = \
		"$(wc -l <<<"$rpm_paths")" ] || fail "the $arch RPM has files not owned by root"
	mkdir "$work/rpm-$arch" && rpm2cpio "$one" | (cd "$work/rpm-$arch" && cpio -idm --quiet) || exit 1
	# The very program of the portable archive of the same architecture.
	if ! { tar -xzf "$dist/$name-linux-$arch.tar.gz" -C "$work/rpm-$arch" "$name-linux-$arch/bin/square-sum-windows" &&
		cmp "$work/rpm-$arch/usr/bin/square-sum-windows" "$work/rpm-$arch/$name-linux-$arch/bin/square-sum-windows"; }; then
		fail "the $arch RPM's program is not the portable archive's"
	fi
done
printf '%s\n' "$rpm_paths"
[ "$rpm_paths" = "$(printf '%s\n' /usr/bin/square-sum-windows /usr/share/doc/square-sum-windows /usr/share/doc/square-sum-windows/CHANGELOG.md \
	/usr/share/doc/square-sum-windows/README.md /usr/share/licenses/square-sum-windows /usr/share/licenses/square-sum-windows/LICENSE \
	/usr/share/man/man1/square-sum-windows.1.gz)" ] || fail "the RPMs do not hold the program, its manual page, README, CHANGELOG and LICENSE"
run_table qemu-aarch64 "$work/rpm-aarch64/usr/bin/square-sum-windows" || fail "the aarch64 RPM's program on the case table"

wait "$beside"
status=$?
cat "$work/beside.log"
[ $status = 0 ] || fail "the repositories, or today's clients (above)"

[ $ok = 1 ] && echo "the release holds"
[ $ok = 1 ]
