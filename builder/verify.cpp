// Verification: the shared pieces and the entry points.
#include "builder/verify.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/failure.h"
#include "builder/output_file.h"
#include "builder/verify_internal.h"

namespace {

void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* d = readdir(dir)) {
            std::string name = d->d_name;
            if (name != "." && name != "..") remove_tree(path + "/" + name);
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder() : path_(temporary_folder() + "/sfxpack-check-XXXXXX") {
    if (!mkdtemp(&path_[0])) fail("cannot make a scratch folder in " + temporary_folder() + ": " + errno_text());
}

ScratchFolder::~ScratchFolder() { remove_tree(path_); }

CapturedOutput::CapturedOutput() : file_(tmpfile()) {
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
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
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
    while (start <= messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        if (end > start) lines.push_back(messages.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string engine_said(const std::string& messages, const std::string& about) {
    std::string said;
    for (const std::string& line : message_lines(messages)) {
        if (line.rfind("Unzipped file ", 0) == 0) continue;
        if (!about.empty() && line.find(about) == std::string::npos) continue;
        said += (said.empty() ? ": " : "; ") + line;
    }
    return said;
}

Verdict verify_archive(const std::string& path, StubKind kind, Target target) {
    return holds_cabinet(kind) ? verify_cabinet(path, target, true) : verify_zip(path, target, true);
}

Verdict list_archive(const std::string& path, StubKind kind) {
    return holds_cabinet(kind) ? verify_cabinet(path, Target::LINUX, false)
                               : verify_zip(path, Target::LINUX, false);
}

std::string describe(const std::vector<Problem>& problems) {
    std::string text;
    for (const Problem& p : problems) text += "\n  " + (p.member.empty() ? "" : p.member + ": ") + p.reason;
    return text;
}
