#!/bin/bash -p
# Makes the release of the checked-out commit in dist/ (build trees in build-release/) and signs it.  Every file is
# built from the commit alone, in a cleared environment, at the release time (the newest entry of
# packaging/debian/changelog), so that anyone rebuilds the same bytes, as packaging/verify.sh does.
#
# usage: SSW_SIGNING_KEY=KEY packaging/release.sh [--check-only]
#        SSW_UNSIGNED=1 packaging/release.sh [--check-only]      (a rehearsal)
#   KEY, a secret key of the keyring (GNUPGHOME is honoured), signs; --check-only runs the gates alone.  They refuse
#   an uncommitted or untracked file; changelogs that do not name the version on one day; no key and no
#   SSW_UNSIGNED=1; a key other than the one key of signing-key.asc, where the commit holds one; a signed release
#   whose address is the .invalid placeholder.
#
# The release's facts, said here once: the version is CMakeLists.txt's, the packages' revision 1; the address the
# URIs of the apt .sources (its template, sources), the rpm repository beside the apt one; the parts below, in
# order (files says what each makes), then SHA256SUMS and the signatures.  The parts of late are made of the signed
# RPMs and the buildinfo.
debs=(amd64 arm64 armhf)
archives=(linux-x86_64 linux-aarch64 linux-armv6 win64)
rpms=(x86_64:linux-x86_64 aarch64:linux-aarch64)
suite=square-sum-windows component=main sources=packaging/apt/square-sum-windows.sources.in
late=(rpm-repository buildinfo sums)
parts=(source "${debs[@]/#/deb-}" "${archives[@]}" rpm apt "${late[@]}")
made=() # part_of's patterns, once read

