// The cabinet extractor's own pieces: error texts, path splitting, the ".." rule and
// the answers to each notification, on real files in a scratch folder.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cabinet/cabinet.h"
#include "cabinet/extraction.h"
#include "platform/placement.h"
#include "platform/run_report.h"
#include "support/cab_builder.h"
#include "support/e2e.h"
#include "support/report_recorder.h"

using namespace cabinet;

namespace {

// Checks the table from both sides: the array index is the error number, so the order of the texts
// matters, and numbers just outside 0 to 11 as well as the extremes of int must fall back to one
// common text.
TEST(FdiErrorText, EveryNumber) {
    const char* const expected[] = {
        "No error",
        "Cabinet not found",
        "Not a cabinet",
        "Unknown cabinet version",
        "Corrupt cabinet",
        "Memory allocation failed",
        "Unknown compression type",
        "Failure decompressing data",
        "Failure writing to target file",
        "Cabinets in set have different RESERVE sizes",
        "Cabinet returned on fdintNEXT_CABINET is incorrect",
        "User aborted",
    };
    for (int i = 0; i < 12; i++) EXPECT_STREQ(fdi_error_text(i), expected[i]) << i;
    // -1 and 12 sit right next to the valid range, and INT_MIN shows that the lower bound is
    // tested as well as the upper one.
    for (int outside : {-1, 12, 13, 255, 1000, INT_MAX, INT_MIN})
        EXPECT_STREQ(fdi_error_text(outside), "Unknown error") << outside;
}

// Either slash counts as a separator and the last of them decides, so "/tmp\\mixed/a\\b.cab"
// splits before "b.cab". The directory keeps its trailing separator, or is empty when the path has
// none.
TEST(SplitCabinetPath, NameAfterTheLastSeparator) {
    struct Case {
        std::string path, name, directory;
    };
    // The last row is the longest split that fits: 254 letters and the backslash make a directory
    // of 255 characters, and the name has 255 too.
    const Case cases[] = {
        {"C:\\dir\\setup.cab", "setup.cab", "C:\\dir\\"},
        {"C:\\setup.cab", "setup.cab", "C:\\"},
        {"setup.cab", "setup.cab", ""},
        {"/tmp/x/setup.cab", "setup.cab", "/tmp/x/"},
        {"/tmp\\mixed/a\\b.cab", "b.cab", "/tmp\\mixed/a\\"},
        {"dir\\", "", "dir\\"},
        {std::string(254, 'd') + "\\" + std::string(255, 'n'), std::string(255, 'n'), std::string(254, 'd') + "\\"},
    };
    for (const Case& c : cases) {
        char name[CABINET_TEXT_SIZE], directory[CABINET_TEXT_SIZE];
        ASSERT_TRUE(split_cabinet_path(c.path.c_str(), name, directory)) << c.path;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(directory, c.directory);
        // Because the separator stays with the directory, plain concatenation must give back the
        // path, with nothing lost or added between the parts.
        EXPECT_EQ(std::string(directory) + name, c.path);
    }
    // Each of these is one character over in just one part: a directory of 255 + 1 = 256
    // characters, or a name of 256. Such a path is refused, not cut short.
    for (const std::string& too_long : {std::string(255, 'd') + "\\a.cab", "d\\" + std::string(256, 'n'),
                                        std::string(256, 'n')}) {
        char name[CABINET_TEXT_SIZE], directory[CABINET_TEXT_SIZE];
        EXPECT_FALSE(split_cabinet_path(too_long.c_str(), name, directory)) << too_long.size();
    }
}

// Runs fdi_notify with stdout captured.
struct Answer {
    // What fdi_notify answered; for fdintCOPY_FILE that is a file handle, 0 to skip the file or -1
    // to abort.
    INT_PTR value;
    std::string printed;
};

// Flushes before capturing so that text still buffered from earlier does not count as this
// answer's, and again afterwards so that the handler's own text reaches the capture before it is
// read. Google Test allows one stdout capture at a time, so don't call this while another is open.
Answer notify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    INT_PTR value = fdi_notify(type, n);
    fflush(stdout);
    return Answer{value, testing::internal::GetCapturedStdout()};
}

