#!/bin/bash -p
# Makes the release of square-sum-windows from the commit checked out, in
# dist/ at the top of the tree (build trees in build-release/), and signs it.
# Every file is built from the commit alone, in a cleared environment, at
# the release time (that of the newest entry of packaging/debian/changelog),
# so that anyone rebuilds the same bytes: packaging/verify.sh does.
#
# usage: SSW_SIGNING_KEY=KEY packaging/release.sh [--check-only]
#        SSW_UNSIGNED=1      packaging/release.sh [--check-only]   (a rehearsal)
#   KEY: a secret key of the keyring (GNUPGHOME is honoured); --check-only
#   runs the gates below and builds nothing.
# It refuses a tree with an uncommitted change or an untracked file;
# changelogs that do not name this version on one day; no key and no
# SSW_UNSIGNED=1; a key that is not the one key of signing-key.asc, where the
# commit holds that file; a signed release whose address is the .invalid
# placeholder.
#
# The release's facts, said here once; ftparchive.conf, verify, the tests
# and the documents take them from here.
#   The version: CMakeLists.txt's "project(square-sum-windows VERSION X.Y.Z";
#   the packages' revision, Debian's and the RPMs', is 1.
#   The addresses: the URIs line of packaging/apt/square-sum-windows.sources
#   is the apt repository's; the rpm repository's stands beside it, its
#   last folder apt made rpm.
#   The parts, in the order they are made, and the files each makes
#   (NAME is square-sum-windows-VERSION):
#     source          NAME.tar.gz, the commit's files; signing-key.asc,
#                     where the commit holds one
#     deb-ARCH        square-sum-windows_VERSION-1_ARCH.deb, for each ARCH
#                     of debs, by dpkg-buildpackage (-a ARCH, cross)
#     PRESET          NAME-PRESET.tar.gz (win64: .zip), for each CMake preset
#                     of archives, its install tree packed
#     rpm             NAME-1.ARCH.rpm, for each ARCH:PRESET of rpms, by
#                     rpmbuild from that preset's install tree
#     apt             apt/: the .debs in pool/, dists/SUITE/ by apt-ftparchive,
#                     square-sum-windows.sources and .pref
#     rpm-repository  rpm/: the RPMs in packages/, repodata/ by createrepo_c,
#                     square-sum-windows.repo
#     buildinfo       NAME.buildinfo: the commit, the time, the signer, the
#                     Debian packages that built the files
#     sums            SHA256SUMS, of every file but the signatures; and
#                     FILE.sha256 beside each file at the top, with any part
#   The signatures, made after the sums, which do not list them: see
#   signatures() below.
debs=(amd64 arm64 armhf)
archives=(linux-x86_64 linux-aarch64 linux-armv6 win64)
rpms=(x86_64:linux-x86_64 aarch64:linux-aarch64)
suite=square-sum-windows component=main
parts=(source "${debs[@]/#/deb-}" "${archives[@]}" rpm apt rpm-repository buildinfo sums)

