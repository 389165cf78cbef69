#!/bin/bash
# Uses the release's rpm repository (rpm/) with real dnf and zypper,
# offline, as a user's machine would through the release's
# square-sum-windows.repo (its baseurl pointed at a copy of the repository
# as file://) and the public key at the .repo's gpgkey path.  Each run has
# an install root of its own (dnf --installroot, zypper --root: their own
# repository files, cache and rpm database), and sees /etc through an
# overlay in a mount namespace of its own, which holds the key at
# /etc/pki/rpm-gpg/: whatever either tool writes to /etc stays in the
# overlay, and the machine's rpm database and package configuration stay
# untouched (compared before and after).  For each of dnf and zypper:
#   - install: the program of the release's x86_64 RPM, on the whole case
#     table; its manual page, README, CHANGELOG and LICENSE in place;
#   - upgrade: to a newer release, made here by the release's own rpm and
#     rpm-repository steps from the source tree under a higher version and
#     signed with the same key;
#   - remove: no file of the package left;
#   - refused, each with its message, and nothing installed: a repomd.xml
#     changed after signing, the metadata signed by another key, no
#     signature at all, an RPM changed in packages/, an RPM signed by
#     another key or unsigned in a repository indexed and signed again.
#
# usage: check-rpm-repository.sh SOURCE-DIR DIST PUBLIC-KEY.asc FINGERPRINT
#   with the secret key of FINGERPRINT in GNUPGHOME (a throwaway in the
#   tests), which signs the newer release's repository; run as root
#   (unshare and mount).
set -u
[ $# -eq 4 ] || { echo "usage: check-rpm-repository.sh SOURCE-DIR DIST PUBLIC-KEY.asc FINGERPRINT" >&2; exit 2; }
src=$(cd "$1" && pwd) dist=$(cd "$2" && pwd) key_asc=$3 key=$4
package=square-sum-windows
t=$(mktemp -d)
trap 'GNUPGHOME=$t/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$t"' EXIT
ok=1
fail() { echo "FAILED: $*"; ok=0; }
for tool in dnf zypper rpm createrepo_c rpmbuild unshare; do
	command -v "$tool" >/dev/null || { echo "FAILED: $tool is needed"; exit 1; }
done
version=$(sed -n 's/^Version: //p' "$dist"/*.buildinfo)
# The machine's rpm databases, package configuration and caches.
host() {
	find /etc/dnf /etc/yum.repos.d /etc/zypp /etc/pki /var/lib/rpm /usr/lib/sysimage/rpm /var/lib/dnf /var/cache/dnf \
		/var/cache/zypp /var/lib/zypp "$(rpm --eval %_dbpath)" ! -name '*-shm' -exec ls -ld --full-time {} + \
		-type f -exec sha256sum {} + 2>/dev/null
	rpm -qa --qf '%{NEVRA}\n' 2>/dev/null | sort
}
host_before=$(host)

# in_ns KEY-FILE COMMAND...: COMMAND in a mount namespace where /etc is an
# overlay whose upper layer holds KEY-FILE as the .repo's gpgkey.
in_ns() {
	local key_file=$1 upper
	shift
	upper=$(mktemp -d "$t/etc.XXXXXX")
	mkdir -p "$upper/up/pki/rpm-gpg" "$upper/work" && cp "$key_file" "$upper/up/pki/rpm-gpg/$package.asc" || return
	# shellcheck disable=SC2016 # the $ are for the inner shell
	unshare -m sh -c 'mount -t overlay overlay -o "lowerdir=/etc,upperdir=$0/up,workdir=$0/work" /etc && exec "$@"' \
		"$upper" "$@"
}
# repo_file TOOL ROOT: where TOOL reads the .repo in ROOT.
repo_file() {
	case $1 in dnf) echo "$2/etc/yum.repos.d/$package.repo" ;; zypper) echo "$2/etc/zypp/repos.d/$package.repo" ;; esac
}
# make_root TOOL ROOT REPOSITORY: an install root for TOOL whose one
# repository is the release's .repo, its baseurl the folder REPOSITORY.
make_root() {
	local tool=$1 root=$2 repo=$3 file
	file=$(repo_file "$tool" "$root")
	mkdir -p "${file%/*}" "$root/etc/dnf" && printf '[main]\n' >"$root/etc/dnf/dnf.conf" &&
		sed "s|^baseurl=.*|baseurl=file://$repo|" "$dist/rpm/$package.repo" >"$file" || return
	# zypper trusts the key as docs/install.md has the user trust it: imported
	# into rpm's database, never taken from the repository itself.
	[ "$tool" = dnf ] || rpm --root "$root" --import "$key_asc"
}
# pm TOOL ROOT KEY-FILE ACTION [PACKAGE]: TOOL's command for ACTION
# (install, upgrade, remove) in ROOT, its metadata refreshed first.
pm() {
	local tool=$1 root=$2 key_file=$3 action=$4
	shift 4
	case $tool in
	dnf) in_ns "$key_file" dnf -y --installroot="$root" --releasever=1 --config="$root/etc/dnf/dnf.conf" \
		--setopt=reposdir="$root/etc/yum.repos.d" --setopt=cachedir="$root/var/cache/dnf" --refresh "$action" "$@" ;;
	zypper)
		local command=$action
		[ "$action" = upgrade ] && command=update
		# shellcheck disable=SC2016 # the $ are for the inner shell
		in_ns "$key_file" sh -c 'zypper --non-interactive --root "$0" refresh &&
			exec zypper --non-interactive --root "$0" "$@"' "$root" "$command" "$@" ;;
	esac
}
installed() { rpm --root "$1" -q --qf '%{VERSION}-%{RELEASE}\n' "$package" 2>/dev/null | grep -v 'not installed'; }
package_files=("/usr/bin/$package" "/usr/share/man/man1/$package.1.gz" "/usr/share/doc/$package/README.md"
	"/usr/share/doc/$package/CHANGELOG.md" "/usr/share/licenses/$package/LICENSE")

# The newer release: the source tree as the release's source archive holds
# it, under a higher version, through the release's rpm and
# rpm-repository steps, signed by the same key.
newer=${version%.*}.$((${version##*.} + 1))
mkdir -p "$t/newer" && tar -xzf "$dist/$package-$version.tar.gz" -C "$t/newer" &&
	mv "$t/newer/$package-$version" "$t/newer/$package-$newer" || exit 1
epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$dist"/*.buildinfo)
# Made in the background, while the install and refusal runs go on.
(
	release=$t/newer/$package-$newer/packaging/release.sh
	# The RPMs' jobs: those the rpm repository is made of, in the release table.
	# shellcheck disable=SC2016 # the expansions are the inner shell's
	mapfile -t rpm_jobs < <(bash -c '. "$1" && load_table x && needed rpm-repository | grep -v -x rpm-repository' _ "$release")
	settings=(work="$t/newer/work" out="$t/newer/out" epoch=$((epoch + 86400)))
	[ ${#rpm_jobs[@]} -gt 0 ] &&
	env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$t/home" bash "$release" jobs "${settings[@]}" "${rpm_jobs[@]}" \
		>"$t/newer.log" 2>&1 && bash "$release" sign_rpms "$t/newer/out" "$key" $((epoch + 86400)) &&
		env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$t/home" bash "$release" jobs "${settings[@]}" rpm-repository \
			>>"$t/newer.log" 2>&1 &&
		gpg --batch --yes --local-user "$key" --armor --detach-sign --output "$t/newer/out/rpm/repodata/repomd.xml.asc" \
			"$t/newer/out/rpm/repodata/repomd.xml" 2>>"$t/newer.log" && rm -rf "$t/newer/work"
) &
newer_build=$!

# The other key, in a keyring of this test's own, for the refusals.
mkdir -m 700 "$t/gnupg" && other=$(GNUPGHOME=$t/gnupg bash "$src/tests/throwaway-key.sh" other) && [ -n "$other" ] || exit 1

for tool in dnf zypper; do
	echo "== $tool $($tool --version 2>/dev/null | head -1 | sed 's/^zypper //')"
	root=$t/$tool-root
	make_root $tool "$root" "$dist/rpm" || exit 1
	if pm $tool "$root" "$key_asc" install "$package" >"$t/log" 2>&1 && [ "$(installed "$root")" = "$version-1" ]; then
		echo "$tool install: $package $(installed "$root")"
	else
		cat "$t/log"; fail "$tool did not install $package $version"
	fi
	for file in "${package_files[@]}"; do
		[ -f "$root$file" ] || fail "$tool install: no $file"
	done
	cmp -s "$root/usr/share/doc/$package/README.md" "$src/README.md" || fail "$tool install: README.md is not the source's"
	bad=0 count=0
	mapfile -t names < <(awk -F'\t' '!/^#/ && NF > 1 { print $1 }' "$src/tests/cases.tsv")
	for name in "${names[@]}"; do
		bash "$src/tests/run-case.sh" "$src/tests/cases.tsv" "$name" "$root/usr/bin/$package" >"$t/case.log" ||
			{ cat "$t/case.log"; bad=1; }
		count=$((count + 1))
	done
	if [ $bad = 0 ]; then
		echo "$tool install: the case table, $count cases, all pass"
	else
		fail "$tool install: the case table"
	fi
done

# Each: a copy of the release's repository, changed; what dnf and zypper
# must each say when they refuse it.
change_repomd() { sed -i 's|<revision>|<revision>1|' repodata/repomd.xml; }
sign_other() { GNUPGHOME=$t/gnupg gpg --batch --yes --local-user "$other" --armor --detach-sign --output repodata/repomd.xml.asc repodata/repomd.xml 2>/dev/null; }
# sign_other_served: signed by the other key, which the repository also
# serves as repomd.xml.key, where zypper would offer to import it.
sign_other_served() { sign_other && GNUPGHOME=$t/gnupg gpg --batch --armor --export "$other" >repodata/repomd.xml.key; }
unsigned() { rm repodata/repomd.xml.asc; }
change_rpm() {
	local f=packages/$package-$version-1.x86_64.rpm size
	size=$(stat -c %s "$f")
	printf 'X' | dd of="$f" bs=1 seek=$((size - 2)) conv=notrunc status=none
}
# reindex: the repository indexed again and signed by the release's key.
reindex() {
	createrepo_c --quiet . && gpg --batch --yes --local-user "$key" --armor --detach-sign --output repodata/repomd.xml.asc \
		repodata/repomd.xml 2>/dev/null
}
rpm_signed_other() { GNUPGHOME=$t/gnupg rpmsign --define "__gpg /usr/bin/gpg" --define "_gpg_name $other" --resign \
	"packages/$package-$version-1.x86_64.rpm" >/dev/null 2>&1 && reindex; }
rpm_unsigned() { rpmsign --delsign "packages/$package-$version-1.x86_64.rpm" >/dev/null 2>&1 && reindex; }
echo "== refusals"
while IFS=$'\t' read -r name change dnf_says zypper_says; do
	for tool in dnf zypper; do
		want=$dnf_says
		[ $tool = zypper ] && want=$zypper_says
		root=$t/refused-$tool
		rm -rf "$t/r" "$root" && cp -r "$dist/rpm" "$t/r" && (cd "$t/r" && $change) &&
			make_root $tool "$root" "$t/r" || exit 1
		pm $tool "$root" "$key_asc" install "$package" >"$t/log" 2>&1
		status=$?
		if [ $status != 0 ] && grep -Eq "$want" "$t/log" && [ -z "$(installed "$root")" ] &&
			[ ! -e "$root/usr/bin/$package" ]; then
			echo "$name: refused by $tool (exit $status): $(grep -E -m1 "$want" "$t/log" | sed 's/^ *//')"
		else
			cat "$t/log"; fail "$name: $tool did not refuse it as it should (exit $status)"
		fi
	done
done <<'EOF'
repomd.xml changed	change_repomd	repomd\.xml GPG signature verification error: Bad GPG signature	Signature verification failed for file 'repomd\.xml'
signed by another key	sign_other	repomd\.xml GPG signature verification error: Bad GPG signature	File 'repomd\.xml' from repository 'square-sum-windows' is signed with an unknown key
signed by another key, served with it	sign_other_served	repomd\.xml GPG signature verification error: Bad GPG signature	Signature verification failed for repomd\.xml
unsigned	unsigned	Couldn't open file .*/repodata/repomd\.xml\.asc	File 'repomd\.xml' from repository 'square-sum-windows' is unsigned
RPM changed	change_rpm	square-sum-windows-[0-9.]+-1\.x86_64" from local repository "square-sum-windows" has incorrect checksum	Digest verification failed for file|Signature verification failed \[2-Signature does not verify\]
RPM signed by another key	rpm_signed_other	GPG check FAILED|not correct for this package	[Ss]ignature verification failed|NOKEY|unknown key
RPM unsigned	rpm_unsigned	GPG check FAILED|is not signed	[Ss]ignature verification failed|not signed|unsigned
EOF

# The newer release, at the same address as a user sees it, in each root.
wait "$newer_build" || { cat "$t/newer.log"; echo "FAILED: the newer release's repository"; exit 1; }
echo "the newer release $newer: its rpm repository made by the release's steps and signed"
for tool in dnf zypper; do
	root=$t/$tool-root
	sed -i "s|^baseurl=.*|baseurl=file://$t/newer/out/rpm|" "$(repo_file $tool "$root")"
	if pm $tool "$root" "$key_asc" upgrade >"$t/log" 2>&1 && [ "$(installed "$root")" = "$newer-1" ]; then
		echo "$tool upgrade: $package $(installed "$root")"
	else
		cat "$t/log"; fail "$tool did not upgrade to $newer (installed: $(installed "$root"))"
	fi
	pm $tool "$root" "$key_asc" remove "$package" >"$t/log" 2>&1
	left=()
	for file in "${package_files[@]}"; do
		[ ! -e "$root$file" ] || left+=("$file")
	done
	if [ -z "$(installed "$root")" ] && [ ${#left[@]} = 0 ]; then
		echo "$tool remove: nothing of $package left"
	else
		cat "$t/log"; fail "$tool remove: left $(installed "$root") ${left[*]}"
	fi
done

if [ "$(host)" = "$host_before" ]; then
	echo "the machine's rpm databases, dnf and zypper configuration and caches: unchanged"
else
	fail "the machine's rpm database, /etc/dnf, /etc/zypp, /etc/yum.repos.d, /etc/pki or their caches changed"
fi
[ $ok = 1 ] && echo "dnf and zypper install, upgrade and remove from the repository, and refuse what they must"
[ $ok = 1 ]
