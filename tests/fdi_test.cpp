// The FDI layer on its own, over callbacks that keep every file in memory, count every
// handle and block, and fail on demand (the I/O seam). Cabinets are built in code.
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform/fdi.h"
#include "platform/low_io.h"
#include "support/processors.h"
#include "support/cab_builder.h"

using namespace cabtest;

namespace {

// One open file as the callbacks see it. It holds only the path, and the bytes are looked up in
// World::files on each call, so two handles on the same path share the content but keep separate
// positions.
struct MemoryHandle {
    std::string path;
    size_t position = 0;
    bool writable = false;
};

// Everything the callbacks see and do.
struct World {
    std::map<std::string, std::string> files;
    std::map<INT_PTR, MemoryHandle> handles;
    // Numbers are handed out upwards and not reused within a World, so a handle used after its
    // close is missing from the map and the callback answers -1 instead of reaching another file.
    INT_PTR next_handle = 7;
    int opens = 0, closes = 0, allocs = 0, frees = 0;
    long fail_alloc_at = -1;       // the n-th allocation (from 0) fails
    long fail_read_at = -1;        // the n-th read call fails
    long write_budget = -1;        // bytes the "disk" still takes; -1 for no limit
    // Counts only while fail_read_at is 0 or more, because mem_read tests that first. Arming the
    // failure after FDICreate therefore numbers the reads from that moment.
    int reads = 0;
    std::vector<std::string> log;  // notifications
    // Answers.
    INT_PTR cabinet_info_answer = 0, partial_answer = 0, close_answer = 1;
    std::map<std::string, INT_PTR> copy_answer;  // by file name; default: a new output
    int next_zero_answers = 100;  // fdintNEXT_CABINET after a failure: answer 0 this often
    std::string next_path;        // written over psz3 on fdintNEXT_CABINET when set
};

// The memory and file callbacks have no user argument, so they find their state through this
// pointer. The fixture points it at its own World for the length of a test; assigning a new World
// to that member keeps the address, so the pointer stays good.
World* world;

void* DIAMONDAPI mem_alloc(ULONG size) {
    // The index is compared with the number of blocks granted so far. Once it fires it resets
    // itself to -1, so a single request is refused, and that request is not counted, which keeps
    // allocs comparable with frees.
    if (world->fail_alloc_at >= 0 && world->allocs == world->fail_alloc_at) {
        world->fail_alloc_at = -1;
        return nullptr;
    }
    world->allocs++;
    // malloc(0) may return null, which the caller would take for running out of memory, so an
    // empty request gets one byte.
    return malloc(size ? size : 1);
}

void DIAMONDAPI mem_free(void* block) {
    // A null block is counted too, so the final comparison of allocs and frees holds only if each
    // call to this function matches a granted block.
    world->frees++;
    free(block);
}

INT_PTR DIAMONDAPI mem_open(char* path, int flags, int) {
    // Either write flag makes the handle writable. Reading requires the file to exist; writing
    // does not, and SFX_O_CREAT is not looked at because the map creates the entry on first use.
    bool writing = (flags & (SFX_O_WRONLY | SFX_O_RDWR)) != 0;
    if (!writing && !world->files.count(path)) return -1;
    if (writing && (flags & SFX_O_TRUNC)) world->files[path].clear();
    world->opens++;
    INT_PTR h = world->next_handle++;
    world->handles[h] = MemoryHandle{path, 0, writing};
    return h;
}

UINT DIAMONDAPI mem_read(INT_PTR h, void* buffer, UINT count) {
    // The comparison with the call number makes exactly one read fail. With fail_read_at at 2, the
    // calls numbered 0 and 1 pass, the third returns -1, and reads then stands at 3, which a test
    // can check to see that the failure happened.
    if (world->fail_read_at >= 0 && world->reads++ == world->fail_read_at) return (UINT)-1;
    auto it = world->handles.find(h);
    if (it == world->handles.end()) return (UINT)-1;
    const std::string& bytes = world->files[it->second.path];
    // The position is clamped to the size before subtracting, since a seek may have gone past the
    // end and the unsigned difference would wrap. Example: 10 bytes, position 8, count 5 gives 2;
    // position 12 gives 0, the usual end-of-file answer.
    size_t n = std::min<size_t>(count, bytes.size() - std::min(bytes.size(), it->second.position));
    memcpy(buffer, bytes.data() + it->second.position, n);
    it->second.position += n;
    return (UINT)n;
}

UINT DIAMONDAPI mem_write(INT_PTR h, void* buffer, UINT count) {
    auto it = world->handles.find(h);
    if (it == world->handles.end() || !it->second.writable) return (UINT)-1;
    UINT n = count;
    if (world->write_budget >= 0) {
        // A nearly full disk takes what fits and reports the short count rather than -1. With a
        // budget of 1000, a write of 32768 returns 1000 and the next one returns 0, so the caller
        // has to compare the result with what it asked for.
        n = (UINT)std::min<long>(count, world->write_budget);
        world->write_budget -= n;
    }
    std::string& bytes = world->files[it->second.path];
    // Overwrites from the position and grows the string when the data runs past its end. The
    // position must not lie beyond the end, because std::string::replace throws there.
    bytes.replace(it->second.position, n, static_cast<const char*>(buffer), n);
    it->second.position += n;
    return n;
}

int DIAMONDAPI mem_close(INT_PTR h) {
    // Closing an unknown or already closed handle fails and is not counted, so closes can never
    // exceed opens.
    if (!world->handles.erase(h)) return -1;
    world->closes++;
    return 0;
}

long DIAMONDAPI mem_seek(INT_PTR h, long distance, int origin) {
    auto it = world->handles.find(h);
    if (it == world->handles.end()) return -1;
    // Origin 0 is the start, 1 the current position, and anything else the end of the file, as in
    // lseek. The result may lie past the end but not before the start; a refused seek leaves the
    // position alone.
    long base = origin == 0 ? 0 : origin == 1 ? (long)it->second.position : (long)world->files[it->second.path].size();
    if (base + distance < 0) return -1;
    it->second.position = (size_t)(base + distance);
    return base + distance;
}

std::string text(const char* s) { return s ? s : "(null)"; }

// The notification callback given to FDICopy. It writes one log line per event, with numbers in
// decimal, and then answers from the settings in World, so a test can compare the whole sequence
// of events as one string.
INT_PTR DIAMONDAPI record(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    switch (type) {
    case fdintCABINET_INFO:
        world->log.push_back("info " + text(n->psz1) + "|" + text(n->psz2) + "|" + text(n->psz3) + "|" +
                             std::to_string(n->setID) + "|" + std::to_string(n->iCabinet));
        return world->cabinet_info_answer;
    case fdintPARTIAL_FILE:
        world->log.push_back("partial " + text(n->psz1) + "|" + text(n->psz2) + "|" + text(n->psz3));
        return world->partial_answer;
    case fdintCOPY_FILE: {
        world->log.push_back("copy " + text(n->psz1) + "|" + std::to_string(n->cb));
        auto it = world->copy_answer.find(n->psz1);
        // A configured answer is returned in place of a handle: 0 skips the file and -1 aborts the
        // copy. No output is opened in either case, so no handle needs closing.
        if (it != world->copy_answer.end()) return it->second;
        std::string out = "out/" + std::string(n->psz1);
        return mem_open(&out[0], SFX_O_BINARY | SFX_O_CREAT | SFX_O_TRUNC | SFX_O_WRONLY, 0);
    }
    case fdintCLOSE_FILE_INFO:
        world->log.push_back("close " + text(n->psz1) + "|" + std::to_string(n->date) + "|" +
                             std::to_string(n->time) + "|" + std::to_string(n->attribs) + "|" +
                             std::to_string(n->cb));
        // The callback owns the closing of the output here. It closes before answering, so the
        // handle count balances even when the answer is 0 or -1.
        mem_close(n->hf);
        return world->close_answer;
    case fdintNEXT_CABINET:
        world->log.push_back("next " + text(n->psz1) + "|" + text(n->psz2) + "|" + text(n->psz3) + "|" +
                             std::to_string(n->fdie));
        // psz3 is the library's own buffer for the cabinet path, and writing into it redirects the
        // search for the next cabinet. The new path must fit in that buffer.
        if (!world->next_path.empty()) strcpy(n->psz3, world->next_path.c_str());
        // The first request for a cabinet carries FDIERROR_NONE and does not use up the allowance;
        // only repeats after an error do. With next_zero_answers at 2, two repeats are answered 0
        // and the third gets -1.
        if (n->fdie != FDIERROR_NONE && world->next_zero_answers-- <= 0) return -1;
        return 0;
    default:
        return 0;
    }
}

class FdiTest : public ::testing::Test {
protected:
    void SetUp() override { world = &w; }
    void TearDown() override { world = nullptr; }

