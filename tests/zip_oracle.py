#!/usr/bin/env python3
"""Zip archives for the self-extractor tests, and what extracting them should give.

  zip_oracle.py make CASE OUT.zip    write the archive of a named case
  zip_oracle.py expect-many          expect for many archives, listed on standard input
  zip_oracle.py read ARCHIVE DIR     write into DIR each member zipfile reads (the first
                                     entry of a name it reads), and print one line per
                                     entry: "read NAME" or "unreadable NAME: why"
  zip_oracle.py expect ARCHIVE DIR STDOUT [LIMIT]
                                     write into DIR the tree that extracting ARCHIVE
                                     should leave, and into STDOUT the engine's lines;
                                     print "good" or "bad: <why>" (bad: only "nothing
                                     crashes" can be asked of it). Names leading
                                     outside make it bad unless ALLOW_OUTSIDE=1.

Python's zipfile reads the archive: it is the control for names, bytes, times and
attributes. The name rules (host-0 backslashes, names leading outside, directory
entries, 259-byte names) are the extractor's documented behaviour.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

SUMMER = (2021, 7, 14, 13, 45, 58)
WINTER = (2019, 1, 2, 3, 4, 6)


# ---------------------------------------------------------------- archive makers

def text(n, seed=1):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"zip", b"sfx", b"\n", b" "]
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x % len(words)]
    return bytes(out[:n])


def noise(n, seed=7):
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        out += (x >> 33).to_bytes(4, "little")
    return bytes(out[:n])


def info(name, date=SUMMER, method=zipfile.ZIP_DEFLATED, host=3, attr=None):
    zi = zipfile.ZipInfo(name, date_time=date)
    zi.compress_type = method
    zi.create_system = host
    zi.external_attr = (0o100644 << 16) if attr is None else attr
    if name.endswith("/") and attr is None:
        zi.external_attr = (0o40755 << 16) | 0x10
    return zi


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in, so it writes data descriptors (flag bit 3)."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def make_basic(zf):
    zf.writestr(info("top.txt"), text(5000))
    zf.writestr(info("stored.bin", method=zipfile.ZIP_STORED), noise(3000))
    zf.writestr(info("sub/"), b"")
    zf.writestr(info("sub/inner.txt", date=WINTER), text(70000, 3))
    zf.writestr(info("deep/er/still/leaf.txt"), b"leaf\n")
    zf.writestr(info("empty.txt"), b"")
    zf.writestr(info("last.txt", method=zipfile.ZIP_STORED), b"the end\n")


def make_sizes(zf):
    for method, tag in ((zipfile.ZIP_STORED, "s"), (zipfile.ZIP_DEFLATED, "d")):
        for size in (0, 1, 32767, 32768, 32769, 65536, 200000):
            zf.writestr(info("%s%d.bin" % (tag, size), method=method), noise(size, size + 1))


def make_names(zf):
    # Components stay under the 255 bytes a Linux name may have.
    def long_name(total):
        parts, left = [], total
        while left > 0:
            n = min(100, left)
            parts.append("n" * (n - 1) + ("/" if left > n else "x"))
            left -= n
        return "".join(parts)
    zf.writestr(info(long_name(259)), b"259\n")
    zf.writestr(info("p/q/empty/"), b"")  # a folder entry whose parents have none
    zf.writestr(info("a..b"), b"dots inside\n")
    zf.writestr(info("..a"), b"dots in front\n")


def make_backslash(zf):
    zf.writestr(info("dos\\file.txt", host=0), b"made on MS-DOS\n")
    zf.writestr(info("dos\\deeper\\two.txt", host=0, method=zipfile.ZIP_STORED), b"two\n")
    zf.writestr(info("mix/", host=0), b"")
    zf.writestr(info("mix/a/", host=0), b"")
    zf.writestr(info("mix/a\\b.txt", host=0), b"has a slash: unchanged\n")


def make_backslash_unix(zf):
    zf.writestr(info("unix\\kept.txt", host=3), b"backslash kept\n")
    zf.writestr(info("after.txt"), b"after\n")


def make_attrs(zf):
    zf.writestr(info("readonly.txt", attr=0x01), b"read only\n")
    zf.writestr(info("plain.txt", attr=0x00), b"plain\n")
    zf.writestr(info("unix444.txt", attr=0o100444 << 16), b"unix bits only\n")
    zf.writestr(info("hidden.txt", attr=0x02 | 0x80), b"hidden\n")


def make_times(zf):
    for i, date in enumerate([SUMMER, WINTER, (1980, 1, 1, 0, 0, 0), (2107, 12, 31, 23, 59, 58),
                              (2021, 3, 28, 1, 59, 58), (2021, 10, 31, 2, 30, 0),
                              (2000, 2, 29, 12, 0, 0)]):
        zf.writestr(info("t%d.txt" % i, date=date), b"time %d\n" % i)


def timestamp_block(flags, *times):
    """An extended-timestamp block (0x5455): the flags, then the times they announce."""
    data = bytes([flags]) + b"".join(struct.pack("<i", t) for t in times)
    return struct.pack("<HH", 0x5455, len(data)) + data


def make_exact_times(zf):
    """Exact UTC times, signed: before 1970 and at the top of their range. Without bit 0
    the block's first time is not the modification time, and too short a block holds
    none: the DOS time stands."""
    members = [("1950.txt", timestamp_block(1, -631152000 + 7)),
               ("second_before_1970.txt", timestamp_block(1, -1)),
               ("1970.txt", timestamp_block(1, 0)),
               ("2038.txt", timestamp_block(1, 2**31 - 1)),
               ("with_access.txt", timestamp_block(3, 1500000001, 1600000003)),
               ("access_only.txt", timestamp_block(2, 1234567891)),
               ("no_times.txt", timestamp_block(0, 1234567891)),
               ("too_short.txt", timestamp_block(1)),
               ("after_another.txt", struct.pack("<HH", 0xCAFE, 3) + b"abc" + timestamp_block(1, -86399))]
    for name, extra in members:
        zi = info(name)
        zi.extra = extra
        zf.writestr(zi, name.encode() + b"\n")


def make_escape(zf):
    scratch = os.environ.get("ESCAPE_TARGET", "/tmp/nowhere")
    names = [("/" + scratch.strip("/") + "/abs.txt", 3), ("\\" + scratch.strip("/").replace("/", "\\") + "\\bs.txt", 3),
             ("C:x", 3), ("../up.txt", 3), ("a/../../up2.txt", 3), ("a\\..\\x", 0),
             ("a\\..\\..\\up3.txt", 3), ("..\\up4.txt", 0)]
    zf.writestr(info("first.txt"), b"first\n")
    for name, host in names:
        zf.writestr(info(name, host=host), b"escaped!\n")
    zf.writestr(info("last.txt"), b"last\n")


def make_links(zf):
    # Run where links stand at d, chain (to d), f.txt and g.txt (dangling).
    zf.writestr(info("first.txt"), b"first\n")
    zf.writestr(info("d/x.txt"), b"through a folder link\n")
    zf.writestr(info("chain/sub/"), b"")
    zf.writestr(info("chain/sub/y.txt"), b"through a chain of links\n")
    zf.writestr(info("f.txt"), b"replaces a link to a file\n")
    zf.writestr(info("g.txt", method=zipfile.ZIP_STORED), b"replaces a dangling link\n")
    zf.writestr(info("d/"), b"")
    zf.writestr(info("real/z.txt"), b"in a folder of its own\n")


def make_utf8(zf):
    # zipfile flags non-ASCII names as UTF-8 (bit 11); "bad-" becomes invalid UTF-8 and
    # "ansi-" an unflagged code-page name when patched (see names_patched).
    zf.writestr(info("\u00dcbersicht/na\u00efve caf\u00e9.txt"), b"flagged by zipfile\n")
    zf.writestr(info("bad-\u00e9.txt"), b"flagged, not UTF-8\n")
    zf.writestr(info("ansi-e.txt"), b"code page name\n")
    zf.writestr(info("plain.txt"), b"plain\n")


def make_devices(zf):
    for name in ["CON", "docs/nul.txt", "AUX.txt", "Com1", "lpt1.log", "sub/PRN/x.txt", "lpt9.a.b"]:
        zf.writestr(info(name), b"device?\n")
    zf.writestr(info("ok.txt"), b"ordinary\n")
    zf.writestr(info("console/con_x.txt"), b"ordinary too\n")


def names_patched():
    data = py_archive(make_utf8)
    data = data.replace("bad-\u00e9.txt".encode(), b"bad-\xff\xfe.txt")
    return data.replace(b"ansi-e.txt", b"ansi-\xe9.txt")


def utf8_7z():
    """7-Zip's zip with UTF-8 names, which it flags with bit 11 (-mcu=on)."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "src")
        os.makedirs(os.path.join(src, "\u00dcbersicht"))
        for name, body in [("\u00dcbersicht/na\u00efve caf\u00e9.txt", b"7-Zip\n"),
                           ("\u65e5\u672c\u8a9e.txt", b"nihongo\n")]:
            with open(os.path.join(src, name), "wb") as f:
                f.write(body)
        out = os.path.join(d, "out.zip")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        subprocess.run(["7z", "a", "-tzip", "-mcu=on", out, "."], cwd=src, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
    for zi in zipfile.ZipFile(io.BytesIO(data)).infolist():
        if not zi.flag_bits & 0x800 and not zi.filename.isascii():
            raise SystemExit("7-Zip did not flag %r as UTF-8" % zi.filename)
    return data


def make_fulldisk(zf):
    zf.writestr(info("a.txt"), b"first\n")
    zf.writestr(info("big.bin"), bytes(2 << 20))
    zf.writestr(info("z.txt"), b"last\n")


def py_archive(maker, descriptors=False, comment=b"", member_comment=b""):
    if descriptors:
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w") as zf:
            maker(zf)
            zf.comment = comment
        return bytes(sink.data)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        maker(zf)
        for zi in zf.infolist():
            zi.comment = member_comment
        zf.comment = comment
    return buf.getvalue()


def count_maker(n):
    def maker(zf):
        for i in range(n):
            method = zipfile.ZIP_STORED if i % 3 == 0 else zipfile.ZIP_DEFLATED
            zf.writestr(info("f%03d/m%03d.txt" % (i % 7, i), method=method), text(100 + i * 37, i))
    return maker


def make_many_and_large(zf):
    """Hundreds of small members around a few larger than two processors' 2 MiB of
    decoded output held between them: the output wraps around that ring, and the two
    share small members while one decodes a large one."""
    large = {100: (zipfile.ZIP_DEFLATED, 5000000), 101: (zipfile.ZIP_STORED, 2500000),
             350: (zipfile.ZIP_DEFLATED, 3000000), 599: (zipfile.ZIP_DEFLATED, 2097153)}
    for i in range(600):
        method, size = large.get(i, (zipfile.ZIP_STORED if i % 5 == 0 else zipfile.ZIP_DEFLATED,
                                     200 + i * 53 % 20000))
        data = text(size, i) if method == zipfile.ZIP_DEFLATED else noise(size, i)
        zf.writestr(info("m%02d/f%03d.bin" % (i % 9, i), method=method), data)


def find_eocd(data):
    return data.rindex(b"PK\x05\x06")


def central_entries(data):
    """(offset of each central header, offset of the EOCD)."""
    eocd = find_eocd(data)
    count, size, offset = struct.unpack_from("<HII", data, eocd + 10)
    entries, p = [], offset
    for _ in range(count):
        entries.append(p)
        n, e, c = struct.unpack_from("<HHH", data, p + 28)
        p += 46 + n + e + c
    return entries, eocd


def patch(data, at, fmt, *values):
    data = bytearray(data)
    struct.pack_into(fmt, data, at, *values)
    return bytes(data)


def damaged(kind):
    good = py_archive(make_basic)
    entries, eocd = central_entries(good)
    local = [struct.unpack_from("<I", good, c + 42)[0] for c in entries]
    if kind == "prefix":
        return b"MZ" + noise(10000, 5)  + good
    if kind == "cd_too_small":
        size = struct.unpack_from("<I", good, eocd + 12)[0]
        return patch(good, eocd + 12, "<I", size - 10)
    if kind == "more_entries":
        return patch(patch(good, eocd + 8, "<H", len(entries) + 3), eocd + 10, "<H", len(entries) + 3)
    if kind == "bad_local_sig":
        return patch(good, local[1], "<I", 0x04034B51)
    if kind == "method12":
        # stored.bin (index 1) claims method 12 in both headers.
        return patch(patch(good, local[1] + 8, "<H", 12), entries[1] + 10, "<H", 12)
    if kind == "crc_mismatch":
        crc = struct.unpack_from("<I", good, local[0] + 14)[0] ^ 0x1234
        return patch(patch(good, local[0] + 14, "<I", crc), entries[0] + 16, "<I", crc)
    if kind == "recompensate":
        # The central offset is stated 100 bytes too high: the bytes "in front" come
        # out negative, and the first member's local header would lie before the file.
        offset = struct.unpack_from("<I", good, eocd + 16)[0]
        return patch(good, eocd + 16, "<I", offset + 100)
    if kind == "no_end_record":
        return patch(good, eocd, "<I", 0x07054B50)
    if kind == "central_missing":
        return patch(good, entries[0], "<I", 0x03014B50)
    if kind == "no_local_headers":
        for at in local:
            good = patch(good, at, "<I", 0x04034B51)
        return good
    if kind == "bad_date":
        # top.txt's local header gives month 0, which converts to no time.
        date = struct.unpack_from("<H", good, local[0] + 12)[0]
        return patch(good, local[0] + 12, "<H", date & ~(15 << 5))
    raise SystemExit("unknown damage " + kind)


# ---------------------------------------------------------------- hostile makers

def raw_zip(members, central_only=(), count=None):
    """A zip written field by field, so that its headers may disagree. members:
    (local name, central name, data, stored?[, body]) in order, body being deflate data
    given in place of data's own (the CRC and size stay data's); central_only: (central
    name, index of the member whose local header it points at[, compressed size,
    uncompressed size]) entries added behind them; count: the entries the end record
    states."""
    out, central, offsets = bytearray(), bytearray(), []
    when = (SUMMER[3] << 11 | SUMMER[4] << 5 | SUMMER[5] // 2, (SUMMER[0] - 1980) << 9 | SUMMER[1] << 5 | SUMMER[2])
    entries = []
    for local_name, central_name, data, stored, *given in members:
        body = given[0] if given else data if stored else zlib.compress(data, 9)[2:-4]
        method, crc = (0 if stored else 8), zlib.crc32(data)
        offsets.append(len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, when[0], when[1], crc, len(body),
                           len(data), len(local_name), 0) + local_name + body
        entries.append((central_name, method, crc, len(body), len(data), offsets[-1]))
    for central_name, index, *sizes in central_only:
        method, crc, csize, usize, offset = entries[index][1:]
        csize, usize = sizes or (csize, usize)
        entries.append((central_name, method, crc, csize, usize, offset))
    for name, method, crc, csize, usize, offset in entries:
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x314, 20, 0, method, when[0], when[1], crc,
                               csize, usize, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
    stated = len(entries) if count is None else count
    return bytes(out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, stated, stated, len(central),
                                             len(out), 0))


# Names whose 259 bytes the engine holds are cut from: components stay below 255 bytes.
LONG_259 = b"a" * 100 + b"/" + b"b" * 158
LONG_SLASH = b"x" * 100 + b"/" + b"y" * 157 + b"/"


def hostile(case):
    good = (b"good.txt", b"good.txt", b"good\n", True)
    if case == "hostile_two":  # an ordinary archive, for obstacles in the output folder
        return raw_zip([(b"a.txt", b"a.txt", b"a\n", True), (b"b.txt", b"b.txt", b"b\n", False)])
    if case == "hostile_mismatch":
        return raw_zip([good, (b".bashrc", b"README.txt", b"export EVIL=1\n", True)])
    if case == "hostile_empty_local":
        return raw_zip([good, (b"", b"other.txt", b"overwrites good.txt\n", True)])
    if case == "hostile_empty_name":
        return raw_zip([good, (b"", b"", b"nameless\n", True)])
    if case == "hostile_nul":
        name = b"good\0/../../x"
        return raw_zip([(name, name, b"evil\n", True), (b"last.txt", b"last.txt", b"last\n", True)])
    if case == "hostile_cut_overwrite":
        return raw_zip([(LONG_259, LONG_259, b"legit\n", True),
                        (LONG_259 + b"zzz", LONG_259 + b"zzz", b"evil\n", True)])
    if case == "hostile_cut_slash":
        name = LONG_SLASH + b"data.bin"
        return raw_zip([(name, name, b"dropped\n", True), good])
    if case == "hostile_overlap":
        # Ten central entries, one local header: 1 MiB of zeros, ten times over.
        return raw_zip([(b"bomb0", b"bomb0", bytes(1 << 20), False)],
                       central_only=[(b"bomb%d" % i, 0) for i in range(1, 10)])
    if case == "hostile_count":
        # The end record counts 1 of the 3 entries.
        return raw_zip([good, (b"b.txt", b"b.txt", b"b\n", True), (b"c.txt", b"c.txt", b"c\n", True)], count=1)
    if case == "hostile_damaged_entry":
        data = bytearray(raw_zip([good, (b"b.txt", b"b.txt", b"b\n", True), (b"c.txt", b"c.txt", b"c\n", True)]))
        at = data.index(b"PK\x03\x04b.txt"[:4], data.index(b"good\n"))
        data[at:at + 4] = b"XXXX"  # b.txt's local header is not where its entry points
        return bytes(data)
    return None


# ---------------------------------------------------------------- members reaching into others

class BitWriter:
    """Deflate's bit order: fields from the least significant bit on, Huffman codes
    from their most significant bit."""

    def __init__(self):
        self.out, self.value, self.count = bytearray(), 0, 0

    def bits(self, value, count):
        self.value |= value << self.count
        self.count += count
        while self.count >= 8:
            self.out.append(self.value & 0xFF)
            self.value >>= 8
            self.count -= 8

    def code(self, code, length):
        self.bits(int(format(code, "0%db" % length)[::-1], 2), length)

    def finish(self):
        return bytes(self.out) + (bytes([self.value]) if self.count else b"")


def far_matches(matches):
    """One fixed-Huffman block of matches of 258 bytes at distance 32768 and nothing
    else: each would copy bytes from before the stream began."""
    w = BitWriter()
    w.bits(1, 1)  # last block
    w.bits(1, 2)  # fixed codes
    for _ in range(matches):
        w.code(0b11000000 + 285 - 280, 8)  # length 258: code 285, no extra bits
        w.code(29, 5)                        # distances 24577-32768
        w.bits(32768 - 24577, 13)
    w.code(0, 7)  # end of block
    return w.finish()


def backref_before_member():
    """a.txt, b.txt and c.txt, then d.txt whose stream reaches back into c.txt's
    bytes; its CRC and size are what that reach would give."""
    stream, claimed = far_matches(100), b"C" * 25800
    try:
        zlib.decompressobj(-15).decompress(stream)
        raise SystemExit("zlib decodes the far matches")
    except zlib.error as e:
        if "too far back" not in str(e):
            raise
    if zlib.decompressobj(-15, zdict=b"C" * 32768).decompress(stream) != claimed:
        raise SystemExit("the far matches do not copy the window")
    members = [(n, n, ch * 40000, False) for n, ch in ((b"a.txt", b"A"), (b"b.txt", b"B"), (b"c.txt", b"C"))]
    return raw_zip(members + [(b"d.txt", b"d.txt", claimed, False, stream)])


def thirty_members(stored=False):
    size = (lambda i: 40 + 3 * i) if stored else (lambda i: 200 + 37 * i)
    return raw_zip([(b"m%02d.txt" % i, b"m%02d.txt" % i, text(size(i), i + 1), stored) for i in range(30)])


def local_size_case(case):
    """Member 1's local compressed size alone changed, so that its data would end one
    byte past the file, at its end, or inside the central directory. The stored variant
    is small enough to lie in one 8 KiB block: a copy that reads its member to the
    file's end then stands in the block every later member of its lane is read from."""
    stored = case.endswith("_stored")
    case = case[:-len("_stored")] if stored else case
    data = thirty_members(stored)
    entries, _ = central_entries(data)
    local = struct.unpack_from("<I", data, entries[1] + 42)[0]
    start = local + 30 + struct.unpack_from("<H", data, local + 26)[0]
    end = {"local_size_past_end": len(data) + 1, "local_size_to_end": len(data),
           "local_size_into_directory": entries[0] + 23}[case]
    return patch(data, local + 18, "<I", end - start)


def reaching(case):
    if case == "backref_before_member":
        return backref_before_member()
    if case.startswith("local_size_"):
        return local_size_case(case)
    if case == "central_size_bit_flip":
        data = thirty_members()
        at = central_entries(data)[0][5] + 20
        return patch(data, at, "<I", struct.unpack_from("<I", data, at)[0] ^ 1 << 20)
    shared = (b"shared.txt", b"shared.txt", noise(5000, 42), False)
    ordinary = [(b"a.txt", b"a.txt", b"first\n", False), shared, (b"z.txt", b"z.txt", b"last\n", True)]
    if case == "duplicate_entry_same_name":
        return raw_zip(ordinary, central_only=[(b"shared.txt", 1)])
    if case == "duplicate_entry_other_name":
        # A second name for shared.txt's local header, then its own name with smaller
        # sizes (within its data, so that z.txt stays clear of it).
        csize = len(zlib.compress(shared[2], 9)) - 6
        return raw_zip(ordinary, central_only=[(b"other.txt", 1), (b"shared.txt", 1, csize // 2, 4000)])
    return None


# ---------------------------------------------------------------- zip64 makers

ZIP64_MARK = 0xFFFFFFFF


def zip64_rewrite(data, central_fields=("usize", "csize", "offset"), local=True, end_record=True,
                  end_values=None, locator_disks=1, end_disk=0):
    """The same members written again with zip64 records, as streaming writers make
    them: the marked central fields (and the local sizes) in zip64 extra fields, a
    zip64 end record and its locator in front of an end record full of markers.
    end_values overrides the zip64 end record's (entries, size, offset)."""
    zf = zipfile.ZipFile(io.BytesIO(data))
    out = bytearray()
    centrals = []
    for zi in zf.infolist():
        head = data[zi.header_offset:zi.header_offset + 30]
        nlen, elen = struct.unpack_from("<HH", head, 26)
        name = data[zi.header_offset + 30:zi.header_offset + 30 + nlen]
        start = zi.header_offset + 30 + nlen + elen
        body = data[start:start + zi.compress_size]
        flags, method, mtime, mdate, crc, csize, usize = struct.unpack_from("<HHHHIII", head, 6)
        offset = len(out)
        extra = b""
        if local:
            extra = struct.pack("<HHQQ", 1, 16, usize if not flags & 8 else 0, csize if not flags & 8 else 0)
            csize = usize = ZIP64_MARK
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, method, mtime, mdate, crc, csize,
                           usize, len(name), len(extra)) + name + extra + body
        if flags & 8:
            out += struct.pack("<IIQQ", 0x08074B50, zi.CRC, zi.compress_size, zi.file_size)
        values = {"usize": zi.file_size, "csize": zi.compress_size, "offset": offset}
        cextra = b"".join(struct.pack("<Q", values[f]) for f in ("usize", "csize", "offset")
                          if f in central_fields)
        cextra = struct.pack("<HH", 1, len(cextra)) + cextra if cextra else b""
        fields = {f: (ZIP64_MARK if f in central_fields else values[f]) for f in values}
        centrals.append(struct.pack("<IBBBBHHHHIIIHHHHHII", 0x02014B50, 45, zi.create_system, 45, 0,
                                    zi.flag_bits, zi.compress_type, mtime, mdate, zi.CRC,
                                    fields["csize"], fields["usize"], len(name), len(cextra), 0, 0, 0,
                                    zi.external_attr, fields["offset"]) + name + cextra)
    cd_offset = len(out)
    for c in centrals:
        out += c
    cd_size = len(out) - cd_offset
    count = len(centrals)
    if not end_record:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_offset, 0)
        return bytes(out)
    entries, size, where = end_values or (count, cd_size, cd_offset)
    end64 = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, end_disk, end_disk, entries, entries,
                       size, where)
    out += struct.pack("<IIQI", 0x07064B50, 0, end64, locator_disks)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, ZIP64_MARK,
                       ZIP64_MARK, 0)
    return bytes(out)


