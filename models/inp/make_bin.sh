#!/bin/sh
# Writes inp.bin: the 24-byte header of an engine weights file holding no weights
# ("QIROBIN\0", format version 1, reserved 0, count 0; little-endian).
printf 'QIROBIN\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' > "${1:-inp.bin}"
