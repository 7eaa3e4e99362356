// Verification: the shared pieces and the entry points.
#include "builder/verify.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/failure.h"
#include "builder/output_file.h"
#include "builder/verify_internal.h"

// Picks the zip or cabinet check by the stub's kind and supplies what the checks share. A check
// runs the extractor inside a scratch folder with standard output redirected to a temporary file;
// the captured text is then split into lines and filtered into the reasons put in a Verdict. Both
// resources are undone by their destructors, so a failure thrown midway still restores standard
// output.
ScratchFolder::ScratchFolder() : path_(temporary_folder() + "/sfxpack-check-XXXXXX") {
    SignalsHeld held;
    if (!mkdtemp(&path_[0])) fail("cannot make a scratch folder in " + temporary_folder() + ": " + errno_text());
    if (!leftover_.take(path_, true)) {
        // Saved first, since rmdir may overwrite errno.
        std::string why = errno_text();
        rmdir(path_.c_str());
        fail("cannot make a scratch folder in " + temporary_folder() + ": " + why);
    }
}

ScratchFolder::~ScratchFolder() { leftover_.remove(); }

CapturedOutput::CapturedOutput() : file_(tmpfile()) {
    // Text already buffered must reach the real standard output before the descriptor is switched,
    // or it would land in the capture.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (!file_ || saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0)
        fail("cannot take the extractor's messages: " + errno_text());
}

CapturedOutput::~CapturedOutput() {
    if (saved_ >= 0) finish();
    if (file_) fclose(file_);
}

std::string CapturedOutput::finish() {
    // Pushes the extractor's last buffered messages into the file while descriptor 1 still points
    // there.
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    // Tells the destructor that standard output is already back.
    saved_ = -1;
    std::string text;
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
}

std::vector<std::string> message_lines(const std::string& messages) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A last line without a newline is kept: "a\n\nb" gives "a" and "b".
    while (start <= messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        if (end > start) lines.push_back(messages.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// With about "b.txt", the lines "Unzipped file a.txt of size 3" and "b.txt: bad CRC" give ":
// b.txt: bad CRC".
std::string engine_said(const std::string& messages, const std::string& about) {
    std::string said;
    for (const std::string& line : message_lines(messages)) {
        if (line.rfind("Unzipped file ", 0) == 0) continue;
        if (!about.empty() && line.find(about) == std::string::npos) continue;
        said += (said.empty() ? ": " : "; ") + line;
    }
    return said;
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
