// Where sfxpack takes a password from: never the command line, where other users
// could read it.
#pragma once

#include <string>

#include "builder/payload_choice.h"

struct PasswordSource {
    std::string file;          // --password-file: its first line
    bool from_stdin = false;   // --password-stdin: the first line of standard input
};

// A password, wiped when it goes, however the run ends.
struct Password {
    std::string text;

    Password() = default;
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
};

// True when a file or standard input was named; otherwise the terminal is asked.
bool password_given(const PasswordSource& source);

// Reads the password from the file, standard input or, failing both, the terminal
// (typed without echo; twice when confirm) into password, leaving no copy behind (the
// streams read it unbuffered). Fails when there is no terminal to ask.
void read_password(const PasswordSource& source, bool confirm, Password* password);

// Fails unless the password can be typed at a stub's prompt and make its key. Sealed:
// 1 to SEALED_PASSWORD_MAX_BYTES bytes of UTF-8 without control characters (bytes below
// 0x20 and 0x7F; the prompt edits with Backspace). Legacy: 5 to 16 bytes, no NUL, no CR.
// Returns a warning for a sealed password of fewer than 8 characters, else "".
std::string check_password(const std::string& password, PayloadFormat format);

// Overwrites the password's bytes before it goes.
void wipe(std::string* secret);
