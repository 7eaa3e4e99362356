// Verifying a cabinet through FDI, the layer the Linux stub extracts with: every file
// is decoded into a sink that counts its bytes against the size the cabinet states.
#include <stdio.h>
#include <stdlib.h>

#include "builder/failure.h"
#include "builder/verify.h"
#include "builder/verify_internal.h"
#include "cabinet/extraction.h"
#include "platform/fdi.h"
#include "platform/low_io.h"
#include "platform/placement.h"

namespace {

// The handle FDI writes a file's data to; never a real file handle.
constexpr INT_PTR SINK_HANDLE = 0x7FFF0000;
// FDI delivers no longer name; its buffers hold 255 characters.
constexpr size_t CABINET_NAME_LIMIT = 255;

struct Scan {
    bool decode;
    Target target;
    Verdict* verdict;
    std::string current;  // the file being written, for a failure message
    unsigned long long expected = 0, written = 0;
};

Scan* active_scan;

UINT DIAMONDAPI sink_write(INT_PTR handle, void* buffer, UINT count) {
    if (handle == SINK_HANDLE) {
        active_scan->written += count;
        return count;
    }
    return cabinet::fdi_write(handle, buffer, count);
}

int DIAMONDAPI sink_close(INT_PTR handle) { return handle == SINK_HANDLE ? 0 : cabinet::fdi_close(handle); }

void check_name(Scan* scan, const std::string& name) {
    int refusal = check_member_name(name.c_str(), name.size(), CABINET_NAME_LIMIT);
    if (refusal != PLACE_OK)
        scan->verdict->problems.push_back({name, std::string(place_refusal_reason(refusal)) + "; the stub skips it"});
    std::string windows = windows_problem(name, scan->target);
    if (!windows.empty()) scan->verdict->problems.push_back({name, windows});
}

INT_PTR copy_file(Scan* scan, PFDINOTIFICATION n) {
    std::string name = n->psz1 ? n->psz1 : "";
    scan->verdict->members.push_back({name, (unsigned long long)n->cb, DosTime{n->date, n->time}});
    check_name(scan, name);
    if (!scan->decode) return 0;
    scan->current = name;
    scan->expected = (unsigned long long)n->cb;
    scan->written = 0;
    return SINK_HANDLE;
}

INT_PTR close_file(Scan* scan) {
    if (scan->written != scan->expected)
        scan->verdict->problems.push_back({scan->current, "decodes to " + std::to_string(scan->written) +
                                                              " bytes, not the " + std::to_string(scan->expected) +
                                                              " the cabinet states"});
    scan->current.clear();
    return TRUE;
}

INT_PTR DIAMONDAPI notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    Scan* scan = active_scan;
    switch (type) {
    case fdintCOPY_FILE: return copy_file(scan, n);
    case fdintCLOSE_FILE_INFO: return close_file(scan);
    case fdintPARTIAL_FILE:
        scan->verdict->problems.push_back({n->psz1 ? n->psz1 : "", "begins in another cabinet of a set"});
        return 0;
    case fdintNEXT_CABINET:
        scan->verdict->problems.push_back({scan->current, "continues in another cabinet of a set"});
        return -1;
    default: return 0;
    }
}

std::string fdi_failure(const char* operation, const ERF& erf) {
    return std::string(operation) + "() failed: code " + std::to_string(erf.erfOper) + " [" +
           cabinet::fdi_error_text(erf.erfOper) + "]";
}

// Runs FDI over the cabinet, its files through copy; false when no cabinet could be
// read at all.
bool scan_cabinet(const std::string& path, Scan* scan, FdiCopyCall copy) {
    ERF erf{};
    HFDI fdi = FDICreate(cabinet::fdi_alloc, cabinet::fdi_free, cabinet::fdi_open, cabinet::fdi_read,
                         sink_write, sink_close, cabinet::fdi_seek, cpu80386, &erf);
    if (!fdi) fail(fdi_failure("FDICreate", erf));
    INT_PTR handle = cabinet::fdi_open(const_cast<char*>(path.c_str()), SFX_O_BINARY | SFX_O_RDONLY, 0);
    FDICABINETINFO info;
    bool is_cabinet = handle != -1 && FDIIsCabinet(fdi, handle, &info);
    if (handle != -1) cabinet::fdi_close(handle);
    char name[cabinet::CABINET_TEXT_SIZE], folder[cabinet::CABINET_TEXT_SIZE];
    if (!is_cabinet || !cabinet::split_cabinet_path(path.c_str(), name, folder)) {
        FDIDestroy(fdi);
        scan->verdict->problems.push_back({"", path + " is not a cabinet the stub reads"});
        return false;
    }
    if (!copy(fdi, name, folder, 0, notify, nullptr, nullptr))
        scan->verdict->problems.push_back({scan->current, fdi_failure("FDICopy", erf)});
    FDIDestroy(fdi);
    return true;
}

}  // namespace

Verdict verify_cabinet(const std::string& path, Target target, bool decode) {
    return verify_cabinet_through(path, target, decode, FDICopy);
}

Verdict verify_cabinet_through(const std::string& path, Target target, bool decode, FdiCopyCall copy) {
    Verdict verdict;
    Scan scan{decode, target, &verdict, "", 0, 0};
    active_scan = &scan;
    // The stub fails such a cabinet as it fails a damaged one (status 2); the test too.
    verdict.readable = scan_cabinet(path, &scan, copy) || decode;
    active_scan = nullptr;
    return verdict;
}
