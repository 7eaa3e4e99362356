// What sfxpack lets each kind hold, to the byte, judged on entries alone (no file is
// read): a cabinet's one folder holds 65535 blocks of 32 KiB, a Windows cabinet is read
// through 32-bit signed offsets, and a zip has no count or size limit of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/failure.h"
#include "builder/limits.h"

namespace {

InputEntry file(const std::string& name, uint64_t size) {
    InputEntry e;
    e.source = "/nonexistent/" + name;
    e.name = name;
    e.size = size;
    return e;
}

InputEntry folder(const std::string& name) {
    InputEntry e = file(name, 0);
    e.is_folder = true;
    return e;
}

// The message check_limits fails with, or "".
std::string refusal(const std::vector<InputEntry>& entries, StubKind kind, Target target = Target::LINUX) {
    try {
        check_limits(entries, kind, target);
    } catch (const Failure& f) {
        return f.message;
    }
    return "";
}

TEST(SfxpackLimits, CabinetFolderToTheByte) {
    const uint64_t full = 65535ULL * 32768;
    ASSERT_EQ(CABINET_FOLDER_LIMIT, full);
    const struct {
        const char* name;
        std::vector<InputEntry> entries;
        const char* says;  // "" when it fits
    } cases[] = {
        {"one file of a full folder", {file("a", full)}, ""},
        {"two files filling it", {file("a", full - 1), file("b", 1)}, ""},
        {"one byte more in all", {file("a", full), file("b", 1)},
         "the files hold 2147450881 bytes in all; a cabinet folder holds at most 2147450880 (--zip and --zip-crypt hold more)"},
        // The file is named; the total it makes goes without saying.
        {"one file past it", {file("a", full + 1), file("b", 1)},
         "files larger than a cabinet folder holds (2147450880 bytes, 65535 blocks of 32 KiB):\n  a"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.entries, StubKind::CRYPT_CAB), c.says) << c.name;
}

TEST(SfxpackLimits, CabinetFileCount) {
    std::vector<InputEntry> entries;
    for (int i = 0; i < 65535; i++) entries.push_back(file("f" + std::to_string(i), 0));
    EXPECT_EQ(refusal(entries, StubKind::CRYPT_CAB), "");
    entries.push_back(file("one-more", 0));
    EXPECT_EQ(refusal(entries, StubKind::CRYPT_CAB), "65536 files; a cabinet holds at most 65535 (--zip and --zip-crypt hold more)");
    // A zip counts on in its zip64 end record.
    EXPECT_EQ(refusal(entries, StubKind::PLAIN_ZIP), "");
    EXPECT_EQ(refusal(entries, StubKind::CRYPT_ZIP), "");
}

// A zip stores its folders as members ("name/"), which the stub makes like files: their
// names meet the same limits. A cabinet stores no folders, so only its files' names count.
TEST(SfxpackLimits, FolderNamesAreJudgedLikeFileNames) {
    const std::string longest(258, 'd');  // 259 bytes with its "/"
    const struct {
        const char* name;
        std::vector<InputEntry> entries;
        StubKind kind;
        Target target;
        std::string says;  // "" when it fits
    } cases[] = {
        {"a folder of the limit with its slash", {folder(longest)}, StubKind::PLAIN_ZIP, Target::LINUX, ""},
        {"a folder one byte longer", {folder(longest + "d")}, StubKind::CRYPT_ZIP, Target::LINUX,
         "names longer than the stub's 259 bytes:\n  " + longest + "d/"},
        {"a device name", {folder("docs"), folder("docs/aux")}, StubKind::CRYPT_ZIP, Target::WINDOWS,
         "names Windows cannot hold:\n  docs/aux/: \"aux\" names a device on Windows"},
        {"a trailing dot", {folder("trailing.")}, StubKind::PLAIN_ZIP, Target::WINDOWS,
         "names Windows cannot hold:\n  trailing./: \"trailing.\" ends in a dot or space, which Windows drops"},
        {"a forbidden character", {folder("a:b")}, StubKind::CRYPT_ZIP, Target::WINDOWS,
         "names Windows cannot hold:\n  a:b/: holds a character Windows refuses (<>:\"|?* or a control character)"},
        {"folders equal but for case", {folder("Docs"), folder("DOCS")}, StubKind::CRYPT_ZIP, Target::WINDOWS,
         "names Windows cannot hold:\n  DOCS/: the same name to Windows as Docs/ (Windows ignores case)"},
        {"a folder and a file equal but for case", {folder("Docs"), file("DOCS", 1)}, StubKind::CRYPT_ZIP,
         Target::WINDOWS, "names Windows cannot hold:\n  DOCS: the same name to Windows as Docs/ (Windows ignores case)"},
        // Judged on Windows only.
        {"a device name for Linux", {folder("aux")}, StubKind::CRYPT_ZIP, Target::LINUX, ""},
        {"an empty folder a cabinet does not store", {folder("aux"), folder(longest + "d")}, StubKind::CRYPT_CAB,
         Target::WINDOWS, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.entries, c.kind, c.target), c.says) << c.name;
}

// A zip's members are limited by nothing but zip64's 64 bits here; an encrypted one's
// archive size is judged as it is written.
TEST(SfxpackLimits, ZipMembersPast4GiB) {
    for (StubKind kind : {StubKind::PLAIN_ZIP, StubKind::CRYPT_ZIP})
        EXPECT_EQ(refusal({file("big", 1ULL << 40), file("more", 5ULL << 30)}, kind), "");
}

TEST(SfxpackLimits, WindowsCabinetSize) {
    const struct {
        uint64_t size;
        Target target;
        bool fits;
    } cases[] = {
        {0x7FFFFFFF, Target::WINDOWS, true},
        {0x80000000, Target::WINDOWS, false},
        {0x80000000, Target::LINUX, true},
    };
    for (const auto& c : cases) {
        std::string said;
        try {
            check_cabinet_size(c.size, c.target, "x.cab");
        } catch (const Failure& f) {
            said = f.message;
        }
        if (c.fits) {
            EXPECT_EQ(said, "") << c.size;
        } else {
            EXPECT_EQ(said, "x.cab is 2147483648 bytes, larger than the 2147483647 (2 GiB - 1) that Windows' cabinet.dll "
                            "reads; pack with --zip-crypt");
        }
    }
}

}  // namespace
