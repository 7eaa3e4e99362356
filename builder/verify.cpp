// Verification: the shared pieces and the entry points.
#include "builder/verify.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/failure.h"
#include "builder/output_file.h"
#include "builder/verify_internal.h"

ScratchFolder::ScratchFolder() : path_(temporary_folder() + "/sfxpack-check-XXXXXX") {
    SignalsHeld held;
    if (!mkdtemp(&path_[0])) fail("cannot make a scratch folder in " + temporary_folder() + ": " + errno_text());
    // Ours by what it is: only a folder of our own that nobody else may enter is taken
    // for the one made.
    fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool ours = fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    if (!ours || !leftover_.take(path_, true)) {
        std::string why = ours || fd_ < 0 ? errno_text() : "it was replaced";
        if (fd_ >= 0) close(fd_);
        if (ours) rmdir(path_.c_str());
        fail("cannot make a scratch folder in " + temporary_folder() + ": " + why);
    }
    base_ = "/proc/self/fd/" + std::to_string(fd_);
}

ScratchFolder::~ScratchFolder() {
    leftover_.remove();
    close(fd_);
}

namespace {

// Members a Windows stub would extract over one another.
void check_case_twins(Verdict* verdict) {
    std::vector<std::string> names;
    for (const Listed& m : verdict->members) names.push_back(m.name);
    for (const CaseTwin& twin : case_twins(names)) verdict->problems.push_back({twin.name, case_twin_problem(twin)});
}

}  // namespace

Verdict verify_archive(const std::string& path, StubKind kind, Target target) {
    Verdict verdict = holds_cabinet(kind) ? verify_cabinet(path, target, true) : verify_zip(path, target, true);
    if (target == Target::WINDOWS) check_case_twins(&verdict);
    return verdict;
}

Verdict list_archive(const std::string& path, StubKind kind) {
    // Target::LINUX keeps windows_problem silent, so a listing carries no Windows refusals.
    return holds_cabinet(kind) ? verify_cabinet(path, Target::LINUX, false)
                               : verify_zip(path, Target::LINUX, false);
}

std::string describe(const std::vector<Problem>& problems) {
    std::string text;
    // Each entry starts with its own newline, so the result can follow a heading directly.
    for (const Problem& p : problems) text += "\n  " + (p.member.empty() ? "" : p.member + ": ") + p.reason;
    return text;
}
