// Walking the inputs.
#include "builder/inputs.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "builder/failure.h"

namespace {

// State carried across all the inputs. Paths that cannot be packed are gathered in the three lists
// instead of failing at once, so one message can name them together.
struct Walk {
    InputOptions options;
    std::vector<InputEntry> entries;
    std::vector<std::string> links, odd, backslashes;
};

// The size test keeps "/" from becoming an empty path; "dir//" becomes "dir".
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string last_component(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// False means the path was noted in one of the lists and the caller skips it; a path that cannot
// be read at all fails on the spot.
bool stat_entry(Walk* walk, const std::string& path, struct stat* st) {
    if (lstat(path.c_str(), st) != 0) fail("cannot read " + path + ": " + errno_text());
    if (S_ISLNK(st->st_mode)) {
        if (!walk->options.follow_links) {
            walk->links.push_back(path);
            return false;
        }
        // lstat described the link itself. This overwrites st with what the link points to, so the
        // type test below and the size and time in add come from the target.
        if (stat(path.c_str(), st) != 0) fail("cannot follow the link " + path + ": " + errno_text());
    }
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
        walk->odd.push_back(path);
        return false;
    }
    return true;
}

// readdir gives names in no fixed order; sorting them makes the entry order the same on each run
// over the same tree.
std::vector<std::string> folder_names(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) fail("cannot read the folder " + path + ": " + errno_text());
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Declared ahead because add and add_contents call each other to go down the tree.
void add(Walk* walk, const std::string& path, const std::string& name, int depth);

// An empty prefix, as add_input passes for "dir/.", gives the children bare names: "a" and not
// "/a".
void add_contents(Walk* walk, const std::string& path, const std::string& prefix, int depth) {
    for (const std::string& child : folder_names(path))
        add(walk, path + "/" + child, prefix.empty() ? child : prefix + "/" + child, depth + 1);
}

// A link back up the tree, followed, would never end.
constexpr int MAX_DEPTH = 256;

void add(Walk* walk, const std::string& path, const std::string& name, int depth) {
    if (depth > MAX_DEPTH) fail(path + " lies too deep (a link leading back up?)");
    struct stat st;
    if (!stat_entry(walk, path, &st)) return;
    // Looking at the last component alone reports a folder with such a name once, not again for
    // each thing inside it.
    if (last_component(name).find('\\') != std::string::npos) walk->backslashes.push_back(path);
    InputEntry entry;
    entry.source = path;
    entry.name = name;
    entry.is_folder = S_ISDIR(st.st_mode);
    entry.size = entry.is_folder ? 0 : (uint64_t)st.st_size;
    entry.mtime = st.st_mtime;
    if (walk->options.latest_time >= 0 && (long long)entry.mtime > walk->options.latest_time)
        entry.mtime = (time_t)walk->options.latest_time;
    // Read-only means that no write bit is set for owner, group or others: 0444 and 0555 count,
    // 0464 does not.
    entry.read_only = (st.st_mode & 0222) == 0;
    entry.mode = (uint32_t)st.st_mode;
    // An index, not a reference or pointer: the recursion below appends to entries, which may move
    // them in memory.
    size_t index = walk->entries.size();
    walk->entries.push_back(entry);
    if (!entry.is_folder) return;
    add_contents(walk, path, name, depth);
    // Nothing was appended after the folder itself. Children that were skipped also leave it
    // looking empty, but then one of the lists is filled and collect_inputs fails before the flag
    // is used.
    walk->entries[index].is_empty_folder = walk->entries.size() == index + 1;
}

void add_input(Walk* walk, const std::string& input) {
    std::string path = without_trailing_slashes(input);
    std::string base = last_component(path);
    // These inputs have no name of their own to store under, so their contents go in at the top
    // and the folder gets no entry. For "dir/." the base is "."; for "/" it is empty.
    if (base == "." || base == ".." || path == "/") {
        struct stat st;
        if (!stat_entry(walk, path, &st)) return;
        add_contents(walk, path, "", 0);
    } else {
        add(walk, path, base, 0);
    }
}

std::string listing(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += "\n  " + p;
    return text;
}

void refuse_what_cannot_be_packed(const Walk& walk) {
    std::string message;
    if (!walk.links.empty())
        message += "symbolic links are not packed (--follow-links packs what they point to):" +
                   listing(walk.links) + "\n";
    if (!walk.odd.empty()) message += "neither file nor folder:" + listing(walk.odd) + "\n";
    if (!walk.backslashes.empty())
        message += "names with \"\\\", which the stubs take for a folder separator:" +
                   listing(walk.backslashes) + "\n";
    // Each part above ends in a newline; the last one is dropped because report adds its own.
    if (!message.empty()) {
        message.pop_back();
        fail(message);
    }
}

void refuse_duplicates(const std::vector<InputEntry>& entries) {
    std::set<std::string> seen;
    std::vector<std::string> twice;
    for (const InputEntry& e : entries)
        if (!seen.insert(e.name).second) twice.push_back(e.name);
    if (!twice.empty()) fail("two inputs give the same name in the archive:" + listing(twice));
}

}  // namespace

std::vector<InputEntry> collect_inputs(const std::vector<std::string>& inputs,
                                       const InputOptions& options) {
    Walk walk;
    walk.options = options;
    for (const std::string& input : inputs) add_input(&walk, input);
    refuse_what_cannot_be_packed(walk);
    // Inputs "a/x" and "b/x" are both stored as "x", so the clash shows only once all the inputs
    // have been walked.
    refuse_duplicates(walk.entries);
    return walk.entries;
}

long long source_date_epoch() {
    const char* value = getenv("SOURCE_DATE_EPOCH");
    if (!value || !*value) return -1;
    char* end = nullptr;
    // strtoll reports a value out of range through errno and does not clear it on success, so an
    // old error would otherwise look like a bad value.
    errno = 0;
    long long seconds = strtoll(value, &end, 10);
    if (*end != '\0' || errno != 0 || seconds < 0)
        fail(std::string("SOURCE_DATE_EPOCH is \"") + value + "\", not a count of seconds since 1970");
    return seconds;
}

uint64_t total_size(const std::vector<InputEntry>& entries) {
    uint64_t total = 0;
    for (const InputEntry& e : entries) total += e.size;
    return total;
}
