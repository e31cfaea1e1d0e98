#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets that have no fixtures of their own: small valid
archives, Exif blocks and the picture files carrying metadata, settings texts, engine models and
published networks (each a .param text, a zero byte, then the .bin). Run from anywhere: python3 fuzz/seeds/make_seeds.py"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def spack(entries):
    out = b"SPack\x01" + b"\0" * 6
    for name, data in entries:
        out += name.encode().ljust(100, b"\0")[:100] + struct.pack("<I", len(data)) + data
    return out


def archives():
    put("archive", "empty.spa", spack([]))
    put("archive", "two-entries.spa", spack([("qiro", b"\x7fELF" + b"\0" * 28), ("gen.param", b"qiro-param 1\n")]))
    put("archive", "long-name.spa", spack([("n" * 100, b"abc")]))


def settings():
    put("settings", "defaults.txt", "128\r\n-1\r\nEN\r\n")
    put("settings", "bom-and-blanks.txt", "\ufeff 256\n\t+0\nDE\nextra\n")
    put("settings", "provisioned.txt",
        "norvale provisioned files 2\narchive 89400000 1765700000 123456789 2049 131073\n"
        "file gen.bin 1234 0a1b2c3d 1765700001 5\nfile qiro 99999 deadbeef 1765700002 999999999\n")


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def qiro_bin(values, version=1):
    if version == 1:
        return b"QIROBIN\0" + struct.pack("<IIQ", 1, 0, len(values)) + floats(values)
    # Version 2: one float block, then one half-float block (padded to 4 bytes).
    half = len(values) // 2
    rest = values[half:]
    body = struct.pack("<II", 0, half) + floats(values[:half])
    halves = struct.pack("<%de" % len(rest), *rest)
    halves += b"\0" * (-len(halves) % 4)
    body += struct.pack("<II", 1, len(rest)) + halves
    return b"QIROBIN\0" + struct.pack("<IIQ", 2, 0, len(values)) + body


def weights(count):
    return [((i * 37) % 17 - 8) / 16.0 for i in range(count)]


def models():
    # Every op of the format in one small graph; the weight count follows the layer list.
    param = """qiro-param 1
model scale=2 range=1 halo=16
input x channels=3
conv a x k=3 cin=3 cout=4 pad=edge act=leaky slope=0.1
prelu b a channels=4
crelu c b
conv d c k=3 cin=8 cout=12 pad=zero
d2s e d factor=2 order=crd
bilinear2x f x
conv g f k=1 cin=3 cout=3 pad=none
add h e,g coeffs=0.5,0.5
gap p h
dense q p cin=3 cout=3 act=sigmoid
chmul r h,q
reflect s r pad=2 align=4
conv t s k=3 cin=3 cout=3 pad=none stride=1
crop u t,r
clamp v u min=0 max=1
mul w v value=1.0
output w
"""
    count = (4 * 3 * 9 + 4) + 4 + (12 * 8 * 9 + 12) + (3 * 3 + 3) + (3 * 3 + 3) + (3 * 3 * 9 + 3)
    put("model", "every-kind.seed", param.encode() + b"\0" + qiro_bin(weights(count)))
    put("model", "every-kind-half.seed", param.encode() + b"\0" + qiro_bin(weights(count), version=2))
    small = """qiro-param 1
model scale=4 range=255 halo=8
input x channels=3
upsample a x factor=2
conv b a k=3 cin=3 cout=6 pad=zero act=relu
deconv c b k=4 cin=6 cout=3 stride=2 trim=1
relu d c
concat e d,d
conv f e k=1 cin=6 cout=3 pad=zero
crop g f,x factor=4
output g
"""
    count = (6 * 3 * 9 + 6) + (3 * 6 * 16 + 3) + (3 * 6 + 3)
    put("model", "deconv-and-concat.seed", small.encode() + b"\0" + qiro_bin(weights(count)))


