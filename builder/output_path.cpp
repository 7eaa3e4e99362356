/*
 * Refuses an output path that could not be replaced at the end of a run, using only stat and
 * access, so nothing on disk changes. The full check tests for a folder, then the parent's
 * permissions, then hands over to the comparison with the inputs, which callers can also run alone
 * on another list. The name advice is returned as text and stops nothing.
 */
#include "builder/output_path.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/failure.h"

namespace {

std::string folder_of(const std::string& path) {
    // Steps back over a run of slashes: "a//b" gives "a", while "/b" finds nothing before the
    // slash and gives "/".
    size_t slash = path.find_last_not_of('/', path.rfind('/'));
    if (path.rfind('/') == std::string::npos) return ".";
    return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void check_output_path(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat st;
    bool exists = stat(output.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        std::string in = output.back() == '/' ? output : output + "/";
        fail("the output " + output + " is a folder; name the file to make (-o " + in + "setup)");
    }
    std::string folder = folder_of(output);
    // Making and renaming a name in a folder needs both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        fail("the output " + output + " cannot be made in " + folder + ": " + errno_text());
    check_output_not_among(output, inputs);
}

void check_output_not_among(const std::string& output, const std::vector<std::string>& files) {
    struct stat st;
    // An output that does not exist yet cannot be the same file as an input.
    if (stat(output.c_str(), &st) != 0) return;
    for (const std::string& file : files) {
        struct stat other;
        // Comparing device and inode catches other spellings, symbolic links and hard links; a
        // file that cannot be examined is passed over.
        if (stat(file.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            fail("the output " + output + " is " + file + ", which it would replace");
    }
}

std::string windows_name_advice(const std::string& output) {
    std::string name = base_name(output);
    // The length test keeps the subtraction in range and means a bare ".exe" still gets the
    // advice.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) return "";
    return "warning: " + output + " does not end in .exe, which Windows needs to run it (-o " + output + ".exe)";
}
