// The three stubs, their payload offsets, and where sfxpack finds their files.
#pragma once

#include <stdio.h>

#include <string>

enum class StubKind { PLAIN_ZIP, CRYPT_ZIP, CRYPT_CAB };
// Linux on x86-64 or on 64-bit ARM, or 32-bit Windows. Only Windows differs in what a
// stub may hold (names, sizes); the processor only says which stub files.
enum class Target { LINUX, LINUX_AARCH64, WINDOWS };

struct Stub {
    StubKind kind;
    Target target;
    std::string path;
};

// "zipsfx", "zipsfx-crypt" or "cabsfx-crypt".
const char* stub_name(StubKind kind);
// The stub's file size, which is where its payload begins.
long stub_size(StubKind kind);
bool is_encrypted(StubKind kind);
bool holds_cabinet(StubKind kind);
const char* target_name(Target target);  // "Linux x86-64", "Linux aarch64" or "Windows (32-bit)"

// The stub for kind and target: in the installed layout (<prefix>/lib/cryptsfx/linux,
// linux-aarch64 or windows, beside <prefix>/bin/sfxpack), else, in a build tree, beside
// sfxpack (the Linux x86-64 stubs) or in the cross build next to it (build/windows/bin or
// build/aarch64/bin beside build/release/bin). own_path is sfxpack's own executable.
// Fails naming where it looked, then remedy, a line in brackets on what to do instead.
Stub find_stub(StubKind kind, Target target, const std::string& own_path, const std::string& remedy);

// The build ends every stub with its marker, "[cryptsfx stub NAME]", so that its last
// byte is the one before the payload; that, not the size, tells sfxpack's own stubs.
std::string stub_marker(StubKind kind);
// True when the file, from its start, holds the stub of kind with its marker.
bool carries_stub_marker(FILE* f, StubKind kind);

// A stub file given by path: its kind from its size and marker, its target from its
// first bytes ("MZ" Windows, an aarch64 ELF file Linux aarch64, anything else Linux
// x86-64). Fails for a file without a marker.
Stub stub_from_file(const std::string& path);

// STUB of the ready-archive form: a path, or a kind's name ("zipsfx", "zipsfx-crypt",
// "cabsfx-crypt" for the Linux stub of linux_target; with ".exe" the Windows one)
// for the stub find_stub finds. Anything by that name in the current folder wins, so
// "./zipsfx" and a file zipsfx there are always paths. Fails as stub_from_file and
// find_stub do.
Stub named_stub(const std::string& given, Target linux_target, const std::string& own_path);

// The target of an executable's first EXECUTABLE_HEADER bytes: "MZ" Windows, an ELF
// file Linux, on aarch64 when its machine field says so. Fails for neither.
constexpr size_t EXECUTABLE_HEADER = 20;
Target target_of_header(const unsigned char header[EXECUTABLE_HEADER], const std::string& path);
