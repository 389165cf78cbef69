#!/bin/bash
# Makes a signing key for the tests, with no passphrase, in the keyring of
# GNUPGHOME (which the caller makes, in a temporary folder, so that the key
# dies with it), and prints its fingerprint.  gpg also writes the key's
# revocation certificate, in GNUPGHOME/openpgp-revocs.d/FINGERPRINT.rev.
#
# usage: GNUPGHOME=DIR throwaway-key.sh NAME [EXPIRE [GPG-OPTION...]]
#   the key of NAME@example.invalid, expiring after EXPIRE (default never);
#   --faked-system-time among the options makes a key of the past.
set -u
if [ $# -lt 1 ] || [ -z "${GNUPGHOME:-}" ]; then
	echo "usage: GNUPGHOME=DIR throwaway-key.sh NAME [EXPIRE [GPG-OPTION...]]" >&2
	exit 2
fi
name=$1 expire=${2:-never}
shift $(($# > 1 ? 2 : 1))
gpg --batch --quiet --passphrase '' "$@" --quick-gen-key "$name test key <$name@example.invalid>" \
	ed25519 sign "$expire" 2>/dev/null || { echo "gpg cannot make a key" >&2; exit 1; }
gpg --batch --with-colons --list-secret-keys "$name@example.invalid" 2>/dev/null |
	awk -F: '$1 == "fpr" { print $10; exit }'
