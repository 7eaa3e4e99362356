#!/usr/bin/env python3
"""Writes the hand-made seeds of the processor-count fuzz targets: hostile zips into
fuzz/corpus/unzip_lanes_fuzz/ and MSZIP cabinets into fuzz/corpus/cabinet_workers_fuzz/.
Each is named after what it does to a run that decodes on other threads. zipfile lays
the archives out (and reads the valid ones back first); struct patches the fields that
make them hostile. Run it again to regenerate them (the deflate bytes follow zlib's).

    fuzz/make_processor_count_seeds.py"""
import io
import os
import random
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WHEN = (2026, 12, 16, 13, 19, 38)

# Local and central header fields (offsets from the signature).
LOCAL_DATE, LOCAL_CRC, LOCAL_CSIZE, LOCAL_USIZE, LOCAL_METHOD = 12, 14, 18, 22, 8
LOCAL_NAME_LENGTH = 26
CENTRAL_METHOD, CENTRAL_DATE, CENTRAL_CRC, CENTRAL_CSIZE, CENTRAL_USIZE = 10, 14, 16, 20, 24
CENTRAL_NAME_LENGTH, CENTRAL_OFFSET = 28, 42
END_CENTRAL_OFFSET = 16


class BitWriter:
    """Deflate's bit order: fields from the lowest bit up, Huffman codes from their top bit."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> i) & 1 for i in range(count)]

    def put_code(self, code, length):
        self.bits += [(code >> (length - 1 - i)) & 1 for i in range(length)]

    def bytes(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(sum(padded[i + k] << k for k in range(8)) for i in range(0, len(padded), 8))


def far_matches(count):
    """One final fixed-Huffman block of count matches of 258 bytes at distance 32768."""
    w = BitWriter()
    w.put(1, 1)  # BFINAL
    w.put(1, 2)  # fixed codes
    for _ in range(count):
        w.put_code(0b11000000 + (285 - 280), 8)  # length 258: code 285, no extra bits
        w.put_code(29, 5)                         # distance code 29: 24577 + 13 bits
        w.put(32768 - 24577, 13)
    w.put_code(0, 7)  # end of block (256)
    return w.bytes()


def text(n, seed):
    """n bytes of words, different for every seed; compresses about threefold."""
    rng = random.Random(seed)
    words = ["zip", "lane", "member", "window", "worker", "batch", "ring", "page", "crc",
             "inflate", "header", "central", "local", "folder", "%d" % seed]
    out = []
    while sum(len(w) + 1 for w in out) < n:
        out.append(rng.choice(words))
    return (" ".join(out) + "\n").encode()[:n]


def info(name, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, WHEN)
    zi.compress_type = method
    zi.external_attr = 0o100644 << 16
    zi.create_system = 3
    return zi


def build(members):
    """members: (name, bytes, method); the archive and its ZipInfos, read back by zipfile."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, method in members:
            z.writestr(info(name, method), data)
    data = buffer.getvalue()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        return bytearray(data), z.infolist()


def central_entries(data):
    """Where each central header starts, and where the end record does."""
    end = data.rfind(b"PK\x05\x06")
    at = struct.unpack_from("<I", data, end + END_CENTRAL_OFFSET)[0]
    entries = []
    while data[at:at + 4] == b"PK\x01\x02":
        entries.append(at)
        n, e, c = struct.unpack_from("<HHH", data, at + CENTRAL_NAME_LENGTH)
        at += 46 + n + e + c
    return entries, end


def data_start(data, zi):
    n, e = struct.unpack_from("<HH", data, zi.header_offset + LOCAL_NAME_LENGTH)
    return zi.header_offset + 30 + n + e


def put(data, at, fmt, value):
    struct.pack_into(fmt, data, at, value)