def published():
    # Input, a padded 3x3 conv with half weights, PReLU, a 1x1 conv with float32 weights.
    param = ("7767517\n4 4\n"
             "Input            in      0 1 data 0=8 1=8 2=3\n"
             "Convolution      c1      1 1 data a 0=4 1=3 4=1 5=1 6=108\n"
             "PReLU            p1      1 1 a b 0=4\n"
             "Convolution      c2      1 1 b out 0=3 1=1 5=0 6=12 9=1\n")
    body = struct.pack("<I", 0x01306B47) + struct.pack("<108e", *weights(108))
    body += floats([0.1] * 4) + floats([0.25] * 4) + struct.pack("<I", 0) + floats(weights(12))
    put("published", "conv-prelu.seed", param.encode() + b"\0" + body)


def exif_block(endian):
    """IFD0 (width, length, orientation 6, Exif IFD pointer), the Exif IFD (pixel sizes) and IFD1."""
    e = "<" if endian == b"II" else ">"
    def ifd(entries, next_ifd):
        out = struct.pack(e + "H", len(entries))
        for tag, typ, count, value in entries:
            raw = struct.pack(e + "HH", value, 0) if typ == 3 else struct.pack(e + "I", value)
            out += struct.pack(e + "HHI", tag, typ, count) + raw
        return out + struct.pack(e + "I", next_ifd)
    exif_ifd = 8 + 2 + 4 * 12 + 4
    ifd1 = exif_ifd + 2 + 2 * 12 + 4
    return (endian + struct.pack(e + "HI", 42, 8)
            + ifd([(0x0100, 3, 1, 640), (0x0101, 4, 1, 480), (0x0112, 3, 1, 6), (0x8769, 4, 1, exif_ifd)], ifd1)
            + ifd([(0xA002, 3, 1, 640), (0xA003, 4, 1, 480)], 0)
            + ifd([(0x0100, 3, 1, 160)], 0))


def exif_thumbnail_at_end():
    """IFD0 without entries linking to IFD1, whose 4-byte thumbnail ends the block (48 bytes): the
    editor cuts the thumbnail off, so the edited block is shorter than the one it was given."""
    ifd0 = struct.pack("<HI", 0, 14)
    ifd1 = struct.pack("<H", 2) + struct.pack("<HHII", 0x0201, 4, 1, 44) + struct.pack("<HHII", 0x0202, 4, 1, 4)
    block = b"II*\0" + struct.pack("<I", 8) + ifd0 + ifd1 + struct.pack("<I", 0) + b"\xff\xd8\xff\xd9"
    assert len(block) == 48
    return block


def icc_profile():
    header = bytearray(128)
    header[8:12] = b"\x02\x10\0\0"
    header[12:24] = b"mntrRGB XYZ "
    header[36:40] = b"acsp"
    body = struct.pack(">I", 1) + b"wtpt" + struct.pack(">II", 144, 20) + b"XYZ \0\0\0\0" + struct.pack(">3i", 63190, 65536, 54061)
    profile = bytes(header) + body
    return struct.pack(">I", len(profile)) + profile[4:]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def metadata():
    for endian in (b"II", b"MM"):
        put("metadata", "exif-%s.bin" % endian.decode().lower(), exif_block(endian))
    put("metadata", "exif-thumbnail-at-end.bin", exif_thumbnail_at_end())
    icc = icc_profile()
    exif = exif_block(b"MM")
    def app(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data
    half = len(icc) // 2
    put("metadata", "segments.jpg", b"\xff\xd8" + app(0xE1, b"Exif\0\0" + exif)
        + app(0xE2, b"ICC_PROFILE\0\x02\x02" + icc[half:]) + app(0xE2, b"ICC_PROFILE\0\x01\x02" + icc[:half])
        + b"\xff\xda\0\x02\xff\xd9")
    put("metadata", "chunks.png", b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
        + png_chunk(b"iCCP", b"icc\0\0" + zlib.compress(icc)) + png_chunk(b"eXIf", exif_block(b"II"))
        + png_chunk(b"IEND", b""))
    chunks = b"ICCP" + struct.pack("<I", len(icc)) + icc + b"EXIF" + struct.pack("<I", len(exif) + 6) + b"Exif\0\0" + exif
    put("metadata", "chunks.webp", b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WEBP" + chunks)


archives()
metadata()
settings()
models()
published()
