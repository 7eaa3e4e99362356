/*
 * Refuses entries that the chosen stub could not hold, putting the complaints into one message
 * before it fails. One pass over the entries measures each name as it will be stored and adds up
 * count and size; the checks that need the whole set follow. The size of a finished cabinet is a
 * separate check, because it is known only once the cabinet exists.
 */
#include "builder/limits.h"

#include <string>

#include "builder/failure.h"
#include "builder/verify_internal.h"

namespace {

constexpr size_t ZIP_NAME_LIMIT = 259;     // the zip engine's name buffer
constexpr size_t CABINET_NAME_LIMIT = 255; // FDI's name buffer

// The "/" that marks a folder in a zip counts towards the limit: a folder name of 259 bytes is
// stored as 260 and refused.
std::string stored_name(const InputEntry& e, bool cabinet) {
    return e.is_folder && !cabinet ? e.name + "/" : e.name;
}

// What a cabinet cannot hold of the files: their count and their bytes.
std::string cabinet_refusals(size_t count, unsigned long long total, const std::string& too_big) {
    std::string message;
    if (count > CABINET_FILE_COUNT_LIMIT)
        message += std::to_string(count) + " files; a cabinet holds at most 65535 (--zip and --zip-crypt hold more)\n";
    if (!too_big.empty())
        message += "files larger than a cabinet folder holds (" + std::to_string(CABINET_FOLDER_LIMIT) +
                   " bytes, 65535 blocks of 32 KiB):" + too_big + "\n";
    else if (total > CABINET_FOLDER_LIMIT)  // said already when one file is too large
        message += "the files hold " + std::to_string(total) + " bytes in all; a cabinet folder holds at most " +
                   std::to_string(CABINET_FOLDER_LIMIT) + " (--zip and --zip-crypt hold more)\n";
    return message;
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
        // A cabinet has no entry for a folder, so folders must not add to the count or be held to
        // the name rules.
        if (cabinet && e.is_folder) continue;
        count++;
        total += e.size;
        std::string name = stored_name(e, cabinet);
        if (name.size() > name_limit) too_long += "\n  " + name;
        if (cabinet && e.size > CABINET_FOLDER_LIMIT) too_big += "\n  " + name;
        std::string problem = windows_problem(name, target);
        if (!problem.empty()) windows += "\n  " + name + ": " + problem;
        names.push_back(name);
    }
    // Twins can be found only with the full list of names, hence after the loop.
    if (target == Target::WINDOWS)
        for (const CaseTwin& twin : case_twins(names)) windows += "\n  " + twin.name + ": " + case_twin_problem(twin);
    std::string message = cabinet ? cabinet_refusals(count, total, too_big) : "";
    if (!too_long.empty())
        message += "names longer than the stub's " + std::to_string(name_limit) + " bytes:" + too_long + "\n";
    if (!windows.empty()) message += "names Windows cannot hold:" + windows + "\n";
    if (!message.empty()) {
        message.pop_back();
        fail(message);
    }
}

void check_cabinet_size(uint64_t size, Target target, const std::string& what) {
    // 2147483647 bytes pass and one more fails. The folder limit on the unpacked data lies just
    // 32767 bytes lower, so data close to it that hardly compresses can pass check_limits and
    // still fail here.
    if (target == Target::WINDOWS && size > WINDOWS_CABINET_LIMIT)
        fail(what + " is " + std::to_string(size) + " bytes, larger than the " + std::to_string(WINDOWS_CABINET_LIMIT) +
             " (2 GiB - 1) that Windows' cabinet.dll reads; pack with --zip-crypt");
}
