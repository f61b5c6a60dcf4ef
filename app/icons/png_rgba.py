"""A truecolour-with-alpha PNG writer (8 bits per channel, no ancillary chunks),
shared by the scripts that draw the program's icons. Standard library only, and
the same pixels always give the same bytes."""

import struct
import zlib


def png(width, height, rgba_rows):
    """rgba_rows: height rows of width (r, g, b, a) tuples."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rgba_rows:
        raw.append(0)  # filter: none
        for p in row:
            raw += bytes(p)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )
