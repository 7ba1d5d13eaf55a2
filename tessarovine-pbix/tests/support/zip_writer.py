#!/usr/bin/env python3
"""Writes a ZIP fixture with Python's zipfile for the decoder tests.

usage: zip_writer.py BODY.py OUT.zip [BODY.py OUT.zip ...]

Each BODY.py runs with `z`, a zipfile.ZipFile open for writing on its OUT.zip (deflating by
default, as Power BI does), and these helpers:
  raw(name_bytes, data, flags=0, extra=b"", method=DEFLATED)  an entry with a raw name and
                                                               extra general-purpose flag bits
  utf16le(text), utf16be(text)                                 text as UTF-16 without a mark
  zip64()                                                      write Zip64 records from now on
  declare_size(name, n)                                        central directory declares n bytes
  bad_crc(name)                                                damage the recorded CRC-32
"""
import struct
import sys
import warnings
import zipfile

DEFLATED = zipfile.ZIP_DEFLATED
STORED = zipfile.ZIP_STORED


class RawInfo(zipfile.ZipInfo):
    """An entry whose name bytes and flags are written exactly as given."""

    def __init__(self, raw_name, flags):
        super().__init__(raw_name.decode("latin-1"))
        self.raw_name = raw_name
        self.extra_flags = flags

    def _encodeFilenameFlags(self):
        return self.raw_name, self.flag_bits | self.extra_flags


def raw(name, data, flags=0, extra=b"", method=DEFLATED):
    info = RawInfo(name, flags)
    info.compress_type = method
    info.extra = extra
    z.writestr(info, data)


def utf16le(text):
    return text.encode("utf-16-le")


def utf16be(text):
    return text.encode("utf-16-be")


def zip64():
    zipfile.ZIP64_LIMIT = 0
    zipfile.ZIP_FILECOUNT_LIMIT = 0


def declare_size(name, n):
    z.getinfo(name).file_size = n


damaged = []


def bad_crc(name):
    damaged.append(name)


def damage_crcs(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    with zipfile.ZipFile(path) as r:
        infos = r.infolist()
        pos = r.start_dir
    for info in infos:
        n, m, k = struct.unpack_from("<HHH", data, pos + 28)
        if info.filename in damaged:
            data[pos + 16] ^= 0xFF
            data[info.header_offset + 14] ^= 0xFF
        pos += 46 + n + m + k
    with open(path, "wb") as f:
        f.write(data)


warnings.simplefilter("ignore")
LIMITS = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
args = sys.argv[1:]
for body, out in zip(args[0::2], args[1::2]):
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = LIMITS
    damaged.clear()
    with zipfile.ZipFile(out, "w", DEFLATED) as z:
        with open(body) as f:
            exec(f.read())
    if damaged:
        damage_crcs(out)