# version TREE: the version of the tree TREE.
version() { sed -n -E 's/^project\(square-sum-windows VERSION ([0-9]+\.[0-9]+\.[0-9]+)([ )].*)?$/\1/p' "$1/CMakeLists.txt"; }
# signatures NAME: each signature file the release makes, and the file it
# signs: detached (FILE.asc, Release.gpg), or clear-signed (InRelease).
signatures() {
	printf '%s\n' "SHA256SUMS.asc SHA256SUMS" "$1.tar.gz.asc $1.tar.gz" \
		"apt/dists/$suite/Release.gpg apt/dists/$suite/Release" "apt/dists/$suite/InRelease apt/dists/$suite/Release" \
		"rpm/repodata/repomd.xml.asc rpm/repodata/repomd.xml"
}
# files PART NAME: the files PART makes, as patterns; NAME is
# square-sum-windows-VERSION.
files() {
	case $1 in
	source) echo "$2.tar.gz signing-key.asc" ;;
	deb-*) echo "square-sum-windows_${2#*windows-}-1_${1#deb-}.deb" ;;
	win64) echo "$2-$1.zip" ;;   # Windows has no reader for the others
	linux-*) echo "$2-$1.tar.gz" ;;
	rpm) printf "$2-1.%s.rpm " "${rpms[@]%%:*}" ;;
	apt | rpm-repository) echo "${1%-*}/?*" ;;
	buildinfo) echo "$2.buildinfo" ;;
	sums) echo SHA256SUMS ;;
	esac
}
# part_of FILE NAME: the part that makes FILE, a release file's name; false
# if none does.  FILE.sha256 is made with FILE, if FILE is at the top.
part_of() {
	local - part pattern file=${1%.sha256}
	set -f
	[ "$1" = "$file" ] || [[ $file != */* && $file != SHA256SUMS ]] || return 1
	for part in "${parts[@]}"; do
		for pattern in $(files "$part" "$2"); do [[ $file != $pattern ]] || { echo "$part"; return; }; done
	done
	return 1
}
# needs PART...: the parts given and those they are made of, in order.
needs() {
	local part want=" $* " out=()
	case $want in *" sums "*) want=" ${parts[*]} " ;; esac
	case $want in *" apt "*) want+=" ${debs[*]/#/deb-} " ;; esac
	case $want in *" rpm-repository "*) want+=" rpm " ;; esac
	for part in "${parts[@]}"; do [[ $want != *" $part "* ]] || out+=("$part"); done
	echo "${out[@]}"
}

fail() { printf 'release: %s\n' "$*" >&2; exit 1; }
# logged LOG COMMAND...: COMMAND, its output in LOG, shown if it fails.
logged() { "${@:2}" >"$1" 2>&1 || { cat "$1" >&2; fail "failed: ${*:2} (log above, in $1)"; }; }

# hermetic WORK EPOCH COMMAND...: COMMAND with no variable of the caller's:
# a fixed PATH, the C.UTF-8 locale, UTC, HOME and TMPDIR empty folders of
# WORK (no user configuration, such as ~/.config/dpkg/buildflags.conf, is
# read) and SOURCE_DATE_EPOCH=EPOCH.  The number of build jobs changes no byte.
hermetic() {
	mkdir -p "$1/home" "$1/tmp" || fail "cannot make folders in $1"
	env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 TZ=UTC HOME="$1/home" TMPDIR="$1/tmp" \
		SOURCE_DATE_EPOCH="$2" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" "${@:3}"
}


# build GIT COMMIT WORK OUT EPOCH SIGNER BUILDINFO PART...: the files of
# PART... and of the parts they are made of (all parts if none is given) of
# COMMIT of the repository GIT, in OUT, with WORK for the build trees.  The
# source release is packed from the commit's files; every other part is
# built from it, unpacked, by its own copy of this script, as
# OUT/NAME.tar.gz holds it: it must be there already where PART... leaves
# out source.  SIGNER is the fingerprint of the key that signs (empty for a
# rehearsal); BUILDINFO, if not empty, the release's buildinfo, copied as
# the record it is.  git reads no configuration but the repository's (an
# autocrlf would change the files); the caller has found GIT safe.
build() {
	local git=$1 commit=$2 work=$3 out=$4 epoch=$5 signer=$6 buildinfo=$7 tree version name sum=no info=no
	shift 7
	[[ $epoch =~ ^[0-9]+$ ]] || fail "the release time is not a number of seconds: '$epoch'"
	[[ -z $signer || $signer =~ ^[0-9A-F]{40}$ ]] || fail "SIGNER is not a key's fingerprint: '$signer'"
	set -- $(needs "${@:-${parts[@]}}")
	mkdir -p "$work" "$out" && rm -rf "$work/commit" && mkdir "$work/commit" || fail "cannot make $work"
	hermetic "$work" "$epoch" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c safe.directory="$git" -C "$git" \
		archive --format=tar --prefix=tree/ --output="$work/commit.tar" "$commit" &&
		hermetic "$work" "$epoch" tar -x -f "$work/commit.tar" -C "$work/commit" || fail "cannot take commit $commit"
	version=$(version "$work/commit/tree") name=square-sum-windows-$version tree=$work/commit/$name
	[ -n "$version" ] && mv "$work/commit/tree" "$tree" || fail "commit $commit: CMakeLists.txt gives no version"
	if [ "$1" = source ]; then
		shift
		hermetic "$work" "$epoch" bash -p "$tree/packaging/release.sh" parts "$work" "$out" "$epoch" "" source || exit
		[ ! -f "$tree/signing-key.asc" ] || cp "$tree/signing-key.asc" "$out/" || exit
	fi
	[ "${*: -1}" != sums ] || { sum=all; set -- "${@:1:$#-1}"; }
	[ "${*: -1}" != buildinfo ] || { info=yes; set -- "${@:1:$#-1}"; }
	if [ $# -gt 0 ]; then
		rm -rf "$work/unpacked" && mkdir "$work/unpacked" &&
			hermetic "$work" "$epoch" tar -x -z -f "$out/$name.tar.gz" -C "$work/unpacked" || fail "cannot unpack $name.tar.gz"
		hermetic "$work" "$epoch" bash -p "$work/unpacked/$name/packaging/release.sh" parts "$work/build" "$out" \
			"$epoch" "$signer" "$@" || exit
	fi
	if [ $info = yes ] && [ -z "$buildinfo" ]; then
		write_buildinfo "$version" "$commit" "$epoch" "$signer" >"$out/$name.buildinfo" || fail "cannot write the buildinfo"
	elif [ $info = yes ] && ! [ "$buildinfo" -ef "$out/$name.buildinfo" ]; then
		cp -- "$buildinfo" "$out/$name.buildinfo" || exit
	fi
	sums "$out" $sum
}

# sums OUT [all]: FILE.sha256 beside each file at the top of OUT; with all,
# OUT/SHA256SUMS too, the SHA-256 of every file in OUT and below, by name.
sums() {
	(
		cd "$1" || exit
		if [ "${2-}" = all ]; then
			find . -type f ! -name '*.sha256' ! -name SHA256SUMS -printf '%P\0' | LC_ALL=C sort -z |
				xargs -0 -r sha256sum -- >"$1.SHA256SUMS" && mv "$1.SHA256SUMS" SHA256SUMS || exit
		fi
		for file in *; do
			[[ -f $file && $file != *.sha256 && $file != SHA256SUMS ]] || continue
			sha256sum -- "$file" >"$file.sha256" || exit
		done
	) || fail "cannot write the sums in $1"
}

# write_buildinfo VERSION COMMIT EPOCH SIGNER: the buildinfo: the commit,
# the time, the signer, and the version of every Debian package whose files
# decide the bytes, found as the owners of the compilers, assemblers,
# linkers and libraries the builds use.  qemu-user runs the ARM builds'
# configure checks; git packs the commit; rpmbuild and createrepo_c, with
# the libraries they write with and libmagic's database (whose file
# descriptions each RPM header holds), make the RPMs and their repository.
# A tool that is not here is left out, so that a machine without it still
# lists the rest.
write_buildinfo() {
	local paths=() path program compiler arch library owners packages=() versions
	for program in cmake git dpkg-buildpackage dh dpkg-deb tar gzip zip x86_64-w64-mingw32-windres qemu-aarch64 qemu-arm \
		apt-ftparchive rpmbuild createrepo_c; do
		paths+=("$(command -v "$program")")
	done
	for compiler in g++ aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ arm-linux-gnueabi-g++ x86_64-w64-mingw32-g++; do
		command -v "$compiler" >/dev/null || continue
		paths+=("$(command -v "$compiler")")
		for program in cc1plus collect2 as ld; do
			path=$("$compiler" -print-prog-name=$program)
			[[ $path == /* ]] || path=$(command -v "$path")
			paths+=("$path")
		done
		library="libstdc++.a libgcc.a libc.a libstdc++.so libc.so"
		[[ $compiler != *mingw* ]] || library="libstdc++.a libgcc.a libmsvcrt.a libkernel32.a"
		for library in $library; do paths+=("$("$compiler" -print-file-name=$library)"); done
	done
	for program in rpmbuild createrepo_c; do
		! command -v $program >/dev/null || paths+=($(ldd "$(command -v $program)" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'))
	done
	paths+=(/usr/lib/file/magic.mgc)
	# The .debs' C and C++ runtime libraries, whose symbol files decide their Depends.
	for arch in "${debs[@]}"; do
		path=/usr/lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
		paths+=("$path/libc.so.6" "$path/libstdc++.so.6" "$path/libgcc_s.so.1")
	done
	mapfile -t paths < <(for path in "${paths[@]}"; do [[ $path == /* && -e $path ]] && realpath -- "$path"; done | awk '!seen[$0]++')
	# The owner of each path; merged-/usr systems may record one without /usr.
	owners=$(dpkg-query --search "${paths[@]}" 2>/dev/null; dpkg-query --search $(printf '%s\n' "${paths[@]}" | sed -n 's|^/usr/|/|p') 2>/dev/null)
	for path in "${paths[@]}"; do
		packages+=("$(awk -v a="$path" -v b="${path#/usr}" 'index($0, "diversion by ") != 1 {
			i = index($0, ": "); if (substr($0, i + 2) == a || substr($0, i + 2) == b) { split(substr($0, 1, i - 1), p, ", "); print p[1]; exit } }' <<<"$owners")")
		[ -n "${packages[-1]}" ] || fail "buildinfo: no Debian package owns $path"
	done
	mapfile -t packages < <(printf '%s\n' "${packages[@]}" | LC_ALL=C sort -u)
	versions=$(dpkg-query --show --showformat='${binary:Package}=${Version}\n' "${packages[@]}") || return
	printf 'Format: square-sum-windows-buildinfo 2\nVersion: %s\nCommit: %s\nSource-Date-Epoch: %s\nSigned: %s\n' "$1" "$2" "$3" \
		"$([ -n "$4" ] && echo "yes, by $4" || echo 'no (a rehearsal, SSW_UNSIGNED=1)')"
	printf 'Build-Command: packaging/release.sh\nInstalled-Build-Depends:\n'
	for package in "${packages[@]}"; do
		awk -F= -v p="$package" '$1 == p || $1 ~ ("^" p ":") && p !~ /:/ { print " " p " (= " $2 ")"; exit }' <<<"$versions"
	done | sed '$!s/$/,/'
}

# archive OUT DIR TOP EPOCH: packs the folder DIR/TOP into OUT, a .tar.gz or
# a .zip by its name, with the same bytes wherever and by whomever it is
# made: entries sorted by name, owned by root, modes u=rwX,go=rX, every one
# timed EPOCH, compressed with no name or time stamp (gzip -9n).  A zip file
# stores local times, so zip runs in UTC; -X leaves out the extra fields that
# hold the owner and further times.
archive() {
	rm -f "$1"
	case $1 in
	*.tar.gz)
		tar --create --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --mtime="@$4" \
			--directory="$2" --file=- -- "$3" | gzip -9n >"$1" ;;
	*.zip)
		chmod -R u=rwX,go=rX "$2/$3" && find "$2/$3" -exec touch -h -d "@$4" {} + &&
			(cd "$2" && find "$3" | LC_ALL=C sort | TZ=UTC0 zip -X -q -9 "$1" -@) ;;
	esac || { rm -f "$1"; fail "cannot pack $2/$3 into $1"; }
}

# stage PRESET TOP: the build of the CMake preset PRESET of this tree in
# WORK/PRESET, installed (stripped) into WORK/stage-PRESET/TOP.  A build
# tree already there is only brought up to date, so that the RPMs take the
# very program of the portable archives.
stage() {
	(cd "$src" && cmake --preset "$1" -B "$work/$1" --log-level=WARNING) && cmake --build "$work/$1" &&
		rm -rf "$work/stage-$1" && cmake --install "$work/$1" --strip --prefix "$work/stage-$1/$2" ||
		fail "the preset $1 failed"
}

# The parts, each run in the tree src, unpacked from the source release
# (but for source itself), with work, out, epoch, signer, version and name.
part_source() { archive "$out/$name.tar.gz" "${src%/*}" "$name" "$epoch"; }

# Debian's tools, as a distribution would use them: the packaging folder
# becomes the tree's debian/, and dpkg-buildpackage writes the .deb (the
# only file released), its -dbgsym package, .buildinfo and .changes beside
# the tree.  A cross build (-a ARCH) takes the host architecture's
# libraries through multiarch and, as Debian's cross builds do, skips the
# tests (nocheck); the release's tests run its program under qemu-user.
part_deb() {
	local arch=$1 cross=()
	[ "$arch" = "$(dpkg --print-architecture)" ] || cross=(env DEB_BUILD_OPTIONS=nocheck)
	rm -rf "$src/debian" && cp -Rp "$src/packaging/debian" "$src/debian" || exit
	(cd "$src" && logged "$work/deb-$arch.log" "${cross[@]}" dpkg-buildpackage -b -us -uc ${cross:+-a "$arch" -Pnocheck}) &&
		cp "${src%/*}/square-sum-windows_$version-1_$arch.deb" "$out/" || exit
}

# The preset's build, installed (stripped) into a folder of the archive's
# name, and packed.
part_archive() {
	local top=$name-$1
	stage "$1" "$top"
	archive "$out/$(files "$1" "$name")" "$work/stage-$1" "$top" "$epoch"
}

# rpmbuild, on packaging/rpm/square-sum-windows.rpmbuild, packs the install
# tree of the portable archive's build of each architecture; nothing is
# compiled.  The build time and every file's time are the release time; the
# build host is a fixed name; the payload is compressed by one thread at a
# fixed level.  rpm reads its own macro and rpmrc files only: none from
# /etc/rpm, /etc/rpmrc or the home folder, which could change the headers
# (an rpmrc's optflags are recorded in them).
part_rpm() {
	local macros pair arch preset topdir
	macros=$(rpm --showrc | sed -n 's/^Macro path: //p' | tr : '\n' | grep -v -e '^/etc/' -e '^~' | paste -s -d:)
	[ -n "$macros" ] || fail "rpm --showrc names no macro path (Debian package rpm)"
	for pair in "${rpms[@]}"; do
		arch=${pair%%:*} preset=${pair#*:} topdir=$work/rpm-${pair%%:*}
		stage "$preset" "$name-$preset"
		rm -rf "$topdir" && mkdir -p "$topdir/tmp" || exit
		logged "$work/rpm-$arch.log" rpmbuild -bb --target "$arch" --rcfile /usr/lib/rpm/rpmrc --macros="$macros" \
			--define "_topdir $topdir" --define "_tmppath $topdir/tmp" --define "_buildhost square-sum-windows.release" \
			--define "use_source_date_epoch_as_buildtime 1" --define "clamp_mtime_to_source_date_epoch 1" \
			--define "source_date_epoch_from_changelog 0" --define "_binary_payload w19.zstdio" \
			--define "ssw_version $version" --define "ssw_changelog_date $(date -u -d "@$epoch" '+%a %b %d %Y')" \
			--define "ssw_stage $work/stage-$preset/$name-$preset" "$src/packaging/rpm/square-sum-windows.rpmbuild"
		cp "$topdir/RPMS/$arch/$name-1.$arch.rpm" "$out/" || exit
	done
}

# address: the apt repository's address, the URIs of the .sources.
address() { sed -n 's/^URIs: *\([a-z+]*:\/\/[^ ]*\) *$/\1/p' "$src/packaging/apt/square-sum-windows.sources"; }

# Debian's tool, apt-ftparchive, with packaging/apt/ftparchive.conf and the
# suite's fields below alone, on the .debs: its APT_CONFIG points the
# machine's apt configuration (which could set the Release's fields) at
# nothing.  The Release is dated at the release time, so that it rises with
# every release.  The .sources names the signing key's fingerprint beside
# the key file, so that apt takes no other key that file may come to hold;
# the preferences let the repository give the program alone, pinned to the
# host of its address.
part_apt() {
	local repo=$out/apt arch host ftparchive
	host=$(address | sed 's|^[a-z+]*://\([^/:]*\).*|\1|')
	[ -n "$host" ] || fail "packaging/apt/square-sum-windows.sources: no URIs line with a host"
	rm -rf "$repo" && mkdir -p "$repo/pool/$component/s/square-sum-windows" "$work/apt-none.conf.d" || exit
	cp "$out"/square-sum-windows_*.deb "$repo/pool/$component/s/square-sum-windows/" || exit
	if [ -n "$signer" ]; then
		sed "s/^\(Signed-By: .*\)/\1,$signer/" "$src/packaging/apt/square-sum-windows.sources"
	else
		cat "$src/packaging/apt/square-sum-windows.sources"
	fi >"$repo/square-sum-windows.sources" &&
		sed "s/@SSW_APT_HOST@/$host/g" "$src/packaging/apt/square-sum-windows.pref.in" >"$repo/square-sum-windows.pref" &&
		printf 'Dir::Etc::Main "/dev/null";\nDir::Etc::Parts "%s";\n' "$work/apt-none.conf.d" >"$work/apt-none.conf" || exit
	ftparchive=(env APT_CONFIG="$work/apt-none.conf" apt-ftparchive -c "$src/packaging/apt/ftparchive.conf"
		-o "APT::FTPArchive::Release::Suite=$suite" -o "APT::FTPArchive::Release::Codename=$suite"
		-o "APT::FTPArchive::Release::Architectures=${debs[*]}" -o "APT::FTPArchive::Release::Components=$component")
	for arch in "${debs[@]}"; do
		local index=$repo/dists/$suite/$component/binary-$arch/Packages
		mkdir -p "${index%/*}" && (cd "$repo" && "${ftparchive[@]}" --arch "$arch" packages pool) >"$index" &&
			gzip -9n <"$index" >"$index.gz" || fail "apt-ftparchive packages, for $arch"
	done
	(cd "$repo" && "${ftparchive[@]}" -o "APT::FTPArchive::Release::Date=$(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')" \
		release "dists/$suite") >"$work/Release" && mv "$work/Release" "$repo/dists/$suite/Release" || fail "apt-ftparchive release"
}

# createrepo_c, on the RPMs, in rpm/packages/.  Every time it writes is the
# release time: the RPMs' file times, which it records, and with
# --set-timestamp-to-revision those of repomd.xml and its files.  No sqlite
# databases (dnf and zypper read the XML), no zchunk, gzip throughout, one
# worker.  The .repo names the address beside the apt repository's.
part_rpm_repository() {
	local repo=$out/rpm url
	url=$(address | sed -n 's|/apt/*$|/rpm|p')
	[ -n "$url" ] || fail "packaging/apt/square-sum-windows.sources: no URIs line that ends in /apt"
	rm -rf "$repo" && mkdir -p "$repo/packages" || exit
	for pair in "${rpms[@]}"; do cp "$out/$name-1.${pair%%:*}.rpm" "$repo/packages/" || exit; done
	touch -d "@$epoch" "$repo"/packages/*.rpm &&
		createrepo_c --quiet --revision "$epoch" --set-timestamp-to-revision --no-database --general-compress-type gz \
			--checksum sha256 --repomd-checksum sha256 --workers 1 "$repo" &&
		sed "s|@SSW_RPM_URL@|$url|g" "$src/packaging/rpm/square-sum-windows.repo.in" >"$repo/square-sum-windows.repo" ||
		fail "the rpm repository"
}

# parts WORK OUT EPOCH SIGNER PART...: the parts, run from the tree of this
# script, a folder square-sum-windows-VERSION, in the cleared environment
# build gives them.
parts() {
	src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd) work=$1 out=$2 epoch=$3 signer=$4 name=${src##*/}
	[[ $name =~ ^square-sum-windows-([0-9]+\.[0-9]+\.[0-9]+)$ ]] || fail "$src is not a folder square-sum-windows-VERSION"
	version=${BASH_REMATCH[1]}
	mkdir -p "$work" "$out" || exit
	for part in "${@:5}"; do
		echo "release: $part"
		[[ " ${parts[*]} " == *" $part "* ]] || fail "no part '$part' (${parts[*]})"
		case $part in
		deb-*) part_deb "${part#deb-}" ;;
		linux-* | win64) part_archive "$part" ;;
		*) "part_${part//-/_}" ;;
		esac
	done
}

