#!/usr/bin/env python3
"""Checks the zip64 records of an archive (or a self-extractor holding one) against
what is expected, with Python's zipfile as the independent reader.

    zip_records.py ARCHIVE [--zip64 NAME]... [--zip64-end yes|no] [--entries N]
                   [--size NAME=BYTES]... [--no-testzip] [--read NAME]...

--zip64 NAME: that member, and only the members so named, carry the zip64 extra field
(0x0001) in their central header; where their sizes need it, in the local header too,
holding both sizes. Every other member has none, and version 2.0 where the others
have 4.5. --zip64-end: whether a zip64 end record and locator stand before the end
record. --entries: the number of members. --size: a member's uncompressed size as
zipfile reads it. Unless --no-testzip, zipfile decodes every member and compares its
CRC; --read NAME decodes that member alone and compares its CRC, and implies
--no-testzip. Prints what differs and exits 1, or exits 0."""
import argparse
import struct
import sys
import zipfile

MARK = 0xFFFFFFFF


def extra_fields(data):
    """The extra fields as {id: bytes}."""
    fields, at = {}, 0
    while at + 4 <= len(data):
        ident, length = struct.unpack_from("<HH", data, at)
        fields[ident] = data[at + 4:at + 4 + length]
        at += 4 + length
    return fields


def central_records(path):
    """Raw central headers: (name, version needed, csize, usize, offset, extra)."""
    with open(path, "rb") as f:
        data_end = f.seek(0, 2)
        f.seek(max(0, data_end - 65557))
        tail = f.read()
        end = tail.rfind(b"PK\x05\x06")
        count, size = struct.unpack_from("<HI", tail, end + 10)
        locator = tail[end - 20:end] if end >= 20 else b""
        zip64_end = locator[:4] == b"PK\x06\x07"
        directory_end = data_end - len(tail) + end
        if zip64_end:
            f.seek(directory_end - 20 - 56)
            record = f.read(56)
            assert record[:4] == b"PK\x06\x06", "the locator stands without a zip64 end record"
            count, size = struct.unpack_from("<QQ", record, 32)
            directory_end -= 20 + 56
        f.seek(directory_end - size)
        directory = f.read(size)
    records, at = [], 0
    for _ in range(count):
        (sig, _made, needed, _flags, _method, _time, _date, _crc, csize, usize, nlen, xlen, clen,
         _disk, _internal, _external, offset) = struct.unpack_from("<IHHHHHHIIIHHHHHII", directory, at)
        assert sig == 0x02014B50, "central header signature"
        name = directory[at + 46:at + 46 + nlen].decode("utf-8", "replace")
        extra = directory[at + 46 + nlen:at + 46 + nlen + xlen]
        records.append((name, needed, csize, usize, offset, extra))
        at += 46 + nlen + xlen + clen
    return records, zip64_end


def local_header(f, at):
    f.seek(at)
    fixed = f.read(30)
    (sig, needed, _flags, _method, _time, _date, _crc, csize, usize, nlen, xlen) = struct.unpack("<IHHHHHIIIHH", fixed)
    assert sig == 0x04034B50, "local header signature"
    f.seek(at + 30 + nlen)
    return needed, csize, usize, f.read(xlen)


def check(args):
    problems = []
    records, zip64_end = central_records(args.archive)
    z = zipfile.ZipFile(args.archive)
    infos = {i.filename: i for i in z.infolist()}
    expect_zip64 = set(args.zip64)
    if args.entries is not None and len(records) != args.entries:
        problems.append("%d entries, not %d" % (len(records), args.entries))
    if len(z.infolist()) != len(records):
        problems.append("zipfile reads %d entries, the directory holds %d" % (len(z.infolist()), len(records)))
    if args.zip64_end is not None and zip64_end != (args.zip64_end == "yes"):
        problems.append("zip64 end record %s" % ("present" if zip64_end else "missing"))
    with open(args.archive, "rb") as f:
        for name, needed, csize, usize, offset, extra in records:
            info = infos[name]
            central = extra_fields(extra).get(1)
            lneeded, lcsize, lusize, lextra = local_header(f, info.header_offset)
            local = extra_fields(lextra).get(1)
            has = central is not None or local is not None
            if has != (name in expect_zip64):
                problems.append("%s: zip64 extra field %s" % (name, "present" if has else "missing"))
            if needed != (45 if has else 20) or lneeded != needed:
                problems.append("%s: version needed %d (local %d)" % (name, needed, lneeded))
            # The central field lists exactly the marked values, in order.
            marked = [v for v, field in ((info.file_size, usize), (info.compress_size, csize),
                                         (offset, offset)) if field == MARK]
            if central is not None and len(central) != 8 * len(marked):
                problems.append("%s: central zip64 field of %d bytes for %d marked values" % (name, len(central), len(marked)))
            if central is None and marked:
                problems.append("%s: marked central values without a zip64 field" % name)
            # A local header that needs zip64 for its sizes has both, and both marked.
            needs_local = info.file_size >= MARK or info.compress_size >= MARK
            if needs_local:
                if local is None or len(local) != 16 or (lcsize, lusize) != (MARK, MARK):
                    problems.append("%s: local header lacks both zip64 sizes" % name)
                elif struct.unpack("<QQ", local) != (info.file_size, info.compress_size):
                    problems.append("%s: local zip64 sizes differ from the central ones" % name)
            elif local is not None:
                problems.append("%s: local zip64 field its sizes do not need" % name)
            elif (lcsize, lusize) != (info.compress_size, info.file_size):
                problems.append("%s: local sizes differ from the central ones" % name)
    for pair in args.size:
        name, size = pair.rsplit("=", 1)
        if name not in infos or infos[name].file_size != int(size):
            problems.append("%s: size %s, not %s" % (name, infos[name].file_size if name in infos else "absent", size))
    for name in args.read:
        try:
            with z.open(name) as member:
                while member.read(1 << 24):
                    pass
        except (KeyError, zipfile.BadZipFile) as e:
            problems.append("%s: %s" % (name, e))
    if not args.no_testzip and not args.read:
        bad = z.testzip()
        if bad is not None:
            problems.append("%s: zipfile finds a bad CRC" % bad)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--zip64", action="append", default=[])
    parser.add_argument("--zip64-end", choices=("yes", "no"))
    parser.add_argument("--entries", type=int)
    parser.add_argument("--size", action="append", default=[])
    parser.add_argument("--no-testzip", action="store_true")
    parser.add_argument("--read", action="append", default=[])
    problems = check(parser.parse_args())
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
