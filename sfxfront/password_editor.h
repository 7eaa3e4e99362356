// The sealed payload's password as it is typed: its UTF-8 whatever the console gives
// (bytes, or UTF-16 units from a Windows console), Backspace erasing the last character,
// so the same typed password is the same bytes on Linux and on Windows.
#pragma once

#include <stdint.h>

struct PasswordEditor {
    char* text;  // capacity bytes: what does not fit is echoed but not stored
    int capacity;
    int length;
    uint16_t high_surrogate;  // the first half of a character whose second is to come, or 0
};

// What a key did, for the echo.
enum class Typed { NOTHING, CHARACTER, ERASED };

// Adds a key from console_read_text_key (neither Enter nor the end of input): a byte of
// UTF-8, or CONSOLE_UTF16 | a UTF-16 unit; Backspace (8) and Delete (127) erase.
// CHARACTER for each character begun, once per character however many bytes it takes.
Typed edit_password(PasswordEditor* editor, int key);

// Reads the sealed payload's password (SEALED_PASSWORD_BUFFER_SIZE bytes, NUL-terminated)
// until Enter: "*" for each character, Backspace taking the last one and its star back.
void read_sealed_password(char* password);
