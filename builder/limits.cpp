#include "builder/limits.h"

#include <string>

#include "builder/failure.h"
#include "builder/payload_writer.h"
#include "builder/verify_internal.h"

namespace {

constexpr size_t MAX_COUNT = 65535;        // 16-bit counts in the end record and the cabinet header
constexpr size_t ZIP_NAME_LIMIT = 259;     // the zip engine's name buffer
constexpr size_t CABINET_NAME_LIMIT = 255; // FDI's name buffer

std::string stored_name(const InputEntry& e, bool cabinet) {
    return e.is_folder && !cabinet ? e.name + "/" : e.name;
}

}  // namespace

void check_limits(const std::vector<InputEntry>& entries, StubKind kind, Target target) {
    bool cabinet = holds_cabinet(kind);
    size_t name_limit = cabinet ? CABINET_NAME_LIMIT : ZIP_NAME_LIMIT;
    std::string too_long, too_big, windows;
    std::vector<std::string> names;
    size_t count = 0;
    unsigned long long total = 0;
    for (const InputEntry& e : entries) {
        if (cabinet && e.is_folder) continue;
        count++;
        total += e.size;
        std::string name = stored_name(e, cabinet);
        if (name.size() > name_limit) too_long += "\n  " + name;
        if (e.size >= (unsigned long long)ARCHIVE_LIMIT) too_big += "\n  " + name;
        std::string problem = windows_problem(name, target);
        if (!problem.empty()) windows += "\n  " + name + ": " + problem;
        names.push_back(name);
    }
    if (target == Target::WINDOWS)
        for (const CaseTwin& twin : case_twins(names)) windows += "\n  " + twin.name + ": " + case_twin_problem(twin);
    std::string message;
    if (count > MAX_COUNT)
        message += std::to_string(count) + " entries; the " + stub_name(kind) + " stub counts at most 65535\n";
    if (!too_long.empty())
        message += "names longer than the stub's " + std::to_string(name_limit) + " bytes:" + too_long + "\n";
    if (!too_big.empty()) message += "files of 2 GiB or more, which the stubs cannot extract:" + too_big + "\n";
    if (cabinet && total >= (unsigned long long)ARCHIVE_LIMIT)
        message += "the files hold 2 GiB or more in all; a cabinet folder holds less\n";
    if (!windows.empty()) message += "names Windows cannot hold:" + windows + "\n";
    if (!message.empty()) {
        message.pop_back();
        fail(message);
    }
}