def zip64_many():
    """More than 65535 stored entries, nearly all one directory entry, so the run stays
    quick; files stand at the start, around index 65535 and at the end. Written here
    directly: zipfile takes minutes over so many entries. Its count needs the zip64
    end record."""
    names = {0: b"first.txt", 65535: b"at65535.txt", 65536: b"at65536.txt", 69999: b"last.txt"}
    mtime, mdate = 0x6DBD, 0x52EE
    body, central = bytearray(), bytearray()
    for i in range(70000):
        name = names.get(i, b"d/")
        data = b"member %d\n" % i if i in names else b""
        crc = zlib.crc32(data)
        attr = (0o40755 << 16) | 0x10 if name == b"d/" else 0o100644 << 16
        central += struct.pack("<IBBBBHHHHIIIHHHHHII", 0x02014B50, 20, 3, 20, 0, 0, 0, mtime, mdate,
                               crc, len(data), len(data), len(name), 0, 0, 0, 0, attr, len(body)) + name
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, mtime, mdate, crc, len(data),
                            len(data), len(name), 0) + name + data
    end64 = len(body) + len(central)
    tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 70000, 70000, len(central), len(body))
    tail += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, len(central), len(body), 0)
    return bytes(body + central + tail)


def zip64_case(case):
    basic = py_archive(make_basic)
    if case == "zip64":
        return zip64_rewrite(basic)
    if case == "zip64_descriptors":
        return zip64_rewrite(py_archive(make_basic, descriptors=True))
    if case == "zip64_central_only":
        # Only the central headers' sizes marked; plain local headers, no zip64 end record.
        return zip64_rewrite(basic, central_fields=("usize", "csize"), local=False, end_record=False)
    if case == "zip64_prefix":
        return b"MZ" + noise(5000, 3) + zip64_rewrite(basic)
    if case == "zip64_many":
        return zip64_many()
    if case == "zip64_size_beyond":
        # last.txt's central zip64 extra declares 2^63 bytes, past any file.
        data = bytearray(zip64_rewrite(basic))
        at = data.rindex(b"last.txt") + len(b"last.txt") + 4
        struct.pack_into("<Q", data, at, 1 << 63)
        return bytes(data)
    if case == "zip64_offset_beyond":
        count = len(zipfile.ZipFile(io.BytesIO(basic)).infolist())
        return zip64_rewrite(basic, end_values=(count, 1000, 1 << 63))
    if case == "zip64_multidisk":
        return zip64_rewrite(basic, locator_disks=2)
    if case == "zip64_end_disk":
        return zip64_rewrite(basic, end_disk=1)
    if case == "multidisk":
        good = bytearray(basic)
        struct.pack_into("<H", good, find_eocd(good) + 4, 1)
        return bytes(good)
    if case == "zip64_no_record":
        data = bytearray(zip64_rewrite(basic))
        end64 = data.rindex(b"PK\x06\x06")
        data[end64:end64 + 4] = b"XXXX"
        return bytes(data)
    return None


