#!/bin/bash
# Runs the install steps of docs/install.md, as they stand there, with the
# package managers users run today, each in a Debian chroot of its own made
# by mmdebstrap (in build-test/chroots/, kept for the next run): sid for
# apt 3.3, and for dnf5 with rpm 6 (as dnf, as on Fedora 41 and later);
# trixie for apt 3.0, zypper 1.14.89 with rpm 4.20, and dnf 4.23.  rpm's
# %_pkgverify_level is all in each, as Fedora 45 sets it.  The release is
# served over HTTPS under its host name, by a certificate authority of the
# test's own that the chroots trust, on this machine's loopback.  For each:
#   - the documented steps (only R, the releases' address, given) install
#     the program, which prints 1 for "10 2", and no step prints a warning;
#   - dnf: `dnf upgrade --refresh` on an index changed after signing fails,
#     loudly; by hand: `rpm -i` of the RPM, the key imported as documented;
#   - the documented removal leaves neither the program nor the key.
# A suite whose chroot mmdebstrap cannot make (it exits non-zero: the
# archive unreachable, or sid mid-transition) says nothing of the release:
# its rows are SKIPPED, each with a line that says why, and the others run.
# A chroot that is there and whose steps fail is a failure, as is anything
# else that goes wrong in making one.
#
# usage: check-clients.sh SOURCE-DIR DIST KEY.asc    (as root: chroot, mount)
#        check-clients.sh SOURCE-DIR --chroots       (only makes the chroots)
#   KEY.asc, the public key, is published as signing-key.asc beside DIST's files.
#   --chroots exits 0 where a chroot cannot be made (it says so); the next
#   run tries again, and skips that suite's rows if it cannot either.
set -u
if [ $# -ne 3 ] && [ "${2-}" != --chroots ]; then
	echo "usage: check-clients.sh SOURCE-DIR DIST KEY.asc" >&2
	exit 2
fi
src=$(cd "$1" && pwd) || exit 2
t=$(mktemp -d) || exit 1
server=
trap '[ -z "$server" ] || kill "$server"; rm -rf "$t"' EXIT
# The chroots, made once: Debian's mirror, as mmdebstrap takes it by
# default, past its Release files' Valid-Until where the archive serves them.
chroots=$src/build-test/chroots
# make_chroot SUITE PACKAGES: SUITE's chroot, with PACKAGES, made unless it
# is there.  Where mmdebstrap fails, it says so, with mmdebstrap's last
# lines, removes what mmdebstrap left, records the reason in
# $t/unmade-SUITE and returns 2; any other failure returns 1.
make_chroot() {
	local suite=$1 packages=$2 new=$chroots/$1.new log=$t/mmdebstrap-$1.log status reason
	[ ! -d "$chroots/$suite" ] || return 0
	command -v mmdebstrap >/dev/null || { echo "FAILED: no mmdebstrap to make the $suite chroot"; return 1; }
	if ! remove_new "$new" || ! mkdir -p "$chroots"; then
		echo "FAILED: $new cannot be cleared for mmdebstrap"
		return 1
	fi
	mmdebstrap --variant=apt --aptopt='Acquire::Check-Valid-Until "false"' --include="$packages" \
		"$suite" "$new" >"$log" 2>&1
	status=$?
	if [ "$status" = 0 ]; then
		mv "$new" "$chroots/$suite" || { echo "FAILED: $new cannot become $chroots/$suite"; return 1; }
		return 0
	fi
	# The reason: mmdebstrap's (or apt's) first error, else its last line.
	reason=$(grep -m 1 '^E: ' "$log" || grep -v '^[[:space:]]*$' "$log" | tail -n 1)
	reason="exit $status${reason:+: ${reason#E: }}"
	printf '%s\n' "${reason:0:200}" >"$t/unmade-$suite"
	echo "the $suite chroot could not be made (mmdebstrap failed: ${reason:0:200}); mmdebstrap's last lines:"
	tail -n 10 "$log" | sed 's/^/    /'
	remove_new "$new" || { echo "FAILED: mmdebstrap left $new, which cannot be removed"; return 1; }
	return 2
}
# remove_new DIR: DIR, a chroot being made, removed, unless something is
# still mounted in it (then it is left, and that is false).
remove_new() {
	local dir=$1
	if awk -v dir="$dir" '$5 == dir || index($5, dir "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
		echo "FAILED: something is still mounted in $dir"
		return 1
	fi
	rm -rf --one-file-system "$dir"
}
# Both at once, sid's lines held until trixie's are out.
make_chroot sid ca-certificates,curl,gnupg,dnf5,rpm >"$t/make-sid.out" &
sid_maker=$!
make_chroot trixie ca-certificates,curl,gnupg,zypper,dnf,rpm
trixie_made=$?
wait "$sid_maker"
sid_made=$?
cat "$t/make-sid.out"
for made in "$sid_made" "$trixie_made"; do
	[ "$made" = 0 ] || [ "$made" = 2 ] || exit 1
done
if [ "$2" = --chroots ]; then
	exit 0
fi
dist=$(cd "$2" && pwd) key=$3
package=square-sum-windows
version=$(sed -n 's/^Version: //p' "$dist"/*.buildinfo)
address=$(sed -n 's/^URIs: //p' "$dist/apt/$package.sources")
host=${address#https://} host=${host%%/*}
ok=1 ran=0 skipped=0
fail() { echo "FAILED: $*"; ok=0; }
# unmade SUITE: true if SUITE's chroot could not be made.
unmade() { [ -f "$t/unmade-$1" ]; }
# skip WHAT SUITE: the line of a row not run, as SUITE's chroot is not there.
skip() {
	local reason
	reason=$(cat "$t/unmade-$2")
	echo "SKIPPED $1 in $2: the $2 chroot could not be made (mmdebstrap failed: $reason); the archive may be unreachable or mid-transition"
	skipped=$((skipped + 1))
}
[[ $address == https://*/apt ]] || { echo "FAILED: the release's address $address is not https://HOST/apt"; exit 1; }

