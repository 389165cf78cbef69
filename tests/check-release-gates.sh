#!/bin/bash
# Checks what the release command refuses, and what it lets through, on a
# clone of the source tree's commit, with --check-only so that nothing
# is built:
#   - a working tree with an uncommitted change or an untracked file;
#   - no signing key and no SSW_UNSIGNED=1; a signed release whose address,
#     then whose maintainer, is a .invalid placeholder (which a rehearsal
#     may keep); a maintainer of packaging/release.sh that the Debian
#     changelog's entry, then packaging/debian/control, does not name; a
#     revision the changelog's entry does not have; a committed
#     signing-key.asc of two keys; a key that is not the one of
#     signing-key.asc (and the key that is, which passes);
#   - the code-signing certificate: none committed and no
#     SSW_NO_AUTHENTICODE=1, or a key given; code-signing.pem committed
#     without its fingerprint; a fingerprint not of 64 capital hexadecimal
#     digits, or not that of code-signing.pem's first certificate; a
#     certificate whose key is not RSA;
#     SSW_NO_AUTHENTICODE=1 where one is committed; no key, or two; and a
#     PKCS#12 file, which passes;
#   - the steps of the next release: the version raised alone (the Debian
#     changelog's line named), then its Debian entry, dated yesterday, with
#     no CHANGELOG.md section (CHANGELOG.md's line named), then a section
#     dated today (still refused: the days differ), then the Debian entry
#     dated today, which passes; and a release day that had no midnight
#     where the maintainer lives (a zone whose summer time starts at 00:00);
#   - the rest of CHANGELOG.md read leniently: a yanked release, paragraphs
#     and deeper headings pass;
# and two ways the test script itself must not pass a release by mistake:
#   - outside a git checkout the package leg is skipped, and --strict makes
#     that a failure;
#   - in a checkout that another user owns, which git refuses, the package
#     leg fails, saying so and how to go on;
#   - where git's configuration trusts every checkout (safe.directory=*),
#     the package leg refuses to start inside this one.
#
# usage: check-release-gates.sh SOURCE-DIR
set -u
[ $# -eq 1 ] || { echo "usage: check-release-gates.sh SOURCE-DIR" >&2; exit 2; }
src=$1

work=$(mktemp -d)
trap 'GNUPGHOME=$work/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT
export GNUPGHOME=$work/gnupg TZ=UTC0
mkdir -m 700 "$GNUPGHOME"
published=$(bash "$src/tests/throwaway-key.sh" published) && [ -n "$published" ] || exit 1
other=$(bash "$src/tests/throwaway-key.sh" other) && [ -n "$other" ] || exit 1

git clone --quiet "$src" "$work/tree" && cd "$work/tree" || exit 1
git config user.name 'Release rehearsal' && git config user.email rehearsal@example.invalid
placeholder='square-sum-windows developers <square-sum-windows@users.invalid>'
export DEBFULLNAME='square-sum-windows tests' DEBEMAIL=releases@square-sum-windows.test
maintainer="$DEBFULLNAME <$DEBEMAIL>"
ok=1

# release EXPECT WORDS [VAR=VALUE...]: runs the release command's checks with
# the environment given; EXPECT is "passes" or "refused", and the output must
# hold WORDS.
release() {
	local expect=$1 words=$2 status
	shift 2
	env -u SSW_SIGNING_KEY -u SSW_UNSIGNED -u SSW_NO_AUTHENTICODE -u SSW_AUTHENTICODE_PKCS12 \
		-u SSW_AUTHENTICODE_PKCS11_MODULE -u SSW_AUTHENTICODE_PKCS11_KEY -u SSW_AUTHENTICODE_PASSWORD_FILE \
		"$@" bash packaging/release.sh --check-only >"$work/log" 2>&1
	status=$?
	if { [ "$expect" = passes ] && [ $status = 0 ]; } || { [ "$expect" = refused ] && [ $status != 0 ]; }; then
		if grep -qE -- "$words" "$work/log"; then
			echo "$expect: $(grep -E -m1 -- "$words" "$work/log" | sed 's/^ *//')"
			return 0
		fi
	fi
	cat "$work/log"
	echo "FAILED: want the release $expect, saying '$words'"
	ok=0
}
# Signed, without a code-signing certificate, which the commit does not
# name (the code-signing certificate's own checks are below).
signed=(SSW_SIGNING_KEY="$published" SSW_NO_AUTHENTICODE=1)

echo "== a dirty tree"
echo "// an edit" >>square-sum-windows.cpp && touch stray-file
release refused 'not committed' "${signed[@]}"
if ! grep -q 'square-sum-windows.cpp' "$work/log" || ! grep -q 'stray-file' "$work/log"; then
	echo "FAILED: the refusal does not name both files"
	ok=0
fi
git checkout --quiet -- square-sum-windows.cpp && rm stray-file

echo "== keys"
release refused 'SSW_SIGNING_KEY=.*SSW_UNSIGNED=1'
release passes 'signed: no \(a rehearsal' SSW_UNSIGNED=1
release refused 'packaging/release\.sh: the address https://[^ ]*\.invalid is a placeholder' "${signed[@]}"
sed -i 's|^address=[^ ]*|address=https://apt.square-sum-windows.test|' packaging/release.sh &&
	git commit --quiet -am 'The address of the test' || exit 1
release refused 'packaging/release\.sh: the maintainer .*@users\.invalid> is a placeholder' "${signed[@]}"
sed -i "s|^maintainer='[^']*'|maintainer='$maintainer'|" packaging/release.sh && git commit --quiet -am 'The maintainer' ||
	exit 1
release refused "packaging/debian/changelog:1: the newest entry's maintainer is \"$placeholder\", not" SSW_UNSIGNED=1
sed -i "s|$placeholder|$maintainer|" packaging/debian/changelog && git commit --quiet -am 'The changelog' || exit 1
release refused "packaging/debian/control: the Maintainer is \"$placeholder\", not" SSW_UNSIGNED=1
sed -i "s|$placeholder|$maintainer|" packaging/debian/control && git commit --quiet -am 'The control file' || exit 1
sed -i 's|^revision=1 |revision=2 |' packaging/release.sh && git commit --quiet -am 'Revision 2' || exit 1
release refused 'packaging/debian/changelog:1: the newest entry is [0-9.]+-1, not [0-9.]+-2' SSW_UNSIGNED=1
sed -i 's|^revision=2 |revision=1 |' packaging/release.sh && git commit --quiet -am 'Revision 1' || exit 1
gpg --batch --armor --export "$published" "$other" >signing-key.asc && git add signing-key.asc &&
	git commit --quiet -m 'Publish two signing keys' || exit 1
release refused "signing-key.asc holds 2 primary keys, and users trust one" "${signed[@]}"
gpg --batch --armor --export "$published" >signing-key.asc &&
	git commit --quiet -am 'Publish the signing key' || exit 1
release refused "is not the key of signing-key.asc" SSW_SIGNING_KEY="$other"
release passes "signed: yes, by $published" "${signed[@]}"
release refused 'no such secret key' SSW_SIGNING_KEY=0000000000000000000000000000000000000000

echo "== the code-signing certificate"
certificate=$(bash "$src/tests/throwaway-certificate.sh" "$work/certificate" Tester) &&
	other_certificate=$(bash "$src/tests/throwaway-certificate.sh" "$work/other-certificate" Other) || exit 1
pkcs12=(SSW_AUTHENTICODE_PKCS12="$work/certificate/code-signing.p12"
	SSW_AUTHENTICODE_PASSWORD_FILE="$work/certificate/password")
release refused 'no code-signing certificate: .*SSW_NO_AUTHENTICODE=1' SSW_SIGNING_KEY="$published"
release refused 'a code-signing key is given, but packaging/release\.sh names no certificate' \
	SSW_SIGNING_KEY="$published" "${pkcs12[@]}"
release passes "signed: no \(a rehearsal" SSW_UNSIGNED=1
before=$(git rev-parse HEAD)
cp "$work/certificate/code-signing.pem" . && git add code-signing.pem && git commit --quiet -m 'The certificate' || exit 1
release refused 'code-signing\.pem is committed, but packaging/release\.sh names no certificate' "${signed[@]}"
# commit_fingerprint FINGERPRINT: packaging/release.sh's authenticode_sha256, committed.
commit_fingerprint() {
	sed -i "s|^authenticode_sha256=.*|authenticode_sha256=$1|" packaging/release.sh &&
		git commit --quiet -am "The certificate's fingerprint $1"
}
commit_fingerprint "${certificate,,}" || exit 1
release refused 'authenticode_sha256 is not 64 hexadecimal digits, in capitals' SSW_SIGNING_KEY="$published" "${pkcs12[@]}"
commit_fingerprint "$other_certificate" || exit 1
release refused "code-signing\.pem: its first certificate has the SHA-256 $certificate, not packaging/release\.sh's" \
	SSW_SIGNING_KEY="$published" "${pkcs12[@]}"
# A certificate of an elliptic-curve key, whose signatures verify cannot rebuild.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ec.key" -out code-signing.pem \
	-subj '/CN=elliptic curve test code signing' -days 30 2>/dev/null || exit 1
ec=$(openssl x509 -in code-signing.pem -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')
git commit --quiet -am 'An elliptic-curve certificate' && commit_fingerprint "$ec" || exit 1
release refused "code-signing\.pem: its first certificate's key is not an RSA key" SSW_SIGNING_KEY="$published" "${pkcs12[@]}"
cp "$work/certificate/code-signing.pem" . && git commit --quiet -am 'The certificate again' || exit 1
commit_fingerprint "$certificate" || exit 1
release refused "SSW_NO_AUTHENTICODE is set, but packaging/release\.sh names the certificate $certificate" \
	"${signed[@]}" "${pkcs12[@]}"
release refused "no code-signing key for the certificate $certificate" SSW_SIGNING_KEY="$published"
release refused "no code-signing key for the certificate $certificate" SSW_SIGNING_KEY="$published" \
	SSW_AUTHENTICODE_PKCS11_MODULE=/usr/lib/no-such-module.so
release refused 'SSW_AUTHENTICODE_PKCS12 and SSW_AUTHENTICODE_PKCS11_\*: give one code-signing key' \
	SSW_SIGNING_KEY="$published" "${pkcs12[@]}" SSW_AUTHENTICODE_PKCS11_MODULE=/usr/lib/no-such-module.so \
	SSW_AUTHENTICODE_PKCS11_KEY='pkcs11:object=code-signing'
release passes "signed: yes, by $published" SSW_SIGNING_KEY="$published" "${pkcs12[@]}"
release passes "signed: no \(a rehearsal" SSW_UNSIGNED=1
git reset --quiet --hard "$before" || exit 1

echo "== the next release, step by step"
# release.sh's version function, in a shell of its own, so that what
# release.sh sets stays out of this script's names.
old=$(bash -c '. packaging/release.sh && version .')
new=${old%.*}.$((${old##*.} + 1))
today=$(date -u +%F)
sed -i "s/^project(square-sum-windows VERSION $old/project(square-sum-windows VERSION $new/" CMakeLists.txt
git commit --quiet -am "Version $new"
release refused "packaging/debian/changelog:1: the newest entry is $old-1, not $new-1" "${signed[@]}"
(cd packaging && faketime_date=$(date -u -d yesterday '+%a, %d %b %Y %T +0000') &&
	dch --newversion "$new-1" --distribution unstable 'New upstream release.' 2>/dev/null &&
	sed -i "0,/^ -- /s/>  .*/>  $faketime_date/" debian/changelog)
git commit --quiet -am "Debian changelog for $new, dated yesterday"
yesterday=$(date -u -d yesterday +%F)
release refused "CHANGELOG.md:[0-9]+: the newest section is \"## \\[$old\\] - .*\", not \"## \\[$new\\] - $yesterday\"" \
	"${signed[@]}"
sed -i "/^## \[Unreleased\]\$/a\\
\\
## [$new] - $today\\
\\
### Fixed\\
\\
- A rehearsed fix." CHANGELOG.md
git commit --quiet -am "Changelog for $new"
release refused "CHANGELOG.md:[0-9]+: the newest section is \"## \\[$new\\] - $today\", not \"## \\[$new\\] - $yesterday\"" \
	"${signed[@]}"
sed -i "0,/^ -- /s/>  .*/>  $(date -u -R)/" packaging/debian/changelog
git commit --quiet -am "Debian changelog for $new"
release passes "square-sum-windows-$new of commit" "${signed[@]}"
# 2018-11-04 began at 01:00 in this zone; the release day is the changelog's, in UTC.
sed -i "0,/^ -- /s/>  .*/>  Sun, 04 Nov 2018 12:00:00 +0000/" packaging/debian/changelog &&
	sed -i "s/^## \[$new\] - $today\$/## [$new] - 2018-11-04/" CHANGELOG.md && git commit --quiet -am "Released on 2018-11-04"
release passes "square-sum-windows-$new of commit" "${signed[@]}" TZ='BRT3BRST,M11.1.0/0,M2.3.0/0'

echo "== the rest of CHANGELOG.md, read leniently"
sed -i "s/^## \[$old\] - \(.*\)\$/## [$old] - \1 [YANKED]\\
\\
A paragraph about why $old was yanked.\\
\\
#### A deeper heading/" CHANGELOG.md
git commit --quiet -am "Yank $old"
sed -n "/^## \[$old\]/,+4p" CHANGELOG.md
release passes "square-sum-windows-$new of commit" "${signed[@]}"

echo "== tests/run-all.sh outside a git checkout"
mkdir "$work/unpacked" && git -C "$src" archive HEAD | tar -x -C "$work/unpacked" || exit 1
if (cd "$work/unpacked" && env -u CI bash tests/run-all.sh package >"$work/log" 2>&1) &&
	grep -q 'SKIPPED leg package' "$work/log"; then
	grep 'SKIPPED' "$work/log"
else
	cat "$work/log"; echo "FAILED: want the package leg skipped outside a git checkout"; ok=0
fi
if (cd "$work/unpacked" && env -u CI bash tests/run-all.sh --strict package >"$work/log" 2>&1); then
	cat "$work/log"; echo "FAILED: --strict passed with the package leg skipped"; ok=0
else
	grep 'strict:' "$work/log" || { cat "$work/log"; echo "FAILED: --strict does not say why it failed"; ok=0; }
fi

echo "== tests/run-all.sh in a checkout another user owns"
git clone --quiet "$src" "$work/theirs" && chown -R nobody "$work/theirs" && mkdir "$work/home" || exit 1
# git reads no configuration but this test's: an empty HOME, no system file.
if env -u CI -u GIT_CONFIG_GLOBAL -u XDG_CONFIG_HOME HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 \
	bash "$work/theirs/tests/run-all.sh" package >"$work/log" 2>&1; then
	cat "$work/log"; echo "FAILED: the package leg passed in a checkout git refuses"; ok=0
elif grep -q 'dubious ownership' "$work/log" && grep -q 'safe.directory' "$work/log"; then
	grep -A1 'dubious ownership' "$work/log"
else
	cat "$work/log"; echo "FAILED: the package leg does not say that git refuses the checkout"; ok=0
fi

echo "== tests/run-all.sh where git trusts every checkout"
printf '[safe]\n\tdirectory = *\n' >"$work/trusting.gitconfig"
if env -u CI GIT_CONFIG_GLOBAL="$work/trusting.gitconfig" timeout 300 \
	bash "$work/theirs/tests/run-all.sh" package >"$work/log" 2>&1; then
	cat "$work/log"; echo "FAILED: the package leg ran inside itself"; ok=0
elif grep -q 'refused, already inside the package leg' "$work/log" && ! grep -q '^== ' "$work/log"; then
	grep 'refused, already inside' "$work/log"
else
	cat "$work/log"; echo "FAILED: the package leg did not refuse to start inside itself"; ok=0
fi

[ $ok = 1 ] && echo "the release's checks refuse and pass as they should"
[ $ok = 1 ]