def tool_archive(tool, args):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "src")
        os.makedirs(os.path.join(src, "docs", "deep"))
        files = {"readme.txt": text(20000), "docs/a.bin": noise(50000), "docs/deep/z.txt": text(1000, 9),
                 "docs/empty": b"", "zeros.bin": bytes(300000)}
        for name, body in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(body)
            os.utime(os.path.join(src, name), (time.mktime(SUMMER + (0, 0, -1)),) * 2)
        out = os.path.join(d, "out.zip")
        if tool == "7z":
            cmd = ["7z", "a", "-tzip", out, "."] + args
        else:
            cmd = ["bsdtar", "--format", "zip"] + args + ["-cf", out, "."]
        subprocess.run(cmd, cwd=src, check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def make(case):
    if case == "basic":
        return py_archive(make_basic)
    if case == "descriptors":
        return py_archive(make_basic, descriptors=True)
    if case == "comments":
        return py_archive(make_basic, comment=b"c" * 65535, member_comment=b"member comment")
    if case.startswith("count"):
        return py_archive(count_maker(int(case[5:])))
    makers = {"sizes": make_sizes, "names": make_names, "backslash": make_backslash,
              "backslash_unix": make_backslash_unix, "attrs": make_attrs, "times": make_times,
              "exact_times": make_exact_times,
              "escape": make_escape, "fulldisk": make_fulldisk, "links": make_links,
              "devices": make_devices, "many_and_large": make_many_and_large}
    if case in makers:
        return py_archive(makers[case])
    if case == "names_patched":
        return names_patched()
    if case == "7z_utf8":
        return utf8_7z()
    if case == "7z_crypt":
        return tool_archive("7z", ["-mx=0", "-pSECRET", "-mem=ZipCrypto"])
    if case.startswith("7z"):  # 7z0 (store) .. 7z9
        level = case[2:]
        return tool_archive("7z", ["-mx=" + level] if level != "0" else ["-mm=Copy"])
    if case == "bsdtar":
        return tool_archive("bsdtar", [])
    if case == "bsdtar_store":
        return tool_archive("bsdtar", ["--options", "zip:compression=store"])
    if case.startswith("zip64") or case == "multidisk":
        return zip64_case(case)
    if case.startswith("hostile_"):
        return hostile(case)
    data = reaching(case)
    return damaged(case) if data is None else data


# ---------------------------------------------------------------- expected tree

NAME_LIMIT = 259


def leads_outside(name):
    if name[:1] in (b"/", b"\\"):
        return True
    if len(name) >= 2 and name[1:2] == b":" and name[:1].isalpha():
        return True
    return b".." in name.replace(b"\\", b"/").split(b"/")


def local_header(fp, zi):
    fp.seek(zi.header_offset)
    head = fp.read(30)
    if len(head) < 30 or head[:4] != b"PK\x03\x04":
        return None
    (flags, method, mtime, mdate, crc, csize, usize, nlen, elen) = struct.unpack("<xxxxxxHHHHIIIHH", head)
    name = fp.read(nlen)
    extra = fp.read(elen)
    usize, csize = local_zip64_sizes(extra, usize, csize)
    return dict(flags=flags, method=method, time=mtime, date=mdate, crc=crc, csize=csize,
                usize=usize, name=name, extra=extra)


def exact_time(extra):
    """The UTC modification time of an extended-timestamp block (0x5455), or None."""
    p = 0
    while p + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, p)
        p += 4
        if size > len(extra) - p:
            return None
        if tag == 0x5455:
            if size >= 5 and extra[p] & 1:
                return struct.unpack_from("<i", extra, p + 1)[0]
            return None
        p += size
    return None