    HFDI create() {
        // The context keeps the address of erf and reports its errors there, so the fixture member
        // has to outlive the context.
        return FDICreate(mem_alloc, mem_free, mem_open, mem_read, mem_write, mem_close, mem_seek, cpu80386, &erf);
    }

    // Runs one FDICopy of dir/name on a fresh context and checks that everything it
    // took was given back.
    bool copy(const std::string& name, const std::string& dir = "cabs/") {
        HFDI fdi = create();
        EXPECT_NE(fdi, nullptr);
        if (!fdi) return false;
        // FDICopy takes plain char pointers, so it gets writable copies. The directory needs its
        // trailing slash, since the name is put straight after it: "cabs/" and "one.cab" must give
        // the key "cabs/one.cab".
        std::string n = name, d = dir;
        BOOL ok = FDICopy(fdi, &n[0], &d[0], 0, record, nullptr, nullptr);
        // The context has to be destroyed before the counts are compared, because it holds blocks
        // of its own until then. The checks below run for failed copies as well, so every test
        // using this helper also tests the cleanup.
        EXPECT_EQ(FDIDestroy(fdi), TRUE);
        EXPECT_EQ(w.opens, w.closes) << "handles left open";
        EXPECT_TRUE(w.handles.empty());
        EXPECT_EQ(w.allocs, w.frees) << "blocks not freed";
        return ok == TRUE;
    }

    std::string log() const {
        std::string all;
        for (const auto& line : w.log) all += line + "\n";
        return all;
    }

