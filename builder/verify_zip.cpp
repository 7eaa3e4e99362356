// Verifying a zip: what the central directory shows the stub will refuse, then the
// engine itself over the whole archive, into a scratch folder, telling the verifier
// what became of each member.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <set>

#include "builder/failure.h"
#include "builder/verify.h"
#include "builder/verify_internal.h"
#include "builder/zip_directory.h"
#include "builder/zip_format.h"
#include "platform/placement.h"
#include "platform/run_report.h"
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

// What the engine reported of one run: the members it extracted, and every other line
// it had for the user, with the member it was about ("" for the run as a whole).
struct Heard {
    std::string member, text;
};
struct EngineRun {
    std::set<std::string> extracted;
    std::vector<Heard> heard;
    bool failed;
    int fatal_status;  // the status a stub's process would have ended with, or 0
};

// The report the verifier runs the engine with: the table, then where it keeps what it
// is told.
struct Listener {
    RunReport table;
    EngineRun* run;
};

EngineRun* run_of(const RunReport* self) { return reinterpret_cast<const Listener*>(self)->run; }

// A message's lines, without the line breaks the stubs print around them.
void hear(const RunReport* self, const char* name, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) run_of(self)->heard.push_back({name ? name : "", text.substr(start, end - start)});
        start = end + 1;
    }
}

void heard_message(const RunReport* self, const char* name, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, args);
    hear(self, name, text);
}

void heard_extracted(const RunReport* self, const char* name, bool, unsigned long long) {
    run_of(self)->extracted.insert(name);
}

void heard_refused(const RunReport* self, const char* name, const char* reason, const char* detail) {
    std::string text(strlen(name) + strlen(reason) + (detail ? strlen(detail) : 0) + 32, '\0');
    text.resize((size_t)snprintf(&text[0], text.size(), REFUSAL_LINE, REFUSAL_VALUES(name, reason, detail)));
    hear(self, name, text);
}

// Runs the engine over the archive into a fresh private folder, removed after; the
// current directory is neither entered nor written.
EngineRun run_engine(const std::string& archive) {
    ScratchFolder folder;
    EngineRun run{{}, {}, false, 0};
    Listener listener{{heard_extracted, heard_refused, heard_message, heard_message}, &run};
    unzip_archive_contained(archive.c_str(), &run.fatal_status, folder.base().c_str(), &listener.table);
    run.failed = unzip_failed_last_run();
    return run;
}

// ": " and the lines heard about the member (about every member and the run when
// member is null), joined by "; "; or "" when there are none.
std::string engine_said(const EngineRun& run, const std::string* member) {
    std::string said;
    for (const Heard& h : run.heard)
        if (!member || h.member == *member) said += (said.empty() ? ": " : "; ") + h.text;
    return said;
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
    std::string said = engine_said(run, nullptr);
    for (const ZipMember& m : members) {
        if (m.is_folder() || run.extracted.count(m.name) || flagged.count(m.name)) continue;
        std::string about = engine_said(run, &m.name);
        verdict.problems.push_back({m.name, about.empty() ? "the extractor does not extract it" + said
                                                          : "the extractor says" + about});
    }
    if (run.fatal_status != 0)
        verdict.problems.push_back({"", "the extractor stops the run, as the stub would exit with status " +
                                            std::to_string(run.fatal_status) + said});
    else if (run.failed && verdict.problems.empty())
        verdict.problems.push_back({"", directory_failure.empty() ? "the extractor reports a failure" + said
                                        : directory_failure + (said.empty() ? "" : "; the extractor says" + said)});
    return verdict;
}