# release [--check-only]: the maintainer's release, as the usage says.
release() {
	local src git_error dirty commit version name heading day entry epoch key=${SSW_SIGNING_KEY-} signer='' listing
	src=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd) || exit
	[ $# = 0 ] || [ "$*" = --check-only ] || fail "usage: SSW_SIGNING_KEY=KEY packaging/release.sh [--check-only]"
	cd "$src" || exit
	# 1. A clean tree: what is released is a commit, and only that.
	dirty=$(git status --porcelain --untracked-files=all 2>&1) ||
		fail "git cannot read $src: $dirty. The release is made from a git checkout. Where git calls it of dubious" \
			"ownership, run the release as the checkout's owner, or trust it: git config --global --add safe.directory $src"
	[ -z "$dirty" ] || fail "the working tree has changes that are not committed:" $'\n'"$dirty"$'\n'"Commit them" \
		"(or remove them, or ignore them in .gitignore), then release."
	commit=$(git rev-parse --verify 'HEAD^{commit}') || exit
	# 2. The version, and the changelogs that name it on one day: CHANGELOG.md's
	# first "## " heading after "## [Unreleased]" (only that heading is read),
	# and the Debian changelog's newest entry, whose time is the release's.
	version=$(version "$src") name=square-sum-windows-$version
	[ -n "$version" ] || fail "CMakeLists.txt: no \"project(square-sum-windows VERSION X.Y.Z\" line"
	heading=$(grep -n '^## ' CHANGELOG.md | grep -v -E '^[0-9]+:## \[?Unreleased\]?[[:space:]]*$' | head -n 1)
	[ -n "$heading" ] || fail "CHANGELOG.md: no released section. Head one \"## [$version] - YYYY-MM-DD\""
	[[ ${heading#*:} =~ ^'## '\[?([^] ]+)\]?' - '([0-9]{4}-[0-9]{2}-[0-9]{2})( \[YANKED\])?[[:space:]]*$ ]] ||
		fail "CHANGELOG.md:${heading%%:*}: \"${heading#*:}\" is not a heading \"## [VERSION] - YYYY-MM-DD\""
	day=${BASH_REMATCH[2]}
	[ "${BASH_REMATCH[1]}" = "$version" ] || fail "CHANGELOG.md:${heading%%:*}: the newest section is ${BASH_REMATCH[1]}," \
		"the project $version (CMakeLists.txt). Head a section \"## [$version] - YYYY-MM-DD\""
	entry="packaging/debian/changelog:$(grep -n -m1 '^[^ ]' packaging/debian/changelog | cut -d: -f1)"
	[ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" = "$version-1" ] ||
		fail "$entry: the newest entry is $(dpkg-parsechangelog -l packaging/debian/changelog -S Version), not $version-1." \
			"Write it with: dch --newversion $version-1 --distribution unstable"
	# Its Date is the day as its writer wrote it, in their own time zone.
	epoch=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp) || exit
	date=$(dpkg-parsechangelog -l packaging/debian/changelog -S Date)
	[ "$(date -d "$(awk '{ print $2, $3, $4 }' <<<"$date")" +%F)" = "$day" ] ||
		fail "$entry: the entry is dated $(date -d "$(awk '{ print $2, $3, $4 }' <<<"$date")" +%F) ($date)," \
			"CHANGELOG.md's section $day. The two must agree on the day"
	[ -z "${SOURCE_DATE_EPOCH-}" ] || [ "$SOURCE_DATE_EPOCH" = "$epoch" ] ||
		echo "release: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH in the environment is not used, nor any other variable of it;" \
			"the release time is packaging/debian/changelog's, $epoch"
	# 3. The key, or a rehearsal said out loud.
	if [ -z "$key" ]; then
		[ "${SSW_UNSIGNED-}" = 1 ] || fail "no signing key. Either sign: SSW_SIGNING_KEY=KEY-ID-OR-FINGERPRINT, a" \
			"secret key in your keyring (GNUPGHOME is honoured). Or rehearse unsigned: SSW_UNSIGNED=1, which writes" \
			"no .asc and says so in the buildinfo."
	else
		listing=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>&1) &&
			signer=$(awk -F: '$1 == "sec" { s = 1; next } s && $1 == "fpr" { print $10; exit }' <<<"$listing") &&
			[ -n "$signer" ] || fail "SSW_SIGNING_KEY=$key: no such secret key in the keyring"$'\n'"$listing"
		# signing-key.asc, where the commit holds one, is the one key users
		# trust (a rotation replaces it: CONTRIBUTING.md, "The signing key").
		if [ -f signing-key.asc ]; then
			listing=$(gpg --batch --with-colons --import-options show-only --import signing-key.asc 2>/dev/null)
			[ "$(grep -c '^pub:' <<<"$listing")" = 1 ] || fail "signing-key.asc holds $(grep -c '^pub:' <<<"$listing")" \
				"primary keys, and users trust one: keep the project's key alone in it"
			grep -q "^fpr:::::::::$signer:" <<<"$listing" || fail "SSW_SIGNING_KEY=$key ($signer) is not the key of" \
				"signing-key.asc, the project's published key. Sign with that key, or publish the new one there first"
		fi
		# A signed release is published: its address must be the real one.
		[[ ! $(src=$src address) =~ ^[a-z+]+://[^/:]*\.invalid[/:] ]] || fail "packaging/apt/square-sum-windows.sources:" \
			"\"$(grep '^URIs:' packaging/apt/square-sum-windows.sources)\" is a placeholder. Write the repository's address" \
			"there and commit it before a signed release (an unsigned rehearsal, SSW_UNSIGNED=1, may keep it)"
	fi
	echo "release: $name of commit $commit, time $epoch ($date), signed: $([ -n "$signer" ] && echo "yes, by $signer" ||
		echo 'no (a rehearsal, SSW_UNSIGNED=1)')"
	[ $# = 0 ] || { echo "release: the checks pass (--check-only: nothing built)"; return; }
	# 4. Every release file from the commit, in a cleared environment.
	rm -rf dist build-release || exit
	build "$src" "$commit" "$src/build-release" "$src/dist" "$epoch" "$signer" "" || exit
	# 5. The signatures.
	if [ -n "$signer" ]; then
		while read -r signature signed; do
			[ "${signature##*/}" = InRelease ] && how=--clearsign || how=--detach-sign
			gpg --batch --yes --local-user "$signer" --armor $how --output "dist/$signature" "dist/$signed" ||
				fail "gpg cannot sign $signed"
		done < <(signatures "$name")
	fi
	echo "release: $version of $commit, in $src/dist:"
	ls dist | sed 's/^/  /'
}

# What the script was asked, unless it is being read by another (verify).
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
set -u
case ${1-} in
build) shift; build "$@" ;;
parts) shift; parts "$@" ;;
*) release "$@" ;;
esac
