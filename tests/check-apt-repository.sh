#!/bin/bash
# Uses the release's apt repository with real apt, offline, as a user's
# machine would through the release's square-sum-windows.sources (its URIs
# pointed at the repository as file:) and the public key: each apt run has
# an apt and dpkg root of its own (APT_CONFIG with its own Dir, lists, cache
# and dpkg status; dpkg with --root and --admindir, as apt's own tests do,
# running the package's maintainer scripts outside the root, which holds no
# shell: --force-script-chrootless),
# so that the machine's apt lists and dpkg database stay untouched.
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
#     the pool.
#
# usage: check-apt-repository.sh SOURCE-DIR DIST PUBLIC-KEY.asc FINGERPRINT
#   with the secret key of FINGERPRINT in GNUPGHOME (the release's own,
#   a throwaway in the tests), which signs the earlier version's repository.
set -u
[ $# -eq 4 ] || { echo "usage: check-apt-repository.sh SOURCE-DIR DIST PUBLIC-KEY.asc FINGERPRINT" >&2; exit 2; }
src=$1 dist=$2 key_asc=$3 key=$4
package=square-sum-windows
t=$(mktemp -d)
trap 'GNUPGHOME=$t/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$t"' EXIT
ok=1
fail() { echo "FAILED: $*"; ok=0; }
debver=$(dpkg-deb --field "$dist/apt/pool/main/s/$package/${package}_"*_amd64.deb Version)
deb=$dist/apt/pool/main/s/$package/${package}_${debver}_amd64.deb
host() { ls -l --full-time /var/lib/apt/lists; dpkg -l; }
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

# make_root ROOT REPOSITORY: an apt root whose one source is REPOSITORY, by
# the release's .sources, and whose keyring is the public key.
make_root() {
	local root=$1
	mkdir -p "$root"/etc/apt/{sources.list.d,apt.conf.d,preferences.d,trusted.gpg.d,keyrings} \
		"$root"/var/lib/apt/lists/partial "$root"/var/cache/apt/archives/partial \
		"$root"/var/lib/dpkg/{info,updates,triggers} "$root"/var/log || return
	cp "$key_asc" "$root/etc/apt/keyrings/$package.asc" && base_status >"$root/var/lib/dpkg/status" &&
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
# point ROOT REPOSITORY: the release's .sources, its URIs at REPOSITORY.
point() {
	sed -e "s|^URIs: .*|URIs: file:$2|" -e "s|^Signed-By: /|Signed-By: $1/|" "$dist/apt/$package.sources" \
		>"$1/etc/apt/sources.list.d/$package.sources"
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
for arch in amd64 arm64 armhf; do
	candidate=$(apt_in "$root" apt-cache policy "$package:$arch" | awk '$1 == "Candidate:" { print $2 }')
	[ "$candidate" = "$debver" ] || fail "$arch: the candidate is '$candidate', not $debver"
	(cd "$t/download" && apt_in "$root" apt-get download -q "$package:$arch" >/dev/null 2>&1) &&
		cmp "$t/download/${package}_${debver}_$arch.deb" "$dist/${package}_${debver}_$arch.deb" &&
		echo "$arch: candidate $candidate, apt-get download gives the release's .deb" ||
		fail "$arch: apt-get download does not give the release's .deb"
done

echo "== an earlier version, upgraded to the release's"
old=$t/old
mkdir -p "$old/package/DEBIAN" "$old/package/usr/bin" "$old/out" &&
	printf '#!/bin/sh\necho 0\n' >"$old/package/usr/bin/$package" && chmod 755 "$old/package/usr/bin/$package" &&
	printf 'Package: %s\nVersion: 0.1-1\nArchitecture: amd64\nMaintainer: tests <tests@example.invalid>\nDescription: an earlier version\n' \
		$package >"$old/package/DEBIAN/control" &&
	dpkg-deb --root-owner-group --build "$old/package" "$old/out/${package}_0.1-1_amd64.deb" >/dev/null || exit 1
# Its repository, made by the release's own step, then signed.
ln -s "$(cd "$src" && pwd)" "$old/$package-0.1.0" &&
	cmake -DSRC="$old/$package-0.1.0" -DWORK="$old/work" -DOUT="$old/out" -DEPOCH=1600000000 -DPARTS=apt \
		-P "$src/cmake/release-files.cmake" >/dev/null &&
	gpg --batch --yes --local-user "$key" --clearsign --output "$old/out/apt/dists/stable/InRelease" \
		"$old/out/apt/dists/stable/Release" || exit 1
root=$t/upgrade
make_root "$root" "$old/out/apt" || exit 1
apt_in "$root" apt-get update -q >"$t/log" 2>&1 && apt_in "$root" apt-get install -y -q $package >>"$t/log" 2>&1 &&
	[ "$(installed "$root")" = 0.1-1 ] && echo "installed 0.1-1" || { cat "$t/log"; fail "the earlier version does not install"; }
point "$root" "$dist/apt"
if apt_in "$root" apt-get update -q >"$t/log" 2>&1 && apt_in "$root" apt-get upgrade -y -q >>"$t/log" 2>&1 &&
	[ "$(installed "$root")" = "$debver" ]; then
	echo "apt-get upgrade: 0.1-1 to $debver"
	bad=0
	for name in $(awk -F'\t' '!/^#/ && NF > 1 { print $1 }' "$src/tests/cases.tsv"); do
		bash "$src/tests/run-case.sh" "$src/tests/cases.tsv" "$name" "$root/usr/bin/$package" >"$t/case" || { cat "$t/case"; bad=1; }
	done
	[ $bad = 0 ] && echo "case table: the program apt installed passes it" || fail "the program apt installed, on the case table"
else
	cat "$t/log"; fail "apt-get upgrade to $debver"
fi
point "$root" "$old/out/apt"
apt_in "$root" apt-get update -q >/dev/null 2>&1
if apt_in "$root" apt-get install -y -q $package=0.1-1 >"$t/log" 2>&1; then
	fail "a downgrade with -y went through"
elif grep -q 'downgraded and -y was used without --allow-downgrades' "$t/log" && [ "$(installed "$root")" = "$debver" ]; then
	echo "a downgrade with -y, refused: $(grep -m1 '^E:' "$t/log")"
else
	cat "$t/log"; fail "the downgrade was not refused as it should be"
fi
files=$(dpkg-deb --contents "$deb" | awk '/^-/ { sub(/^\./, "", $6); print $6 }')
apt_in "$root" apt-get purge -y -q $package >"$t/log" 2>&1 || { cat "$t/log"; fail "apt-get purge"; }
left=$(for file in $files; do [ -e "$root$file" ] && echo "$file"; done)
[ -z "$left" ] && [ -z "$(installed "$root")" ] && echo "purged: no file of the package left" || fail "left after the purge: $left"

echo "== what apt must refuse"
other=$(GNUPGHOME=$t/gnupg bash -c 'mkdir -m 700 "$GNUPGHOME" && bash "$0/tests/throwaway-key.sh" other' "$src") || exit 1
# Each: a copy of the repository, changed; apt's step that must fail; what it must say.
resign_other() {
	local r=dists/stable/Release
	GNUPGHOME=$t/gnupg gpg --batch --yes --local-user "$other" --clearsign --output dists/stable/InRelease $r &&
		GNUPGHOME=$t/gnupg gpg --batch --yes --local-user "$other" --armor --detach-sign --output $r.gpg $r
}
unsigned() { rm dists/stable/InRelease dists/stable/Release.gpg; }
# Every copy of the amd64 Packages index, the by-hash ones among them.
change_packages() {
	local d=dists/stable/main/binary-amd64 f
	sed -i 's/^Description: /Description: changed, /' $d/Packages && gzip -9n <$d/Packages >$d/Packages.gz || return
	for f in $d/by-hash/SHA256/*; do
		if gzip -t "$f" 2>/dev/null; then cp $d/Packages.gz "$f"; else cp $d/Packages "$f"; fi
	done
}
change_deb() {
	local f=pool/main/s/$package/${package}_${debver}_amd64.deb size
	size=$(stat -c %s "$f")
	printf 'X' | dd of="$f" bs=1 seek=$((size - 2)) conv=notrunc status=none
}
while IFS='|' read -r name change step want; do
	rm -rf "$t/r" "$t/refused" && cp -r "$dist/apt" "$t/r" && (cd "$t/r" && $change) && make_root "$t/refused" "$t/r" || exit 1
	# The step named must be the one that fails; the install is tried either way.
	apt_in "$t/refused" apt-get update -q >"$t/log" 2>&1
	update=$?
	apt_in "$t/refused" apt-get install -y -q $package >>"$t/log" 2>&1
	status=$?
	[ $step = update ] && failed=$update || failed=$((update == 0 ? status : 0))
	if [ $failed != 0 ] && [ $status != 0 ] && grep -Eq "$want" "$t/log" && [ -z "$(installed "$t/refused")" ] &&
		[ ! -e "$t/refused/usr/bin/$package" ]; then
		echo "$name: refused by apt-get $step (exit $failed): $(grep -E -m1 "$want" "$t/log" | sed 's/^ *//')"
	else
		cat "$t/log"; fail "$name: apt did not refuse it as it should (exit $status)"
	fi
done <<EOF
another key|resign_other|update|NO_PUBKEY|
unsigned|unsigned|update|is not signed|
Packages changed|change_packages|update|Hash Sum mismatch|
.deb changed|change_deb|install|Hash Sum mismatch|
EOF

[ "$(host)" = "$host_before" ] && echo "the machine's apt lists and dpkg database: unchanged" ||
	fail "the machine's apt lists or dpkg database changed"
[ $ok = 1 ] && echo "apt installs, upgrades and removes from the repository, and refuses what it must"
[ $ok = 1 ]
