#!/usr/bin/env python3
"""Writes a raster MBTiles file for the tests: every tile of zooms 0 to 4, and
from zoom 5 to DEEPEST the tiles around LAT LON (a square of 2*RING+1 tiles),
each a 256x256 PNG of one colour of its own. Prints {"z/x/y": [r, g, b]} for
every tile, with y counted from the north as web maps count it.

make-mbtiles.py OUT.mbtiles LAT LON [DEEPEST [RING [NAME [ATTRIBUTION]]]]

NAME and ATTRIBUTION are the metadata's, as HTML.
"""
import json
import math
import sqlite3
import struct
import sys
import zlib


def png(rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    row = b"\0" + bytes(rgb) * 256
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * 256, 9)) + chunk(b"IEND", b""))


def colour(z, x, y):
    # Neighbours differ in every channel, and zooms differ too.
    return [40 + (x * 67 + z * 23) % 180, 40 + (y * 89 + z * 41) % 180, 40 + ((x + 2 * y) * 53 + z * 97) % 180]


def main():
    out, lat, lon = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    deepest = int(sys.argv[4]) if len(sys.argv) > 4 else 12
    ring = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    name = sys.argv[6] if len(sys.argv) > 6 else "Test Topo"
    attribution = sys.argv[7] if len(sys.argv) > 7 else (
        '&copy; <a href="https://example.org/">Test Maps</a> <img src="x" onerror="window.hacked = true">contributors')
    db = sqlite3.connect(out)
    db.executescript("""
        CREATE TABLE metadata (name TEXT, value TEXT);
        CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
        CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);
    """)
    db.executemany("INSERT INTO metadata VALUES (?, ?)", [
        ("name", name),
        ("format", "png"),
        ("minzoom", "0"),
        ("maxzoom", str(deepest)),
        ("attribution", attribution),
    ])
    colours = {}
    for z in range(deepest + 1):
        n = 1 << z
        if z <= 4:
            columns, rows = range(n), range(n)
        else:
            x = int((lon + 180) / 360 * n)
            y = int((1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * n)
            columns, rows = range(x - ring, x + ring + 1), range(y - ring, y + ring + 1)
        for x in columns:
            for y in rows:
                rgb = colour(z, x, y)
                colours[f"{z}/{x}/{y}"] = rgb
                db.execute("INSERT INTO tiles VALUES (?, ?, ?, ?)", (z, x, n - 1 - y, png(rgb)))
    db.commit()
    db.close()
    json.dump(colours, sys.stdout)


main()