class NotifyTest : public ::testing::Test {
protected:
    // The destination is a folder inside the scratch folder, not the scratch folder itself, so a
    // member that climbs one level up lands where a test can still find it. dest_dir gets a
    // trailing slash, while inner has none and the tests add their own.
    void SetUp() override {
        inner = scratch / "dest";
        ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
        snprintf(dest_dir, sizeof dest_dir, "%s/", inner.c_str());
    }

    // Copies a file through notifications 2 and 3 as FDI would.
    INT_PTR write_member(const char* name, const std::string& bytes, USHORT date, USHORT time,
                         USHORT attribs) {
        FDINOTIFICATION n = {};
        n.psz1 = const_cast<char*>(name);
        // The announced size; the output accounting later compares it with the bytes really
        // written.
        n.cb = (long)bytes.size();
        Answer open = notify(fdintCOPY_FILE, &n);
        // A skipped or aborted file has no handle, so there is nothing to write or close. Callers
        // tell the outcomes apart by the value: above 0 the member was written.
        if (open.value == 0 || open.value == -1) return open.value;
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(fdi_write(open.value, const_cast<char*>(bytes.data()), (UINT)bytes.size()), bytes.size());
        // The same structure goes on to the close, so psz1 still names the member there, as the
        // handler needs it to set the time and attributes.
        n.hf = open.value;
        n.date = date;
        n.time = time;
        n.attribs = attribs;
        Answer close = notify(fdintCLOSE_FILE_INFO, &n);
        EXPECT_EQ(close.value, 1);
        EXPECT_EQ(close.printed, "");
        // The handle is already closed here; use it only as a sign of success.
        return open.value;
    }

    e2e::ScratchDir scratch;
    // Path of the destination folder without a trailing slash, filled in by SetUp.
    std::string inner;
};

// Seconds since 1970 of a local date and time, as the cabinet stores it.
time_t local_seconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, hence the two subtractions.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applied on that date; a
    // fixed 0 could put a July time one hour off.
    t.tm_isdst = -1;
    return mktime(&t);
}

// DOS date: years since 1980 from bit 9, the month from bit 5, the day in the low five bits. 39
// stands for 1980 + 39 = 2019.
constexpr USHORT DATE_2019_07_04 = (39 << 9) | (7 << 5) | 4;
// DOS time: hours from bit 11, minutes from bit 5, then seconds in steps of two, so 21 stands for
// 42. An odd second could not be stored.
constexpr USHORT TIME_13_37_42 = (13 << 11) | (37 << 5) | 21;

TEST_F(NotifyTest, QuietNotificationsAnswerZero) {
    FDINOTIFICATION n = {};
    char next[] = "next.cab", disk[] = "disk", path[] = "path\\";
    n.psz1 = next;
    n.psz2 = disk;
    n.psz3 = path;
    // 0 is fdintCABINET_INFO and 5 is fdintENUMERATE; 6 and 99 belong to no notification and must
    // be answered the same quiet way.
    for (int type : {0, 5, 6, 99}) {
        Answer a = notify((FDINOTIFICATIONTYPE)type, &n);
        EXPECT_EQ(a.value, 0) << type;
        EXPECT_EQ(a.printed, "") << type;
    }
}

TEST_F(NotifyTest, PartialFileIsRefusedInOneLine) {
    FDINOTIFICATION n = {};
    char file[] = "big.bin", cab[] = "disk1.cab", disk[] = "Disk One";
    n.psz1 = file;
    n.psz2 = cab;
    n.psz3 = disk;
    // Starts the placement state afresh, so that the failure checked at the end comes from this
    // notification.
    placement_begin();
    Answer a = notify(fdintPARTIAL_FILE, &n);
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(a.printed, "Skipped big.bin: it begins in a cabinet that is not here: disk1.cab\n");
    EXPECT_TRUE(placement_failed());
}

