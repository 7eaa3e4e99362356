// Inside verification: the two archive kinds and what they share.
#pragma once

#include <string>
#include <vector>

#include "builder/signal_cleanup.h"
#include "builder/stubs.h"
#include "builder/verify.h"
#include "platform/fdi.h"

// decode false: the listing only.
Verdict verify_zip(const std::string& path, Target target, bool decode);
Verdict verify_cabinet(const std::string& path, Target target, bool decode);

// verify_cabinet with FDICopy's place taken by copy, so that a test can stand a faulty
// decoder in for it (FDI itself never delivers a file of another length than it states).
typedef BOOL (*FdiCopyCall)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*);
Verdict verify_cabinet_through(const std::string& path, Target target, bool decode, FdiCopyCall copy);

// What the Windows stubs would refuse in name (a device name, a character Windows
// refuses, a trailing dot or space), or "".
std::string windows_problem(const std::string& name, Target target);

// Names that Windows, ignoring case, takes for one already in names (README.txt after
// Readme.txt): one would overwrite the other. Names identical to the byte are not twins.
struct CaseTwin {
    std::string name, earlier;
};
std::vector<CaseTwin> case_twins(const std::vector<std::string>& names);
std::string case_twin_problem(const CaseTwin& twin);  // "the same name to Windows as ..."

// A private folder (mode 0700) in the system's temporary folder, removed with
// everything in it when the object goes or a signal ends the process.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    Leftover leftover_;
};

// Standard output taken into a private file from construction until finish(), which
// puts it back and returns what was printed. The extractors print their messages there.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::string finish();

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
};

// The messages split at newlines, empty lines dropped.
std::vector<std::string> message_lines(const std::string& messages);

// ": " and the extractor's messages other than its success lines (only those naming
// about, when it is not empty), joined by "; "; or "" when there are none.
std::string engine_said(const std::string& messages, const std::string& about);