def read_only_of(zi):
    """Read-only as the stub leaves it: on Linux a member made on Unix gets its mode
    (as the umask lets through), any other the DOS bit; Windows keeps to the DOS bit."""
    mode = zi.external_attr >> 16
    if os.environ.get("UNIX_MODES") == "1" and zi.create_system == 3 and mode:
        mask = os.umask(0)
        os.umask(mask)
        return (mode & 0o777 & ~mask & 0o222) == 0
    return bool(zi.external_attr & 1)


def local_zip64_sizes(extra, usize, csize):
    """The sizes a local header's zip64 extra field gives for its marked fields."""
    p = 0
    while p + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, p)
        if tag == 1:
            values = extra[p + 4:p + 4 + size]
            q = 0
            if usize == 0xFFFFFFFF and q + 8 <= len(values):
                usize = struct.unpack_from("<Q", values, q)[0]
                q += 8
            if csize == 0xFFFFFFFF and q + 8 <= len(values):
                csize = struct.unpack_from("<Q", values, q)[0]
            break
        p += 4 + size
    return usize, csize


def dos_to_local_seconds(date, tm):
    fields = (1980 + (date >> 9), (date >> 5) & 15, date & 31, tm >> 11, (tm >> 5) & 63, (tm & 31) * 2)
    y, mo, d, h, mi, s = fields
    if not (1 <= mo <= 12 and 1 <= d <= 31 and h < 24 and mi < 60 and s < 60):
        return None
    try:
        import datetime
        datetime.date(y, mo, d)
    except ValueError:
        return None
    return int(time.mktime(fields + (0, 0, -1)))


