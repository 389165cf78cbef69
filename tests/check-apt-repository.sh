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
#     installs nothing: a Release signed by another key, also when that key
#     is in the key file beside the release's (the .sources names the
#     release key's fingerprint; without it apt would take the other), an
#     unsigned repository, a Packages file changed after signing, a .deb
#     changed in the pool;
#   - with the release's preferences, a libc6 of a higher version signed
#     into the repository is not planned (without them, it is);
#   - a Release signed in 2022 by a key of 2022 that does not expire holds
#     today (one of two years is refused, EXPKEYSIG);
#   - the release's apt step, run again with a setting in the machine's
#     apt.conf.d (in a mount namespace of its own) and in APT_CONFIG, gives
#     the same bytes.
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
# The suite, as the release's .sources names it.
suite=$(sed -n 's/^Suites: //p' "$dist/apt/$package.sources")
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

# make_root ROOT REPOSITORY [KEY-FILE FINGERPRINT]: an apt root whose one
# source is REPOSITORY, by the release's .sources and preferences, and whose
# keyring is the public key (or KEY-FILE, whose key FINGERPRINT the
# .sources then names).
make_root() {
	local root=$1
	mkdir -p "$root"/etc/apt/{sources.list.d,apt.conf.d,preferences.d,trusted.gpg.d,keyrings} \
		"$root"/var/lib/apt/lists/partial "$root"/var/cache/apt/archives/partial \
		"$root"/var/lib/dpkg/{info,updates,triggers} "$root"/var/log || return
	cp "${3:-$key_asc}" "$root/etc/apt/keyrings/$package.asc" && base_status >"$root/var/lib/dpkg/status" &&
		point "$root" "$2" "${4:-$key}" || return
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
# point ROOT REPOSITORY [FINGERPRINT]: the release's .sources, its URIs at
# REPOSITORY (and its key's fingerprint FINGERPRINT), and its preferences,
# pinned to the host of a file: address, which apt calls "".
point() {
	sed -e "s|^URIs: .*|URIs: file:$2|" -e "s|^Signed-By: /|Signed-By: $1/|" \
		-e "s|,[0-9A-F]\{40\}\$|,${3:-$key}|" "$dist/apt/$package.sources" >"$1/etc/apt/sources.list.d/$package.sources" &&
		sed 's/^Pin: origin .*/Pin: origin ""/' "$dist/apt/$package.pref" >"$1/etc/apt/preferences.d/$package.pref"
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
	gpg --batch --yes --local-user "$key" --clearsign --output "$old/out/apt/dists/$suite/InRelease" \
		"$old/out/apt/dists/$suite/Release" || exit 1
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
# The release's key file with another key after it, as an attacker could
# append one: the .sources names the release key's fingerprint, so apt
# takes that key alone.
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
	local d=dists/$suite/main/binary-amd64 f
	sed -i 's/^Description: /Description: changed, /' "$d/Packages" && gzip -9n <"$d/Packages" >"$d/Packages.gz" || return
	for f in "$d"/by-hash/SHA256/*; do
		if gzip -t "$f" 2>/dev/null; then cp "$d/Packages.gz" "$f"; else cp "$d/Packages" "$f"; fi
	done
}
change_deb() {
	local f=pool/main/s/$package/${package}_${debver}_amd64.deb size
	size=$(stat -c %s "$f")
	printf 'X' | dd of="$f" bs=1 seek=$((size - 2)) conv=notrunc status=none
}
while IFS='|' read -r name change step want keys; do
	key_file=$key_asc
	[ "$keys" = two ] && key_file=$t/two-keys.asc
	rm -rf "$t/r" "$t/refused" && cp -r "$dist/apt" "$t/r" && (cd "$t/r" && $change) &&
		make_root "$t/refused" "$t/r" "$key_file" "$key" || exit 1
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
another key|resign_other|update|NO_PUBKEY|release
another key in the key file|resign_other|update|not available: GOODSIG|two
unsigned|unsigned|update|is not signed|release
Packages changed|change_packages|update|Hash Sum mismatch|release
.deb changed|change_deb|install|Hash Sum mismatch|release
EOF

# The same key file and signature, with a .sources that names no
# fingerprint: apt then takes either key, which is what the fingerprint
# prevents.
rm -rf "$t/r" "$t/open" && cp -r "$dist/apt" "$t/r" && (cd "$t/r" && resign_other) &&
	make_root "$t/open" "$t/r" "$t/two-keys.asc" && sed -i 's|,[0-9A-F]\{40\}$||' "$t/open/etc/apt/sources.list.d/$package.sources" || exit 1
apt_in "$t/open" apt-get update -q >"$t/log" 2>&1 && ! grep -q NO_PUBKEY "$t/log" &&
	echo "without the fingerprint in Signed-By, apt takes the second key of the file: the fingerprint is what refuses it" ||
	{ cat "$t/log"; fail "without the fingerprint, apt did not take the second key (the row above proves nothing)"; }

echo "== the repository gives square-sum-windows alone"
# A libc6 of a higher version, indexed and signed in a copy of the
# repository as its key's holder could: with the release's preferences apt
# plans no upgrade to it; without them, it would.
mkdir -p "$t/libc6/DEBIAN" "$t/libc6-out" &&
	printf 'Package: libc6\nVersion: 99-1\nArchitecture: amd64\nMulti-Arch: same\nMaintainer: tests <tests@example.invalid>\nDescription: not Debian'"'"'s\n' \
		>"$t/libc6/DEBIAN/control" && dpkg-deb --root-owner-group --build "$t/libc6" "$t/libc6-out/libc6_99-1_amd64.deb" >/dev/null &&
	rm -rf "$t/r" && cp -r "$dist/apt" "$t/r" && mkdir -p "$t/r/pool/main/g/glibc" && cp "$t/libc6-out/libc6_99-1_amd64.deb" "$t/r/pool/main/g/glibc/" &&
	(cd "$t/r" && d=dists/$suite/main/binary-amd64 && rm -rf dists/$suite/main/*/by-hash dists/$suite/InRelease dists/$suite/Release* &&
		apt-ftparchive --arch amd64 packages pool >$d/Packages && gzip -9nf <$d/Packages >$d/Packages.gz &&
		apt-ftparchive -c "$src/packaging/apt/ftparchive.conf" release dists/$suite >"$t/Release" &&
		mv "$t/Release" dists/$suite/Release &&
		gpg --batch --yes --local-user "$key" --clearsign --output dists/$suite/InRelease dists/$suite/Release) || exit 1
for pinned in yes no; do
	rm -rf "$t/pin" && make_root "$t/pin" "$t/r" || exit 1
	[ $pinned = yes ] || rm "$t/pin/etc/apt/preferences.d/$package.pref"
	apt_in "$t/pin" apt-get update -q >"$t/log" 2>&1 && apt_in "$t/pin" apt-get -s upgrade >>"$t/log" 2>&1 ||
		{ cat "$t/log"; fail "apt-get update and upgrade with the libc6 copy"; continue; }
	plan=$(grep '^Inst libc6 ' "$t/log")
	candidate=$(apt_in "$t/pin" apt-cache policy $package | awk '$1 == "Candidate:" { print $2 }')
	if [ $pinned = yes ] && [ -z "$plan" ] && [ "$candidate" = "$debver" ]; then
		echo "with the preferences: no libc6 from the repository planned; $package's candidate $candidate"
	elif [ $pinned = no ] && [ -n "$plan" ]; then
		echo "without them (the control): $plan"
	else
		cat "$t/log"; fail "the libc6 of the repository, preferences $pinned: planned '$plan', candidate '$candidate'"
	fi
done

echo "== a key that does not expire, past the day a two-year key would"
# Keys made on 2022-01-01, the Release signed with each on 2022-06-01;
# apt runs today, past 2024-01-01.
for lifetime in never 2y; do
	who=made-2022-$lifetime
	fpr=$(GNUPGHOME=$t/gnupg bash "$src/tests/throwaway-key.sh" "$who" $lifetime --faked-system-time '20220101T000000!') &&
		GNUPGHOME=$t/gnupg gpg --batch --armor --export "$fpr" >"$t/$who.asc" &&
		rm -rf "$t/r" "$t/life" && cp -r "$dist/apt" "$t/r" &&
		(cd "$t/r" && resign_with "$fpr" --faked-system-time '20220601T000000!') &&
		make_root "$t/life" "$t/r" "$t/$who.asc" "$fpr" || exit 1
	apt_in "$t/life" apt-get update -q >"$t/log" 2>&1
	status=$?
	if [ $lifetime = never ] && [ $status = 0 ] && ! grep -Eq '^(W|E|Err):' "$t/log"; then
		echo "a key made in 2022 that does not expire: apt-get update holds, no warning"
	elif [ $lifetime = 2y ] && grep -q EXPKEYSIG "$t/log"; then
		echo "a key made in 2022 for two years (the control): $(grep -m1 -o 'EXPKEYSIG.*' "$t/log")"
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
	signer=$(sed -n 's/^Signed-By: .*,\([0-9A-F]\{40\}\)$/\1/p' "$dist/apt/$package.sources")
	unshare -m sh -c 'mount --bind "$1" /etc/apt/apt.conf.d && shift && exec "$@"' sh "$t/conf.d" \
		env APT_CONFIG="$t/label.conf" cmake -DSRC="$t/host/$package-${debver%-*}" -DWORK="$t/host/work" -DOUT="$t/host/out" -DEPOCH="$epoch" \
		-DPARTS=apt -DSIGNER="$signer" -P "$src/cmake/release-files.cmake" >"$t/log" 2>&1 || { cat "$t/log"; fail "the apt step"; }
	grep -rq 'from the machine' /etc/apt/apt.conf.d && fail "the machine's apt.conf.d was changed"
	if diff -r -x InRelease -x Release.gpg "$dist/apt" "$t/host/out/apt" >"$t/log"; then
		echo "with a Label in apt.conf.d and in APT_CONFIG: the repository's bytes unchanged"
	else
		cat "$t/log"; fail "a setting of the machine's apt configuration changed the repository"
	fi
else
	fail "the apt configuration check needs root and unshare"
fi

[ "$(host)" = "$host_before" ] && echo "the machine's apt lists and dpkg database: unchanged" ||
	fail "the machine's apt lists or dpkg database changed"
[ $ok = 1 ] && echo "apt installs, upgrades and removes from the repository, and refuses what it must"
[ $ok = 1 ]
