// Finding the stub files, in the installed layout or a build tree.
#include "builder/stubs.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "builder/failure.h"

namespace {

constexpr long PLAIN_ZIP_SIZE = 65536;
constexpr long CRYPT_ZIP_SIZE = 73728;
constexpr long CRYPT_CAB_SIZE = 81920;
constexpr size_t ELF_MACHINE_AT = 18;

// For "/sfxpack" the result is empty, which still works because callers append text beginning with
// a slash.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

const StubKind KINDS[] = {StubKind::PLAIN_ZIP, StubKind::CRYPT_ZIP, StubKind::CRYPT_CAB};

bool is_file_of_size(const std::string& path, long size) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
}

// Where sfxpack's own file is: the system knows, however it was started (by name
// through PATH, through a link); the name given is the fallback.
std::string program_path(const std::string& given) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating NUL, so the string is built from the returned length.
    return n > 0 ? std::string(path, (size_t)n) : given;
}

// Both size and marker must match. A missing or unreadable file is a plain false, which lets
// find_stub go on to the next folder.
bool is_stub_file(const std::string& path, StubKind kind) {
    if (!is_file_of_size(path, stub_size(kind))) return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bool marked = carries_stub_marker(f, kind);
    fclose(f);
    return marked;
}

bool is_windows(const unsigned char header[EXECUTABLE_HEADER]) { return header[0] == 'M' && header[1] == 'Z'; }

bool is_elf(const unsigned char header[EXECUTABLE_HEADER]) { return memcmp(header, "\177ELF", 4) == 0; }

// "MZ" Windows, an ELF file for aarch64 (e_machine, little-endian, 183: EM_AARCH64) Linux
// there, anything else Linux x86-64: a stub is known by its marker, not its header.
Target stub_target(const unsigned char header[EXECUTABLE_HEADER]) {
    if (is_windows(header)) return Target::WINDOWS;
    bool aarch64 = is_elf(header) && header[ELF_MACHINE_AT] == 183 && header[ELF_MACHINE_AT + 1] == 0;
    return aarch64 ? Target::LINUX_AARCH64 : Target::LINUX;
}

// The stub's file name, as the build names it.
std::string file_name(StubKind kind, Target target) {
    return std::string(stub_name(kind)) + (target == Target::WINDOWS ? ".exe" : "");
}

bool kind_named(const std::string& name, Target linux_target, StubKind* kind, Target* target) {
    for (StubKind k : KINDS) {
        for (Target t : {linux_target, Target::WINDOWS}) {
            if (name != file_name(k, t)) continue;
            *kind = k;
            *target = t;
            return true;
        }
    }
    return false;
}

std::vector<std::string> stub_folders(Target target, const std::string& own_path) {
    std::string bin = folder_of(program_path(own_path));
    if (target == Target::WINDOWS)
        return {bin + "/../lib/cryptsfx/windows", bin + "/../../windows/bin"};
    if (target == Target::LINUX_AARCH64)
        return {bin + "/../lib/cryptsfx/linux-aarch64", bin + "/../../aarch64/bin"};
    return {bin + "/../lib/cryptsfx/linux", bin};
}

}  // namespace

const char* stub_name(StubKind kind) {
    switch (kind) {
    case StubKind::PLAIN_ZIP: return "zipsfx";
    case StubKind::CRYPT_ZIP: return "zipsfx-crypt";
    case StubKind::CRYPT_CAB: return "cabsfx-crypt";
    }
    return "";
}

long stub_size(StubKind kind) {
    switch (kind) {
    case StubKind::PLAIN_ZIP: return PLAIN_ZIP_SIZE;
    case StubKind::CRYPT_ZIP: return CRYPT_ZIP_SIZE;
    case StubKind::CRYPT_CAB: return CRYPT_CAB_SIZE;
    }
    return 0;
}

// Built from stub_name, which also gives the file name in find_stub, so renaming a stub there
// changes the marker that is looked for.
std::string stub_marker(StubKind kind) { return std::string("[cryptsfx stub ") + stub_name(kind) + "]"; }

// Looks just before stub_size, not at the end of the file, so the same test serves a bare stub and
// one with an archive behind it. The 22 bytes of "[cryptsfx stub zipsfx]" start at 65536 - 22 =
// 65514. Moves the position of f.
bool carries_stub_marker(FILE* f, StubKind kind) {
    std::string marker = stub_marker(kind);
    std::string found(marker.size(), '\0');
    return fseeko(f, stub_size(kind) - (off_t)marker.size(), SEEK_SET) == 0 &&
           fread(&found[0], 1, found.size(), f) == found.size() && found == marker;
}

bool is_encrypted(StubKind kind) { return kind != StubKind::PLAIN_ZIP; }

bool holds_cabinet(StubKind kind) { return kind == StubKind::CRYPT_CAB; }

const char* target_name(Target target) {
    switch (target) {
    case Target::LINUX: return "Linux x86-64";
    case Target::LINUX_AARCH64: return "Linux aarch64";
    case Target::WINDOWS: return "Windows (32-bit)";
    }
    return "";
}

Stub find_stub(StubKind kind, Target target, const std::string& own_path, const std::string& remedy) {
    std::string file = file_name(kind, target);
    std::string looked;
    for (const std::string& folder : stub_folders(target, own_path)) {
        std::string path = folder + "/" + file;
        if (is_stub_file(path, kind)) return Stub{kind, target, path};
        looked += "\n  " + path;
    }
    fail("cannot find the stub " + file + "; looked for it at:" + looked + "\n(" + remedy + ")");
}

Target target_of_header(const unsigned char header[EXECUTABLE_HEADER], const std::string& path) {
    if (!is_windows(header) && !is_elf(header)) fail(path + " is not a program for Linux or Windows");
    return stub_target(header);
}

Stub stub_from_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) fail("cannot open " + path + ": " + errno_text());
    struct stat st;
    unsigned char header[EXECUTABLE_HEADER] = {};
    bool read = fstat(fileno(f), &st) == 0 && fread(header, 1, sizeof header, f) == sizeof header;
    for (StubKind kind : KINDS) {
        if (!read || st.st_size != stub_size(kind) || !carries_stub_marker(f, kind)) continue;
        fclose(f);
        return Stub{kind, stub_target(header), path};
    }
    fclose(f);
    fail(path + " is not a stub: it does not end in a cryptsfx stub's marker");
}

Stub named_stub(const std::string& given, Target linux_target, const std::string& own_path) {
    StubKind kind;
    Target target;
    struct stat st;
    if (lstat(given.c_str(), &st) != 0 && errno == ENOENT && kind_named(given, linux_target, &kind, &target))
        return find_stub(kind, target, own_path, "a path, such as ./" + given + ", names a stub file");
    return stub_from_file(given);
}
