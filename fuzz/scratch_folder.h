// The scratch folder the extraction fuzz targets run in: a folder alone in a parent of
// its own, so that anything that turns up beside it was written outside; and the
// oracle that every file a run writes is a name the archive's listing shows.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

// Removes everything inside directory, read-only files and folders included.
inline void remove_contents(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = directory + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            chmod(path.c_str(), 0700);
            remove_contents(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    closedir(dir);
}

inline int count_entries(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return -1;
    int n = 0;
    while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) n++;
    closedir(dir);
    return n;
}

struct ScratchFolder {
    std::string parent;  // holds only "work"
    std::string work;    // the current directory of every run
};

// Makes parent/work on a memory file system where there is one; prefix names the
// parent. Both are removed at exit.
inline const ScratchFolder& make_scratch_folder(const char* prefix) {
    static ScratchFolder s;
    if (s.work.empty()) {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        s.parent = pattern;
        s.work = pattern + "/work";
        if (mkdir(s.work.c_str(), 0700) != 0) abort();
        atexit([] {
            remove_contents(s.parent);
            rmdir(s.parent.c_str());
        });
    }
    return s;
}

// Aborts when anything besides the work folder turned up in its parent, then empties
// the work folder for the next input.
inline void check_and_empty(const ScratchFolder& s, const char* what) {
    if (count_entries(s.parent) != 1) {
        fprintf(stderr, "%s wrote outside its folder\n", what);
        abort();
    }
    remove_contents(s.work);
}

// A name as a path: components between "/" or "\\", empty ones and "." dropped, joined
// by "/" (the form the extracted file's path has).
inline std::string path_form(const std::string& name) {
    std::string path, component;
    for (size_t i = 0; i <= name.size(); i++) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') {
            component += name[i];
            continue;
        }
        if (!component.empty() && component != ".") path += (path.empty() ? "" : "/") + component;
        component.clear();
    }
    return path;
}

// The files under directory (folder/relative path), links and all but folders.
inline void collect_files(const std::string& directory, const std::string& relative, std::set<std::string>* files) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = directory + "/" + name, inside = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            collect_files(path, inside, files);
        else
            files->insert(inside);
    }
    closedir(dir);
}

// Aborts when the run wrote a file under a name the archive's listing does not show
// (listed: the names as stored; the archive itself, archive, is left out).
inline void check_written_names(const ScratchFolder& s, const std::set<std::string>& listed,
                                const std::string& archive, const char* what) {
    std::set<std::string> shown, written;
    for (const std::string& name : listed) shown.insert(path_form(name));
    collect_files(s.work, "", &written);
    for (const std::string& file : written) {
        if (file == archive || shown.count(file)) continue;
        fprintf(stderr, "%s wrote %s, a name its listing does not show\n", what, file.c_str());
        abort();
    }
}
