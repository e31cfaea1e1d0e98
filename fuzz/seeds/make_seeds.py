#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets that have no fixtures of their own: small valid
archives, settings texts, engine models and published networks (each a .param text, a zero byte,
then the .bin). Run from anywhere: python3 fuzz/seeds/make_seeds.py"""
import os
import struct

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
        "norvale provisioned files 1\narchive 89400000 1765700000 123456789 2049 131073\n"
        "file gen.bin 1234 0a1b2c3d\nfile qiro 99999 deadbeef\n")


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


archives()
settings()
models()
published()
