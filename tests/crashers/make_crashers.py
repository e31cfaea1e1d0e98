#!/usr/bin/env python3
"""Writes the crafted inputs of this folder. Each one once crashed, hung or exhausted something;
index.txt says what. Run from anywhere: python3 tests/crashers/make_crashers.py"""
import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GOOD = os.path.join(HERE, "..", "fixtures", "imaging", "good")


def put(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def bmp_alpha_masks_past_header():
    # Info header of 52 bytes (room for three masks) but compression 6, whose four masks run to
    # byte 70 of a 66-byte file.
    info = struct.pack("<IiiHHIIiiII", 52, 1, 1, 1, 32, 6, 4, 2835, 2835, 0, 0)
    masks = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)
    body = info + masks
    put("bmp-alpha-masks-past-header.bmp", b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 62) + body)


def bmp_header(width, height, bits, compression, pixel_offset, colours=0, file_size=0):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 2835, 2835, colours, 0)
    return b"BM" + struct.pack("<IHHI", file_size, 0, 0, pixel_offset) + info


def bmp_bombs():
    # 20000 x 20000 at 24 bits, and not one pixel after the header.
    put("bmp-header-only-20000.bmp", bmp_header(20000, 20000, 24, 0, 54))
    # Run-length coded: two palette entries, a few runs, then end of picture; every pixel not
    # painted stays transparent, so 120 bytes make a 20000 x 20000 picture.
    runs = bytes([255, 1] * 25) + b"\0\1"
    head = bmp_header(20000, 20000, 8, 1, 54 + 8, colours=2)
    put("bmp-rle8-20000.bmp", head + bytes([0, 0, 0, 0, 255, 255, 255, 0]) + runs + b"\0" * (120 - 62 - len(runs)))


class Bits:
    """Least significant bit first, as VP8L packs them."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, width):
        self.value |= value << self.count
        self.count += width

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def webp_lossless_single_symbol():
    # Lossless, 16384 x 16384, no transforms, no colour cache, one group of five prefix codes each
    # with a single symbol: every pixel costs zero bits, so the whole picture is in the header.
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(16384 - 1, 14)
    bits.put(16384 - 1, 14)
    bits.put(0, 1)  # alpha unused
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # no meta prefix codes
    for _ in range(5):
        bits.put(1, 1)  # simple code
        bits.put(0, 1)  # one symbol
        bits.put(0, 1)  # of one bit
        bits.put(0, 1)  # symbol 0
    data = bits.bytes()
    if len(data) % 2:
        data += b"\0"
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data
    put("webp-lossless-single-symbol.webp", b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk)


def tiff_header_only():
    # 20000 x 20000 RGB, 8 bits, uncompressed, one strip that starts far past the end of the file.
    entries = [(256, 4, 1, 20000), (257, 4, 1, 20000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, 1 << 30), (277, 3, 1, 3), (278, 4, 1, 20000), (279, 4, 1, 20000 * 20000 * 3)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    put("tiff-header-only-20000.tif", b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0")


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg_bombs():
    # Progressive, arithmetic-coded, 20000 x 20000 grey: one DC scan with no data at all. The
    # arithmetic decoder reads zeros where a scan's data ends, so the file decoded.
    quant = segment(0xDB, b"\0" + bytes([1] * 64))
    frame = segment(0xCA, struct.pack(">BHHB", 8, 20000, 20000, 1) + bytes([1, 0x11, 0]))
    scan = segment(0xDA, bytes([1, 1, 0x00, 0, 0, 0]))
    put("jpeg-arith-progressive-20000.jpg", b"\xff\xd8" + quant + frame + scan + b"\xff\xd9")
    # A real baseline file declaring 8000 x 8000, padded with comments until the file looks large
    # enough for that many pixels.
    good = open(os.path.join(GOOD, "baseline.jpg"), "rb").read()
    sof = good.find(b"\xff\xc0")
    patched = bytearray(good)
    struct.pack_into(">HH", patched, sof + 5, 8000, 8000)
    comments = segment(0xFE, b"\0" * 40000)
    put("jpeg-comment-padded-8000.jpg", bytes(patched[:2]) + comments + bytes(patched[2:]))


def jpeg_mostly_missing():
    # The first fifth of a real photograph and an end marker: libjpeg only warns ("premature end
    # of data segment") and paints the rest grey.
    with tempfile.TemporaryDirectory() as tmp:
        whole = os.path.join(tmp, "photo.jpg")
        subprocess.run(["convert", os.path.join(HERE, "..", "..", "test-images", "photo-cat.png"), "-quality", "90",
                        whole], check=True)
        data = open(whole, "rb").read()
    put("jpeg-first-fifth.jpg", data[: len(data) // 5] + b"\xff\xd9")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bombs():
    # 20000 x 20000 RGBA: a header and an end, no picture data at all.
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 20000, 8, 6, 0, 0, 0))
    put("png-header-only-20000.png", b"\x89PNG\r\n\x1a\n" + ihdr + png_chunk(b"IEND", b""))
    # The same with a few rows of data: zlib packs blank rows a thousand to one, still far short.
    rows = zlib.compress(b"\0" * (20000 * 4 + 1) * 4, 9)
    put("png-four-rows-20000.png", b"\x89PNG\r\n\x1a\n" + ihdr + png_chunk(b"IDAT", rows) + png_chunk(b"IEND", b""))


def tga_bombs():
    # 20000 x 20000, 24 bits, uncompressed: an 18-byte header and nothing else.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 20000, 20000, 24, 0x20)
    put("tga-header-only-20000.tga", header)
    # Run-length coded: each 4-byte packet paints 128 pixels, a kilobyte of them 32000 pixels.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, 20000, 20000, 24, 0x20)
    put("tga-rle-runs-20000.tga", header + bytes([0xFF, 1, 2, 3]) * 256)


def psd_header_only():
    # 20000 x 20000 RGB, 8 bits, packed: the header, empty sections, the compression word, no rows.
    header = b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", 3, 20000, 20000, 8, 3)
    put("psd-header-only-20000.psd", header + struct.pack(">III", 0, 0, 0) + struct.pack(">H", 1))


def webp_lossy_header_only():
    # A key frame declaring 16383 x 16383 whose first partition (said to be 10 bytes) is missing.
    frame = struct.pack("<I", (10 << 5) | 0x10)[:3] + b"\x9d\x01\x2a" + struct.pack("<HH", 16383, 16383)
    chunk = b"VP8 " + struct.pack("<I", len(frame)) + frame
    put("webp-lossy-header-16383.webp", b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk)


def main():
    bmp_alpha_masks_past_header()
    bmp_bombs()
    webp_lossless_single_symbol()
    tiff_header_only()
    jpeg_bombs()
    jpeg_mostly_missing()
    png_bombs()
    tga_bombs()
    psd_header_only()
    webp_lossy_header_only()


if __name__ == "__main__":
    main()
