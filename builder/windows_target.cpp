// What the Windows stubs cannot make of a member's name, judged by the same predicates
// the stubs use.
#include <string>

#include "builder/verify_internal.h"
#include "platform/windows_names.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string component_problem(const std::string& part) {
    for (unsigned char c : part)
        if (is_windows_forbidden_char(c)) return "holds a character Windows refuses (<>:\"|?* or a control character)";
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return "\"" + part + "\" ends in a dot or space, which Windows drops";
    if (is_windows_device_name(part.data(), part.size())) return "\"" + part + "\" names a device on Windows";
    return "";
}

}  // namespace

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
