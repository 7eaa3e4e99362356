// Runs cabinet extraction on arbitrary bytes with no worker (one processor) and with the
// MSZIP layer's worker (two), and aborts when the runs differ in anything they show. Two
// views of each: the extractor as a stub runs it (the lines it prints, its result, the
// files in a scratch folder), and FDI alone over callbacks that keep every file in memory
// (each notification with its fields, FDICopy's answer and error record, the files
// written), which writes every file whatever its name.
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <string>

#include "cabinet/cabinet.h"
#include "observed_run.h"
#include "platform/fdi.h"
#include "platform/low_io.h"
#include "platform/worker.h"
#include "scratch_folder.h"

namespace {

const char CABINET_NAME[] = "fuzz.cab";
const char CABINET_PATH[] = "cabs/";

// One side of a comparison: the processor count set for the run, and the label expect_same_runs
// gets for it.
struct Claim {
    int processors;
    const char* name;
};

const Claim NO_WORKER = {1, "no worker (one processor)"};
const Claim ONE_WORKER = {2, "one worker (two processors)"};

// ---- The extractor, on disk ---------------------------------------------------------

ObservedRun run_extractor(const ScratchFolder& s, const uint8_t* data, size_t size, int processors) {
    // Written anew for each run, because check_and_empty clears the folder at the end of the one
    // before.
    write_input(s.work + "/" + CABINET_NAME, data, size);
    int result = 0;
    const time_t from = time(nullptr);
    set_processors_available(processors);
    ObservedRun run;
    run.printed = printed_by([&] { run_in(s.work, [&] { result = extract_cabinet(CABINET_NAME); }); });
    set_processors_available(0);
    run.result = "extract_cabinet returned " + std::to_string(result);
    // The tree has to be described before check_and_empty, which leaves nothing to compare.
    describe_tree(s.work, "", from, time(nullptr), &run.files);
    check_and_empty(s, "cabinet extraction");
    return run;
}

// ---- FDI alone, in memory -----------------------------------------------------------

struct MemoryHandle {
    // Key into Memory::files, looked up on each call, so handles on one path share its bytes while
    // each keeps its own position.
    std::string path;
    size_t position;
    bool writable;
};

// One copy's files and handles; writes past RUN_FILE_LIMIT in all fail, as on a full disk.
struct Memory {
    std::map<std::string, std::string> files;
    std::map<INT_PTR, MemoryHandle> handles;
    // Only grows, so no handle value comes back within a copy. Starting above 0 matters: record
    // returns handles for fdintCOPY_FILE, where 0 would mean skip the file and -1 abort.
    INT_PTR next_handle = 7;
    // Shared by all files of the copy and never given back, not even when a file is truncated or
    // overwritten.
    size_t write_budget = RUN_FILE_LIMIT;
    std::string log;
};

// The FDI memory and file callbacks carry no user argument, so they find their state here.
// run_fdi_alone sets it before FDICreate and clears it once the context is destroyed.
Memory* memory;

// malloc(0) may return null, which FDI would take for a lack of memory.
void* DIAMONDAPI mem_alloc(ULONG size) { return malloc(size ? size : 1); }

void DIAMONDAPI mem_free(void* block) { free(block); }

INT_PTR DIAMONDAPI mem_open(char* path, int flags, int) {
    const bool writing = (flags & (SFX_O_WRONLY | SFX_O_RDWR)) != 0;
    if (!writing && !memory->files.count(path)) return -1;
    // Indexing creates the entry, so an output that never gets a byte still shows among the run's
    // files. A second member of the same name starts again from empty.
    if (writing && (flags & SFX_O_TRUNC)) memory->files[path].clear();
    INT_PTR handle = memory->next_handle++;
    memory->handles[handle] = MemoryHandle{path, 0, writing};
    return handle;
}

UINT DIAMONDAPI mem_read(INT_PTR handle, void* buffer, UINT count) {
    auto it = memory->handles.find(handle);
    if (it == memory->handles.end()) return (UINT)-1;
    const std::string& bytes = memory->files[it->second.path];
    // A seek may have gone past the end. With 10 bytes and position 15, at becomes 10 and n 0,
    // which reads as end of file, and the position drops back to 10.
    size_t at = std::min(it->second.position, bytes.size());
    size_t n = std::min<size_t>(count, bytes.size() - at);
    memcpy(buffer, bytes.data() + at, n);
    it->second.position = at + n;
    return (UINT)n;
}

UINT DIAMONDAPI mem_write(INT_PTR handle, void* buffer, UINT count) {
    auto it = memory->handles.find(handle);
    if (it == memory->handles.end() || !it->second.writable) return (UINT)-1;
    // With 100 bytes of budget left and 300 asked, 100 are stored and 100 returned; later writes
    // return 0.
    UINT n = (UINT)std::min<size_t>(count, memory->write_budget);
    memory->write_budget -= n;
    std::string& bytes = memory->files[it->second.path];
    // replace throws when its start lies past the end, so a gap left by a seek is first filled
    // with zeros.
    if (bytes.size() < it->second.position) bytes.resize(it->second.position);
    // Overwrites and extends in one step: 5 bytes at position 8 of a 10-byte file replace the last
    // 2 and leave 13.
    bytes.replace(it->second.position, n, static_cast<const char*>(buffer), n);
    it->second.position += n;
    return n;
}

int DIAMONDAPI mem_close(INT_PTR handle) { return memory->handles.erase(handle) ? 0 : -1; }

long DIAMONDAPI mem_seek(INT_PTR handle, long distance, int origin) {
    auto it = memory->handles.find(handle);
    if (it == memory->handles.end()) return -1;
    long end = (long)memory->files[it->second.path].size();
    long base = origin == 0 ? 0 : origin == 1 ? (long)it->second.position : end;
    // Both tests come before the addition, so it can neither go below zero nor overflow. From base
    // 10, a distance of -10 gives 0 and -11 is refused.
    if (distance < -base || (distance > 0 && base > LONG_MAX - distance)) return -1;
    it->second.position = (size_t)(base + distance);
    return base + distance;
}

// Building a std::string from a null pointer is undefined, and the marker keeps null apart from an
// empty string in the log.
std::string text(const char* s) { return s ? s : "(null)"; }

void note(const std::string& line) { memory->log += line + "\n"; }

// Answers as the extractor does, with every file written (to out/ and its name), and
// a next cabinet that cannot be had ends the copy.
INT_PTR DIAMONDAPI record(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    switch (type) {
    case fdintCABINET_INFO:
        note("info " + text(n->psz1) + "|" + text(n->psz2) + "|" + text(n->psz3) + "|" +
             std::to_string(n->setID) + "|" + std::to_string(n->iCabinet));
        return 0;
    case fdintPARTIAL_FILE:
        note("partial " + text(n->psz1) + "|" + text(n->psz2) + "|" + text(n->psz3));
        return 0;
    case fdintCOPY_FILE: {
        note("copy " + text(n->psz1) + "|" + std::to_string(n->cb) + "|" + std::to_string(n->date) + "|" +
             std::to_string(n->time) + "|" + std::to_string(n->attribs) + "|" + std::to_string(n->iFolder));
        // The name is a plain map key and no ".." is resolved, so a member called
        // "../cabs/fuzz.cab" lands under "out/../cabs/fuzz.cab" and cannot replace the input
        // cabinet.
        std::string out = "out/" + text(n->psz1);
        return mem_open(&out[0], SFX_O_BINARY | SFX_O_CREAT | SFX_O_TRUNC | SFX_O_WRONLY, 0);
    }
    case fdintCLOSE_FILE_INFO:
        note("close " + text(n->psz1) + "|" + std::to_string(n->date) + "|" + std::to_string(n->time) + "|" +
             std::to_string(n->attribs) + "|" + std::to_string(n->cb));
        mem_close(n->hf);
        return 1;
    case fdintNEXT_CABINET:
        note("next " + text(n->psz1) + "|" + text(n->psz2) + "|" + text(n->psz3) + "|" + std::to_string(n->fdie));
        // FDI asks first with FDIERROR_NONE, and 0 lets it try to open the cabinet. If that fails
        // it asks again with the error set; answering 0 each time would repeat this without end.
        return n->fdie != FDIERROR_NONE ? -1 : 0;
    default:
        note("notification " + std::to_string(type));
        return 0;
    }
}

std::string copy_in_memory(Memory* m) {
    ERF erf = {0, 0, FALSE};
    HFDI fdi = FDICreate(mem_alloc, mem_free, mem_open, mem_read, mem_write, mem_close, mem_seek, cpu80386, &erf);
    if (!fdi) return "FDICreate failed, error " + std::to_string(erf.erfOper);
    // FDICopy takes non-const strings, hence the copies. Path and name joined must equal the key
    // run_fdi_alone stored the input under.
    std::string name = CABINET_NAME, path = CABINET_PATH;
    BOOL copied = FDICopy(fdi, &name[0], &path[0], 0, record, nullptr, nullptr);
    std::string result = std::string("FDICopy ") + (copied ? "TRUE" : "FALSE") + ", error " +
                         std::to_string(erf.erfOper) + "/" + std::to_string(erf.erfType) + "/" +
                         (erf.fError ? "set" : "clear");
    result += std::string(", FDIDestroy ") + (FDIDestroy(fdi) ? "TRUE" : "FALSE");
    // Counted after FDIDestroy, so handles closed during teardown are not reported as left open.
    return result + ", " + std::to_string(m->handles.size()) + " handles left open";
}

ObservedRun run_fdi_alone(const uint8_t* data, size_t size, int processors) {
    Memory m;
    m.files[std::string(CABINET_PATH) + CABINET_NAME].assign(reinterpret_cast<const char*>(data), size);
    memory = &m;
    set_processors_available(processors);
    ObservedRun run;
    run.result = copy_in_memory(&m);
    set_processors_available(0);
    memory = nullptr;
    run.printed = m.log;
    // Takes in the input cabinet as well as the outputs, so a change to its bytes would also show
    // as a difference.
    for (const auto& file : m.files) run.files[file.first] = describe_bytes(file.second);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    limit_output_files();
    const ScratchFolder& s = make_scratch_folder("cabinet-workers-fuzz");
    const ObservedRun alone = run_extractor(s, data, size, NO_WORKER.processors);
    // The two runs go one after the other, as they share the scratch folder.
    expect_same_runs(NO_WORKER.name, alone, ONE_WORKER.name, run_extractor(s, data, size, ONE_WORKER.processors));
    const ObservedRun fdi_alone = run_fdi_alone(data, size, NO_WORKER.processors);
    expect_same_runs(NO_WORKER.name, fdi_alone, ONE_WORKER.name, run_fdi_alone(data, size, ONE_WORKER.processors));
    return 0;
}