# version TREE: the version of the source tree TREE.
version() { sed -nE 's/^project\(square-sum-windows VERSION ([0-9]+(\.[0-9]+){2})([ )].*)?$/\1/p' "$1/CMakeLists.txt"; }
# signatures NAME: each signature file and the file it signs.
signatures() {
	local r=apt/dists/$suite/Release
	printf '%s\n' "SHA256SUMS.asc SHA256SUMS" "$1.tar.gz.asc $1.tar.gz" "$r.gpg $r" "${r%Release}InRelease $r" \
		"rpm/repodata/repomd.xml.asc rpm/repodata/repomd.xml"
}
# files PART NAME: the files PART makes, as patterns.
files() {
	case $1 in
	source) echo "$2.tar.gz signing-key.asc" ;;
	deb-*) echo "square-sum-windows_${2#*windows-}-1_${1#deb-}.deb" ;;
	win64) echo "$2-$1.zip" ;; # Windows has no reader for the others
	linux-*) echo "$2-$1.tar.gz" ;;
	rpm) printf "$2-1.%s.rpm " "${rpms[@]%%:*}" ;;
	apt | rpm-repository) echo "${1%-*}/?*" ;;
	buildinfo) echo "$2.buildinfo" ;;
	sums) echo SHA256SUMS ;;
	esac
}
# part_of FILE NAME: part set to the part that makes FILE (a FILE.sha256 at the top is made with FILE); false if
# none does.  The patterns are read once, into made, for the one NAME a caller asks about.
part_of() {
	local - pair file=${1%.sha256}
	set -f
	[ ${#made[@]} -gt 0 ] || { for part in "${parts[@]}"; do for pair in $(files "$part" "$2"); do
		made+=("$part $pair")
	done; done; }
	part=''
	[ "$1" = "$file" ] || [[ $file != */* && $file != SHA256SUMS ]] || return 1
	for pair in "${made[@]}"; do [[ $file != ${pair#* } ]] || { part=${pair%% *}; return; }; done
	return 1
}
# needs PART...: the parts given and those they are made of, in order.
needs() {
	local part want=" $* " out=()
	[[ $want != *" sums "* ]] || want=" ${parts[*]} "
	[[ $want != *" apt "* ]] || want+=" ${debs[*]/#/deb-} "
	[[ $want != *" rpm-repository "* ]] || want+=" rpm "
	for part in "${parts[@]}"; do [[ $want != *" $part "* ]] || out+=("$part"); done
	echo "${out[@]}"
}

fail() { printf 'release: %s\n' "$*" >&2; exit 1; }
# logged LOG COMMAND...: COMMAND, its output in LOG, shown if it fails.
logged() { "${@:2}" >"$1" 2>&1 || { cat "$1" >&2; fail "failed: ${*:2} (log above, in $1)"; }; }
# hermetic WORK EPOCH COMMAND...: COMMAND with no variable of the caller's: a fixed PATH, C.UTF-8, UTC, HOME and
# TMPDIR folders of WORK (no user's buildflags.conf), SOURCE_DATE_EPOCH=EPOCH.  Build jobs change no byte.
hermetic() {
	mkdir -p "$1/home" "$1/tmp" || fail "cannot make folders in $1"
	env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 TZ=UTC HOME="$1/home" TMPDIR="$1/tmp" \
		SOURCE_DATE_EPOCH="$2" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" "${@:3}"
}

# build GIT COMMIT WORK OUT EPOCH SIGNER BUILDINFO PART...: in OUT, the files of PART... (default: all; the parts
# they need already there) of COMMIT of the repository GIT, which the caller has found safe.  git archive packs the
# source release, with the commit's copy of this script; the copy in the source release builds the rest.  SIGNER
# (a fingerprint or none) goes in the buildinfo; BUILDINFO, if given, is the release's, copied as the record it is.
build() {
	local git=$1 commit=$2 work=$3 out=$4 epoch=$5 signer=$6 buildinfo=$7 name rest
	shift 7
	[[ $epoch =~ ^[0-9]+$ && $signer =~ ^([0-9A-F]{40})?$ ]] || fail "no release time or fingerprint: '$epoch' '$signer'"
	[ $# -gt 0 ] || set -- "${parts[@]}"
	rest=$(printf '%s\n' "$@" | grep -v -x -e source -e buildinfo -e sums)
	rm -rf "$work/commit" "$work/unpacked" && mkdir -p "$work/commit/tree" "$work/unpacked" "$out" &&
		hermetic "$work" "$epoch" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c safe.directory="$git" -C "$git" \
			archive --format=tar --output="$work/commit.tar" "$commit" &&
		hermetic "$work" "$epoch" tar -x -f "$work/commit.tar" -C "$work/commit/tree" || fail "cannot take commit $commit"
	name=square-sum-windows-$(version "$work/commit/tree")
	[ "$name" != square-sum-windows- ] && mv "$work/commit/tree" "$work/commit/$name" || fail "$commit has no version"
	if [[ " $* " == *" source "* ]]; then
		hermetic "$work" "$epoch" bash -p "$work/commit/$name/packaging/release.sh" parts "$work" "$out" "$epoch" source &&
			{ [ ! -f "$work/commit/$name/signing-key.asc" ] || cp "$work/commit/$name/signing-key.asc" "$out/"; } || exit
	fi
	[ -z "$rest" ] || { hermetic "$work" "$epoch" tar -x -z -f "$out/$name.tar.gz" -C "$work/unpacked" &&
		hermetic "$work" "$epoch" bash -p "$work/unpacked/$name/packaging/release.sh" parts "$work/build" "$out" \
			"$epoch" $rest; } || exit
	if [[ " $* " == *" buildinfo "* ]]; then
		if [ -z "$buildinfo" ]; then
			write_buildinfo "${name#*windows-}" "$commit" "$epoch" "$(signed_by "$signer")" >"$out/$name.buildinfo"
		elif ! [ "$buildinfo" -ef "$out/$name.buildinfo" ]; then
			cp -- "$buildinfo" "$out/$name.buildinfo"
		fi || exit
	fi
	(cd "$out" && { [[ " $* " != *" sums "* ]] || { find . -type f ! -name '*.sha256' ! -name SHA256SUMS -printf '%P\0' |
		LC_ALL=C sort -z | xargs -0 -r sha256sum -- >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" SHA256SUMS; }; } &&
		for file in *; do
			[[ ! -f $file || $file == *.sha256 || $file == SHA256SUMS ]] || sha256sum -- "$file" >"$file.sha256" || exit
		done) || fail "cannot write the sums"
}
# signed_by SIGNER: whether the release is signed, and by whom.
signed_by() { [ -n "$1" ] && echo "yes, by $1" || echo "no (a rehearsal, SSW_UNSIGNED=1)"; }
# write_buildinfo VERSION COMMIT EPOCH SIGNED: the build's record: commit, time, signer, and the Debian packages of
# the tools and libraries that make the bytes, for this machine and each target (the ARM C libraries decide the
# .debs' Depends; an RPM header holds libmagic's descriptions).
write_buildinfo() {
	local arch patterns=(apt-utils cmake cmake-data createrepo-c 'libcreaterepo-c*' debhelper libdebhelper-perl
		dh-strip-nondeterminism libfile-stripnondeterminism-perl dwz dpkg dpkg-dev libdpkg-perl git gzip tar zip liblzma5
		rpm rpm-common 'librpm*' 'libmagic*' libzstd1 zlib1g libxml2 'libglib2.0-0*' qemu-user '*mingw-w64*' binutils
		binutils-common libbinutils binutils-x86-64-linux-gnu 'g++' 'g++-[0-9][0-9]' 'gcc-[0-9][0-9]' 'cpp-[0-9][0-9]'
		libc6 libc6-dev linux-libc-dev 'libstdc++6' 'libstdc++-*-dev' libgcc-s1 'libgcc-*-dev')
	for arch in aarch64-linux-gnu:arm64 arm-linux-gnueabihf:armhf arm-linux-gnueabi:armel; do
		patterns+=("binutils-${arch%:*}" {g++,gcc,cpp}"-*-${arch%:*}" {libc6,libc6-dev,linux-libc-dev}"-${arch#*:}-cross"
			"lib"{stdc++,gcc}"*-${arch#*:}-cross")
	done
	printf 'Format: square-sum-windows-buildinfo 2\nVersion: %s\nCommit: %s\nSource-Date-Epoch: %s\nSigned: %s\n' "$@"
	printf 'Build-Command: packaging/release.sh\nInstalled-Build-Depends:\n'
	dpkg-query -W -f='${db:Status-Abbrev}${binary:Package} (= ${Version})\n' "${patterns[@]}" 2>/dev/null |
		sed -n 's/^ii / /p' | LC_ALL=C sort -u | sed '$!s/$/,/'
}

# archive OUT DIR TOP: DIR/TOP packed into OUT, a .tar.gz or a .zip, the same bytes by whomever made: entries
# sorted, owned by root, timed at the release time; zip runs in UTC (it stores local times), -X leaves out owners.
archive() {
	rm -f "$1"
	case $1 in
	*.tar.gz) tar --create --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
		--mtime="@$epoch" --directory="$2" --file=- -- "$3" | gzip -9n >"$1" ;;
	*.zip) chmod -R u=rwX,go=rX "$2/$3" && find "$2/$3" -exec touch -h -d "@$epoch" {} + &&
		(cd "$2" && find "$3" | LC_ALL=C sort | TZ=UTC0 zip -X -q -9 "$1" -@) ;;
	esac || { rm -f "$1"; fail "cannot pack $2/$3 into $1"; }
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
# stage PRESET TOP: the preset's build, installed stripped into WORK/stage-PRESET/TOP; the RPMs take the very
# program of the archives.
stage() {
	(cd "$src" && cmake --preset "$1" -B "$work/$1" --log-level=WARNING) && cmake --build "$work/$1" &&
		rm -rf "$work/stage-$1" && cmake --install "$work/$1" --strip --prefix "$work/stage-$1/$2" || fail "preset $1"
}

# The parts: each runs in the source tree src, named name, with work, out, epoch.
part_source() { archive "$out/$name.tar.gz" "${src%/*}" "$name"; }
# dpkg-buildpackage, packaging/debian as debian/: a cross build (-a) takes the libraries of multiarch and skips
# the tests, which the release's run in qemu.
part_deb() {
	local cross=()
	[ "$1" = "$(dpkg --print-architecture)" ] || cross=(env DEB_BUILD_OPTIONS=nocheck)
	rm -rf "$src/debian" && cp -Rp "$src/packaging/debian" "$src/debian" &&
		(cd "$src" && logged "$work/deb-$1.log" "${cross[@]}" dpkg-buildpackage -b -us -uc ${cross:+-a "$1" -Pnocheck}) &&
		cp "${src%/*}/square-sum-windows_${name#*windows-}-1_$1.deb" "$out/" || exit
}
part_archive() { stage "$1" "$name-$1" && archive "$out/$(files "$1" "$name")" "$work/stage-$1" "$name-$1"; }
# rpmbuild packs each preset's install tree (nothing is compiled).
part_rpm() {
	local macros pair arch preset
	macros=$(rpm_macros) && [ -n "$macros" ] || fail "rpm --showrc names no macro path (Debian package rpm)"
	for pair in "${rpms[@]}"; do
		arch=${pair%%:*} preset=${pair#*:}
		stage "$preset" "$name-$preset" && rm -rf "$work/rpm-$arch" && mkdir -p "$work/rpm-$arch/tmp" || exit
		logged "$work/rpm-$arch.log" rpmbuild -bb --target "$arch" --rcfile /usr/lib/rpm/rpmrc --macros="$macros" \
			--define "_topdir $work/rpm-$arch" --define "_tmppath $work/rpm-$arch/tmp" --define "ssw_version ${name#*windows-}" \
			--define "ssw_changelog_date $(date -u -d "@$epoch" '+%a %b %d %Y')" \
			--define "ssw_stage $work/stage-$preset/$name-$preset" "$src/packaging/rpm/square-sum-windows.rpmbuild"
		cp "$work/rpm-$arch/RPMS/$arch/$name-1.$arch.rpm" "$out/" || exit
	done
}
# address: the apt repository's address.
address() { sed -n 's/^URIs: *\([a-z+]*:\/\/[^ ]*\) *$/\1/p' "$src/$sources"; }
# apt-ftparchive with ftparchive.conf and these fields alone (APT_CONFIG points at no configuration of the
# machine's); the preferences pin the host.
part_apt() {
	local repo=$out/apt pool=$out/apt/pool/$component/s/square-sum-windows host field arch index ftparchive
	host=$(address | sed 's|^[a-z+]*://\([^/:]*\).*|\1|')
	[ -n "$host" ] || fail "$sources: no URIs line with a host"
	rm -rf "$repo" && mkdir -p "$pool" "$work/apt-none.conf.d" && cp "$out"/square-sum-windows_*.deb "$pool/" &&
		sed "s/@SSW_SUITE@/$suite/g;s/@SSW_COMPONENT@/$component/g" "$src/$sources" >"$repo/square-sum-windows.sources" &&
		sed "s/@SSW_APT_HOST@/$host/g" "$src/packaging/apt/square-sum-windows.pref.in" >"$repo/square-sum-windows.pref" &&
		printf 'Dir::Etc::Main "/dev/null";\nDir::Etc::Parts "%s";\n' "$work/apt-none.conf.d" >"$work/apt-none.conf" || exit
	ftparchive=(env APT_CONFIG="$work/apt-none.conf" apt-ftparchive -c "$src/packaging/apt/ftparchive.conf")
	for field in Suite=$suite Codename=$suite "Architectures=${debs[*]}" Components=$component \
		"Date=$(date -u -d "@$epoch" '+%a, %d %b %Y %T UTC')"; do ftparchive+=(-o "APT::FTPArchive::Release::$field"); done
	for arch in "${debs[@]}"; do
		index=$repo/dists/$suite/$component/binary-$arch/Packages
		mkdir -p "${index%/*}" && (cd "$repo" && "${ftparchive[@]}" --arch "$arch" packages pool) >"$index" &&
			gzip -9n <"$index" >"$index.gz" || fail "apt-ftparchive packages, for $arch"
	done
	(cd "$repo" && "${ftparchive[@]}" release "dists/$suite") >"$work/Release" &&
		mv "$work/Release" "$repo/dists/$suite/Release" || fail "Release"
}
# createrepo_c: every time it writes is the release time; one worker.
part_rpm_repository() {
	local repo=$out/rpm url pair
	url=$(address | sed -n 's|/apt/*$|/rpm|p')
	[ -n "$url" ] || fail "$sources: no URIs line that ends in /apt"
	rm -rf "$repo" && mkdir -p "$repo/packages" || exit
	for pair in "${rpms[@]}"; do cp "$out/$name-1.${pair%%:*}.rpm" "$repo/packages/" || exit; done
	touch -d "@$epoch" "$repo"/packages/*.rpm && createrepo_c --quiet --revision "$epoch" --set-timestamp-to-revision \
		--no-database --general-compress-type gz --checksum sha256 --repomd-checksum sha256 --workers 1 "$repo" &&
		sed "s|@SSW_RPM_URL@|$url|g" "$src/packaging/rpm/square-sum-windows.repo.in" >"$repo/square-sum-windows.repo" ||
		fail "the rpm repository"
}
# parts WORK OUT EPOCH PART...: the parts, in the tree of this script.
parts() {
	local part
	src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd) work=$1 out=$2 epoch=$3 name=${src##*/}
	[[ $name =~ ^square-sum-windows-[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$src is not a folder square-sum-windows-VERSION"
	mkdir -p "$work" "$out" || exit
	for part in "${@:4}"; do
		echo "release: $part"
		[[ " ${parts[*]} " == *" $part "* ]] || fail "no part '$part' (${parts[*]})"
		case $part in
		deb-*) part_deb "${part#deb-}" ;;
		linux-* | win64) part_archive "$part" ;;
		*) "part_${part//-/_}" ;;
		esac || fail "the part $part failed"
	done
}

# release [--check-only]: the maintainer's release, as the usage says.
release() {
	local src dirty commit version name log found epoch date heading signer='' keys early=() part signature signed how
	src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd) && cd "$src" || exit
	[[ $# = 0 || $* = --check-only ]] || fail "usage: SSW_SIGNING_KEY=KEY packaging/release.sh [--check-only]"
	dirty=$(git status --porcelain --untracked-files=all 2>&1) || fail "git cannot read $src: $dirty. Where git calls" \
		"it of dubious ownership, release as the checkout's owner, or: git config --global --add safe.directory $src"
	[ -z "$dirty" ] || fail "the working tree has changes that are not committed:"$'\n'"$dirty"$'\n'"Commit them (or" \
		"remove them, or ignore them in .gitignore), then release."
	commit=$(git rev-parse --verify 'HEAD^{commit}') && version=$(version .) && name=square-sum-windows-$version || exit
	[ -n "$version" ] || fail "CMakeLists.txt: no \"project(square-sum-windows VERSION X.Y.Z\" line"
	# The Debian changelog's newest entry names the version, and its time is the release's; CHANGELOG.md's newest
	# section, the first after [Unreleased], names it with the entry's day, as its writer wrote it.
	log=packaging/debian/changelog
	found=$(dpkg-parsechangelog -l $log -S Version) && epoch=$(dpkg-parsechangelog -l $log -S Timestamp) &&
		date=$(dpkg-parsechangelog -l $log -S Date) || fail "$log: dpkg-parsechangelog cannot read it"
	[ "$found" = "$version-1" ] || fail "$log:1: the newest entry is $found, not $version-1 (CMakeLists.txt's version)." \
		"Write it with: dch --newversion $version-1 --distribution unstable"
	heading="## [$version] - $(TZ=UTC0 date -d "$(cut -d' ' -f2-4 <<<"$date")" +%F)"
	found=$(grep -n '^## ' CHANGELOG.md | grep -v -E '^[0-9]+:## \[?Unreleased\]?[[:space:]]*$' | head -n 1)
	[[ ${found#*:} =~ ^"$heading"( \[YANKED\])?[[:space:]]*$ ]] || fail "CHANGELOG.md:${found%%:*}: the newest section" \
		"is \"${found#*:}\", not \"$heading\", of the version and the day of $log's newest entry"
	if [ -n "${SSW_SIGNING_KEY-}" ]; then
		keys=$(gpg --batch --with-colons --list-secret-keys -- "$SSW_SIGNING_KEY" 2>&1) &&
			signer=$(awk -F: '$1 == "sec" { s = 1; next } s && $1 == "fpr" { print $10; exit }' <<<"$keys") &&
			[ -n "$signer" ] || fail "SSW_SIGNING_KEY=$SSW_SIGNING_KEY: no such secret key in the keyring"$'\n'"$keys"
		# signing-key.asc is the one key users trust (CONTRIBUTING.md, "The signing key").
		keys=$(gpg --batch --with-colons --import-options show-only --import signing-key.asc 2>/dev/null)
		[ ! -f signing-key.asc ] || [ "$(grep -c '^pub:' <<<"$keys")" = 1 ] || fail "signing-key.asc holds" \
			"$(grep -c '^pub:' <<<"$keys") primary keys, and users trust one: keep the project's key alone in it"
		[ ! -f signing-key.asc ] || grep -q "^fpr:::::::::$signer:" <<<"$keys" || fail "SSW_SIGNING_KEY=$SSW_SIGNING_KEY" \
			"($signer) is not the key of signing-key.asc, the project's published key: sign with it, or publish the new one"
		[[ ! $(src=. address) =~ ^[a-z+]+://[^/:]*\.invalid[/:] ]] || fail "$sources: \"$(grep '^URIs:' "$sources")\" is" \
			"a placeholder. Commit the repository's address there before a signed release (an unsigned rehearsal," \
			"SSW_UNSIGNED=1, may keep it)"
	elif [ "${SSW_UNSIGNED-}" != 1 ]; then
		fail "no signing key. Either sign: SSW_SIGNING_KEY=KEY-ID-OR-FINGERPRINT, a secret key in your keyring" \
			"(GNUPGHOME is honoured). Or rehearse unsigned: SSW_UNSIGNED=1, which writes no .asc and says so in the buildinfo."
	fi
	echo "release: $name of commit $commit, time $epoch ($date), signed: $(signed_by "$signer")"
	[ $# = 0 ] || { echo "release: the checks pass (--check-only: nothing built)"; return; }
	for part in "${parts[@]}"; do [[ " ${late[*]} " == *" $part "* ]] || early+=("$part"); done
	rm -rf dist build-release && build "$src" "$commit" "$src/build-release" "$src/dist" "$epoch" "$signer" "" \
		"${early[@]}" || exit
	[ -z "$signer" ] || sign_rpms dist "$signer" "$epoch"
	build "$src" "$commit" "$src/build-release" "$src/dist" "$epoch" "$signer" "" "${late[@]}" || exit
	while [ -n "$signer" ] && read -r signature signed; do
		[ "${signature##*/}" = InRelease ] && how=--clearsign || how=--detach-sign
		gpg --batch --yes --local-user "$signer" --armor $how --output "dist/$signature" "dist/$signed" || fail "gpg: $signed"
	done < <(signatures "$name")
	echo "release: $version of $commit, in $src/dist:" && ls dist | sed 's/^/  /'
}

# What the script was asked, unless another script reads it for its facts.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
set -u
unset CDPATH TMOUT FUNCNEST
case ${1-} in
build | parts | sign_rpms) "$@" ;;
*) release "$@" ;;
esac
