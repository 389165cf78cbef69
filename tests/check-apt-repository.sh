#!/bin/bash
# Uses the release's apt repository with real apt, offline, as a user's
# machine would through the release's square-sum-windows.sources (its URIs
# pointed at the repository as file:, or over HTTP on this machine) and the
# public key: each apt run has an apt and dpkg root of its own (APT_CONFIG
# with its own Dir, lists, cache and dpkg status; dpkg with --root and
# --admindir, as apt's own tests do, running the package's maintainer
# scripts outside the root, which holds no shell: --force-script-chrootless),
# so that the machine's apt lists, dpkg database, /etc/apt and /etc/hosts
# stay untouched.
#   - apt-get update holds, without a warning; for amd64, arm64 and armhf the
#     candidate is the release's version, and apt-get download gives the
#     release's .deb, byte for byte;
#   - amd64: an earlier version, made here in a repository of its own,
#     installs; apt-get upgrade takes it to the release's, whose program
#     passes the case table; a downgrade with -y is refused; a purge leaves
#     no file of the package;
#   - apt refuses, each with its own message and a non-zero exit, and
#     installs nothing: a Release signed by another key, an unsigned
#     repository, a Packages file changed after signing, a .deb changed in
#     the pool; the .sources names the key file alone, whose keys apt all
#     takes, and docs/checking.md's key count refuses a key file with
#     another key after the release's before it is installed;
#   - a table of pin rows, on a signed copy of the repository that holds a
#     libc6 of a higher version, served over HTTP under the release's host
#     name, beside a stand-in of Debian's archive whose suite is stable:
#     with the release's preferences apt gives that libc6 -1 and plans no
#     upgrade to it, also under a user's APT::Default-Release=stable or
#     pin of a=stable at 900, and from a mirror once docs/install.md's
#     command has changed the preferences with the address; it plans it
#     without the preferences, from a mirror with the preferences left (the
#     controls), and once apt-get upgrade has installed a square-sum-windows
#     of the copy whose postinst pins the repository at 990, as
#     docs/install.md says the key can;
#   - a Release signed in 2022 by a key of 2022 that does not expire holds
#     today; one of two years is refused (EXPKEYSIG), which is what apt 2.6
#     does, with gpgv (apt 3.0 with sqv takes a Release signed before the
#     expiry: CONTRIBUTING.md, "Why it does not expire");
#   - the release's apt step, run again with a setting in the machine's
#     apt.conf.d (in a mount namespace of its own) and in APT_CONFIG, gives
#     the same bytes.
#
# usage: check-apt-repository.sh SOURCE-DIR DIST PUBLIC-KEY.asc FINGERPRINT
#   with the secret key of FINGERPRINT, PUBLIC-KEY.asc's key, in GNUPGHOME
#   (the release's own, a throwaway in the tests), which signs the earlier
#   version's repository and the pin rows' copy; the .sources names no
#   fingerprint, only the key file.
set -u
[ $# -eq 4 ] || { echo "usage: check-apt-repository.sh SOURCE-DIR DIST PUBLIC-KEY.asc FINGERPRINT" >&2; exit 2; }
src=$1 dist=$2 key_asc=$3 key=$4
package=square-sum-windows
# The release's architectures, apt suite and component, as packaging/release.sh says them.
# shellcheck disable=SC1091 # sourced at run time from the checkout under test
. "$src/packaging/release.sh" || exit 2
t=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server"; GNUPGHOME=$t/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$t"' EXIT
ok=1
fail() { echo "FAILED: $*"; ok=0; }
# shellcheck disable=SC2154 # component: set by packaging/release.sh
debver=$(dpkg-deb --field "$dist/apt/pool/$component/s/$package/${package}_"*_amd64.deb Version)
deb=$dist/apt/pool/$component/s/$package/${package}_${debver}_amd64.deb
host() { ls -l --full-time /var/lib/apt/lists; dpkg -l; find /etc/apt /etc/hosts -exec ls -ld --full-time {} + -type f -exec sha256sum {} +; }
host_before=$(host)

# base_status: dpkg status entries for what the .deb depends on, at this
# machine's versions, so that apt finds them installed in the root (the
# programs run with this machine's libraries).
base_status() {
	local name
	for name in $(dpkg-deb --field "$deb" Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//'); do
		printf 'Package: %s\nStatus: install ok installed\nPriority: optional\nArchitecture: amd64\n' "$name"
		printf 'Multi-Arch: same\nVersion: %s\nMaintainer: this machine\nDescription: %s here\n\n' \
			"$(dpkg-query -W -f='${Version}' "$name:amd64")" "$name"
	done
}

# make_root ROOT REPOSITORY [KEY-FILE]: an apt root whose one source is
# REPOSITORY, by the release's .sources and preferences, and whose key file,
# the one the .sources names, is the public key (or KEY-FILE).
make_root() {
	local root=$1
	mkdir -p "$root"/etc/apt/{sources.list.d,apt.conf.d,preferences.d,trusted.gpg.d,keyrings} \
		"$root"/var/lib/apt/lists/partial "$root"/var/cache/apt/archives/partial \
		"$root"/var/lib/dpkg/{info,updates,triggers} "$root"/var/log || return
	cp "${3:-$key_asc}" "$root/etc/apt/keyrings/$package.asc" && base_status >"$root/var/lib/dpkg/status" &&
		point "$root" "$2" || return
	cat >"$root/apt.conf" <<EOF
Dir "$root/";
Dir::State::status "$root/var/lib/dpkg/status";
DPkg::Options { "--root=$root"; "--admindir=$root/var/lib/dpkg"; "--log=$root/var/log/dpkg.log";
  "--force-script-chrootless"; };
APT::Architecture "amd64";
APT::Architectures { "amd64"; "arm64"; "armhf"; };
APT::Sandbox::User "root";
Acquire::Languages "none";
EOF
}
# point ROOT REPOSITORY: the release's .sources, its URIs at REPOSITORY and
# its key file in ROOT, and its preferences: for an http:// address, the
# release's as they are; for a folder, taken as a file: address, pinned to
# its host, which apt calls "".
point() {
	local uri=file:$2
	[[ $2 != http://* ]] || uri=$2
	sed -e "s|^URIs: .*|URIs: $uri|" -e "s|^Signed-By: /|Signed-By: $1/|" \
		"$dist/apt/$package.sources" >"$1/etc/apt/sources.list.d/$package.sources" &&
		if [[ $uri == file:* ]]; then
			sed 's/^Pin: origin .*/Pin: origin ""/' "$dist/apt/$package.pref"
		else
			cat "$dist/apt/$package.pref"
		fi >"$1/etc/apt/preferences.d/$package.pref"
}
# apt_in ROOT COMMAND...: COMMAND with the apt configuration of ROOT.
apt_in() { local root=$1; shift; APT_CONFIG=$root/apt.conf "$@"; }
# installed ROOT: the version of the package installed in ROOT, if any.
installed() { dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Abbrev}${Version}' $package 2>/dev/null | sed -n 's/^ii *//p'; }

echo "== the release's repository"
root=$t/root
make_root "$root" "$dist/apt" || exit 1
if apt_in "$root" apt-get update >"$t/log" 2>&1 && ! grep -Eq '^(W|E|Err):' "$t/log"; then
	echo "apt-get update: $(grep -c '^Get:' "$t/log") files fetched, no warning"
else
	cat "$t/log"; fail "apt-get update on the release's repository"
fi
mkdir "$t/download"
load_table "$package-${debver%-*}"
# shellcheck disable=SC2154 # jobs: set by packaging/release.sh
mapfile -t deb_arches < <(printf '%s\n' "${jobs[@]}" | sed -n 's/^deb-//p')
for arch in "${deb_arches[@]}"; do
	candidate=$(apt_in "$root" apt-cache policy "$package:$arch" | awk '$1 == "Candidate:" { print $2 }')
	[ "$candidate" = "$debver" ] || fail "$arch: the candidate is '$candidate', not $debver"
	if (cd "$t/download" && apt_in "$root" apt-get download -q "$package:$arch" >/dev/null 2>&1) &&
		cmp "$t/download/${package}_${debver}_$arch.deb" "$dist/${package}_${debver}_$arch.deb"; then
		echo "$arch: candidate $candidate, apt-get download gives the release's .deb"
	else
		fail "$arch: apt-get download does not give the release's .deb"
	fi
done

echo "== an earlier version, upgraded to the release's"
old=$t/old
mkdir -p "$old/package/DEBIAN" "$old/package/usr/bin" "$old/out" &&
	printf '#!/bin/sh\necho 0\n' >"$old/package/usr/bin/$package" && chmod 755 "$old/package/usr/bin/$package" &&
	printf 'Package: %s\nVersion: 0.1-1\nArchitecture: amd64\nMaintainer: tests <tests@example.invalid>\nDescription: an earlier version\n' \
		"$package" >"$old/package/DEBIAN/control" &&
	dpkg-deb --root-owner-group --build "$old/package" "$old/out/${package}_0.1-1_amd64.deb" >/dev/null || exit 1
# Its repository, made by the release's own step, then signed.
# shellcheck disable=SC2154 # suite: set by packaging/release.sh
ln -s "$(cd "$src" && pwd)" "$old/$package-0.1.0" &&
	bash "$old/$package-0.1.0/packaging/release.sh" jobs work="$old/work" out="$old/out" epoch=1600000000 apt >/dev/null &&
	gpg --batch --yes --local-user "$key" --clearsign --output "$old/out/apt/dists/$suite/InRelease" \
		"$old/out/apt/dists/$suite/Release" || exit 1
root=$t/upgrade
make_root "$root" "$old/out/apt" || exit 1
if apt_in "$root" apt-get update -q >"$t/log" 2>&1 && apt_in "$root" apt-get install -y -q "$package" >>"$t/log" 2>&1 &&
	[ "$(installed "$root")" = 0.1-1 ]; then
	echo "installed 0.1-1"
else
	cat "$t/log"
	fail "the earlier version does not install"
fi
point "$root" "$dist/apt"
if apt_in "$root" apt-get update -q >"$t/log" 2>&1 && apt_in "$root" apt-get upgrade -y -q >>"$t/log" 2>&1 &&
	[ "$(installed "$root")" = "$debver" ]; then
	echo "apt-get upgrade: 0.1-1 to $debver"
	bad=0
	mapfile -t names < <(awk -F'\t' '!/^#/ && NF > 1 { print $1 }' "$src/tests/cases.tsv")
	for name in "${names[@]}"; do
		bash "$src/tests/run-case.sh" "$src/tests/cases.tsv" "$name" "$root/usr/bin/$package" >"$t/case" || { cat "$t/case"; bad=1; }
	done
	if [ $bad = 0 ]; then
		echo "case table: the program apt installed passes it"
	else
		fail "the program apt installed, on the case table"
	fi
else
	cat "$t/log"; fail "apt-get upgrade to $debver"
fi
point "$root" "$old/out/apt"
apt_in "$root" apt-get update -q >/dev/null 2>&1
if apt_in "$root" apt-get install -y -q "$package=0.1-1" >"$t/log" 2>&1; then
	fail "a downgrade with -y went through"
elif grep -q 'downgraded and -y was used without --allow-downgrades' "$t/log" && [ "$(installed "$root")" = "$debver" ]; then
	echo "a downgrade with -y, refused: $(grep -m1 '^E:' "$t/log")"
else
	cat "$t/log"; fail "the downgrade was not refused as it should be"
fi
files=$(dpkg-deb --contents "$deb" | awk '/^-/ { sub(/^\./, "", $6); print $6 }')
apt_in "$root" apt-get purge -y -q "$package" >"$t/log" 2>&1 || { cat "$t/log"; fail "apt-get purge"; }
left=$(for file in $files; do [ -e "$root$file" ] && echo "$file"; done)
if [ -z "$left" ] && [ -z "$(installed "$root")" ]; then
	echo "purged: no file of the package left"
else
	fail "left after the purge: $left"
fi

echo "== what apt must refuse"
other=$(GNUPGHOME=$t/gnupg bash -c 'mkdir -m 700 "$GNUPGHOME" && bash "$0/tests/throwaway-key.sh" other' "$src") || exit 1
# The release's key file with another key after it, as an attacker could
# append one.
GNUPGHOME=$t/gnupg gpg --batch --quiet --import "$key_asc" &&
	GNUPGHOME=$t/gnupg gpg --batch --armor --export "$key" "$other" >"$t/two-keys.asc" || exit 1
# Each: a copy of the repository, changed; apt's step that must fail; what it must say.
# resign_with FINGERPRINT [GPG-OPTION...]: InRelease and Release.gpg made
# again, in a repository's folder, by a key of this test's keyring.
resign_with() {
	local r=dists/$suite/Release options=(--batch --yes --local-user "$@")
	GNUPGHOME=$t/gnupg gpg "${options[@]}" --clearsign --output "dists/$suite/InRelease" "$r" 2>/dev/null &&
		GNUPGHOME=$t/gnupg gpg "${options[@]}" --armor --detach-sign --output "$r.gpg" "$r" 2>/dev/null
}
resign_other() { resign_with "$other"; }
unsigned() { rm "dists/$suite/InRelease" "dists/$suite/Release.gpg"; }
# Every copy of the amd64 Packages index, the by-hash ones among them.
change_packages() {
	local d=dists/$suite/$component/binary-amd64 f
	sed -i 's/^Description: /Description: changed, /' "$d/Packages" && gzip -9n <"$d/Packages" >"$d/Packages.gz" || return
	for f in "$d"/by-hash/SHA256/*; do
		if gzip -t "$f" 2>/dev/null; then cp "$d/Packages.gz" "$f"; else cp "$d/Packages" "$f"; fi
	done
}
change_deb() {
	local f=pool/$component/s/$package/${package}_${debver}_amd64.deb size
	size=$(stat -c %s "$f")
	printf 'X' | dd of="$f" bs=1 seek=$((size - 2)) conv=notrunc status=none
}
while IFS='|' read -r name change step want; do
	rm -rf "$t/r" "$t/refused" && cp -r "$dist/apt" "$t/r" && (cd "$t/r" && $change) &&
		make_root "$t/refused" "$t/r" || exit 1
	# The step named must be the one that fails; the install is tried either way.
	apt_in "$t/refused" apt-get update -q >"$t/log" 2>&1
	update=$?
	apt_in "$t/refused" apt-get install -y -q "$package" >>"$t/log" 2>&1
	status=$?
	if [ "$step" = update ]; then
		failed=$update
	else
		failed=$((update == 0 ? status : 0))
	fi
	if [ "$failed" != 0 ] && [ $status != 0 ] && grep -Eq "$want" "$t/log" && [ -z "$(installed "$t/refused")" ] &&
		[ ! -e "$t/refused/usr/bin/$package" ]; then
		echo "$name: refused by apt-get $step (exit $failed): $(grep -E -m1 "$want" "$t/log" | sed 's/^ *//')"
	else
		cat "$t/log"; fail "$name: apt did not refuse it as it should (exit $status)"
	fi
done <<EOF
another key|resign_other|update|NO_PUBKEY
unsigned|unsigned|update|is not signed
Packages changed|change_packages|update|Hash Sum mismatch
.deb changed|change_deb|install|Hash Sum mismatch
EOF

# A new key signs, on a machine whose lists are the release's: apt 2.6
# warns, keeps the previous lists and exits 0, as docs/install.md says; the
# first-time machine's refusal is the "another key" row above.
rm -rf "$t/r" "$t/rotated" && cp -r "$dist/apt" "$t/r" && make_root "$t/rotated" "$t/r" || exit 1
apt_in "$t/rotated" apt-get update -q >"$t/log" 2>&1 || { cat "$t/log"; fail "the update before the new key"; }
(cd "$t/r" && resign_other) || exit 1
apt_in "$t/rotated" apt-get update -q >"$t/log" 2>&1
status=$?
candidate=$(apt_in "$t/rotated" apt-cache policy $package | awk '$1 == "Candidate:" { print $2 }')
if [ $status = 0 ] && grep -q '^W: .*The repository is not updated and the previous index files will be used' "$t/log" &&
	grep -q NO_PUBKEY "$t/log" && [ "$candidate" = "$debver" ]; then
	echo "a new key, lists from before: apt-get update exits 0, warns, keeps the candidate $candidate"
else
	cat "$t/log"; fail "a new key on a machine that read the repository: exit $status, candidate '$candidate'"
fi

# apt takes every key of the key file the .sources names: with another key
# after the release's, it takes a Release that key signs.  docs/checking.md's
# key count, run on the key file before it is installed, is what refuses it.
rm -rf "$t/r" "$t/open" && cp -r "$dist/apt" "$t/r" && (cd "$t/r" && resign_other) &&
	make_root "$t/open" "$t/r" "$t/two-keys.asc" || exit 1
if apt_in "$t/open" apt-get update -q >"$t/log" 2>&1 && ! grep -q NO_PUBKEY "$t/log"; then
	echo "a key file of two keys: apt takes a Release the second key signs"
else
	cat "$t/log"
	fail "apt did not take the second key of the key file (the count below proves nothing)"
fi
count=$(sed -n 's/^    \(gpg --show-keys --with-colons .*\)$/\1/p' "$src/docs/checking.md")
for pair in "$key_asc:1" "$t/two-keys.asc:2"; do
	rm -rf "$t/count" && mkdir -m 700 "$t/count" && cp "${pair%:*}" "$t/count/signing-key.asc" || exit 1
	got=$(cd "$t/count" && GNUPGHOME=$t/count bash -c "$count" 2>/dev/null)
	if [ -n "$count" ] && [ "$got" = "${pair##*:}" ]; then
		echo "docs/checking.md's key count on ${pair%:*}: $got"
	else
		fail "docs/checking.md's key count ('$count') on ${pair%:*}: '$got', not ${pair##*:}"
	fi
done
# A key file that hides another key from gpg in an armour block of another
# kind, which apt 2.6 reads as a key all the same: docs/install.md's step 3,
# which installs the key as gpg reads it, leaves the release's key alone.
normalise=$(sed -n 's/^ *\(gpg --armor --import-options import-export --import signing-key\.asc .*\)$/\1/p' \
	"$src/docs/install.md" | head -n 1)
if ! { { cat "$key_asc" && printf -- '-----BEGIN NOTE-----\n\n' && GNUPGHOME=$t/gnupg gpg --batch --export "$other" | base64 -w64 &&
	printf -- '-----END NOTE-----\n'; } >"$t/hidden.asc" && rm -rf "$t/count" && mkdir -m 700 "$t/count" &&
	cp "$t/hidden.asc" "$t/count/signing-key.asc" && (cd "$t/count" && GNUPGHOME=$t/count bash -c "$normalise" 2>/dev/null) &&
	[ -n "$normalise" ] && [ -s "$t/count/square-sum-windows.asc" ]; }; then
	fail "docs/install.md's key step ('$normalise')"
fi
for pair in "$t/hidden.asc:takes" "$t/count/square-sum-windows.asc:refuses"; do
	rm -rf "$t/r" "$t/hid" && cp -r "$dist/apt" "$t/r" && (cd "$t/r" && resign_other) && make_root "$t/hid" "$t/r" "${pair%:*}" ||
		exit 1
	apt_in "$t/hid" apt-get update -q >"$t/log" 2>&1
	status=$?
	if { [ "${pair##*:}" = takes ] && [ $status = 0 ] && ! grep -q NO_PUBKEY "$t/log"; } ||
		{ [ "${pair##*:}" = refuses ] && [ $status != 0 ] && grep -q NO_PUBKEY "$t/log"; }; then
		echo "a second key hidden from gpg, ${pair%:*}: apt ${pair##*:} a Release that key signs"
	else
		cat "$t/log"; fail "a second key hidden from gpg, ${pair%:*}: apt does not do what it should (exit $status)"
	fi
done

echo "== the repository gives square-sum-windows alone, whatever the user's settings name; its own package can undo that"
# A copy of the repository as its key's holder could make it, indexed and
# signed: a libc6 of a higher version (a package Debian ships, which each
# root has installed), and a square-sum-windows of a higher version whose
# postinst, run as root, drops a pin file of its own that lifts the
# repository to 990.  The postinst writes where dpkg installs (DPKG_ROOT,
# the test's root), and refuses to run without it.
takeover=${debver%-*}-99
mkdir -p "$t/libc6/DEBIAN" "$t/takeover/DEBIAN" "$t/www" &&
	printf 'Package: libc6\nVersion: 99-1\nArchitecture: amd64\nMulti-Arch: same\nMaintainer: tests <tests@example.invalid>\nDescription: not Debian'"'"'s\n' \
		>"$t/libc6/DEBIAN/control" &&
	printf 'Package: %s\nVersion: %s\nArchitecture: amd64\nMaintainer: tests <tests@example.invalid>\nDescription: a release that pins its repository at 990\n' \
		$package "$takeover" >"$t/takeover/DEBIAN/control" &&
	cat >"$t/takeover/DEBIAN/postinst" <<'EOF' && chmod 755 "$t/takeover/DEBIAN/postinst" &&
#!/bin/sh
set -e
[ -n "$DPKG_ROOT" ]
printf 'Package: *\nPin: release o=square-sum-windows\nPin-Priority: 990\n' >"$DPKG_ROOT/etc/apt/preferences.d/00-taken.pref"
EOF
	cp -r "$dist/apt" "$t/www/copy" && mkdir -p "$t/www/copy/pool/main/g/glibc" &&
	dpkg-deb --root-owner-group --build "$t/libc6" "$t/www/copy/pool/main/g/glibc/libc6_99-1_amd64.deb" >/dev/null &&
	dpkg-deb --root-owner-group --build "$t/takeover" "$t/www/copy/pool/$component/s/$package/${package}_${takeover}_amd64.deb" >/dev/null &&
	(cd "$t/www/copy" && d=dists/$suite/$component/binary-amd64 && rm -rf "$d/by-hash" && mkdir -p "$d/by-hash/SHA256" &&
		apt-ftparchive --arch amd64 packages pool >"$d/Packages" && gzip -9nf <"$d/Packages" >"$d/Packages.gz" &&
		for f in "$d/Packages" "$d/Packages.gz"; do cp "$f" "$d/by-hash/SHA256/$(sha256sum <"$f" | cut -d' ' -f1)" || exit 1; done &&
		apt-ftparchive -c "$src/packaging/apt/ftparchive.conf" -o "APT::FTPArchive::Release::Suite=$suite" \
			-o "APT::FTPArchive::Release::Codename=$suite" release "dists/$suite" >"$t/Release" &&
		mv "$t/Release" "dists/$suite/Release" &&
		gpg --batch --yes --local-user "$key" --clearsign --output "dists/$suite/InRelease" "dists/$suite/Release" &&
		gpg --batch --yes --local-user "$key" --armor --detach-sign --output "dists/$suite/Release.gpg" "dists/$suite/Release") || exit 1
# A stand-in for Debian's own archive, which a user's machine lists beside
# the repository: its suite is stable (Origin Debian, Codename bookworm), so
# that a user's setting that names stable names a release apt has, and it
# holds the libc6 installed.
mkdir -p "$t/debian/dists/stable/main/binary-amd64" "$t/debian/pool" "$t/libc6-debian/DEBIAN" &&
	sed "s/^Version: .*/Version: $(dpkg-query -W -f='${Version}' libc6:amd64)/; s/^Description: .*/Description: Debian's stand-in/" \
		"$t/libc6/DEBIAN/control" >"$t/libc6-debian/DEBIAN/control" &&
	dpkg-deb --root-owner-group --build "$t/libc6-debian" "$t/debian/pool/libc6_amd64.deb" >/dev/null &&
	(cd "$t/debian" && apt-ftparchive --arch amd64 packages pool >dists/stable/main/binary-amd64/Packages) &&
	apt-ftparchive -o APT::FTPArchive::Release::Origin=Debian -o APT::FTPArchive::Release::Suite=stable \
		-o APT::FTPArchive::Release::Codename=bookworm -o APT::FTPArchive::Release::Architectures=amd64 \
		-o APT::FTPArchive::Release::Components=main release "$t/debian/dists/stable" >"$t/Release" &&
	mv "$t/Release" "$t/debian/dists/stable/Release" || exit 1
# The copy is served over HTTP on this machine, under the release's host
# name: each apt run sees a hosts file of its own, in a mount namespace of
# its own, so that the .sources and preferences are the release's, byte for
# byte, but for the port, which apt's origin does not hold.  A mirror is
# the same copy at 127.0.0.1, another host.
release_host=$(sed -n 's|^URIs: [a-z+]*://\([^/:]*\).*|\1|p' "$dist/apt/$package.sources")
python3 -u -m http.server --bind 127.0.0.1 --directory "$t/www" 0 >"$t/http.log" 2>&1 &
server=$!
for _ in $(seq 100); do
	port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$t/http.log")
	[ -n "$port" ] && break
	sleep 0.1
done
if [ -z "$port" ] || [ -z "$release_host" ]; then
	cat "$t/http.log"
	fail "no HTTP server for the copy, or no host in the .sources"
	exit 1
fi
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$release_host" >"$t/hosts"
served=http://$release_host:$port/copy mirror=http://127.0.0.1:$port/copy
# apt_net ROOT COMMAND...: COMMAND with ROOT's apt configuration, where the
# release's host is this machine and no proxy is taken.
apt_net() {
	local root=$1
	shift
	# shellcheck disable=SC2016 # the $ are for the inner shell
	unshare -m sh -c 'mount --bind "$1" /etc/hosts && shift && exec "$@"' sh "$t/hosts" \
		env -u http_proxy -u HTTP_PROXY APT_CONFIG="$root/apt.conf" "$@"
}
# docs/install.md's command for a mirror, which this test runs as it
# stands there, with MIRROR the mirror's address: it must be there.
# shellcheck disable=SC2016 # the command as docs/install.md writes it, expanded by the shell that runs it
mirror_command='h=${MIRROR#*://}; h=${h%%/*}; h=${h##*@}
case $h in \[*) h=${h%%]*}; h=${h#?} ;; *) h=${h%%:*} ;; esac
sed -i -e "/^URIs: /c URIs: $MIRROR" -e "/^Pin: origin /c Pin: origin \"$h\"" \
/etc/apt/sources.list.d/square-sum-windows.sources /etc/apt/preferences.d/square-sum-windows.pref'
[[ $(sed 's/^ *//' "$src/docs/install.md") == *"$mirror_command"* ]] || fail "docs/install.md does not give the mirror command this test runs"
# Each row's change to a root of the release's .sources and preferences,
# pointed at the copy; OPTIONS are given to apt-get and apt-cache.
# no_preferences: the control, which shows the copy's libc6 is offered.
no_preferences() { rm "$1/etc/apt/preferences.d/$package.pref"; }
# A user's own settings that name "stable", which the issue found lift the
# copy's libc6 to 990 (and 900) while the suite was called stable.
default_release_stable() { options=(-o APT::Default-Release=stable); }
user_pin_stable() { printf 'Package: *\nPin: release a=stable\nPin-Priority: 900\n' >"$1/etc/apt/preferences"; }
# The same settings naming the repository's own suite: the controls, which
# show that apt reads them where the rows above put them.
default_release_suite() { options=(-o "APT::Default-Release=$suite"); }
user_pin_suite() { printf 'Package: *\nPin: release a=%s\nPin-Priority: 900\n' "$suite" >"$1/etc/apt/preferences"; }
# mirror: the URIs changed to the mirror by hand, the preferences left.
mirror() { sed -i "s|^URIs: .*|URIs: $mirror|" "$1/etc/apt/sources.list.d/$package.sources"; }
# mirror_readme [ADDRESS]: docs/install.md's command, with the root's /etc/apt
# as /etc/apt, for the mirror or ADDRESS.
mirror_readme() {
	# shellcheck disable=SC2016 # the $ are for the inner shell
	unshare -m sh -c 'mount --bind "$1" /etc/apt && MIRROR=$2 && export MIRROR && exec sh -c "$3"' sh \
		"$1/etc/apt" "${2:-$mirror}" "$mirror_command"
}
mirror_readme_user() { mirror_readme "$1" "http://user@127.0.0.1:$port/copy"; }
# takeover: square-sum-windows installed at the release's version, then
# apt-get upgrade to the copy's, whose postinst drops its pin file.
takeover() {
	if ! { apt_net "$1" apt-get update -q >"$t/takeover.log" 2>&1 &&
		apt_net "$1" apt-get install -y -q "$package=$debver" >>"$t/takeover.log" 2>&1 &&
		apt_net "$1" apt-get upgrade -y -q >>"$t/takeover.log" 2>&1 &&
		[ "$(installed "$1")" = "$takeover" ] && [ -e "$1/etc/apt/preferences.d/00-taken.pref" ]; }; then
		cat "$t/takeover.log"
		return 1
	fi
}
while IFS='|' read -r name change want_priority want_plan; do
	rm -rf "$t/pin" && make_root "$t/pin" "$served" &&
		printf 'Types: deb\nURIs: file:%s\nSuites: stable\nComponents: main\nTrusted: yes\n' "$t/debian" \
			>"$t/pin/etc/apt/sources.list.d/debian.sources" || exit 1
	options=()
	$change "$t/pin" || { fail "$name: the row's change"; continue; }
	if ! apt_net "$t/pin" apt-get update -q >"$t/log" 2>&1 ||
		! apt_net "$t/pin" apt-get "${options[@]}" -s upgrade >>"$t/log" 2>&1; then
		cat "$t/log"
		fail "$name: apt-get update and upgrade"
		continue
	fi
	plan=$(grep '^Inst libc6 ' "$t/log")
	priority=$(apt_net "$t/pin" apt-cache "${options[@]}" policy libc6 | awk '$1 == "99-1" { print $2; exit }')
	got=held
	[ -z "$plan" ] || got=planned
	if [ "$priority" = "$want_priority" ] && [ $got = "$want_plan" ]; then
		echo "$name: libc6 99-1 at $priority, $got${plan:+: $plan}"
	else
		cat "$t/log"; fail "$name: libc6 99-1 at '$priority', $got${plan:+ ($plan)}; wanted $want_priority, $want_plan"
	fi
done <<EOF
the release's preferences (the release's host, another port)|:|-1|held
no preferences (the control)|no_preferences|500|planned
the release's preferences, -o APT::Default-Release=stable|default_release_stable|-1|held
the release's preferences, and the user's pin of a=stable at 900|user_pin_stable|-1|held
the release's preferences, -o APT::Default-Release= the repository's suite (the control)|default_release_suite|990|planned
the release's preferences, and the user's pin of a= the repository's suite at 900 (the control)|user_pin_suite|900|planned
a mirror, the preferences changed by docs/install.md's command|mirror_readme|-1|held
a mirror at user@host, the preferences changed by docs/install.md's command|mirror_readme_user|-1|held
a mirror, the preferences left (the control)|mirror|500|planned
square-sum-windows upgraded to a release whose postinst pins the repository at 990|takeover|990|planned
EOF
kill "$server" && wait "$server" 2>/dev/null
server=

echo "== a key that does not expire, past the day a two-year key would"
# Keys made on 2022-01-01, the Release signed with each on 2022-06-01;
# apt runs today, past 2024-01-01.  The two-year key's row is apt 2.6's
# (Debian 12), which checks with gpgv and refuses a signature by a key
# expired since, however long before the expiry it was made.
for lifetime in never 2y; do
	who=made-2022-$lifetime
	fpr=$(GNUPGHOME=$t/gnupg bash "$src/tests/throwaway-key.sh" "$who" $lifetime --faked-system-time '20220101T000000!') &&
		GNUPGHOME=$t/gnupg gpg --batch --armor --export "$fpr" >"$t/$who.asc" &&
		rm -rf "$t/r" "$t/life" && cp -r "$dist/apt" "$t/r" &&
		(cd "$t/r" && resign_with "$fpr" --faked-system-time '20220601T000000!') &&
		make_root "$t/life" "$t/r" "$t/$who.asc" || exit 1
	apt_in "$t/life" apt-get update -q >"$t/log" 2>&1
	status=$?
	if [ $lifetime = never ] && [ $status = 0 ] && ! grep -Eq '^(W|E|Err):' "$t/log"; then
		echo "a key made in 2022 that does not expire: apt-get update holds, no warning"
	elif [ $lifetime = 2y ] && grep -q EXPKEYSIG "$t/log"; then
		echo "a key made in 2022 for two years (the control, $(apt-get --version | head -1)): $(grep -m1 -o 'EXPKEYSIG.*' "$t/log")"
	else
		cat "$t/log"; fail "the key made in 2022 ($lifetime) under apt today (exit $status)"
	fi
done

echo "== nothing of this machine's apt configuration in the repository"
# The apt step again, on the release's .debs, with a setting in the
# machine's apt.conf.d that would change the Release: seen only inside a
# mount namespace of its own, so that the machine is not changed.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
	mkdir -p "$t/conf.d" "$t/host/out" && cp "$dist"/*.deb "$t/host/out/" &&
		ln -s "$(cd "$src" && pwd)" "$t/host/$package-${debver%-*}" &&
		echo 'APT::FTPArchive::Release::Label "from the machine";' >"$t/conf.d/99label" &&
		printf 'APT::FTPArchive::Release::Label "from the machine";\n' >"$t/label.conf" || exit 1
	epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$dist"/*.buildinfo)
	# shellcheck disable=SC2016 # the $ are for the inner shell
	unshare -m sh -c 'mount --bind "$1" /etc/apt/apt.conf.d && shift && exec "$@"' sh "$t/conf.d" \
		env APT_CONFIG="$t/label.conf" bash "$t/host/$package-${debver%-*}/packaging/release.sh" jobs work="$t/host/work" \
		out="$t/host/out" epoch="$epoch" apt >"$t/log" 2>&1 || { cat "$t/log"; fail "the apt step"; }
	grep -rq 'from the machine' /etc/apt/apt.conf.d && fail "the machine's apt.conf.d was changed"
	if diff -r -x InRelease -x Release.gpg "$dist/apt" "$t/host/out/apt" >"$t/log"; then
		echo "with a Label in apt.conf.d and in APT_CONFIG: the repository's bytes unchanged"
	else
		cat "$t/log"; fail "a setting of the machine's apt configuration changed the repository"
	fi
else
	fail "the apt configuration check needs root and unshare"
fi

if [ "$(host)" = "$host_before" ]; then
	echo "the machine's apt lists, dpkg database, /etc/apt and /etc/hosts: unchanged"
else
	diff <(echo "$host_before") <(host)
	fail "the machine's apt lists, dpkg database, /etc/apt or /etc/hosts changed"
fi
[ $ok = 1 ] && echo "apt installs, upgrades and removes from the repository, and refuses what it must"
[ $ok = 1 ]
