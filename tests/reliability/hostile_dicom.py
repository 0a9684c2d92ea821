#!/usr/bin/env python3
"""Writes one small CT DICOM slice (explicit VR little endian) whose header can lie.

Usage: hostile_dicom.py OUT [--rows R] [--columns C] [--frames F] [--pixels N]
           [--pixel-length L] [--name-length L] [--spacing TEXT] [--z Z] [--series UID]
--pixels is the number of pixel data bytes present (default rows * columns * 2 * frames),
--pixel-length the length the pixel data element claims (default the bytes present),
--name-length the length PatientName claims (its value stays 2 bytes).
"""
import argparse
import struct

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("--rows", type=int, default=4)
p.add_argument("--columns", type=int, default=4)
p.add_argument("--frames", type=int, default=0)
p.add_argument("--pixels", type=int)
p.add_argument("--pixel-length", type=int)
p.add_argument("--name-length", type=int)
p.add_argument("--spacing", default="0.7\\0.7")
p.add_argument("--z", default="0")
p.add_argument("--series", default="1.2.826.0.1.3680043.2.1125.1.1")
a = p.parse_args()


def text(s):
    b = s.encode()
    return b + (b"\0" if len(b) % 2 else b"")


def el(group, element, vr, value, length=None):
    n = len(value) if length is None else length
    head = struct.pack("<HH", group, element) + vr.encode()
    if vr in ("OB", "OW", "SQ", "UN", "UT"):
        return head + b"\0\0" + struct.pack("<I", n) + value
    return head + struct.pack("<H", n) + value


def us(group, element, v):
    return el(group, element, "US", struct.pack("<H", v))


sop = text("1.2.840.10008.5.1.4.1.1.2")
inst = text(a.series + ".7." + a.z.replace("-", "9").replace(".", "8"))
rest = (el(2, 1, "OB", b"\0\1") + el(2, 2, "UI", sop) + el(2, 3, "UI", inst)
        + el(2, 0x10, "UI", text("1.2.840.10008.1.2.1")))
meta = el(2, 0, "UL", struct.pack("<I", len(rest))) + rest
name = el(0x10, 0x10, "PN", b"AB", a.name_length) if a.name_length else el(0x10, 0x10, "PN", b"AB")
body = (el(8, 0x16, "UI", sop) + el(8, 0x18, "UI", inst) + el(8, 0x60, "CS", b"CT")
        + name + el(0x20, 0xD, "UI", text("1.2.826.0.1.3680043.2.1125.1"))
        + el(0x20, 0xE, "UI", text(a.series)) + el(0x20, 0x13, "IS", text(a.z))
        + el(0x20, 0x32, "DS", text("0\\0\\" + a.z))
        + el(0x20, 0x37, "DS", text("1\\0\\0\\0\\1\\0")) + us(0x28, 2, 1)
        + el(0x28, 4, "CS", text("MONOCHROME2")))
if a.frames:
    body += el(0x28, 8, "IS", text(str(a.frames)))
body += (us(0x28, 0x10, a.rows) + us(0x28, 0x11, a.columns)
         + el(0x28, 0x30, "DS", text(a.spacing)) + us(0x28, 0x100, 16) + us(0x28, 0x101, 16)
         + us(0x28, 0x102, 15) + us(0x28, 0x103, 1))
present = a.pixels if a.pixels is not None else a.rows * a.columns * 2 * max(a.frames, 1)
pixels = b"\0" * present
body += el(0x7FE0, 0x10, "OW", pixels, a.pixel_length)
with open(a.out, "wb") as f:
    f.write(b"\0" * 128 + b"DICM" + meta + body)
