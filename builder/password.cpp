// Passwords for sfxpack: from a file, standard input or the terminal.
#include "builder/password.h"

#include <stdint.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "builder/failure.h"
#include "builder/signal_cleanup.h"
#include "sfxfront/payload_format.h"
#include "sfxfront/sealed_format.h"
#include "sfxfront/wipe.h"

namespace {

// Grows the text without leaving a copy in freed memory, as std::string's own growth would.
void append(std::string* text, char c) {
    // At full capacity push_back would reallocate and free the old buffer with the password still
    // in it, so the text moves to a larger string first. The + 1 makes this work from a capacity
    // of zero too.
    if (text->size() == text->capacity()) {
        std::string bigger;
        bigger.reserve(2 * text->capacity() + 1);
        bigger.append(*text);
        // Wipe before the swap: afterwards bigger holds the old buffer and frees it at the end of
        // this block.
        wipe(text);
        text->swap(bigger);
    }
    text->push_back(c);
}

// Unbuffered, so that no stdio buffer keeps the line.
void read_first_line(FILE* f, const std::string& what, std::string* text) {
    setvbuf(f, nullptr, _IONBF, 0);
    wipe(text);
    // A password within the limit thus never makes append grow the buffer. A longer one is still
    // read whole, so that check_sealed_password can state its size.
    text->reserve(SEALED_PASSWORD_MAX_BYTES + 2);  // room for a CR and one byte too many
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') append(text, (char)c);
    // End of input without a newline ends the line normally; only a read error fails here.
    if (ferror(f)) fail("cannot read the password from " + what);
    // Drops one CR, so a file with CRLF line ends gives the same password: "abc\r\n" is read as
    // "abc".
    if (!text->empty() && text->back() == '\r') text->pop_back();
}

// Echo is off only while the line is read, and put back afterwards, by the signal
// handler too when a signal ends the run then.
void ask_terminal(FILE* tty, const char* prompt, std::string* line) {
    fputs(prompt, stderr);
    fflush(stderr);
    struct termios saved, quiet;
    int fd = fileno(tty);
    // Where the mode cannot be read there is nothing to put back, so the line is read with the
    // terminal as it is.
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        // Noted before echo goes off: a signal between the two calls then finds the mode to
        // restore.
        note_terminal_mode(fd, saved);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    read_first_line(tty, "the terminal", line);
    if (restore) {
        // Restored first and forgotten second; in the other order a signal in between would leave
        // echo off.
        tcsetattr(fd, TCSAFLUSH, &saved);
        forget_terminal_mode();
    }
    // The Enter that ended the line was not echoed, so the cursor is still behind the prompt.
    fputs("\n", stderr);
}

struct Stream {
    FILE* f;
    ~Stream() {
        if (f) fclose(f);
    }
};

void password_from_terminal(bool confirm, Password* password) {
    Stream tty{fopen("/dev/tty", "r")};
    if (!tty.f) fail("no terminal to ask for the password; use --password-file or --password-stdin");
    ask_terminal(tty.f, "password: ", &password->text);
    if (!confirm) return;
    // A Password and not a plain string, so the second entry is wiped as well.
    Password again;
    ask_terminal(tty.f, "password again: ", &again.text);
    if (again.text != password->text) fail("the two passwords differ");
}

// The character count of valid UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF), or -1.
long utf8_characters(const std::string& text) {
    long count = 0;
    for (size_t at = 0; at < text.size(); count++) {
        unsigned char lead = (unsigned char)text[at];
        // The lead byte gives the length. 0xC0 and 0xC1 could only start overlong forms, 0xF5 and
        // up lie past U+10FFFF, and 0x80 to 0xBF are continuation bytes: all get 0 and are
        // refused.
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return -1;
        // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; i++) {
            unsigned char b = (unsigned char)text[at + i];
            if ((b & 0xC0) != 0x80) return -1;
            c = c << 6 | (b & 0x3F);
        }
        // Two-byte forms need no test here, as a lead of 0xC2 already starts at U+0080.
        bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
        at += length;
    }
    return count;
}

// The warning below spells out the 8 itself, so the two must change together.
constexpr long ADVISED_CHARACTERS = 8;

std::string check_sealed_password(const std::string& password) {
    if (password.empty()) fail("the password is empty");
    if (password.size() > (size_t)SEALED_PASSWORD_MAX_BYTES)
        fail("the password is " + std::to_string(password.size()) + " bytes long; the stubs take at most " +
             std::to_string(SEALED_PASSWORD_MAX_BYTES));
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative and count as
    // control characters.
    for (unsigned char c : password)
        if (c < 0x20 || c == 0x7F)
            fail("the password holds a control character, which cannot be typed at the stub's prompt");
    // Characters are counted, not bytes: eight two-byte letters take 16 bytes and bring no
    // warning.
    long characters = utf8_characters(password);
    if (characters < 0) fail("the password is not valid UTF-8, which the stubs take it as");
    if (characters >= ADVISED_CHARACTERS) return "";
    return "the password has only " + std::to_string(characters) + (characters == 1 ? " character" : " characters") +
           "; one of 8 or more (better: several random words) resists guessing far longer";
}

// make_key hands the password on as a C string, which a NUL would cut short.
void check_legacy_password(const std::string& password) {
    if (password.find('\0') != std::string::npos || password.find('\r') != std::string::npos)
        fail("the password holds a byte that cannot be typed at the stub's prompt");
    if (password.size() < (size_t)PASSWORD_MIN_LENGTH || password.size() > (size_t)PASSWORD_MAX_LENGTH)
        fail("the password is " + std::to_string(password.size()) +
             " bytes long; the legacy payload takes only 5 to 16");
}

}  // namespace

Password::~Password() { wipe(&text); }

bool password_given(const PasswordSource& source) {
    return source.from_stdin || !source.file.empty();
}

// Standard input wins when a file is named as well. confirm matters only at the terminal.
void read_password(const PasswordSource& source, bool confirm, Password* password) {
    if (source.from_stdin) return read_first_line(stdin, "standard input", &password->text);
    if (source.file.empty()) return password_from_terminal(confirm, password);
    Stream f{fopen(source.file.c_str(), "rb")};
    if (!f.f) fail("cannot open " + source.file + ": " + errno_text());
    read_first_line(f.f, source.file, &password->text);
}

std::string check_password(const std::string& password, PayloadFormat format) {
    if (format == PayloadFormat::SEALED) return check_sealed_password(password);
    check_legacy_password(password);
    return "";
}

// The size is needed for the overwriting, so clear comes last; an empty string has no bytes to
// overwrite.
void wipe(std::string* secret) {
    if (!secret->empty()) wipe_secret(&(*secret)[0], secret->size());
    secret->clear();
}
