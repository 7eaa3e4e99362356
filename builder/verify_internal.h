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
// everything in it when the object goes or a signal ends the process. It is held open
// from its making on; base() names it through that descriptor (/proc/self/fd/N), a
// path nobody can point elsewhere, for the extractors' runs.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    const std::string& base() const { return base_; }

private:
    std::string path_, base_;
    int fd_ = -1;
    Leftover leftover_;
};
