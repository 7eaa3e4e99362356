// Verifying a zip: what the central directory shows the stub will refuse, then the
// engine itself over the whole archive, in a scratch folder, its messages captured.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "builder/failure.h"
#include "builder/output_file.h"
#include "builder/verify.h"
#include "builder/verify_internal.h"
#include "builder/zip_directory.h"
#include "builder/zip_format.h"
#include "platform/placement.h"
#include "unzip/unzip.h"

namespace {

// The engine keeps 259 bytes of a longer name.
constexpr size_t ZIP_NAME_LIMIT = 259;

void check_member(const ZipMember& m, Target target, std::vector<Problem>* problems) {
    if (m.method != METHOD_STORED && m.method != METHOD_DEFLATED)
        problems->push_back({m.name, "compressed with method " + std::to_string(m.method) +
                                         "; the stubs extract only stored and deflated members"});
    if (m.flags & FLAG_ENCRYPTED)
        problems->push_back({m.name, "encrypted with zip encryption, which the stubs cannot decrypt"});
    int refusal = check_member_name(m.name.c_str(), m.name.size(), ZIP_NAME_LIMIT);
    if (refusal != PLACE_OK) problems->push_back({m.name, std::string(place_refusal_reason(refusal)) + "; the stubs skip it"});
    std::string windows = windows_problem(m.name, target);
    if (!windows.empty()) problems->push_back({m.name, windows});
}

struct EngineRun {
    std::string messages;
    bool failed;
    int fatal_status;  // the status a stub's process would have ended with, or 0
};

// Runs the engine over the archive in a fresh private folder and removes that folder.
// An absolute path (a scratch file's /proc/self/fd/N among them) is taken as it is:
// resolving that one would give the name the file no longer has.
EngineRun run_engine(const std::string& archive) {
    char absolute[PATH_MAX];
    if (archive.empty() || archive[0] != '/') {
        if (!realpath(archive.c_str(), absolute)) fail("cannot find " + archive + ": " + errno_text());
    } else if (archive.size() < sizeof absolute) {
        memcpy(absolute, archive.c_str(), archive.size() + 1);
    } else {
        fail("cannot find " + archive + ": " + strerror(ENAMETOOLONG));
    }
    ScratchFolder folder;
    CapturedOutput captured;
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(folder.path().c_str()) != 0) fail("cannot enter a scratch folder: " + errno_text());
    EngineRun run;
    unzip_archive_contained(absolute, &run.fatal_status);
    run.failed = unzip_failed_last_run();
    bool back = fchdir(here) == 0;
    close(here);
    if (!back) fail("cannot return to the current folder: " + errno_text());
    run.messages = captured.finish();
    return run;
}

std::set<std::string> extracted_names(const std::string& messages) {
    static const char prefix[] = "Unzipped file ";
    std::set<std::string> names;
    for (const std::string& line : message_lines(messages)) {
        if (line.rfind(prefix, 0) != 0) continue;
        size_t end = line.rfind(" of size ");
        if (end != std::string::npos) names.insert(line.substr(sizeof prefix - 1, end - (sizeof prefix - 1)));
    }
    return names;
}

}  // namespace

Verdict verify_zip(const std::string& path, Target target, bool decode) {
    Verdict verdict;
    std::vector<ZipMember> members;
    std::string directory_failure;
    try {
        members = read_zip_directory(path);
    } catch (const Failure& failure) {
        // A stub runs its engine over whatever it was given; so does the test, and the
        // engine's verdict is the stub's.
        if (!decode) {
            verdict.readable = false;
            verdict.problems.push_back({"", failure.message});
            return verdict;
        }
        directory_failure = failure.message;
    }
    std::set<std::string> flagged;
    for (const ZipMember& m : members) {
        verdict.members.push_back({m.name, m.uncompressed, m.time, m.unix_mode()});
        size_t before = verdict.problems.size();
        check_member(m, target, &verdict.problems);
        if (verdict.problems.size() != before) flagged.insert(m.name);
    }
    if (!decode) return verdict;

    EngineRun run = run_engine(path);
    const std::string& messages = run.messages;
    std::set<std::string> extracted = extracted_names(messages);
    for (const ZipMember& m : members) {
        if (m.is_folder() || extracted.count(m.name) || flagged.count(m.name)) continue;
        std::string about = engine_said(messages, m.name);
        verdict.problems.push_back({m.name, about.empty() ? "the extractor does not extract it" + engine_said(messages, "")
                                                          : "the extractor says" + about});
    }
    std::string said = engine_said(messages, "");
    if (run.fatal_status != 0)
        verdict.problems.push_back({"", "the extractor stops the run, as the stub would exit with status " +
                                            std::to_string(run.fatal_status) + said});
    else if (run.failed && verdict.problems.empty())
        verdict.problems.push_back({"", directory_failure.empty() ? "the extractor reports a failure" + said
                                        : directory_failure + (said.empty() ? "" : "; the extractor says" + said)});
    return verdict;
}
