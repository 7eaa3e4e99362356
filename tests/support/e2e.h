// Helpers for tests that run the real stubs and sfxpack in scratch folders.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal number
    long input_read = -1;  // bytes of RunOptions::input_file read, when one was given
};

struct RunOptions {
    std::string cwd;                      // empty: the test's own
    std::string input;                    // standard input, then end of input
    std::string input_file;               // or this file as standard input, so that how
                                          // much of it was read shows (key waits)
    std::vector<std::string> env;         // NAME=value entries, replacing inherited ones
    std::string argv0;                    // empty: the program path
    long file_size_limit = -1;            // RLIMIT_FSIZE in bytes, -1 for none
    long address_space_limit = -1;        // RLIMIT_AS in bytes (ulimit -v), -1 for none
    int timeout_seconds = 0;              // killed (SIGKILL, status 137) when it runs
                                          // longer; 0 for no limit
    int processors = 0;                   // held to the first so many processors it may
                                          // use; 0: as it was started
};

// Runs program with args in a session of its own (no controlling terminal); never
// uses a shell.
//
// A Linux program for another processor runs through SFX_STUB_RUNNER (qemu-aarch64),
// given options.argv0 (or its path) as its argv[0].
//
// A Windows program (a file beginning with "MZ") runs through SFX_STUB_RUNNER (wine)
// when that is set. It then gets its full DOS path as argv[0] whatever options.argv0
// says (Z:\tmp\x\setup.exe), so in its standard output that folder prefix
// (Z:\tmp\x\) is turned back into the one argv[0] would have had on Linux (./ for
// ./setup.exe, /tmp/x/ for no argv0), and the CR LF line ends of its text-mode
// standard output into LF: messages then read as on Linux, paths aside.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// For a child process started by hand (on a terminal of its own, say): replaces it with
// program, given argv0 and no other arguments, through SFX_STUB_RUNNER as run() would.
// Returns only when that fails.
void exec_program(const std::string& program, const std::string& argv0);

// True when the tests run the Windows stubs: SFX_STUB_DIR names the folder of the
// padded .exe stubs (and SFX_STUB_RUNNER the program that starts them). Tests that
// cannot hold on Windows skip then, saying why.
bool windows_stubs();

// True when the tests run Linux stubs built for another processor (the aarch64 ones):
// SFX_LINUX_STUB_DIR names their folder, and SFX_STUB_RUNNER the emulator that starts
// them (qemu-aarch64, in its user mode). Tests that time the stubs or limit their
// resources skip then, saying why: they would measure the emulator.
bool emulated_stubs();

// False for a stub the stubs under test leave out (one that does not fit its offset on
// that processor); a table skips its rows. Always true for the build's own stubs.
bool stub_built(const std::string& name);

// The target sfxpack --list names for the Linux stubs under test.
std::string linux_target_name();

// A helper program or DLL built with the Windows stubs (in test-helpers/ beside them).
std::string windows_helper(const std::string& name);

// Paths of the padded stubs ("zipsfx", "zipsfx-crypt", "cabsfx-crypt": the Linux ones,
// or the .exe ones when windows_stubs()) and of sfxpack.
std::string stub(const std::string& name);
std::string sfxpack();

// Packs archive onto the named stub with password (ignored for zipsfx) into output,
// also an archive the stub cannot fully extract (--force). The encrypted stubs get the
// sealed payload with the cheapest key derivation sfxpack makes (tests run stubs by the
// hundred), unless `options` says otherwise: e.g. {"--legacy-payload"} for the first
// format, or {} for sfxpack's own defaults.
// Fails the current test when sfxpack fails.
extern const std::vector<std::string> CHEAP_DERIVATION;
void pack(const std::string& stub_name, const std::string& archive, const std::string& output,
          const std::string& password = "", const std::vector<std::string>& options = CHEAP_DERIVATION);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// What an extracted tree holds: relative path -> entry.
struct Entry {
    bool is_directory = false;
    std::string bytes;
    long long mtime = 0;  // seconds since 1970, UTC
    bool read_only = false;
};
std::map<std::string, Entry> read_tree(const std::string& root);

// The shared read-only fixtures, or "" when that folder is missing.
std::string fixtures_dir();

}  // namespace e2e