def far_distance_after_other_member():
    """The last member reaches 32 KiB back before its own start: on one thread the window
    still holds the member before it (all C), on a lane another member's bytes."""
    raw = far_matches(100)
    data, infos = build([("a.txt", b"A" * 40000, zipfile.ZIP_DEFLATED),
                         ("b.txt", b"B" * 40000, zipfile.ZIP_DEFLATED),
                         ("c.txt", b"C" * 40000, zipfile.ZIP_DEFLATED),
                         ("far.txt", raw, zipfile.ZIP_STORED)])
    entries, _ = central_entries(data)
    crc = zlib.crc32(b"C" * 25800)
    for local, central in ((infos[3].header_offset, False), (entries[3], True)):
        put(data, local + (CENTRAL_METHOD if central else LOCAL_METHOD), "<H", 8)
        put(data, local + (CENTRAL_CRC if central else LOCAL_CRC), "<I", crc)
        put(data, local + (CENTRAL_USIZE if central else LOCAL_USIZE), "<I", 25800)
    return data


def thirty_members(stored=False):
    """Deflated members of a few KB; or stored ones of about 100 bytes, so that the whole
    archive lies in one of the engine's 8 KiB input blocks."""
    if stored:
        return build([("s%02d.txt" % i, text(80 + 7 * i, i), zipfile.ZIP_STORED) for i in range(30)])
    return build([("m%02d.txt" % i, text(2500 + 97 * i, i), zipfile.ZIP_DEFLATED) for i in range(30)])


def local_size_reaching(where, stored=False):
    """Member 1's local header says its data goes on to one byte past the file's end, to
    the end exactly, or into the central directory; the central entry is right."""
    data, infos = thirty_members(stored)
    entries, _ = central_entries(data)
    start = data_start(data, infos[1])
    end = {"past_end": len(data) + 1, "to_end": len(data), "into_central": entries[0] + 46}[where]
    put(data, infos[1].header_offset + LOCAL_CSIZE, "<I", end - start)
    return data


def central_size_bit_20():
    """Member 1's central compressed size has bit 20 set: it claims every byte behind it."""
    data, _ = thirty_members()
    entries, _ = central_entries(data)
    size = struct.unpack_from("<I", data, entries[1] + CENTRAL_CSIZE)[0]
    put(data, entries[1] + CENTRAL_CSIZE, "<I", size ^ (1 << 20))
    return data


def date_month_0(also_central):
    """Member 1's DOS date has month 0, which converts to no time."""
    data, infos = build([("d%d.txt" % i, text(3000, 40 + i), zipfile.ZIP_DEFLATED) for i in range(6)])
    entries, _ = central_entries(data)
    places = [infos[1].header_offset + LOCAL_DATE] + ([entries[1] + CENTRAL_DATE] if also_central else [])
    for at in places:
        put(data, at, "<H", struct.unpack_from("<H", data, at)[0] & ~(15 << 5))
    return data


# ---- Cabinets ---------------------------------------------------------------------

CAB_HEADER, CAB_FOLDER, CFDATA = 36, 8, 8
MSZIP = 1
BLOCK = 4096  # small blocks: a batch fills with many, and a folder takes several batches


def mszip_blocks(data, block=BLOCK):
    """Each block "CK" and a deflate stream whose history is the folder's bytes before it."""
    blocks = []
    for at in range(0, len(data), block):
        history = data[max(0, at - 32768):at]
        c = zlib.compressobj(9, zlib.DEFLATED, -15, zdict=history) if history else \
            zlib.compressobj(9, zlib.DEFLATED, -15)
        chunk = data[at:at + block]
        blocks.append([0, b"CK" + c.compress(chunk) + c.flush(), len(chunk)])
    return blocks


