// Names Windows gives a meaning of their own, judged from the bytes alone: pure
// functions, no system calls, the same on every target. The Windows stubs refuse such
// members; the builder refuses them when it packs for Windows, so both judge alike.
#pragma once

#include <stddef.h>

// True for "/" and "\", which both separate the components of a member's name: Windows
// takes either, so both extractors do on every target. For bytes and UTF-16 units alike.
template <typename Char>
constexpr bool is_separator(Char c) {
    return c == '/' || c == '\\';
}

// True when the component names a device on Windows, so that opening it as a file
// reaches the device instead: CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9, in any
// case of ASCII letters, alone or followed by an extension ("nul.txt", "Com1.tar.gz",
// "aux.") and with any spaces before the extension or the end ("con .txt", "nul "),
// which Windows drops. component is length bytes, holds no separator and need not end
// in a NUL. Other names (COM0, "CONSOLE", "con_x", "xnul") are ordinary.
bool is_windows_device_name(const char* component, size_t length);

// True when some component of name (separated by "/" or "\") is a device name.
// name is NUL-terminated.
bool has_windows_device_component(const char* name);

// True for a byte Windows refuses in a file or folder name: < > : " | ? * and the
// control characters 1..31. (The separators "/" and "\" are not judged here.)
bool is_windows_forbidden_char(unsigned char c);

// True when the length bytes are well-formed UTF-8: no stray or missing continuation
// bytes, no overlong form, no surrogate (U+D800..U+DFFF), nothing above U+10FFFF. The
// Windows stubs skip a member flagged as UTF-8 whose name is not.
bool is_valid_utf8(const char* text, size_t length);
