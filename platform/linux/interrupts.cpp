// Interrupt signals on Linux: clean up, then die of the same signal, so the caller sees
// what happened.
#include "platform/interrupts.h"

#include <signal.h>
#include <string.h>
#include <sys/prctl.h>

#include "platform/linux/terminal_mode.h"

namespace {

// SIGPIPE too: a reader of our output that goes away must not leave the terminal raw.
const int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void on_interrupt(int signal_number) {
    restore_terminal_mode();
    prctl(PR_SET_DUMPABLE, 0);  // SIGQUIT's core dump would hold the password
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
}

}  // namespace

void end_cleanly_on_interrupt() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigfillset(&action.sa_mask);  // one clean-up at a time
    // Under a file size limit a write past it fails with EFBIG and takes the write-failure
    // path, which reports the member, instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    for (int s : INTERRUPT_SIGNALS) {
        struct sigaction previous;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}
