// Console on Linux. A terminal on standard input is switched to raw mode (no echo, no
// line input, CR not turned into LF) only while one key is read, and put back on every
// way out of that read, interrupts included (interrupts.h). Anything else on standard
// input is read byte by byte, as scripts drive the stubs.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/interrupts.h"
#include "platform/linux/terminal_mode.h"

namespace {

struct termios saved_mode;
volatile sig_atomic_t raw_mode_on = 0;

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
    end_cleanly_on_interrupt();  // an interrupt puts the mode back

    struct termios raw = saved_mode;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_mode_on = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    int key = read_byte_from_stdin();
    restore_terminal_mode();
    return key;
}

}  // namespace

void restore_terminal_mode() {
    if (raw_mode_on) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        raw_mode_on = 0;
    }
}

int console_read_key() {
    fflush(stdout);
    if (stdin_is_terminal()) {
        int key = read_terminal_key();
        return key == '\n' ? KEY_ENTER : key;
    }
    int key = read_byte_from_stdin();
    return key == '\n' || key == '\r' ? KEY_ENTER : key;
}

// A terminal's bytes are its characters' UTF-8 (or whatever its locale makes them).
int console_read_text_key() { return console_read_key(); }

void console_write_char(int c) {
    if (!stdin_is_terminal()) return;
    static int tty = -2;
    if (tty == -2) tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
    if (tty < 0) return;
    char byte = (char)c;
    ssize_t ignored = write(tty, &byte, 1);
    (void)ignored;
}

void console_start_output() {
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
}

void console_end_output() {
    if (isatty(STDOUT_FILENO)) putchar('\n');
    fflush(stdout);
}

void console_print_name(const char* name, bool) { fputs(name, stdout); }
