// Whether a stub could extract an archive, found by the project's own extractors run
// in process: the zip engine (every member decoded, its CRC compared) in a private
// scratch folder that is removed afterwards, and the cabinet through the same FDI
// layer the Linux stub uses, its output only counted. Nothing is written where the
// user can see it.
#pragma once

#include <string>
#include <vector>

#include "builder/dos_time.h"
#include "builder/stubs.h"

struct Problem {
    std::string member;  // "" when it concerns the whole archive
    std::string reason;
};

// One member as a listing shows it.
struct Listed {
    std::string name;
    unsigned long long size;
    DosTime time;
    uint32_t unix_mode = 0;  // a zip member's, when its maker kept one; else 0
};

struct Verdict {
    bool readable = true;           // false: no archive at all (nothing could be read)
    std::vector<Problem> problems;  // empty: every member extracts intact
    std::vector<Listed> members;
};

// Checks the archive at path for a stub holding that kind; the target adds what the
// Windows stubs refuse. Never fails: what is wrong is in the verdict.
Verdict verify_archive(const std::string& path, StubKind kind, Target target);

// The members of the archive without decoding them.
Verdict list_archive(const std::string& path, StubKind kind);

// "member: reason" lines, indented, for messages.
std::string describe(const std::vector<Problem>& problems);
