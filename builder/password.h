// Where sfxpack takes a password from: never the command line, where other users
// could read it.
#pragma once

#include <string>

struct PasswordSource {
    std::string file;          // --password-file: its first line
    bool from_stdin = false;   // --password-stdin: the first line of standard input
};

// True when a file or standard input was named; otherwise the terminal is asked.
bool password_given(const PasswordSource& source);

// The password from the file, standard input or, failing both, the terminal (typed
// without echo; twice when confirm). Fails when there is no terminal to ask.
std::string read_password(const PasswordSource& source, bool confirm);

// Fails unless the password can make a key and be typed at a stub's prompt: 5 to 16
// bytes, no NUL, no CR.
void check_password(const std::string& password);

// Overwrites the password's bytes before it goes.
void wipe(std::string* secret);
