#!/usr/bin/env python3
"""Alters the signature header of a signed RPM in place, keeping its size,
as someone who holds the file but not the key could, for the verify
command's rows: rpmkeys --checksig still passes on the result, since the
signature covers the main header and the payload, not this header.

usage: alter-rpm.py reserved RPM         one byte of the reserved space
       alter-rpm.py filesignatures RPM   file signatures (tag 274) added,
                                         the reserved space shrunk to fit
"""
import struct
import sys

LEAD = 96
REGION, FILESIGNATURES, RESERVED = 62, 274, 1008
STRING_ARRAY = 8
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


def main():
    mode, path = sys.argv[1], sys.argv[2]
    rpm = bytearray(open(path, "rb").read())
    entries, size = struct.unpack(">II", rpm[LEAD + 8:LEAD + 16])
    start = LEAD + 16 + 16 * entries
    data = bytes(rpm[start:start + size])
    index = [struct.unpack(">IIiI", rpm[LEAD + 16 + 16 * i:LEAD + 32 + 16 * i]) for i in range(entries)]
    reserved = next(e for e in index if e[0] == RESERVED)
    if mode == "reserved":
        rpm[start + reserved[2] + reserved[3] // 2] ^= 0x5A
    elif mode == "filesignatures":
        values = {tag: data[offset:offset + entry_size(data, kind, offset, count)]
                  for tag, kind, offset, count in index if tag != REGION}
        kinds = {tag: (kind, count) for tag, kind, offset, count in index}
        signatures = [b"0" * 64] * 7
        values[FILESIGNATURES] = b"".join(s + b"\0" for s in signatures)
        kinds[FILESIGNATURES] = (STRING_ARRAY, len(signatures))
        tags = sorted(t for t in kinds if t != REGION)
        new_size = size - 16
        store, layout = bytearray(), []
        for tag in tags:
            kind, count = kinds[tag]
            while len(store) % ALIGN.get(kind, 1):
                store.append(0)
            value = values[tag]
            if tag == RESERVED:
                count = new_size - 16 - len(store)
                value = bytes(count)
            layout.append((tag, kind, len(store), count))
            store += value
        trailer = struct.pack(">IIiI", REGION, 7, -16 * (len(tags) + 1), 16)
        layout.insert(0, (REGION, 7, len(store), 16))
        store += trailer
        assert len(store) == new_size
        header = rpm[LEAD:LEAD + 8] + struct.pack(">II", len(layout), new_size)
        header += b"".join(struct.pack(">IIiI", *e) for e in layout) + store
        assert len(header) == 16 + 16 * entries + size
        rpm[LEAD:start + size] = header
    else:
        sys.exit(__doc__)
    open(path, "wb").write(rpm)


if __name__ == "__main__":
    main()
