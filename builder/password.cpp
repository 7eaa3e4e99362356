// Passwords for sfxpack: from a file, standard input or the terminal.
#include "builder/password.h"

#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "builder/failure.h"
#include "builder/signal_cleanup.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/wipe.h"

namespace {

// Stops at the first newline or at the end of input, so a last line without a newline counts and
// empty input gives an empty string, which check_password refuses by length.
std::string read_first_line(FILE* f, const std::string& what) {
    std::string text;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') text += (char)c;
    if (ferror(f)) fail("cannot read the password from " + what);
    // Drops the CR of a CRLF line ending, one only: "abcde\r\r" keeps a CR and is refused later by
    // check_password.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Echo is off only while the line is read, and put back afterwards, by the signal
// handler too when a signal ends the run then.
std::string ask_terminal(FILE* tty, const char* prompt) {
    fputs(prompt, stderr);
    fflush(stderr);
    struct termios saved, quiet;
    int fd = fileno(tty);
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        // Noted before echo goes off, and forgotten only after it is back, so a signal at any
        // point between finds the mode to restore.
        note_terminal_mode(fd, saved);
        // TCSAFLUSH also discards input typed but not yet read, so earlier keystrokes do not
        // become part of the password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line = read_first_line(tty, "the terminal");
    if (restore) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        forget_terminal_mode();
    }
    // The Enter that ended the line was not echoed, so the cursor is moved on here.
    fputs("\n", stderr);
    return line;
}

std::string password_from_terminal(bool confirm) {
    FILE* tty = fopen("/dev/tty", "r");
    if (!tty) fail("no terminal to ask for the password; use --password-file or --password-stdin");
    std::string first = ask_terminal(tty, "password: ");
    if (confirm) {
        std::string second = ask_terminal(tty, "password again: ");
        bool differ = first != second;
        // The comparison result is kept in differ so that the second copy can be wiped on both
        // outcomes.
        wipe(&second);
        if (differ) {
            fclose(tty);
            wipe(&first);
            fail("the two passwords differ");
        }
    }
    fclose(tty);
    return first;
}

}  // namespace

bool password_given(const PasswordSource& source) {
    return source.from_stdin || !source.file.empty();
}

std::string read_password(const PasswordSource& source, bool confirm) {
    // Standard input wins over a named file, and confirm matters only at the terminal.
    if (source.from_stdin) return read_first_line(stdin, "standard input");
    if (source.file.empty()) return password_from_terminal(confirm);
    FILE* f = fopen(source.file.c_str(), "rb");
    if (!f) fail("cannot open " + source.file + ": " + errno_text());
    std::string password = read_first_line(f, source.file);
    fclose(f);
    return password;
}

// A NUL would cut the key short, since make_key passes the password as a C string. Lengths are
// counted in bytes, so an accented letter in UTF-8 counts as two.
void check_password(const std::string& password) {
    if (password.find('\0') != std::string::npos || password.find('\r') != std::string::npos)
        fail("the password holds a byte that cannot be typed at the stub's prompt");
    if (password.size() < (size_t)PASSWORD_MIN_LENGTH || password.size() > (size_t)PASSWORD_MAX_LENGTH)
        fail("the password is " + std::to_string(password.size()) +
             " bytes long; the stubs accept only 5 to 16");
}

void wipe(std::string* secret) {
    // The bytes are overwritten before clear, which only resets the length and would leave them in
    // memory.
    if (!secret->empty()) wipe_secret(&(*secret)[0], secret->size());
    secret->clear();
}
