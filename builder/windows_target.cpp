// What the Windows stubs cannot make of a member's name, judged by the same predicates
// the stubs use.
#include <ctype.h>
#include <locale.h>
#include <wctype.h>

#include <map>
#include <string>

#include "builder/verify_internal.h"
#include "platform/windows_names.h"

namespace {

std::string component_problem(const std::string& part) {
    for (unsigned char c : part)
        if (is_windows_forbidden_char(c)) return "holds a character Windows refuses (<>:\"|?* or a control character)";
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return "\"" + part + "\" ends in a dot or space, which Windows drops";
    if (is_windows_device_name(part.data(), part.size())) return "\"" + part + "\" names a device on Windows";
    return "";
}

// One UTF-8 character at text[*at], moved past; a byte that starts no valid character
// stands for itself.
wint_t next_character(const std::string& text, size_t* at) {
    unsigned char lead = (unsigned char)text[*at];
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length < 2 || *at + length > text.size()) {
        ++*at;
        return lead;
    }
    wint_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char b = (unsigned char)text[*at + i];
        if ((b >> 6) != 2) {
            ++*at;
            return lead;
        }
        c = c << 6 | (b & 0x3F);
    }
    *at += length;
    return c;
}

// The name as Windows compares it: every character upper-cased (its file systems use
// Unicode's simple case mapping), a backslash as "/", no trailing "/" (a folder and a file of
// one name collide too).
std::wstring windows_key(const std::string& name) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::wstring key;
    for (size_t at = 0; at < name.size();) {
        wint_t c = next_character(name, &at);
        if (c == '\\') c = '/';
        key.push_back((wchar_t)(utf8 ? towupper_l(c, utf8) : (c < 0x80 ? (wint_t)toupper((int)c) : c)));
    }
    while (!key.empty() && key.back() == L'/') key.pop_back();
    return key;
}

}  // namespace

std::vector<CaseTwin> case_twins(const std::vector<std::string>& names) {
    std::map<std::wstring, std::string> first;
    std::vector<CaseTwin> twins;
    for (const std::string& name : names) {
        auto [it, fresh] = first.emplace(windows_key(name), name);
        if (!fresh && it->second != name) twins.push_back({name, it->second});
    }
    return twins;
}

std::string case_twin_problem(const CaseTwin& twin) {
    return "the same name to Windows as " + twin.earlier + " (Windows ignores case)";
}

std::string windows_problem(const std::string& name, Target target) {
    if (target != Target::WINDOWS) return "";
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); i++) {
        if (i < name.size() && !is_separator(name[i])) continue;
        std::string problem = component_problem(name.substr(start, i - start));
        if (!problem.empty()) return problem;
        start = i + 1;
    }
    return "";
}