TEST_F(NotifyTest, NextCabinetGoesOnUntilAnOpenFailed) {
    FDINOTIFICATION n = {};
    char next[] = "disk2.cab", disk[] = "Disk Two", path[] = "C:\\setup\\";
    n.psz1 = next;
    n.psz2 = disk;
    n.psz3 = path;
    const std::string message =
        "fdintNEXT_CABINET\n"
        "   name of next cabinet where file continued = disk2.cab\n"
        "   name of next disk where file continued    = Disk Two\n"
        "   cabinet path name                         = C:\\setup\\\n\n";
    // fdie is still zero from the initializer, which means no error: FDI is asking for the next
    // cabinet for the first time, and 0 lets it try.
    Answer first = notify(fdintNEXT_CABINET, &n);
    EXPECT_EQ(first.value, 0);
    EXPECT_EQ(first.printed, message);
    // FDI repeats the notification with fdie set when the cabinet it tried was missing or wrong.
    // The handler has no other path to offer, so it must answer -1; answering 0 each time would
    // keep FDI asking.
    for (FDIERROR why : {FDIERROR_CABINET_NOT_FOUND, FDIERROR_WRONG_CABINET, FDIERROR_RESERVE_MISMATCH}) {
        n.fdie = why;
        Answer again = notify(fdintNEXT_CABINET, &n);
        EXPECT_EQ(again.value, -1) << why;
        EXPECT_EQ(again.printed, message);
    }
}

TEST_F(NotifyTest, FileLandsWithDirectoriesTimeAndAttributes) {
    // 0x61 is 0x40 (execute) + 0x20 (archive) + 0x01 (read-only); the checks below look at the
    // first and the last.
    ASSERT_GT(write_member("sub\\dir\\a.txt", "contents", DATE_2019_07_04, TIME_13_37_42, 0x61), 0);
    auto tree = e2e::read_tree(inner);
    ASSERT_TRUE(tree.count("sub/dir/a.txt"));
    EXPECT_TRUE(tree["sub"].is_directory);
    EXPECT_TRUE(tree["sub/dir"].is_directory);
    const e2e::Entry& a = tree["sub/dir/a.txt"];
    EXPECT_EQ(a.bytes, "contents");
    EXPECT_EQ(a.mtime, local_seconds(2019, 7, 4, 13, 37, 42));
    EXPECT_TRUE(a.read_only) << "read-only set after the time";
    struct stat st;
    ASSERT_EQ(stat((inner + "/sub/dir/a.txt").c_str(), &st), 0);
    // 0111 covers the execute bits of owner, group and others together.
    EXPECT_EQ(st.st_mode & 0111, 0u) << "0x40 makes nothing executable";
}

TEST_F(NotifyTest, DateThatDoesNotConvertKeepsTheWriteTime) {
    time_t before = time(nullptr);
    // Only the month is invalid; year, day and time are good, so the conversion has to fail on the
    // month alone.
    USHORT month_zero = (39 << 9) | (0 << 5) | 4;
    ASSERT_GT(write_member("odd.txt", "x", month_zero, TIME_13_37_42, 0x01), 0);
    auto tree = e2e::read_tree(inner);
    // One second of slack for the difference between the clock and the file's time. A time taken
    // from the 2019 date would lie far below this bound.
    EXPECT_GE(tree["odd.txt"].mtime, before - 1);
    EXPECT_TRUE(tree["odd.txt"].read_only) << "attributes are still set";
}

// The old file has 5000 bytes and the member 5, so writing over it without cutting it would leave
// 4995 old bytes at the end.
TEST_F(NotifyTest, ExistingLongerFileHoldsExactlyTheMember) {
    e2e::write_file(inner + "/a.txt", std::string(5000, 'o'));
    ASSERT_GT(write_member("a.txt", "short", DATE_2019_07_04, TIME_13_37_42, 0x20), 0);
    EXPECT_EQ(e2e::read_file(inner + "/a.txt"), "short");
}

// As the zip engine does: the read-only file is removed as a name, a new one made.
TEST_F(NotifyTest, ReadOnlyFileInTheWayIsReplaced) {
    e2e::write_file(inner + "/locked.txt", "old");
    ASSERT_EQ(chmod((inner + "/locked.txt").c_str(), 0444), 0);
    EXPECT_GT(write_member("locked.txt", "new", DATE_2019_07_04, TIME_13_37_42, 0x20), 0);
    EXPECT_EQ(e2e::read_file(inner + "/locked.txt"), "new");
}

