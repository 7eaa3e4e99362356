// The zip records' decoders against Python's zipfile: every field it writes and reports
// must come out of decode_local, decode_central and decode_end as it says, so a field
// offset off by any number of bytes shows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "unzip/zip_format.h"

namespace {

// Members with every field set to something distinct: deflated and stored, a UTF-8
// name, an extra field, a comment, Unix and DOS attributes, a CRC.
const char MAKE_ZIP[] = R"(
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, "w") as z:
    for i, (name, method) in enumerate([("a.txt", zipfile.ZIP_DEFLATED), ("sub/b\u00e9.bin", zipfile.ZIP_STORED)]):
        info = zipfile.ZipInfo(name, date_time=(2001 + i, 2 + i, 3 + i, 4 + i, 5 + i, 6 + 2 * i))
        info.compress_type = method
        info.external_attr = (0o100640 << 16) | 0x21 if i == 0 else 0x01
        info.create_system = 3 if i == 0 else 0
        info.extra = b"\x99\x99\x03\x00abc" if i == 0 else b""
        info.comment = b"note" if i == 1 else b""
        info.internal_attr = 1 if i == 0 else 0  # text
        z.writestr(info, ("data %d " % i).encode() * (300 + i))
    z.comment = b"whole"
with zipfile.ZipFile(path) as z:
    for i in z.infolist():
        print(i.header_offset, i.flag_bits, i.compress_type, i.CRC, i.compress_size, i.file_size,
              len(i.filename.encode()), len(i.extra), len(i.comment), i.external_attr,
              i.create_system, i.create_version, i.extract_version, i.internal_attr,
              (i.date_time[0] - 1980) << 9 | i.date_time[1] << 5 | i.date_time[2],
              i.date_time[3] << 11 | i.date_time[4] << 5 | i.date_time[5] // 2)
    print(z.start_dir, len(z.infolist()))
)";

// One member as the script prints it. All fields are 64-bit, so a decoded field of whatever width
// is compared with the full number Python reported. The member order here is not the order read:
// the extraction chain below follows the script's print statement, and the two must change
// together.
struct Stated {
    uint64_t offset, flags, method, crc, compressed, uncompressed, name, extra, comment, external;
    uint64_t system, made_by, needed, internal, date, time;
};

// Python is the reference: the script writes the archive, reads it back and prints one line per
// member, then the directory's offset and the member count. The test walks the same bytes with the
// three decoders and compares.
TEST(ZipFormat, DecodersReadWhatZipfileWrote) {
    e2e::ScratchDir dir;
    const std::string path = dir / "a.zip";
    e2e::RunResult made = e2e::run("/usr/bin/python3", {"-c", MAKE_ZIP, path});
    ASSERT_EQ(made.status, 0) << made.err;
    std::istringstream lines(made.out);
    // Two rows for the two members the script writes; a third member there needs a third row here,
    // or its line would be read as the directory line.
    std::vector<Stated> stated(2);
    for (Stated& s : stated)
        lines >> s.offset >> s.flags >> s.method >> s.crc >> s.compressed >> s.uncompressed >> s.name >> s.extra >>
            s.comment >> s.external >> s.system >> s.made_by >> s.needed >> s.internal >> s.date >> s.time;
    uint64_t directory = 0, count = 0;
    lines >> directory >> count;
    // A failed extraction makes the later ones fail too, so this one check covers all the numbers
    // above.
    ASSERT_TRUE(lines) << made.out;
    const std::string bytes = e2e::read_file(path);
    const uint8_t* zip = reinterpret_cast<const uint8_t*>(bytes.data());

    // Offset of the record being decoded, signature included. It starts at the central directory
    // and ends on the end record.
    uint64_t at = directory;
    for (const Stated& s : stated) {
        CentralHeader c;
        decode_central(&c, zip + at);
        EXPECT_EQ(c.version_made_by, s.made_by);
        EXPECT_EQ(c.host_system, s.system);
        EXPECT_EQ(c.version_needed, s.needed);
        EXPECT_EQ(c.flags, s.flags);
        EXPECT_EQ(c.method, s.method);
        // For the first member the script prints 21 << 9 | 2 << 5 | 3 = 10819.
        EXPECT_EQ(c.mod_date, s.date);
        // Seconds are stored halved: 4 << 11 | 5 << 5 | 6 / 2 = 8355 for the first member.
        EXPECT_EQ(c.mod_time, s.time);
        EXPECT_EQ(c.crc32, s.crc);
        EXPECT_EQ(c.compressed_size, s.compressed);
        EXPECT_EQ(c.uncompressed_size, s.uncompressed);
        // The length counts UTF-8 bytes, not characters: the second name has 10 characters and
        // takes 11 bytes.
        EXPECT_EQ(c.name_length, s.name);
        EXPECT_EQ(c.extra_length, s.extra);
        EXPECT_EQ(c.comment_length, s.comment);
        EXPECT_EQ(c.start_disk, 0);
        EXPECT_EQ(c.internal_attributes, s.internal);
        // The first member's value is 0x81A00021, with bits set in both halves, so a decoder that
        // reads only 16 bits of it fails.
        EXPECT_EQ(c.external_attributes, s.external);
        EXPECT_EQ(c.local_header_offset, s.offset);

        // zipfile writes the same extra field into the local header.
        LocalHeader l;
        decode_local(&l, zip + s.offset);
        EXPECT_EQ(l.version_needed, s.needed);
        EXPECT_EQ(l.flags, s.flags);
        EXPECT_EQ(l.method, s.method);
        EXPECT_EQ(l.mod_date, s.date);
        EXPECT_EQ(l.mod_time, s.time);
        EXPECT_EQ(l.crc32, s.crc);
        EXPECT_EQ(l.compressed_size, s.compressed);
        EXPECT_EQ(l.uncompressed_size, s.uncompressed);
        EXPECT_EQ(l.name_length, s.name);
        EXPECT_EQ(l.extra_length, s.extra);
        // The variable fields follow the fixed part: 5 + 7 + 0 bytes for the first member, 11 + 0
        // + 4 for the second. A wrong length here would put the next decode off the record.
        at += CENTRAL_HEADER_SIZE + c.name_length + c.extra_length + c.comment_length;
    }

    EndRecord e;
    decode_end(&e, zip + at);
    EXPECT_EQ(e.disk_number, 0);
    EXPECT_EQ(e.central_start_disk, 0);
    EXPECT_EQ(e.entries_this_disk, count);
    EXPECT_EQ(e.total_entries, count);
    EXPECT_EQ(e.central_size, at - directory);
    EXPECT_EQ(e.central_offset, directory);
    EXPECT_EQ(e.comment_length, 5);
    // The record and its comment "whole" must finish the file exactly, which also confirms that
    // the walk above landed on the end record.
    EXPECT_EQ(at + END_RECORD_SIZE + e.comment_length, bytes.size());
}

}  // namespace
