#!/bin/bash
# Makes a signing key for the tests, with no passphrase, in the keyring of
# GNUPGHOME (which the caller makes, in a temporary folder, so that the key
# dies with it), and prints its fingerprint.
#
# usage: GNUPGHOME=DIR throwaway-key.sh NAME     (the key of NAME@example.invalid)
set -u
[ $# -eq 1 ] && [ -n "${GNUPGHOME:-}" ] || { echo "usage: GNUPGHOME=DIR throwaway-key.sh NAME" >&2; exit 2; }
gpg --batch --quiet --passphrase '' --quick-gen-key "$1 test key <$1@example.invalid>" \
	ed25519 sign never 2>/dev/null || { echo "gpg cannot make a key" >&2; exit 1; }
gpg --batch --with-colons --list-secret-keys "$1@example.invalid" 2>/dev/null |
	awk -F: '$1 == "fpr" { print $10; exit }'