# The server: the release's files under /releases/VERSION/, its repositories
# at the address the .sources and .repo name.
mkdir -p "$t/www/releases" && cp -r "$dist" "$t/www/releases/$version" && cp -r "$dist/apt" "$dist/rpm" "$t/www/" &&
	cp "$key" "$t/www/releases/$version/signing-key.asc" &&
	openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=test CA" -keyout "$t/ca.key" -out "$t/ca.crt" \
		-addext basicConstraints=critical,CA:TRUE 2>/dev/null &&
	openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout "$t/server.key" -out "$t/server.csr" 2>/dev/null &&
	openssl x509 -req -in "$t/server.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 2 \
		-extfile <(printf 'subjectAltName=DNS:%s\n' "$host") -out "$t/server.crt" 2>/dev/null || exit 1
python3 -c '
import http.server, ssl, sys
class Handler(http.server.SimpleHTTPRequestHandler):
	protocol_version = "HTTP/1.1"
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 443), lambda *a: Handler(*a, directory=sys.argv[1]))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()' "$t/www" "$t/server.crt" "$t/server.key" 2>"$t/https.log" &
server=$!

# fresh SUITE: a copy of the chroot of SUITE, with no Debian source (apt
# update reads the project's alone), the test's CA, the host name, and as
# Fedora and openSUSE have them: rpm enforcing signatures, the folders of
# .repo files, dnf.conf's settings (an enforcing system checks local
# packages too), dnf as dnf5 where that is the dnf, and no dnf5 plugin that
# Fedora does not install (local, which runs createrepo_c).
fresh() {
	local r=$t/root-$1
	rm -rf "$r" && cp -a "$chroots/$1" "$r" && rm -f "$r"/etc/apt/sources.list "$r"/etc/apt/sources.list.d/* &&
		cp "$t/ca.crt" "$r/usr/local/share/ca-certificates/test-ca.crt" && chroot "$r" update-ca-certificates >/dev/null 2>&1 &&
		printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$host" >"$r/etc/hosts" &&
		mkdir -p "$r/etc/rpm" "$r/etc/yum.repos.d" "$r/etc/zypp/repos.d" "$r/etc/dnf/vars" &&
		echo '%_pkgverify_level all' >"$r/etc/rpm/macros.verify" && echo 45 >"$r/etc/dnf/vars/releasever" &&
		echo 'Apt::Cmd::Disable-Script-Warning "true";' >"$r/etc/apt/apt.conf.d/00script" &&
		printf '[main]\ngpgcheck=True\nlocalpkg_gpgcheck=True\ninstallonly_limit=3\nbest=False\nskip_if_unavailable=True\n' \
			>"$r/etc/dnf/dnf.conf" && rm -f "$r/etc/dnf/libdnf5-plugins/local.conf" || return
	[ ! -x "$r/usr/bin/dnf5" ] || ln -sf dnf5 "$r/usr/bin/dnf"
}
# inside SUITE COMMAND: COMMAND, a shell command, in the copy of SUITE's
# chroot, with /proc and /dev and none of the caller's environment; its
# output in $t/log.  There is no terminal (apt is told not to warn of that):
# apt and dnf are answered yes (dnf's key import among them, its
# fingerprint the key's), zypper takes its default answers, which refuse a
# key it offers, as docs/install.md says to.
inside() {
	# shellcheck disable=SC2016 # each $ in single quotes is the inner shell's: the steps' "$@", the chroot's "$0"
	printf '%s\n' 'apt() { command apt -y "$@"; }' 'dnf() { command dnf -y "$@"; }' \
		'zypper() { command zypper --non-interactive "$@"; }' "$2" >"$t/root-$1/steps" &&
		env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 unshare -m sh -c \
			'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && exec chroot "$0" sh -e /steps' \
			"$t/root-$1" </dev/null >"$t/log" 2>&1
}
# blocks FILE HEADING: the code blocks of the section HEADING of FILE, one
# command a line, a mirror's commands left out (README-style lists indent
# prose 3 spaces, code 4 or more).
blocks() {
	awk -v heading="$2" '/^#/ { on = ($0 == heading) } !on || !/^    / { next }
		skip || /MIRROR|\$h|h=/ { skip = /\\$/; next } { sub(/^ +/, ""); print }' "$src/$1" |
		sed -e "s|^R=.*|R=https://$host/releases/$version|" -e "s/VERSION/$version/g; s/ARCH/x86_64/g"
}
# steps TOOL: the documented steps for TOOL, with docs/checking.md's key
# check and the first three commands of its signature check where the
# steps point to them, before the check of the repository's files.
steps() {
	local setup=$1
	[ "$1" = zypper ] && setup=dnf
	blocks docs/install.md "## With $setup" | awk -v checks="$( (blocks docs/checking.md "## The key"
		blocks docs/checking.md "## The signature and the sums" | head -n 3) | tr '\n' '\036')" '
		/^grep -E .* sha256sum -c$/ { gsub(/\036/, "\n", checks); printf "%s", checks; print; done = 1; next }
		!done || setup == tool { print }' setup="$setup" tool="$1"
	[ "$1" != zypper ] || blocks docs/install.md "## With zypper"
}
# warned: the log's warnings; none is allowed, but gpg's that the key is not
# certified, which docs/checking.md says to expect.
warned() { grep -i -E '^(W:|warning)|warning:' "$t/log" | grep -v 'This key is not certified with a trusted signature'; }
# runs SUITE: the program installed in SUITE's chroot prints 1 for "10 2".
runs() { [ "$(printf '10 2' | chroot "$t/root-$1" "/usr/bin/$package" 2>&1)" = 1 ]; }

for client in apt:sid apt:trixie dnf:sid dnf:trixie zypper:trixie; do
	tool=${client%:*} suite=${client#*:} root=$t/root-$suite
	if unmade "$suite"; then
		skip "$tool" "$suite"
		continue
	fi
	fresh "$suite" || exit 1
	ran=$((ran + 1))
	what="$tool $(chroot "$root" sh -c "$tool --version" 2>/dev/null | head -1) in $suite"
	inside "$suite" "$(steps "$tool")"
	status=$?
	if [ "$status" = 0 ] && runs "$suite" && [ -z "$(warned)" ]; then
		echo "$what: the documented steps install it, with no warning"
	else
		cat "$t/log"; fail "$what: the documented steps (exit $status; warnings: $(warned))"
	fi
	[ "$tool" = dnf ] || continue
	# An index changed after signing stops dnf, although dnf.conf sets
	# skip_if_unavailable, as Fedora's does: the .repo overrides it.
	cp "$t/www/rpm/repodata/repomd.xml" "$t/repomd.xml" && sed -i 's|<revision>|<revision>1|' "$t/www/rpm/repodata/repomd.xml" &&
		grep -q '^skip_if_unavailable=True$' "$root/etc/dnf/dnf.conf" || exit 1
	inside "$suite" "dnf upgrade --refresh"
	status=$?
	cp "$t/repomd.xml" "$t/www/rpm/repodata/repomd.xml" || exit 1
	if [ "$status" != 0 ]; then
		echo "$what: an index changed after signing: dnf upgrade --refresh fails (exit $status)"
	else
		cat "$t/log"; fail "$what: dnf upgrade --refresh took a changed index"
	fi
	# The documented removal, the key's as rpm 6 or rpm 4 has it.
	fpr=$(GNUPGHOME=$t gpg --show-keys --with-colons "$key" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
	if [ "$suite" = sid ]; then
		inside "$suite" "$(blocks docs/install.md "## Removing it" | grep -e dnf -e /etc/yum -e /var/cache); rpmkeys --delete $fpr"
	else
		inside "$suite" "$(blocks docs/install.md "## Removing it" | grep -e dnf -e /etc/yum -e /var/cache)
			rpm -e gpg-pubkey-$(tr A-F a-f <<<"${fpr: -8}")"
	fi
	status=$?
	left=$(cd "$root" && ls -d "usr/bin/$package" "etc/yum.repos.d/$package.repo" "etc/pki/rpm-gpg/$package.asc" \
		var/cache/libdnf5/"$package"-* var/cache/dnf/"$package"-* 2>/dev/null; chroot "$root" rpmkeys --list 2>/dev/null)
	if [ "$status" = 0 ] && [ -z "$left" ]; then
		echo "$what: the documented removal leaves nothing, the key neither"
	else
		cat "$t/log"; fail "$what: the documented removal (exit $status) leaves $left"
	fi
done
# By hand: rpm -i, the key imported as documented, under rpm 6 and rpm 4.20.
for suite in sid trixie; do
	if unmade "$suite"; then
		skip "by hand, rpm" "$suite"
		continue
	fi
	fresh "$suite" && cp "$key" "$t/root-$suite/root/signing-key.asc" && cp "$dist/$package-$version-1.x86_64.rpm" \
		"$t/root-$suite/root/" || exit 1
	ran=$((ran + 1))
	inside "$suite" "cd /root; $(blocks docs/install.md "## By hand" | grep -e 'gpg --armor' -e rpmkeys -e 'rpm -')"
	status=$?
	if [ "$status" = 0 ] && grep -q 'digests signatures OK' "$t/log" && runs "$suite" && [ -z "$(warned)" ]; then
		echo "by hand, rpm $(chroot "$t/root-$suite" rpm --version | cut -d' ' -f3) in $suite: rpm -K says the signature holds, rpm -i installs it"
	else
		cat "$t/log"; fail "by hand, in $suite: exit $status"
	fi
done
if [ "$ok" = 1 ] && [ "$skipped" = 0 ]; then
	echo "today's clients install the release as documented"
elif [ "$ok" = 1 ] && [ "$ran" = 0 ]; then
	echo "no client ran: all $skipped rows SKIPPED, as no chroot could be made"
elif [ "$ok" = 1 ]; then
	echo "today's clients install the release as documented in the $ran rows that ran; $skipped rows SKIPPED, their chroots not made"
fi
[ "$ok" = 1 ]
