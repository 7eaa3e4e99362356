// Verifying a zip: what the central directory shows the stub will refuse, then the
// engine itself over the whole archive, in a scratch folder, its messages captured.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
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
    if (m.zip64) problems->push_back({m.name, "needs zip64 records, which the stubs do not read"});
    int refusal = check_member_name(m.name.c_str(), m.name.size(), ZIP_NAME_LIMIT);
    if (refusal != PLACE_OK) problems->push_back({m.name, std::string(place_refusal_reason(refusal)) + "; the stubs skip it"});
    std::string windows = windows_problem(m.name, target);
    if (!windows.empty()) problems->push_back({m.name, windows});
}

// Runs the engine over the archive in a fresh private folder and removes that folder.
// Returns the engine's messages; *failed says whether it reported a failure.
std::string run_engine(const std::string& archive, bool* failed) {
    char absolute[PATH_MAX];
    if (!realpath(archive.c_str(), absolute)) fail("cannot find " + archive + ": " + errno_text());
    ScratchFolder folder;
    CapturedOutput captured;
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(folder.path().c_str()) != 0) fail("cannot enter a scratch folder: " + errno_text());
    unzip_archive(absolute);
    *failed = unzip_failed_last_run();
    bool back = fchdir(here) == 0;
    close(here);
    if (!back) fail("cannot return to the current folder: " + errno_text());
    return captured.finish();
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
        verdict.members.push_back({m.name, m.uncompressed, m.time});
        size_t before = verdict.problems.size();
        check_member(m, target, &verdict.problems);
        if (verdict.problems.size() != before) flagged.insert(m.name);
    }
    if (!decode) return verdict;

    bool failed = false;
    std::string messages = run_engine(path, &failed);
    std::set<std::string> extracted = extracted_names(messages);
    for (const ZipMember& m : members) {
        if (m.is_folder() || extracted.count(m.name) || flagged.count(m.name)) continue;
        std::string about = engine_said(messages, m.name);
        verdict.problems.push_back({m.name, about.empty() ? "the extractor does not extract it" + engine_said(messages, "")
                                                          : "the extractor says" + about});
    }
    std::string said = engine_said(messages, "");
    if (failed && verdict.problems.empty())
        verdict.problems.push_back({"", directory_failure.empty() ? "the extractor reports a failure" + said
                                        : directory_failure + (said.empty() ? "" : "; the extractor says" + said)});
    return verdict;
}
