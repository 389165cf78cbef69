#!/bin/bash
# Makes a code-signing certificate for the tests, issued by a certificate
# authority of its own, both valid from 2020 to 2040 (a signature is checked
# at the release time, which they must span), in the folder DIR, which the
# caller makes, in a temporary folder, so that the keys die with it:
#   DIR/code-signing.pem  the certificate, then the authority's, as the
#                         project publishes its own;
#   DIR/code-signing.p12  the key and both certificates, for osslsigncode,
#                         under the password of DIR/password;
#   DIR/ca/               the authority's key and files.
# It prints the certificate's SHA-256 fingerprint, in capitals without colons.
# Given the folder of another such certificate, AUTHORITY, its authority
# issues the new one.
#
# usage: throwaway-certificate.sh DIR NAME [AUTHORITY]
set -u

# authority DIR NAME: the configuration of the authority of DIR, named NAME.
authority() {
	cat <<EOF
[ca]
default_ca = test
[test]
database = $1/ca/index
serial = $1/ca/serial
new_certs_dir = $1/ca
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
}

# issue DIR WHO SUBJECT EXTENSIONS [SIGNER...]: DIR/ca/WHO.crt, of a new key
# DIR/ca/WHO.key, issued with the configuration's EXTENSIONS; SIGNER, the
# options of openssl ca that name the issuer (none: it issues itself).
issue() {
	local dir=$1 who=$2
	openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/ca/$who.key" 2>/dev/null || return
	openssl req -new -key "$dir/ca/$who.key" -subj "$3" -out "$dir/ca/$who.csr" || return
	openssl ca -batch -config "$dir/ca/ca.conf" -in "$dir/ca/$who.csr" -extensions "$4" -notext \
		-startdate 20200101000000Z -enddate 20400101000000Z -out "$dir/ca/$who.crt" "${@:5}" 2>/dev/null
}

main() {
	local dir=$1 name=$2 fingerprint
	mkdir -p "$dir/ca" || return
	: >"$dir/ca/index"
	# A serial of its own, as an authority gives: two authorities' certificates never share one.
	openssl rand -hex 8 >"$dir/ca/serial" || return
	authority "$dir" >"$dir/ca/ca.conf" || return
	if [ -n "${3-}" ]; then
		cp "$3/ca/root.key" "$3/ca/root.crt" "$dir/ca/" || return
	else
		issue "$dir" root "/CN=$name test authority" root -selfsign -keyfile "$dir/ca/root.key" || return
	fi
	issue "$dir" code-signing "/O=$name/CN=$name test code signing" code_signing \
		-cert "$dir/ca/root.crt" -keyfile "$dir/ca/root.key" || return
	cat "$dir/ca/code-signing.crt" "$dir/ca/root.crt" >"$dir/code-signing.pem" || return
	printf '%s\n' "password of $name" >"$dir/password"
	openssl pkcs12 -export -inkey "$dir/ca/code-signing.key" -in "$dir/ca/code-signing.crt" \
		-certfile "$dir/ca/root.crt" -passout "file:$dir/password" -out "$dir/code-signing.p12" || return
	fingerprint=$(openssl x509 -in "$dir/code-signing.pem" -noout -fingerprint -sha256) || return
	fingerprint=${fingerprint#*=}
	echo "${fingerprint//:/}"
}

if [ $# != 2 ] && [ $# != 3 ]; then
	echo "usage: throwaway-certificate.sh DIR NAME [AUTHORITY]" >&2
	exit 2
fi
main "$@" || {
	echo "throwaway-certificate.sh: openssl cannot make the certificate" >&2
	exit 1
}
