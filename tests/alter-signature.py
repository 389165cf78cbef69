#!/usr/bin/env python3
"""Alters an armoured OpenPGP signature file in place, as someone without
the key could, for the verify command's rows: gpgv still finds the
signature good in each result, armoured again as gpg writes it.

usage: alter-signature.py MODE FILE, where MODE is
  unhashed  text in an unhashed subpacket of the signature
  marker    a marker packet after the signature
  nocrc     the armour's checksum line left out
"""
import base64
import struct
import sys


def crc24(data):
    """The armour's checksum (RFC 4880, 6.1)."""
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def armour(data, checksum=True):
    """DATA armoured as a signature, as gpg writes it."""
    text = base64.b64encode(data).decode()
    lines = ["-----BEGIN PGP SIGNATURE-----", ""] + [text[i:i + 64] for i in range(0, len(text), 64)]
    if checksum:
        lines.append("=" + base64.b64encode(struct.pack(">I", crc24(data))[1:]).decode())
    return "\n".join(lines + ["-----END PGP SIGNATURE-----", ""])


def main():
    mode, path = sys.argv[1], sys.argv[2]
    lines = open(path).read().split("\n")
    packet = base64.b64decode("".join(line for line in lines[2:] if line and not line.startswith(("=", "-----"))))
    if mode == "nocrc":
        open(path, "w").write(armour(packet, checksum=False))
        return
    if mode == "marker":
        packet += bytes([0xA8, 3]) + b"PGP"
    elif mode == "unhashed":
        if packet[0] != 0x88:
            sys.exit("not a short old-format signature packet")
        body = packet[2:2 + packet[1]]
        at = 6 + struct.unpack(">H", body[4:6])[0]
        size = struct.unpack(">H", body[at:at + 2])[0]
        text = b"bytes nobody signed"
        unhashed = body[at + 2:at + 2 + size] + bytes([len(text) + 1, 101]) + text
        body = body[:at] + struct.pack(">H", len(unhashed)) + unhashed + body[at + 2 + size:]
        packet = bytes([0x88, len(body)]) + body
    else:
        sys.exit(__doc__)
    open(path, "w").write(armour(packet))


if __name__ == "__main__":
    main()
