// Secrets are wiped once used: after decrypt_payload, and after a whole run of the
// flow, the stack those calls left behind holds neither the password nor the key made
// from it, in any form the code spells them (the bytes, the key's hex text). The flow's
// own password buffer is wiped before the extraction begins.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/low_io.h"
#include "programs/stub_definitions.h"
#include "sfxfront/payload.h"
#include "view/archive_view.h"
#include "support/e2e.h"

// The stub-shaped file stands for the running program, here this test.
bool find_own_path(const char*, char*, size_t) { return false; }

namespace {

constexpr long OFFSET = 73728;  // the encrypted zip stub's
constexpr size_t DEAD_STACK = 256 * 1024;
const char PASSWORD[] = "Wq7#pZ2x!kV9";  // 12 bytes: a 192-bit key

// Zeroes (and so maps) the stack below the caller's frame, so that only what runs after
// this can leave anything there.
__attribute__((noinline)) void clear_dead_stack() {
    volatile char area[DEAD_STACK];
    for (size_t i = 0; i < sizeof area; i++) area[i] = 0;
}

// Whether the stack below the caller's frame holds any of the needles. Reads memory no
// live frame owns, so the sanitizer's checks stay out of it.
__attribute__((noinline, no_sanitize("address"))) bool dead_stack_holds(
    const std::vector<std::string>& needles) {
    volatile char marker = 0;
    uintptr_t below_locals = reinterpret_cast<uintptr_t>(&marker) - 64;
    const char* top = reinterpret_cast<const char*>(below_locals);
    const char* bottom = reinterpret_cast<const char*>(below_locals - (DEAD_STACK - 4096));
    for (const std::string& needle : needles)
        for (const char* p = bottom; p + needle.size() <= top; p++)
            if (p[0] == needle[0] && memcmp(p, needle.data(), needle.size()) == 0) return true;
    return false;
}

// The password as the key takes it, and as the key's text spells it.
std::vector<std::string> password_forms(const char* password) {
    std::string hex;
    for (const char* p = password; *p; p++) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[(uint8_t)*p >> 4];
        hex += digits[(uint8_t)*p & 15];
    }
    return {password, hex};
}

class SecretWipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);  // key waits end at once
        // A stand-in of the encrypted zip stub's size, ended by its marker.
        const std::string marker = "[cryptsfx stub zipsfx-crypt]";
        e2e::write_file(dir / "stub", std::string(OFFSET - marker.size(), 'S') + marker);
        e2e::write_file(dir / "plain", std::string(5000, 'p'));
        e2e::RunOptions options;
        options.input = std::string(PASSWORD) + "\n";
        e2e::RunResult r = e2e::run(
            e2e::sfxpack(), {"--force", "--password-stdin", dir / "stub", dir / "plain", dir / "setup.exe"},
            options);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Runs body (given the argument vector of setup.exe) in a child, with the password on
    // standard input, output thrown away and an empty folder to extract into, so that the
    // flow's exit and signal handlers stay there. The child's exit status, 3 when it could
    // not be set up; -1 when it did not exit.
    int in_child(const std::function<int(char** argv)>& body) {
        e2e::write_file(dir / "keys", std::string(PASSWORD) + "\n");
        e2e::ScratchDir out;
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            if (!freopen((dir / "keys").c_str(), "r", stdin) || !freopen("/dev/null", "w", stdout) ||
                chdir(out.path().c_str()) != 0)
                _exit(3);
            std::string own = dir / "setup.exe";
            char* argv[] = {const_cast<char*>(own.c_str()), nullptr};
            _exit(body(argv));
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    e2e::ScratchDir dir;
};

TEST_F(SecretWipe, PayloadStepLeavesNoKeyOnTheStack) {
    // The right password (the body decrypted) and a wrong one (stopped at the header).
    for (const char* typed : {PASSWORD, "Wq7#pZ2x!kV8"}) {
        char password[64];
        snprintf(password, sizeof password, "%s", typed);
        const std::string own_path = dir / "setup.exe";
        int own = open_system_file(own_path.c_str());
        ASSERT_GE(own, 0);
        ArchiveView view;
        ::testing::internal::CaptureStdout();
        clear_dead_stack();
        if (open_payload(own, own_path.c_str(), "setup.zip", password, OFFSET, 0, &view) == 0) {
            // The extractor's reads decrypt too: read the whole archive once.
            ViewReader* reader = view_open(&view);
            char buffer[4096];
            for (long long at = 0; reader && view_read(reader, buffer, sizeof buffer, at) > 0; at += sizeof buffer) {}
            view_close(reader);
            close_payload(&view);
        }
        bool held = dead_stack_holds(password_forms(typed));
        ::testing::internal::GetCapturedStdout();
        close(own);
        EXPECT_FALSE(held) << typed;
    }
}

// The whole flow, as a stub runs it with the password on standard input, in a child so
// that its exit handlers and signal handlers stay there.
TEST_F(SecretWipe, TheFlowLeavesNoPasswordOnTheStack) {
    int status = in_child([](char** argv) {
        clear_dead_stack();
        int result = run_stub(zipsfx_crypt_stub, 1, argv);
        bool held = dead_stack_holds(password_forms(PASSWORD));
        return held ? 1 : result == EXIT_NO_ARCHIVE ? 2 : 0;
    });
    ASSERT_NE(status, -1);
    EXPECT_NE(status, 2) << "the payload did not decrypt";
    EXPECT_NE(status, 3) << "the child could not be set up";
    EXPECT_EQ(status, 0) << "the password was left on the stack";
}

// A stub of the test's own: its payload step notes where the flow keeps the password
// and makes an empty archive; its extractor, which runs while the flow's frame (and so
// that buffer) is still live, fails when the password is still there. Unlike the dead
// stack, nothing the extraction calls can overwrite it first.
const char* flow_password = nullptr;

int note_password(int own, const char*, const char* name, const char* password, long, int,
                  ArchiveView* view) {
    if (strcmp(password, PASSWORD) != 0) return 1;
    flow_password = password;
    return open_file_view(view, name, own, 1LL << 40) ? 0 : 1;  // an empty archive
}

bool password_still_held(const ArchiveView*) {
    for (size_t i = 0; i < sizeof PASSWORD; i++)
        if (flow_password[i] != 0) return true;
    return false;
}

const StubDefinition password_watching_stub = {"", true, ".zip", OFFSET, note_password,
                                               password_still_held, nullptr, 0};

TEST_F(SecretWipe, TheFlowWipesThePasswordBeforeExtracting) {
    int status = in_child([](char** argv) { return run_stub(password_watching_stub, 1, argv); });
    ASSERT_NE(status, -1);
    EXPECT_NE(status, EXIT_NO_ARCHIVE) << "the payload step did not get the password";
    EXPECT_NE(status, 3) << "the child could not be set up";
    EXPECT_EQ(status, EXIT_EXTRACTED) << "the password was still held as the extraction ran";
}

}  // namespace