// A file that cannot be made is skipped (0) with a line naming it, and the run fails.
TEST_F(NotifyTest, FolderMadeOnlyBeforeABackslash) {
    e2e::write_file(inner + "/file", "x");
    placement_begin();
    EXPECT_EQ(write_member("file\\below.txt", "x", DATE_2019_07_04, TIME_13_37_42, 0x20), 0)
        << "a file is no folder";
    // Only the backslash ends a folder to be made, so "one/two" is tried as a single folder, and
    // that fails because "one" does not exist.
    EXPECT_EQ(write_member("one/two\\a.txt", "x", DATE_2019_07_04, TIME_13_37_42, 0x20), 0)
        << "a folder before a slash must exist";
    EXPECT_FALSE(e2e::exists(inner + "/one"));
    EXPECT_EQ(write_member("dir\\", "x", DATE_2019_07_04, TIME_13_37_42, 0x20), 0)
        << "the folder is made, the empty name cannot be opened";
    EXPECT_TRUE(placement_failed());
    auto tree = e2e::read_tree(inner);
    EXPECT_TRUE(tree["dir"].is_directory);
    // The two entries are "file" and "dir"; the refused members left nothing else behind.
    EXPECT_EQ(tree.size(), 2u);
}

// A link where a folder of the path should be: the file is skipped with its line and
// the run is marked failed; a link at the file's own name is replaced, its target kept.
TEST_F(NotifyTest, LinksAreNeverFollowed) {
    std::string outside = scratch / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    e2e::write_file(outside + "/f.txt", "outside");
    ASSERT_EQ(symlink(outside.c_str(), (inner + "/d").c_str()), 0);
    // A link to a link: "chain" leads to "d" beside it, and from there to the outside folder.
    ASSERT_EQ(symlink("d", (inner + "/chain").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/f.txt").c_str(), (inner + "/f.txt").c_str()), 0);
    placement_begin();
    for (const char* name : {"d\\x.txt", "chain\\sub\\y.txt", "d/x.txt"}) {
        FDINOTIFICATION n = {};
        n.psz1 = const_cast<char*>(name);
        Answer a = notify(fdintCOPY_FILE, &n);
        EXPECT_EQ(a.value, 0) << name;
        EXPECT_EQ(a.printed, std::string("Skipped ") + name + ": a link stands in its path\n");
    }
    EXPECT_TRUE(placement_failed());
    // Attribute 0x01 is chosen on purpose: had it been applied through the link, the outside file
    // would now be read-only, which the last check would show.
    EXPECT_GT(write_member("f.txt", "member", DATE_2019_07_04, TIME_13_37_42, 0x01), 0);
    EXPECT_EQ(e2e::read_file(inner + "/f.txt"), "member");
    auto theirs = e2e::read_tree(outside);
    // Still just f.txt, so neither x.txt nor the folder "sub" was made behind the links.
    EXPECT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs["f.txt"].bytes, "outside");
    EXPECT_FALSE(theirs["f.txt"].read_only) << "the attributes went to the new file";
}

TEST_F(NotifyTest, NamesLeadingOutsideAreSkippedWithTheirLine) {
    // "a/../b.txt" would end up inside the destination, yet it is refused: a ".." part is enough,
    // wherever the whole path leads. The last two have no ".." but start from a root or a drive.
    for (const char* name : {"..\\evil.txt", "../evil.txt", "sub\\..\\..\\evil.txt", "a/../b.txt", "..",
                             "\\rooted.txt", "C:drive.txt"}) {
        // Begun anew for each name, so that one refusal cannot answer for the next.
        placement_begin();
        FDINOTIFICATION n = {};
        n.psz1 = const_cast<char*>(name);
        Answer a = notify(fdintCOPY_FILE, &n);
        EXPECT_EQ(a.value, 0) << name;
        EXPECT_EQ(a.printed, std::string("Skipped ") + name + ": its name leads outside the current directory\n");
        EXPECT_TRUE(placement_failed()) << name;
    }
    // Reads the parent of the destination, where a name climbing one level would have landed.
    EXPECT_TRUE(e2e::read_tree(scratch.path()).size() == 1) << "only the empty destination";
    EXPECT_TRUE(e2e::read_tree(inner).empty());
}

// Our own count of what reached each output file, whatever FDI says: a cabinet.dll
// that misses a failed or short write still gets the run failed, with the file named.
struct AccountCase {
    const char* what;
    // The size given when the file is begun, the second number in the printed line.
    long announced;
    std::vector<std::pair<UINT, UINT>> writes;  // asked, returned ((UINT)-1: failed)
    bool closed;               // FDI closed the file
    const char* printed;       // "" for a good file
};

TEST_F(NotifyTest, OutputAccountNamesTheFirstBadFile) {
    const UINT FAILED = (UINT)-1;
    // The wording depends on the cause. Asked 2 and returned 1 is a failure, 4 + 1 = 5 of 6; a
    // single full write of 4 is merely incomplete. A file that was never closed is incomplete even
    // with 6 of 6 bytes, and a failed write adds nothing to the count.
    const AccountCase cases[] = {
        {"every byte", 6, {{4, 4}, {2, 2}}, true, ""},
        {"empty file", 0, {}, true, ""},
        {"short write", 6, {{4, 4}, {2, 1}}, true, "Failure writing f.bin: 5 of 6 bytes written\n"},
        {"failed write", 6, {{4, 4}, {2, FAILED}}, true, "Failure writing f.bin: 4 of 6 bytes written\n"},
        {"fewer bytes than announced", 6, {{4, 4}}, true, "Incomplete file f.bin: 4 of 6 bytes written\n"},
        {"more bytes than announced", 6, {{4, 4}, {4, 4}}, true, "Overlong file f.bin: 8 of 6 bytes written\n"},
        {"never closed", 6, {{4, 4}, {2, 2}}, false, "Incomplete file f.bin: 6 of 6 bytes written\n"},
    };
    for (const AccountCase& c : cases) {
        reset_output_accounting();
        // Handle 7 is just a number here: the accounting goes by the handle it is told, and no
        // file is opened.
        begin_output_file(7, "f.bin", c.announced, false);
        for (const auto& [asked, returned] : c.writes) {
            count_output_write(7, asked, returned);
            count_output_write(3, 10, FAILED);  // the cabinet's own handle is not counted
        }
        // A failed close of a handle that was never begun as output must not spoil the result
        // either.
        count_output_close(3, false);
        if (c.closed) count_output_close(7, true);
        fflush(stdout);
        testing::internal::CaptureStdout();
        bool bad = report_bad_output();
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
        // The answer and the text must agree: true exactly when a line was printed.
        EXPECT_EQ(bad, *c.printed != '\0') << c.what;
    }
}

TEST_F(NotifyTest, OutputAccountKeepsTheFirstOfSeveralAndForgetsOnReset) {
    reset_output_accounting();
    begin_output_file(7, "first.bin", 4, false);
    count_output_write(7, 4, 4);
    count_output_close(7, false);  // a failed close: the data may not have reached it
    begin_output_file(8, "second.bin", 4, false);
    // second.bin is bad as well, with 0 of 4 bytes, but the report names only the earlier
    // first.bin.
    count_output_close(8, true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(report_bad_output());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failure writing first.bin: 4 of 4 bytes written\n");
    reset_output_accounting();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(report_bad_output());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Through the notifications and the real callbacks: a good file leaves nothing to
// report; one announced longer than written is named.
TEST_F(NotifyTest, OutputAccountFollowsTheNotifiedFile) {
    // Drops what earlier tests left in the shared accounting; otherwise the first report below
    // could name one of their files.
    reset_output_accounting();
    ASSERT_GT(write_member("good.txt", "contents", DATE_2019_07_04, TIME_13_37_42, 0x20), 0);
    EXPECT_FALSE(report_bad_output());
    FDINOTIFICATION n = {};
    char name[] = "sub\\cut.txt";
    n.psz1 = name;
    n.cb = 100;
    Answer open = notify(fdintCOPY_FILE, &n);
    ASSERT_GT(open.value, 0);
    char data[] = "only part";
    // 9 is the length of the text without its terminating zero, which makes the "9 of 100"
    // expected below.
    EXPECT_EQ(fdi_write(open.value, data, 9), 9u);
    n.hf = open.value;
    // The close itself still answers 1; the shortage shows up only when the report is asked for.
    EXPECT_EQ(notify(fdintCLOSE_FILE_INFO, &n).value, 1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(report_bad_output());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Incomplete file sub\\cut.txt: 9 of 100 bytes written\n");
}

}  // namespace

namespace {

// A report table that prints nothing and stores each call under a letter: x for an extracted file,
// r for a refused one, f for a failed one and s for a line of the run itself. The entries are
// positional, so their order must match the fields of RunReport. The lambdas capture nothing,
// which lets them serve as plain function pointers.
const RunReport RECORDING = {
    [](const RunReport* self, const char* name, bool, unsigned long long size) {
        record(self, 'x', name, std::to_string(size));
    },
    [](const RunReport* self, const char* name, const char* reason, const char* detail) {
        char text[1024];
        // Built from the shared refusal macros, so that the recorded text can be compared with the
        // printed line character by character.
        snprintf(text, sizeof text, REFUSAL_LINE "\n", REFUSAL_VALUES(name, reason, detail));
        record(self, 'r', name, text);
    },
    record_failed,
    record_said,
};

// A cabinet cut inside its second folder's data, run with a report of its own into a
// folder of its own: the file before is extracted, the refused name and the file cut
// short (kept as far as it came, as the stub keeps it) come named with the lines the
// stub prints, the run's own lines after; nothing lands in the current directory. The stub's report then prints those very lines (the
// extracted file prints none).
TEST(CabinetReport, TellsEachFileWhatTheStubPrints) {
    e2e::ScratchDir dir;
    cabtest::Cabinet cabinet;
    cabtest::add_folder(&cabinet, cabtest::COMP_NONE, {{"a.txt", "alpha"}, {"../up.txt", "up"}});
    // Stored without compression, so cutting bytes off the end of the cabinet removes as many
    // bytes of this file.
    cabtest::add_folder(&cabinet, cabtest::COMP_NONE, {{"cut.bin", cabtest::random_bytes(100000, 1)}});
    std::string bytes = cabtest::build(cabinet);
    // 50000 is less than the 100000 bytes of cut.bin, so the cut stays within its data and the
    // first folder remains whole.
    e2e::write_file(dir / "a.cab", bytes.substr(0, bytes.size() - 50000));
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end; later tests would otherwise run inside this scratch folder.
    char here[PATH_MAX];
    ASSERT_EQ(getcwd(here, sizeof here), here);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    // The recorder carries its own copy of the table, and the address of that copy is what the
    // extraction receives; the calls are read back from told.
    Recorder recorder{RECORDING, {}};
    EXPECT_EQ(extract_cabinet("a.cab", (dir / "out").c_str(), &recorder.table), -1);
    std::vector<std::string> kinds, lines;
    std::string printed_lines;
    for (const Told& t : recorder.told) {
        kinds.push_back(std::string(1, t.kind) + " " + t.member);
        if (t.kind != 'x') printed_lines += t.text;
    }
    // The order counts as much as the content. The run's own lines belong to no member, hence the
    // empty name after "s ".
    EXPECT_EQ(kinds, (std::vector<std::string>{"x a.txt", "r ../up.txt", "f cut.bin", "s ", "s "}));
    // For an extracted file the text is its size: "alpha" has 5 bytes.
    EXPECT_EQ(recorder.told[0].text, "5");
    EXPECT_EQ(recorder.told[1].text, "Skipped ../up.txt: its name leads outside the current directory\n");
    EXPECT_EQ(e2e::read_file(dir / "out/a.txt"), "alpha");
    EXPECT_FALSE(e2e::exists(dir / "a.txt"));
    EXPECT_FALSE(e2e::exists(dir / "cut.bin"));

    testing::internal::CaptureStdout();
    // This run names neither folder nor report, so the checks that the current directory stayed
    // empty have to come before it.
    EXPECT_EQ(extract_cabinet("a.cab"), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed_lines);
    EXPECT_EQ(chdir(here), 0);
}

}  // namespace