def cabinet(folders):
    """folders: (files [(name, bytes)], blocks [[checksum, data, uncompressed]] or None to
    compress the files). Checksums 0 mean none."""
    files, block_lists = [], []
    for members, blocks in folders:
        offset = 0
        for name, data in members:
            files.append((name, len(data), offset, len(block_lists)))
            offset += len(data)
        block_lists.append(blocks if blocks is not None else mszip_blocks(b"".join(d for _, d in members)))
    table = b"".join(struct.pack("<IIHHHH", size, at, folder, 0x5D90, 0x6A73, 0x20) + name.encode() + b"\0"
                     for name, size, at, folder in files)
    files_at = CAB_HEADER + CAB_FOLDER * len(folders)
    data_at = files_at + len(table)
    folder_records, data = b"", b""
    for blocks in block_lists:
        folder_records += struct.pack("<IHH", data_at + len(data), len(blocks), MSZIP)
        for checksum, body, uncompressed in blocks:
            data += struct.pack("<IHH", checksum, len(body), uncompressed) + body
    total = data_at + len(data)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, files_at, 0, 3, 1, len(folders), len(files),
                         0, 0x1234, 0)
    return header + folder_records + table + data


def lines(n, seed):
    """n bytes of numbered lines: they compress well, so many blocks stay small."""
    out = b"".join(b"file %d line %05d %s\n" % (seed, i, b"abcdefgh"[: i % 8]) for i in range(n // 10 + 1))
    return out[:n]


def many_blocks_folder():
    return [("f%02d.txt" % i, lines(9000 + 331 * i, i)) for i in range(24)]


def with_late_block(change):
    members = many_blocks_folder()
    blocks = mszip_blocks(b"".join(d for _, d in members))
    change(blocks[len(blocks) * 3 // 4])
    return cabinet([(members, blocks)])


def garble(block):
    block[1] = block[1][:2] + b"\xff" * (len(block[1]) - 2)


def bad_checksum(block):
    block[0] = 0xDEADBEEF


def cut_late_block():
    whole = with_late_block(lambda block: None)
    members = many_blocks_folder()
    blocks = mszip_blocks(b"".join(d for _, d in members))
    behind = sum(CFDATA + len(b[1]) for b in blocks[len(blocks) * 3 // 4:])
    return whole[:len(whole) - behind + CFDATA + 10]


def refused_name_between():
    members = many_blocks_folder()
    members[5] = ("../outside.txt", members[5][1])
    return cabinet([(members, None)])


def second_folder_reaches_before_it():
    """The second folder's first block copies from 32 KiB before the folder: the window is
    the same zeros whoever decodes it."""
    first = many_blocks_folder()[:6]
    raw = b"CK" + far_matches(20)
    return cabinet([(first, None), ([("far.txt", bytes(20 * 258))], [[0, raw, 20 * 258]])])


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def main():
    zips = {
        "far_distance_after_other_member.zip": far_distance_after_other_member(),
        "local_size_one_past_end.zip": local_size_reaching("past_end"),
        "local_size_to_end.zip": local_size_reaching("to_end"),
        "local_size_into_central.zip": local_size_reaching("into_central"),
        "stored_local_size_one_past_end.zip": local_size_reaching("past_end", stored=True),
        "stored_local_size_to_end.zip": local_size_reaching("to_end", stored=True),
        "stored_local_size_into_central.zip": local_size_reaching("into_central", stored=True),
        "central_size_bit_20.zip": central_size_bit_20(),
        "local_date_month_0.zip": date_month_0(False),
        "both_dates_month_0.zip": date_month_0(True),
    }
    cabinets = {
        "mszip_many_blocks.cab": cabinet([(many_blocks_folder(), None)]),
        "mszip_bad_checksum_late.cab": with_late_block(bad_checksum),
        "mszip_garbage_late.cab": with_late_block(garble),
        "mszip_cut_late.cab": cut_late_block(),
        "mszip_refused_name_between.cab": refused_name_between(),
        "mszip_second_folder_reaches_before_it.cab": second_folder_reaches_before_it(),
    }
    for name, data in zips.items():
        write("unzip_lanes_fuzz", name, bytes(data))
    for name, data in cabinets.items():
        write("cabinet_workers_fuzz", name, data)


if __name__ == "__main__":
    main()
