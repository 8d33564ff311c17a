#!/usr/bin/env python3
"""Writes font data files ("FNTF") for the tests and the fuzz seeds, from the
file layout alone: a 24-byte prefix, the header packed as an LZ stream of
literals only, then the glyph bitmaps, raw or each packed the same way.

Glyph of code c (the tests compute the same pixels):
  width 5 + c % 3, height 7 + c % 4, draw x 1, draw y 2 + c % 2,
  advance width + 2, ink where (3x + 5y + c) % 4 == 0.
Bitmap formats 0 (1-bit), 1 (4-bit, ink 15) and 2 (8-bit, ink 255).

Usage: fontdata_files.py <folder>
"""
import os
import struct
import sys


def lz_literals(data):
    """An LZ stream of literals only: the rarest byte is the escape byte and
    a literal equal to it is written twice."""
    counts = [0] * 256
    for b in data:
        counts[b] += 1
    escape = min(range(255, -1, -1), key=lambda v: counts[v])
    body = bytearray()
    for b in data:
        body.append(b)
        if b == escape:
            body.append(b)
    return struct.pack('<IIB', len(data), 9 + len(body), escape) + bytes(body)


def glyph(code):
    w, h = 5 + code % 3, 7 + code % 4
    ink = [[(3 * x + 5 * y + code) % 4 == 0 for x in range(w)] for y in range(h)]
    return w, h, 1, 2 + code % 2, w + 2, ink


def bitmap(ink, w, fmt):
    out = bytearray()
    for row in ink:
        if fmt == 0:
            rb = bytearray((w + 7) // 8)
            for x, on in enumerate(row):
                if on:
                    rb[x // 8] |= 0x80 >> (x % 8)
        elif fmt == 1:
            rb = bytearray((w + 1) // 2)
            for x, on in enumerate(row):
                if on:
                    rb[x // 2] |= 0xF0 if x % 2 == 0 else 0x0F
        else:
            rb = bytearray(255 if on else 0 for on in row)
        out += rb
    return bytes(out), len(out) // len(ink)


def font_file(version=1, fmt=0, entries=None, kerning=(), kerning_count=None, room=None,
              row_bytes_cut=0, face='Test Face'):
    """entries: list of (code, packed, shared_with_index or None, bitmap_code)."""
    if entries is None:
        entries = default_entries()
    records, area, largest = [], bytearray(), 0
    stored = []
    for code, packed, shared, bmp_code in entries:
        w, h, dx, dy, adv, ink = glyph(bmp_code)
        raw, rb = bitmap(ink, w, fmt)
        if shared is not None:
            offset, flag = stored[shared]
        else:
            data = lz_literals(raw) if packed else raw
            if packed:
                largest = max(largest, len(raw))
            offset, flag = len(area), 1 if packed else 0
            area += data
        stored.append((offset, flag))
        records.append(struct.pack('<IBBhhhHHII8x', code, flag, 0, dx, dy, adv, w, h, offset, rb - row_bytes_cut))
    name = face.encode('utf-16-le').ljust(256, b'\0')
    kc = len(kerning) if kerning_count is None else kerning_count
    metrics = struct.pack('<HHHHBBHHHH2xI40x', 6, 16, 16, 0, 0, 0, 16, 1, 0xFFFF, 12, kc)
    if version == 0:
        metrics = metrics[:20]  # no kerning count and reserved bytes
    header = name + metrics + bytes([fmt]) + bytes(67) + b''.join(records)
    header += b''.join(struct.pack('<IIii', a, b, amount, 0) for a, b, amount in kerning)
    packed_header = lz_literals(header)
    wide = sum(1 for e in entries if e[0] >= 0x10000)
    prefix = b'FNTF' + struct.pack('<HHIIII', version, 0, 24 + len(packed_header),
                                   largest if room is None else room, len(entries), wide)
    return prefix + packed_header + bytes(area)


def default_entries():
    # A raw, B packed, C shares A's bitmap, D twice (the second record wins,
    # drawn as E), and a code above U+FFFF.
    return [(ord('A'), False, None, ord('A')),
            (ord('B'), True, None, ord('B')),
            (ord('C'), False, 0, ord('A')),
            (ord('D'), True, None, ord('D')),
            (ord('D'), False, None, ord('E')),
            (0x1F600, True, None, 0x1F600)]


def write(folder, name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(folder, 'v1_1bit.fntf', font_file(1, 0, kerning=[(ord('A'), ord('B'), -2)]))
    write(folder, 'v1_4bit.fntf', font_file(1, 1))
    write(folder, 'v1_8bit.fntf', font_file(1, 2))
    write(folder, 'v0_1bit.fntf', font_file(0, 0))
    # Files that lie: a kerning count beyond the header, an unpack room below
    # a packed bitmap, rows too short for the width.
    write(folder, 'bad_kerning.fntf', font_file(1, 0, kerning_count=1000))
    write(folder, 'bad_room.fntf', font_file(1, 0, room=4))
    write(folder, 'bad_rows.fntf', font_file(1, 2, row_bytes_cut=1))


if __name__ == '__main__':
    main()
