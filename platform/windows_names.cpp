// Device names and refused characters of Windows, by byte comparison only.
#include "platform/windows_names.h"

namespace {

char to_upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool matches(const char* base, const char* word, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (to_upper_ascii(base[i]) != word[i]) return false;
    return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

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
