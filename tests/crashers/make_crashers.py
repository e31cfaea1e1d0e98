#!/usr/bin/env python3
"""Writes the crafted inputs of this folder. Each one once crashed, hung or exhausted something;
index.txt says what. Run from anywhere: python3 tests/crashers/make_crashers.py"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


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


def main():
    bmp_alpha_masks_past_header()


if __name__ == "__main__":
    main()
