#include "sfxfront/password_editor.h"

#include <stdio.h>

#include "platform/console.h"
#include "sfxfront/frontend.h"
#include "sfxfront/wipe.h"

namespace {

constexpr int BACKSPACE = 8, DELETE = 127;

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

void store(PasswordEditor* e, const uint8_t* bytes, int n) {
    if (e->length + n > e->capacity - 1) return;  // a character is stored whole or not at all
    for (int i = 0; i < n; i++) e->text[e->length++] = (char)bytes[i];
}

// Back over the continuation bytes to the byte that began the last character.
Typed erase(PasswordEditor* e) {
    e->high_surrogate = 0;
    if (e->length == 0) return Typed::NOTHING;
    while (e->length > 1 && is_continuation((uint8_t)e->text[e->length - 1])) e->length--;
    e->text[--e->length] = 0;
    return Typed::ERASED;
}

int utf8_of(uint32_t c, uint8_t* out) {
    if (c < 0x80) {
        out[0] = (uint8_t)c;
        return 1;
    }
    int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const uint8_t lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int i = n - 1; i > 0; i--, c >>= 6) out[i] = (uint8_t)(0x80 | (c & 0x3F));
    out[0] = (uint8_t)(lead[n] | c);
    return n;
}

// A character in two units comes whole or not at all; a half alone is dropped.
Typed add_unit(PasswordEditor* e, uint32_t unit) {
    uint32_t c = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
        e->high_surrogate = (uint16_t)unit;
        return Typed::NOTHING;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
        if (!e->high_surrogate) return Typed::NOTHING;
        c = 0x10000 + ((uint32_t)(e->high_surrogate - 0xD800) << 10) + (unit - 0xDC00);
    }
    e->high_surrogate = 0;
    uint8_t bytes[4];
    store(e, bytes, utf8_of(c, bytes));
    wipe_secret(bytes, sizeof bytes);
    return Typed::CHARACTER;
}

}  // namespace

Typed edit_password(PasswordEditor* e, int key) {
    const bool unit = (key & CONSOLE_UTF16) != 0;
    const int code = key & 0xFFFF;
    if (code == BACKSPACE || code == DELETE) return erase(e);
    if (unit) return add_unit(e, (uint32_t)code);
    uint8_t byte = (uint8_t)code;
    store(e, &byte, 1);
    return is_continuation(byte) ? Typed::NOTHING : Typed::CHARACTER;
}

void read_sealed_password(char* password) {
    printf("\npassword: ");
    PasswordEditor editor = {password, SEALED_PASSWORD_BUFFER_SIZE, 0, 0};
    for (;;) {
        int key = console_read_text_key();
        if (key == KEY_ENTER || key == CONSOLE_END_OF_INPUT) break;
        Typed typed = edit_password(&editor, key);
        if (typed == Typed::CHARACTER) console_write_char('*');
        if (typed == Typed::ERASED) {
            console_write_char('\b');
            console_write_char(' ');
            console_write_char('\b');
        }
    }
    password[editor.length] = '\0';
    wipe_secret(&editor, sizeof editor);
}