class Tree:
    """The extraction simulated on a dict of native paths."""

    def __init__(self):
        self.kinds = {}  # native path -> "dir" | "file"

    def exists(self, path):
        return path in self.kinds

    def parent_is_dir(self, path):
        parent = path.rsplit(b"/", 1)[0] if b"/" in path else b""
        return parent == b"" or self.kinds.get(parent) == "dir"

    def mkdir(self, path):
        path = path.replace(b"\\", b"/").rstrip(b"/")
        if path and not self.exists(path) and self.parent_is_dir(path):
            self.kinds[path] = "dir"
            return True
        return False

    def make_directory_path(self, path):
        if self.exists(path.replace(b"\\", b"/")):
            return True
        if b"/" in path and not self.make_directory_path(path.rsplit(b"/", 1)[0]):
            return False
        return self.mkdir(path)


def expect(archive, out_dir, stdout_path, limit, allow_outside):
    why = []
    lines = []
    with open(archive, "rb") as f:
        data = f.read()
    try:
        zf = zipfile.ZipFile(io.BytesIO(data))
        infos = zf.infolist()
    except Exception as e:
        write_stdout(stdout_path, [])
        return "bad: zipfile cannot read it (%s)" % e
    if data.count(b"PK\x05\x06") != 1 or zf.comment != data[find_eocd(data) + 22:]:
        why.append("ambiguous end record")
    if any(max(zi.file_size, zi.compress_size, zi.header_offset) > 2**62 for zi in infos):
        why.append("out of range")
    tree = Tree()
    files = {}
    fp = io.BytesIO(data)
    members = []
    for index, zi in enumerate(infos):
        lh = local_header(fp, zi)
        if lh is None:
            why.append("local header of %r" % zi.filename)
            continue
        if zi.flag_bits & 1:
            why.append("encrypted %r" % zi.filename)
        if lh["method"] not in (0, 8) or zi.compress_type not in (0, 8):
            why.append("method %d" % lh["method"])
        if max(lh["csize"], lh["usize"]) > 2**62:
            why.append("local sizes out of range")
        if lh["method"] == 0 and zi.compress_size != zi.file_size:
            why.append("stored %r with two sizes" % zi.filename)
        if not lh["flags"] & 8 and (lh["csize"], lh["crc"]) != (zi.compress_size, zi.CRC):
            why.append("local header of %r disagrees with the central one" % zi.filename)
        members.append((index, zi, lh))
    if why:
        write_stdout(stdout_path, [])
        return "bad: " + "; ".join(why)

    total = 0
    for batch in range(0, len(members), 64):
        chunk = members[batch:batch + 64]
        for index, zi, lh in chunk:
            name = lh["name"]
            if name != central_name(zi):
                return finish_bad(stdout_path, "local name differs from the central one")
            if len(name) > NAME_LIMIT:
                if not allow_outside:
                    return finish_bad(stdout_path, "a name is too long")
                lines.append(b"\nSkipped " + name[:NAME_LIMIT] + b": its name is too long")
                continue
            if b"\0" in name or not name:
                return finish_bad(stdout_path, "NUL in name, or none")
            host = min(zi.create_system, 18)
            if host == 0 and b"/" not in name:
                name = name.replace(b"\\", b"/")
            if leads_outside(name):
                if not allow_outside:
                    return finish_bad(stdout_path, "a name leads outside")
                lines.append(b"\nSkipped " + name + b": its name leads outside the current directory")
                continue
            if name.endswith(b"/"):
                tree.make_directory_path(name.rstrip(b"/"))
                continue
            if b"/" in name:
                tree.make_directory_path(name.rsplit(b"/", 1)[0])
            native = name.replace(b"\\", b"/")
            if tree.kinds.get(native) == "dir" or not tree.parent_is_dir(native) or not name:
                return finish_bad(stdout_path, "output of %r cannot be made" % name)
            try:
                body = zf.read(zi)
            except Exception as e:
                return finish_bad(stdout_path, "zipfile cannot read %r (%s)" % (zi.filename, e))
            total += len(body)
            if total > limit:
                return finish_bad(stdout_path, "larger than the limit")
            when = exact_time(lh["extra"])
            if when is None:
                when = dos_to_local_seconds(lh["date"], lh["time"])
                if when is None:
                    return finish_bad(stdout_path, "date does not convert")
                if os.environ.get("WINDOWS_TIMES") == "1":
                    # Windows turns a stored local time into UTC with the offset in
                    # force today (LocalFileTimeToFileTime), not the one of that date.
                    when += time.localtime(when).tm_gmtoff - time.localtime().tm_gmtoff
            tree.kinds[native] = "file"
            files[native] = (body, when, read_only_of(zi))
            lines.append(b"\nUnzipped file " + name + b" of size %d" % lh["usize"])

    for path, kind in sorted(tree.kinds.items()):
        full = os.path.join(os.fsencode(out_dir), path)
        if kind == "dir":
            os.makedirs(full, exist_ok=True)
    for path, (body, when, read_only) in files.items():
        full = os.path.join(os.fsencode(out_dir), path)
        if os.path.exists(full):
            os.chmod(full, 0o644)
        with open(full, "wb") as f:
            f.write(body)
        os.utime(full, (when, when))
        os.chmod(full, 0o444 if read_only else 0o644)
    write_stdout(stdout_path, lines)
    return "good"


