// Console on Linux. A terminal on standard input is switched to raw mode (no echo, no
// line input, CR not turned into LF) only while one key is read, and put back on every
// way out of that read, signals included. Anything else on standard input is read
// byte by byte, as scripts drive the stubs.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios saved_mode;
volatile sig_atomic_t raw_mode_on = 0;

const int restored_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_terminal() {
    if (raw_mode_on) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        raw_mode_on = 0;
    }
}

void on_signal(int signal_number) {
    restore_terminal();
    // Die of the same signal, so the parent sees what happened.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

int read_byte_from_stdin() {
    unsigned char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return CONSOLE_END_OF_INPUT;
    }
}

int read_terminal_key() {
    if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) return read_byte_from_stdin();
    struct sigaction action, previous[sizeof restored_signals / sizeof restored_signals[0]];
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    for (size_t i = 0; i < sizeof restored_signals / sizeof restored_signals[0]; i++)
        sigaction(restored_signals[i], &action, &previous[i]);

    struct termios raw = saved_mode;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_mode_on = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    int key = read_byte_from_stdin();

    restore_terminal();
    for (size_t i = 0; i < sizeof restored_signals / sizeof restored_signals[0]; i++)
        sigaction(restored_signals[i], &previous[i], nullptr);
    return key;
}

}  // namespace

int console_read_key() {
    fflush(stdout);
    if (stdin_is_terminal()) {
        int key = read_terminal_key();
        return key == '\n' ? KEY_ENTER : key;
    }
    int key = read_byte_from_stdin();
    return key == '\n' || key == '\r' ? KEY_ENTER : key;
}

void console_write_char(int c) {
    if (!stdin_is_terminal()) return;
    static int tty = -2;
    if (tty == -2) tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
    if (tty < 0) return;
    char byte = (char)c;
    ssize_t ignored = write(tty, &byte, 1);
    (void)ignored;
}