    World w;
    ERF erf = {0, 0, FALSE};
};

Cabinet two_folders() {
    Cabinet c;
    // The two files make 75000 bytes, so the folder takes three blocks of at most 32768. sub\b.bin
    // starts at 70000, inside the third, which means a.txt has to be decoded to get at it.
    add_folder(&c, COMP_MSZIP, {{"a.txt", text_bytes(70000, 1)}, {"sub\\b.bin", random_bytes(5000, 2)}});
    add_folder(&c, COMP_NONE, {{"c.txt", "plain\n"}, {"empty", ""}});
    // 0x61 includes the cabinet attribute bit 0x40, which asks for the file to be run after
    // extraction. The close notification passes that on as cb, hence the "97|1" in the expected
    // log where the other files have 0 at the end.
    c.files[1].attribs = 0x61;
    // A date and time unlike the builder's defaults, to show that each file's own values come
    // through: 0x1234 is logged as 4660 and 0x5678 as 22136.
    c.files[2].date = 0x1234;
    c.files[2].time = 0x5678;
    return c;
}

TEST_F(FdiTest, CopiesEveryFileThroughTheCallbacks) {
    w.files["cabs/one.cab"] = build(two_folders());
    ASSERT_TRUE(copy("one.cab"));
    EXPECT_EQ(w.files["out/a.txt"], text_bytes(70000, 1));
    EXPECT_EQ(w.files["out/sub\\b.bin"], random_bytes(5000, 2));
    EXPECT_EQ(w.files["out/c.txt"], "plain\n");
    EXPECT_EQ(w.files["out/empty"], "");
    // The cabinet itself and its four outputs.
    EXPECT_EQ(w.files.size(), 5u) << "nothing but the outputs is written";
    EXPECT_EQ(log(),
              "info ||cabs/|4660|0\n"
              "copy a.txt|70000\nclose a.txt|23073|24576|32|0\n"
              "copy sub\\b.bin|5000\nclose sub\\b.bin|23073|24576|97|1\n"
              "copy c.txt|6\nclose c.txt|4660|22136|32|0\n"
              "copy empty|0\nclose empty|23073|24576|32|0\n");
}

TEST_F(FdiTest, SkippedFileLeavesTheRestIntact) {
    w.files["cabs/one.cab"] = build(two_folders());
    w.copy_answer["a.txt"] = 0;
    ASSERT_TRUE(copy("one.cab"));
    // Uses count() because looking the file up with [] would create the entry.
    EXPECT_FALSE(w.files.count("out/a.txt"));
    EXPECT_EQ(w.files["out/sub\\b.bin"], random_bytes(5000, 2));
    EXPECT_EQ(w.files["out/c.txt"], "plain\n");
}

// Goes from one cabinet to another and back on a single context. The shorter a.txt of the second
// cabinet shows that the output was truncated, and the third copy shows that no decoder state or
// folder position is left over from the cabinet before.
TEST_F(FdiTest, OneContextCopiesSeveralCabinets) {
    Cabinet other;
    add_folder(&other, COMP_MSZIP, {{"a.txt", "another a"}});
    w.files["cabs/one.cab"] = build(two_folders());
    w.files["cabs/two.cab"] = build(other);
    HFDI fdi = create();
    ASSERT_NE(fdi, nullptr);
    char one[] = "one.cab", two[] = "two.cab", dir[] = "cabs/";
    ASSERT_TRUE(FDICopy(fdi, one, dir, 0, record, nullptr, nullptr));
    ASSERT_TRUE(FDICopy(fdi, two, dir, 0, record, nullptr, nullptr));
    EXPECT_EQ(w.files["out/a.txt"], "another a");
    ASSERT_TRUE(FDICopy(fdi, one, dir, 0, record, nullptr, nullptr));
    EXPECT_EQ(w.files["out/a.txt"], text_bytes(70000, 1));
    EXPECT_TRUE(FDIDestroy(fdi));
    EXPECT_EQ(w.opens, w.closes);
    EXPECT_EQ(w.allocs, w.frees);
}

TEST_F(FdiTest, IsCabinetAcceptsExactlyVersion1_3) {
    struct Case {
        const char* what;
        std::string bytes;
        BOOL accepted;
    };
    Cabinet v12 = two_folders(), v14 = two_folders(), v23 = two_folders();
    v12.version_minor = 2;
    v14.version_minor = 4;
    v23.version_major = 2;
    std::string good = build(two_folders());
    std::string bad_signature = good;
    // The signature is MSCF, so only its last letter is changed here.
    bad_signature[3] = 'G';
    // The fixed cabinet header is 36 bytes, so 35 is one too few. The zip case is 64 bytes long,
    // which means it must be refused for its content and not for its length.
    const Case cases[] = {
        {"version 1.3", good, TRUE},
        {"version 1.2", build(v12), FALSE},
        {"version 1.4", build(v14), FALSE},
        {"version 2.3", build(v23), FALSE},
        {"signature MSCG", bad_signature, FALSE},
        {"header cut at 35 bytes", good.substr(0, 35), FALSE},
        {"empty file", "", FALSE},
        {"zip file", "PK\3\4" + std::string(60, '\0'), FALSE},
    };
    for (const Case& c : cases) {
        w.files["f"] = c.bytes;
        HFDI fdi = create();
        char path[] = "f";
        INT_PTR h = mem_open(path, SFX_O_BINARY | SFX_O_RDONLY, 0);
        FDICABINETINFO info = {};
        EXPECT_EQ(FDIIsCabinet(fdi, h, &info), c.accepted) << c.what;
        // FDIIsCabinet only inspects the file; the caller still owns the handle and closes it
        // below.
        EXPECT_TRUE(w.handles.count(h)) << "the handle stays open: " << c.what;
        if (c.accepted) {
            EXPECT_EQ(info.cbCabinet, (long)good.size());
            EXPECT_EQ(info.cFolders, 2);
            EXPECT_EQ(info.cFiles, 4);
            EXPECT_EQ(info.setID, 0x1234);
            EXPECT_FALSE(info.hasprev || info.hasnext || info.fReserve);
        }
        mem_close(h);
        FDIDestroy(fdi);
    }
}

// An MSZIP folder whose blocks reach back into the blocks before them, one of them
// shorter than 32 KiB: random data repeated, so no block but the first decodes without
// the history, and a wrong byte of it shows.
Cabinet chained_folder(const std::vector<File>& files) {
    std::string piece = random_bytes(20000, 31), all;
    for (int i = 0; i < 5; i++) all += piece;
    Cabinet c;
    // Offset 37768, where the third block starts, repeats the data at 17768. That lies in the
    // first block, beyond the whole 5000-byte block between them, so the decoder must carry its
    // history across a short block instead of keeping just the previous one.
    c.folders.push_back(Folder{COMP_MSZIP, mszip_chained_blocks(all, {32768, 5000, 20000})});
    c.files = files;
    return c;
}

// Builds the same 100000 bytes as chained_folder from the same seed and returns the part a file
// should hold. The seed, the piece length and the repeat count must stay equal in both functions.
std::string chained_bytes(size_t offset, size_t length) {
    std::string piece = random_bytes(20000, 31), all;
    for (int i = 0; i < 5; i++) all += piece;
    return all.substr(offset, length);
}

TEST_F(FdiTest, MszipBlocksReachBackIntoEarlierOnes) {
    // The File fields used here are name, length, offset in the unpacked folder, and folder index.
    // The second file starts at 40000, inside the third block, so one block feeds two outputs.
    Cabinet c = chained_folder({File{"one", 40000, 0, 0}, File{"two", 60000, 40000, 0}});
    ASSERT_LT(c.folders[0].blocks[2].data.size(), 1000u) << "the block is all matches into the history";
    w.files["cabs/c.cab"] = build(c);
    ASSERT_TRUE(copy("c.cab")) << erf.erfOper;
    EXPECT_EQ(w.files["out/one"], chained_bytes(0, 40000));
    EXPECT_EQ(w.files["out/two"], chained_bytes(40000, 60000));
}

// Files listed out of the folder's order: a file before what was decoded starts the
// folder over; one that begins inside the last 32 KiB decoded comes partly from there.
TEST_F(FdiTest, MszipFilesInAnyOrder) {
    // Traced: "late" runs to the folder's end at 100000, and "early" at 0 lies before all that is
    // still in reach. Block 0 then covers 0 to 32768, which contains the whole of "again", 5000 to
    // 30000.
    w.files["cabs/c.cab"] = build(chained_folder({File{"late", 40000, 60000, 0}, File{"early", 10000, 0, 0},
                                                  File{"again", 25000, 5000, 0}}));
    ASSERT_TRUE(copy("c.cab")) << erf.erfOper;
    EXPECT_EQ(w.files["out/late"], chained_bytes(60000, 40000));
    EXPECT_EQ(w.files["out/early"], chained_bytes(0, 10000));
    EXPECT_EQ(w.files["out/again"], chained_bytes(5000, 25000));
}

// One MSZIP folder: first.txt fills block 0 exactly, second.txt is block 1.
std::string damaged(void (*damage)(Cabinet*)) {
    Cabinet c;
    add_folder(&c, COMP_MSZIP, {{"first.txt", text_bytes(32768, 3)}, {"second.txt", text_bytes(100, 4)}});
    damage(&c);
    return build(c);
}

TEST_F(FdiTest, DamageFailsTheCopyWithItsErrorNumber) {
    // The expected log matters as much as the error number, since it shows how far the copy got.
    // An empty log means the cabinet was refused before fdintCABINET_INFO; a copy line without its
    // close means the failure came while that file was being produced.
    struct Case {
        const char* what;
        std::string bytes;
        int error;
        const char* log;
    };
    std::string whole = damaged([](Cabinet*) {});
    // The errors are FDI's numbers: 4 corrupt cabinet, 6 bad compression type, 7 decompression
    // failure. In 0x0E03 the low nibble 3 selects LZX and 0x0E is a window of 2^14 bytes, under
    // the format's minimum of 2^15. The cut at 60 falls in the file table, which starts at 44
    // after the 36-byte header and one 8-byte folder entry.
    const Case cases[] = {
        {"unknown compression type 5", damaged([](Cabinet* c) { c->folders[0].comp_type = 5; }), 6,
         "info ||cabs/|4660|0\n"},
        {"LZX with a 16 KB window", damaged([](Cabinet* c) { c->folders[0].comp_type = 0x0E03; }), 6,
         "info ||cabs/|4660|0\n"},
        {"Quantum level 22", damaged([](Cabinet* c) { c->folders[0].comp_type = 0x1602; }), 6,
         "info ||cabs/|4660|0\n"},
        {"bad data checksum", damaged([](Cabinet* c) { c->folders[0].blocks[0].checksum = 0xDEADBEEF; }), 4,
         "info ||cabs/|4660|0\ncopy first.txt|32768\n"},
        {"MSZIP block without CK", damaged([](Cabinet* c) { c->folders[0].blocks[1].data[0] = 'X'; }), 4,
         "info ||cabs/|4660|0\ncopy first.txt|32768\nclose first.txt|23073|24576|32|0\ncopy second.txt|100\n"},
        {"deflate garbage", damaged([](Cabinet* c) {
             std::string& d = c->folders[0].blocks[0].data;
             // The CK mark in the first two bytes is kept, so the block gets as far as the
             // inflater. There 0xFF gives the reserved deflate block type 3, and the error is 7
             // rather than the 4 of a damaged block.
             for (size_t i = 2; i < d.size(); i++) d[i] = (char)0xFF;
         }), 7, "info ||cabs/|4660|0\ncopy first.txt|32768\n"},
        {"file beyond the folder's data", damaged([](Cabinet* c) { c->files[1].length = 200000; }), 7,
         "info ||cabs/|4660|0\ncopy first.txt|32768\nclose first.txt|23073|24576|32|0\ncopy second.txt|200000\n"},
        {"folder index out of range", damaged([](Cabinet* c) { c->files[1].folder = 3; }), 4, ""},
        // The first file's block is whole: it is written, and the cut fails the next.
        {"cut inside the last block", whole.substr(0, whole.size() - 30), 4,
         "info ||cabs/|4660|0\ncopy first.txt|32768\nclose first.txt|23073|24576|32|0\ncopy second.txt|100\n"},
        {"cut inside the file table", whole.substr(0, 60), 4, ""},
    };
    for (const Case& c : cases) {
        World fresh;
        w = fresh;
        w.files["cabs/d.cab"] = c.bytes;
        EXPECT_FALSE(copy("d.cab")) << c.what;
        EXPECT_EQ(erf.erfOper, c.error) << c.what;
        EXPECT_TRUE(erf.fError) << c.what;
        EXPECT_EQ(log(), c.log) << c.what;
    }
}

// Sixteen files of 50000 bytes in one MSZIP folder of 25 blocks: long enough for the
// blocks to be read and decoded well ahead of the files written. Block 17 begins
// inside f11.
Cabinet long_folder() {
    Cabinet c;
    std::vector<std::pair<std::string, std::string>> files;
    // Each file has its own seed, so bytes delivered to the wrong file would show.
    for (unsigned i = 0; i < 16; i++) files.push_back({"f" + std::to_string(i), text_bytes(50000, 40 + i)});
    add_folder(&c, COMP_MSZIP, files);
    return c;
}

std::string long_folder_with(void (*damage)(Block*)) {
    Cabinet c = long_folder();
    // Block 17 starts at 17 * 32768 = 557056, and f11 covers 550000 to 600000. It is the first
    // file that needs this block, and its first 7056 bytes come from the block before.
    damage(&c.folders[0].blocks[17]);
    return build(c);
}

// A block far into a folder fails, though the files before it are still being written
// when it is read and decoded (with a second processor). Those files come out whole;
// the failure is reported at the file whose bytes reach the block, and only then: a
// bad block no wanted file reaches fails nothing. One processor or two, the copy is
// the same, down to the bytes of the file that failed.
TEST_F(FdiTest, FailureFarIntoAFolderIsReportedWhereTheOutputReachesIt) {
    Cabinet folder = long_folder();
    std::string whole = build(folder);
    size_t from_block_17 = 0;
    // Every data block is stored as an 8-byte header and its packed bytes. The sum from block 17
    // on, taken from the cabinet's size, gives the place where that block begins; the cut case
    // then keeps its header and 10 bytes of data.
    for (size_t i = 17; i < folder.folders[0].blocks.size(); i++) from_block_17 += 8 + folder.folders[0].blocks[i].data.size();
    std::string bad_checksum = long_folder_with([](Block* b) { b->checksum = 0xDEADBEEF; });
    struct Case {
        const char* what;
        std::string bytes;
        unsigned skipped_from, skipped_to;  // files answered 0
        int error;                          // 0: the copy succeeds
        unsigned reached;                   // the file that fails
    };
    // With f11 skipped, the failure moves to f12: it starts at 600000, past block 17, but the
    // decoder has to go through the bad block to reach it. When f11 to f15 are all skipped nothing
    // needs the block, and "reached" is 16, one past the last file.
    const Case cases[] = {
        {"bad checksum", bad_checksum, 0, 0, 4, 11},
        {"deflate garbage", long_folder_with([](Block* b) {
             for (size_t i = 2; i < b->data.size(); i++) b->data[i] = (char)0xFF;
         }), 0, 0, 7, 11},
        {"cabinet cut inside the block", whole.substr(0, whole.size() - from_block_17 + 8 + 10), 0, 0, 4, 11},
        {"the file reaching it skipped", bad_checksum, 11, 12, 4, 12},
        {"no wanted file reaches it", bad_checksum, 11, 16, 0, 16},
    };
    for (const Case& c : cases) {
        std::string expected_log = "info ||cabs/|4660|0\n";
        for (unsigned i = 0; i < 16 && i <= c.reached; i++) {
            std::string name = "f" + std::to_string(i);
            expected_log += "copy " + name + "|50000\n";
            // The range excludes its end, so 0 and 0 skip nothing. A skipped file still gets its
            // copy line, because the question is asked before the answer is known, but it has no
            // close line.
            bool skipped = i >= c.skipped_from && i < c.skipped_to;
            if (i < c.reached && !skipped) expected_log += "close " + name + "|23073|24576|32|0\n";
        }
        World outcomes[2];
        for (int one = 0; one < 2; one++) {
            World fresh;
            w = fresh;
            erf = ERF{0, 0, FALSE};
            w.files["cabs/d.cab"] = c.bytes;
            for (unsigned i = c.skipped_from; i < c.skipped_to; i++) w.copy_answer["f" + std::to_string(i)] = 0;
            bool ok;
            if (one) {
                HeldProcessors pinned(1);  // the FDI layer then has no second thread
                ok = copy("d.cab");
            } else {
                ok = copy("d.cab");
            }
            EXPECT_EQ(ok, c.error == 0) << c.what;
            EXPECT_EQ(erf.erfOper, c.error) << c.what;
            EXPECT_EQ(log(), expected_log) << c.what;
            for (unsigned i = 0; i < c.reached && i < c.skipped_from; i++)
                EXPECT_EQ(w.files["out/f" + std::to_string(i)], text_bytes(50000, 40 + i)) << c.what << " f" << i;
            // Keeps the whole World of this run, so the two can be compared after the loop,
            // including the unfinished output of the file that failed.
            outcomes[one] = w;
        }
        EXPECT_EQ(outcomes[0].files, outcomes[1].files) << c.what;
        EXPECT_EQ(outcomes[0].log, outcomes[1].log) << c.what;
    }
}

TEST_F(FdiTest, AnswersEndTheCopy) {
    struct Case {
        const char* what;
        void (*set)(World*);
        int error;
    };
    // Answering -1 is reported as a user abort, error 11. Answering 0 to the close notification
    // and a short write both count as a failure of the target file, error 8. In the disk full case
    // the file was not closed by the callback, so the library must close it for the handle check
    // in copy() to hold.
    const Case cases[] = {
        {"-1 to fdintCABINET_INFO", [](World* x) { x->cabinet_info_answer = -1; }, 11},
        {"-1 to fdintCOPY_FILE", [](World* x) { x->copy_answer["c.txt"] = -1; }, 11},
        {"-1 to fdintCLOSE_FILE_INFO", [](World* x) { x->close_answer = -1; }, 11},
        {"0 to fdintCLOSE_FILE_INFO", [](World* x) { x->close_answer = 0; }, 8},
        {"disk full", [](World* x) { x->write_budget = 1000; }, 8},
    };
    for (const Case& c : cases) {
        World fresh;
        w = fresh;
        w.files["cabs/one.cab"] = build(two_folders());
        c.set(&w);
        EXPECT_FALSE(copy("one.cab")) << c.what;
        EXPECT_EQ(erf.erfOper, c.error) << c.what;
    }
}

TEST_F(FdiTest, CabinetItselfMissingOrNotOne) {
    Cabinet v12 = two_folders();
    v12.version_minor = 2;
    w.files["cabs/v12.cab"] = build(v12);
    // At 50 characters it is longer than the 36-byte header, so the refusal rests on the signature
    // and the error is 2, not a cabinet.
    w.files["cabs/text.cab"] = "just some text, long enough to be read as a header";
    EXPECT_FALSE(copy("missing.cab"));
    EXPECT_EQ(erf.erfOper, 1);
    EXPECT_FALSE(copy("text.cab"));
    EXPECT_EQ(erf.erfOper, 2);
    EXPECT_FALSE(copy("v12.cab"));
    EXPECT_EQ(erf.erfOper, 3);
    // All three cabinets are refused before the first notification is sent.
    EXPECT_EQ(log(), "");
}

// A set of two: a.txt in cab 1, b.txt split between them, c.txt beginning in cab 2
// inside the continued folder, d.txt in a folder of cab 2's own.
struct TwoPartSet {
    Cabinet first, second;
};

TwoPartSet two_part_set(uint16_t comp_type) {
    std::string a = text_bytes(32768, 5), b = random_bytes(40000, 6), c = text_bytes(20000, 7);
    std::string folder = a + b + c;
    auto blocks = comp_type == COMP_MSZIP ? mszip_blocks(folder) : stored_blocks(folder);
    // The folder holds 92768 bytes, so block 2 covers 65536 to 92768. Splitting it halfway through
    // its packed data leaves neither cabinet with a whole block: the halves have to be joined
    // before the block can be decoded. b.txt ends at 72768 and c.txt begins there, both inside it.
    auto parts = split_blocks(blocks, 2, blocks[2].data.size() / 2);
    TwoPartSet set;
    Cabinet& one = set.first;
    one.next_name = "part2.cab";
    one.next_disk = "Disk 2";
    one.folders.push_back(Folder{comp_type, parts.first});
    // The folder field carries a special value in place of an index when a file crosses into
    // another cabinet. b.txt is listed in both cabinets with the same length and offset, because
    // offsets count from the folder's start in the first cabinet.
    one.files = {File{"a.txt", (uint32_t)a.size(), 0, 0},
                 File{"b.txt", (uint32_t)b.size(), (uint32_t)a.size(), CONTINUED_TO_NEXT}};
    Cabinet& two = set.second;
    two.index = 1;
    two.prev_name = "part1.cab";
    two.prev_disk = "Disk 1";
    two.folders.push_back(Folder{comp_type, parts.second});
    two.folders.push_back(Folder{COMP_NONE, stored_blocks("ddd")});
    two.files = {File{"b.txt", (uint32_t)b.size(), (uint32_t)a.size(), CONTINUED_FROM_PREV},
                 File{"c.txt", (uint32_t)c.size(), (uint32_t)(a.size() + b.size()), 0},
                 File{"d.txt", 3, 0, 1}};
    return set;
}

void store_set(World* x, const TwoPartSet& set, const std::string& second_dir = "cabs/") {
    x->files["cabs/part1.cab"] = build(set.first);
    x->files[second_dir + "part2.cab"] = build(set.second);
}

TEST_F(FdiTest, SetIsFollowedIntoTheNextCabinet) {
    for (uint16_t comp : {COMP_NONE, COMP_MSZIP}) {
        World fresh;
        w = fresh;
        store_set(&w, two_part_set(comp));
        ASSERT_TRUE(copy("part1.cab")) << "compression " << comp << ", error " << erf.erfOper;
        EXPECT_EQ(w.files["out/a.txt"], text_bytes(32768, 5));
        EXPECT_EQ(w.files["out/b.txt"], random_bytes(40000, 6));
        EXPECT_EQ(w.files["out/c.txt"], text_bytes(20000, 7)) << "begins inside the continued folder";
        EXPECT_EQ(w.files["out/d.txt"], "ddd");
        // b.txt is offered once, although both cabinets list it. The request for the next cabinet
        // and the second info line come between its copy and its close, while its output is still
        // open.
        EXPECT_EQ(log(),
                  "info part2.cab|Disk 2|cabs/|4660|0\n"
                  "copy a.txt|32768\nclose a.txt|23073|24576|32|0\n"
                  "copy b.txt|40000\n"
                  "next part2.cab|Disk 2|cabs/|0\n"
                  "info ||cabs/|4660|1\n"
                  "close b.txt|23073|24576|32|0\n"
                  "copy c.txt|20000\nclose c.txt|23073|24576|32|0\n"
                  "copy d.txt|3\nclose d.txt|23073|24576|32|0\n");
    }
}

TEST_F(FdiTest, FileContinuedThroughAWholeCabinet) {
    std::string big = random_bytes(100000, 9);
    auto first_cut = split_blocks(stored_blocks(big), 1, 10000);
    // Splits what the first cut left over, so the middle cabinet has neither the beginning nor the
    // end of the file and must be passed through on the way to the third.
    auto second_cut = split_blocks(first_cut.second, 1, 5000);
    Cabinet one, two, three;
    one.next_name = "p2.cab";
    one.folders.push_back(Folder{COMP_NONE, first_cut.first});
    one.files = {File{"big", 100000, 0, CONTINUED_TO_NEXT}};
    two.index = 1;
    two.prev_name = "p1.cab";
    two.next_name = "p3.cab";
    two.folders.push_back(Folder{COMP_NONE, second_cut.first});
    two.files = {File{"big", 100000, 0, CONTINUED_PREV_AND_NEXT}};
    three.index = 2;
    three.prev_name = "p2.cab";
    three.folders.push_back(Folder{COMP_NONE, second_cut.second});
    // "tail" is empty and starts at 100000, exactly the end of the folder, so it must succeed
    // without asking for another block.
    three.files = {File{"big", 100000, 0, CONTINUED_FROM_PREV}, File{"tail", 0, 100000, 0}};
    w.files["cabs/p1.cab"] = build(one);
    w.files["cabs/p2.cab"] = build(two);
    w.files["cabs/p3.cab"] = build(three);
    ASSERT_TRUE(copy("p1.cab")) << erf.erfOper;
    EXPECT_EQ(w.files["out/big"], big);
    EXPECT_EQ(log(),
              "info p2.cab||cabs/|4660|0\ncopy big|100000\n"
              "next p2.cab||cabs/|0\ninfo p3.cab||cabs/|4660|1\n"
              "next p3.cab||cabs/|0\ninfo ||cabs/|4660|2\n"
              "close big|23073|24576|32|0\n"
              "copy tail|0\nclose tail|23073|24576|32|0\n");
}

TEST_F(FdiTest, FileBeginningInAnEarlierCabinetIsPartial) {
    Cabinet two;
    two.index = 1;
    two.prev_name = "part1.cab";
    two.prev_disk = "Disk 1";
    // The nine bytes are far short of the declared 100. That does no harm, as the file is only
    // announced as partial, with the cabinet and disk it should be looked for on, and is never
    // offered for copying.
    two.folders.push_back(Folder{COMP_NONE, stored_blocks("tail of b")});
    two.folders.push_back(Folder{COMP_NONE, stored_blocks("ddd")});
    two.files = {File{"b.txt", 100, 0, CONTINUED_FROM_PREV}, File{"d.txt", 3, 0, 1}};
    w.files["cabs/part2.cab"] = build(two);
    ASSERT_TRUE(copy("part2.cab"));
    EXPECT_EQ(w.files["out/d.txt"], "ddd");
    EXPECT_FALSE(w.files.count("out/b.txt"));
    EXPECT_EQ(log(),
              "info ||cabs/|4660|1\n"
              "partial b.txt|part1.cab|Disk 1\n"
              "copy d.txt|3\nclose d.txt|23073|24576|32|0\n");

    World fresh;
    w = fresh;
    w.files["cabs/part2.cab"] = build(two);
    w.partial_answer = -1;
    EXPECT_FALSE(copy("part2.cab"));
    EXPECT_EQ(erf.erfOper, 11);
}

TEST_F(FdiTest, NextCabinetThatDoesNotFitIsAskedForAgain) {
    struct Case {
        const char* what;
        void (*spoil)(Cabinet*);
        int fdie;
    };
    // The last column is the error handed to the callback in fdie: 1 not found, 3 unknown version,
    // 9 reserve sizes differ, 10 wrong cabinet. A null spoil function stands for a cabinet that is
    // absent.
    const Case cases[] = {
        {"missing", nullptr, 1},
        {"another set", [](Cabinet* c) { c->set_id = 99; }, 10},
        {"wrong index", [](Cabinet* c) { c->index = 2; }, 10},
        {"other reserve sizes", [](Cabinet* c) { c->reserve = true, c->data_reserve = 8; }, 9},
        {"version 1.2", [](Cabinet* c) { c->version_minor = 2; }, 3},
    };
    for (const Case& c : cases) {
        World fresh;
        w = fresh;
        w.next_zero_answers = 2;
        TwoPartSet set = two_part_set(COMP_NONE);
        store_set(&w, set);
        if (c.spoil) {
            c.spoil(&set.second);
            w.files["cabs/part2.cab"] = build(set.second);
        } else {
            w.files.erase("cabs/part2.cab");
        }
        EXPECT_FALSE(copy("part1.cab")) << c.what;
        // The copy ends with 11 in each case, since the callback's -1 is what stops it; the reason
        // the cabinet was refused is seen only in the log.
        EXPECT_EQ(erf.erfOper, 11) << c.what;
        std::string again = "next part2.cab|Disk 2|cabs/|" + std::to_string(c.fdie) + "\n";
        EXPECT_EQ(log(),
                  "info part2.cab|Disk 2|cabs/|4660|0\n"
                  "copy a.txt|32768\nclose a.txt|23073|24576|32|0\n"
                  "copy b.txt|40000\n"
                  "next part2.cab|Disk 2|cabs/|0\n" +
                      again + again + again)
            << c.what;
        EXPECT_NE(w.files["out/b.txt"], random_bytes(40000, 6)) << c.what;
    }
}

TEST_F(FdiTest, NextCabinetFromThePathTheCallbackGives) {
    store_set(&w, two_part_set(COMP_MSZIP), "elsewhere/");
    // The second cabinet exists only in this directory, so c.txt can be complete only if the path
    // written by the callback is used in place of "cabs/".
    w.next_path = "elsewhere/";
    ASSERT_TRUE(copy("part1.cab")) << erf.erfOper;
    EXPECT_EQ(w.files["out/c.txt"], text_bytes(20000, 7));
}

TEST_F(FdiTest, CreateFailsWithoutMemory) {
    w.fail_alloc_at = 0;
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(erf.erfOper, 5);
    EXPECT_TRUE(erf.fError);
}

// Every allocation and every read in turn fails once; nothing crashes or leaks and
// the copy reports a failure (or, for a retried read, still succeeds).
TEST_F(FdiTest, FailureAtEachAllocationAndReadIsClean) {
    TwoPartSet set = two_part_set(COMP_MSZIP);
    for (int mode = 0; mode < 2; mode++) {
        for (long at = 0;; at++) {
            World fresh;
            w = fresh;
            store_set(&w, set);
            HFDI fdi = create();
            ASSERT_NE(fdi, nullptr);
            (mode == 0 ? w.fail_alloc_at : w.fail_read_at) = at;
            // No repeat is tolerated here: the first request that carries an error is answered -1,
            // so the copy ends instead of asking again.
            w.next_zero_answers = 0;
            char name[] = "part1.cab", dir[] = "cabs/";
            BOOL ok = FDICopy(fdi, name, dir, 0, record, nullptr, nullptr);
            FDIDestroy(fdi);
            EXPECT_EQ(w.opens, w.closes) << mode << " " << at;
            EXPECT_EQ(w.allocs, w.frees) << mode << " " << at;
            // A read failure leaves its index set, so the sign that it happened is that the
            // counter has moved past it.
            bool injected = (mode == 0 ? w.fail_alloc_at : w.fail_read_at) == -1 ||
                            (mode == 1 && w.reads > at);
            if (!injected) {
                // An index beyond the last read never fires. That is an undisturbed copy, which
                // must succeed, and it ends the loop without the number of reads being written
                // down anywhere.
                EXPECT_TRUE(ok);
                break;
            }
            if (mode == 0) {
                EXPECT_FALSE(ok) << "allocation " << at;
            }
            if (!ok) {
                EXPECT_NE(erf.erfOper, 0);
            }
            // Stops the test if the loop does not end by itself.
            ASSERT_LT(at, 5000);
        }
    }
}

}  // namespace