def finish_bad(stdout_path, why):
    write_stdout(stdout_path, [])
    return "bad: " + why


def central_name(zi):
    return zi.orig_filename.encode("utf-8" if zi.flag_bits & 0x800 else "cp437")


def write_stdout(path, lines):
    with open(path, "wb") as f:
        f.write(b"".join(lines))


def read_members(archive, out_dir):
    """What zipfile reads of each entry, whatever the engine would make of it."""
    zf = zipfile.ZipFile(archive)
    for zi in zf.infolist():
        try:
            body = zf.read(zi)
        except Exception as e:
            print("unreadable %s: %s" % (zi.filename, e))
            continue
        print("read %s" % zi.filename)
        path = os.path.join(out_dir, zi.filename)
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "make":
        with open(sys.argv[3], "wb") as f:
            f.write(make(sys.argv[2]))
        return
    if len(sys.argv) >= 5 and sys.argv[1] == "expect":
        limit = int(sys.argv[5]) if len(sys.argv) > 5 else 1 << 40
        os.makedirs(sys.argv[3], exist_ok=True)
        allow_outside = os.environ.get("ALLOW_OUTSIDE") == "1"
        print(expect(sys.argv[2], sys.argv[3], sys.argv[4], limit, allow_outside))
        return
    if len(sys.argv) == 4 and sys.argv[1] == "read":
        read_members(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) >= 2 and sys.argv[1] == "expect-many":
        # One "ARCHIVE<TAB>DIR<TAB>STDOUT<TAB>LIMIT" line per archive on standard input;
        # one verdict line each on standard output.
        for line in sys.stdin.read().splitlines():
            archive, out_dir, stdout_path, limit = line.split("\t")
            os.makedirs(out_dir, exist_ok=True)
            print(expect(archive, out_dir, stdout_path, int(limit), False))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
