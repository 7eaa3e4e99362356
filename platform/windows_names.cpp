// Device names and refused characters of Windows, by byte comparison only.
#include "platform/windows_names.h"

namespace {

char to_upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool matches(const char* base, const char* word, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (to_upper_ascii(base[i]) != word[i]) return false;
    return true;
}

// Continuation bytes after a lead byte; -1 for a byte that cannot lead (a continuation
// byte, or C0, C1 and F5..FF, which only ever begin overlong or too large forms).
int continuation_count(unsigned char lead) {
    if (lead < 0x80) return 0;
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

}  // namespace

bool is_windows_device_name(const char* component, size_t length) {
    // The device is named by what stands before the first dot, trailing spaces dropped.
    size_t base = 0;
    while (base < length && component[base] != '.') base++;
    while (base > 0 && component[base - 1] == ' ') base--;
    if (base == 3)
        return matches(component, "CON", 3) || matches(component, "PRN", 3) ||
               matches(component, "AUX", 3) || matches(component, "NUL", 3);
    if (base == 4 && component[3] >= '1' && component[3] <= '9')
        return matches(component, "COM", 3) || matches(component, "LPT", 3);
    return false;
}

bool has_windows_device_component(const char* name) {
    const char* start = name;
    for (const char* p = name;; p++) {
        if (*p == '\0' || is_separator(*p)) {
            if (is_windows_device_name(start, (size_t)(p - start))) return true;
            if (*p == '\0') return false;
            start = p + 1;
        }
    }
}

bool is_windows_forbidden_char(unsigned char c) {
    switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return true;
    default:
        return c >= 1 && c < 0x20;
    }
}

bool is_valid_utf8(const char* text, size_t length) {
    // The smallest code point each length is for: anything below is overlong.
    static const unsigned long SMALLEST[] = {0, 0x80, 0x800, 0x10000};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        int more = continuation_count(p[i]);
        if (more < 0 || length - i <= (size_t)more) return false;
        unsigned long code = more == 0 ? p[i] : p[i] & (0x3F >> more);
        for (int k = 1; k <= more; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        if (code < SMALLEST[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += (size_t)more + 1;
    }
    return true;
}
