#!/usr/bin/env python3
"""Alters the signature header of a signed RPM in place, keeping its size,
as someone who holds the file but not the key could, for the verify
command's rows: rpmkeys --checksig still passes on each result, since the
signature covers the main header and the payload, not this header, and
rpm reads no more of an OpenPGP packet than it needs.

usage: alter-rpm.py MODE RPM, where MODE is
  reserved        one byte of the reserved space changed
  filesignatures  file signatures (tag 274) added, which rpm would install
  openpgp         a blob in tag 278 (OPENPGP), which rpm 4.18 does not read
  unhashed        text in an unhashed subpacket of the header signature
  reframed        the header signature's packet in a new-format frame
  moved           the header signature under the other algorithm's tag
  bits            one bit fewer counted in a value of the signature, its
                  bytes the same
  reordered       two entries of the header, and their data, swapped
The reserved space shrinks by what is added.
"""
import struct
import sys

LEAD = 96
REGION, DSA, RSA, FILESIGNATURES, OPENPGP, RESERVED = 62, 267, 268, 274, 278, 1008
BIN, STRING_ARRAY = 7, 8
ALIGN = {3: 2, 4: 4, 5: 8}


def entry_size(data, kind, offset, count):
    """The bytes an entry's data takes, by rpm's types."""
    if kind in (2, 3, 4, 5):
        return {2: 1, 3: 2, 4: 4, 5: 8}[kind] * count
    if kind in (1, 7):
        return count
    end = offset
    for _ in range(1 if kind == 6 else count):
        end = data.index(b"\0", end) + 1
    return end - offset


def packet_body(packet):
    """The body of an OpenPGP packet in an old-format frame."""
    if packet[0] == 0x88:
        return packet[2:2 + packet[1]]
    if packet[0] == 0x89:
        return packet[3:3 + struct.unpack(">H", packet[1:3])[0]]
    raise SystemExit("not an old-format signature packet")


def old_frame(body):
    """BODY in the shortest old-format frame of a signature packet."""
    if len(body) < 256:
        return bytes([0x88, len(body)]) + body
    return bytes([0x89]) + struct.pack(">H", len(body)) + body


def with_unhashed(body, extra):
    """A version 4 signature's BODY with EXTRA appended to its unhashed subpackets."""
    at = 6 + struct.unpack(">H", body[4:6])[0]
    size = struct.unpack(">H", body[at:at + 2])[0]
    unhashed = body[at + 2:at + 2 + size] + extra
    return body[:at] + struct.pack(">H", len(unhashed)) + unhashed + body[at + 2 + size:]


def main():
    mode, path = sys.argv[1], sys.argv[2]
    rpm = bytearray(open(path, "rb").read())
    entries, size = struct.unpack(">II", rpm[LEAD + 8:LEAD + 16])
    start = LEAD + 16 + 16 * entries
    data = bytes(rpm[start:start + size])
    index = [struct.unpack(">IIiI", rpm[LEAD + 16 + 16 * i:LEAD + 32 + 16 * i]) for i in range(entries)]
    if mode == "reserved":
        reserved = next(e for e in index if e[0] == RESERVED)
        rpm[start + reserved[2] + reserved[3] // 2] ^= 0x5A
        open(path, "wb").write(rpm)
        return
    values = {tag: data[offset:offset + entry_size(data, kind, offset, count)]
              for tag, kind, offset, count in index if tag != REGION}
    kinds = {tag: (kind, count) for tag, kind, offset, count in index}
    signature = DSA if DSA in values else RSA
    if mode == "filesignatures":
        values[FILESIGNATURES] = b"".join(b"0" * 64 + b"\0" for _ in range(7))
        kinds[FILESIGNATURES] = (STRING_ARRAY, 7)
    elif mode == "openpgp":
        values[OPENPGP] = b"#!/bin/sh\necho bytes nobody signed\n" * 8
        kinds[OPENPGP] = (BIN, len(values[OPENPGP]))
    elif mode == "unhashed":
        text = b"bytes nobody signed"
        values[signature] = old_frame(with_unhashed(packet_body(values[signature]), bytes([len(text) + 1, 101]) + text))
    elif mode == "reframed":
        body = packet_body(values[signature])
        values[signature] = bytes([0xC2, len(body)]) + body
    elif mode == "moved":
        other = RSA if signature == DSA else DSA
        values[other], kinds[other] = values.pop(signature), kinds.pop(signature)
        signature = other
    elif mode == "bits":
        body = bytearray(packet_body(values[signature]))
        at = 6 + struct.unpack(">H", body[4:6])[0]
        at += 2 + struct.unpack(">H", body[at:at + 2])[0] + 2
        while struct.unpack(">H", body[at:at + 2])[0] % 8 == 1:
            at += 2 + (struct.unpack(">H", body[at:at + 2])[0] + 7) // 8
            if at >= len(body):
                raise SystemExit("one bit fewer would take a byte fewer in every value")
        body[at:at + 2] = struct.pack(">H", struct.unpack(">H", body[at:at + 2])[0] - 1)
        values[signature] = old_frame(bytes(body))
    elif mode != "reordered":
        sys.exit(__doc__)
    if signature in kinds:
        kinds[signature] = (BIN, len(values[signature]))
    tags = sorted(t for t in kinds if t != REGION)
    if mode == "reordered":
        first, second = tags.index(269), tags.index(273)
        tags[first], tags[second] = tags[second], tags[first]
    new_size = size - 16 * (len(tags) + 1 - entries)
    store, layout = bytearray(), []
    for tag in tags:
        kind, count = kinds[tag]
        while len(store) % ALIGN.get(kind, 1):
            store.append(0)
        value = values[tag]
        if tag == RESERVED:
            after = sum(len(values[t]) for t in tags[tags.index(RESERVED) + 1:])
            count = new_size - 16 - len(store) - after
            value = bytes(count)
        layout.append((tag, kind, len(store), count))
        store += value
    layout.insert(0, (REGION, BIN, len(store), 16))
    store += struct.pack(">IIiI", REGION, BIN, -16 * (len(tags) + 1), 16)
    assert len(store) == new_size, (len(store), new_size)
    header = rpm[LEAD:LEAD + 8] + struct.pack(">II", len(layout), new_size)
    header += b"".join(struct.pack(">IIiI", *e) for e in layout) + store
    assert len(header) == 16 + 16 * entries + size
    rpm[LEAD:start + size] = header
    open(path, "wb").write(rpm)


if __name__ == "__main__":
    main()
