// What one extraction run shows anyone: what it printed, what it returned and the files
// it left. The processor-count targets run each input more than once, as if on different
// numbers of processors, and abort on any difference, printing both runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <string>

#include "scratch_folder.h"

struct ObservedRun {
    std::string printed;  // everything it wrote to stdout, or what it was told
    std::string result;   // what it returned, in words
    std::map<std::string, std::string> files;  // path in the folder: what stands there
};

constexpr rlim_t RUN_FILE_LIMIT = 8 << 20;  // a bomb's writes fail here, as on a full disk

inline void limit_output_files() {
    static bool limited = false;
    if (limited) return;
    struct rlimit limit = {RUN_FILE_LIMIT, RUN_FILE_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    limited = true;
}

inline void write_input(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

// Runs run() with folder as the current directory, then returns: the fuzzer's own paths
// (corpus, crashes) may be relative.
template <class Run>
void run_in(const std::string& folder, Run run) {
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(folder.c_str()) != 0) abort();
    run();
    if (fchdir(home) != 0) abort();
    close(home);
}

// What run() printed to stdout. A file, not a pipe: a run that prints more than a pipe
// holds must not block on it.
template <class Run>
std::string printed_by(Run run) {
    FILE* capture = tmpfile();
    if (!capture) abort();
    fflush(stdout);
    int saved = dup(1);
    if (saved < 0 || dup2(fileno(capture), 1) < 0) abort();
    run();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string printed;
    char buffer[4096];
    rewind(capture);
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, capture)) > 0;) printed.append(buffer, n);
    fclose(capture);
    return printed;
}

inline std::string hex32(uint32_t value) {
    char text[9];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

inline std::string describe_bytes(const std::string& bytes) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), (uInt)bytes.size());
    return std::to_string(bytes.size()) + " bytes, crc " + hex32((uint32_t)crc);
}

inline bool read_whole(const std::string& path, std::string* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes->append(buffer, n);
    fclose(f);
    return true;
}

// A time the run gave: one in the run's own seconds [from, to] is the clock's, whoever
// set it, and differs from run to run; anything else came from the archive.
inline std::string describe_time(time_t t, time_t from, time_t to) {
    return t + 1 >= from && t <= to + 1 ? "time now" : "time " + std::to_string((long long)t);
}

inline std::string describe_entry(const std::string& path, const struct stat& st, time_t from, time_t to) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    std::string what;
    if (S_ISDIR(st.st_mode)) {
        what = "folder";
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        return "link to " + std::string(target, n > 0 ? (size_t)n : 0);
    } else if (S_ISREG(st.st_mode)) {
        std::string bytes;
        what = read_whole(path, &bytes) ? "file, " + describe_bytes(bytes) : "file, unreadable";
    } else {
        what = "special";
    }
    return what + ", mode " + mode + ", " + describe_time(st.st_mtime, from, to);
}

// Everything under folder, by path below it; times as describe_time.
inline void describe_tree(const std::string& folder, const std::string& relative, time_t from, time_t to,
                          std::map<std::string, std::string>* files) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name, inside = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        (*files)[inside] = describe_entry(path, st, from, to);
        if (S_ISDIR(st.st_mode)) describe_tree(path, inside, from, to, files);
    }
    closedir(dir);
}

// Non-printing bytes as \xNN, so that a name's bytes show in the report.
inline void print_escaped(const std::string& text) {
    for (unsigned char c : text) {
        if (c == '\n' || (c >= 0x20 && c < 0x7F))
            fputc(c, stderr);
        else
            fprintf(stderr, "\\x%02x", c);
    }
}

inline void print_run(const char* name, const ObservedRun& run) {
    fprintf(stderr, "---- %s: %s\n---- %s printed:\n", name, run.result.c_str(), name);
    print_escaped(run.printed);
    fprintf(stderr, "\n---- (end of what %s printed)\n", name);
}

// The files that differ, each as both runs left it.
inline void print_file_differences(const char* a_name, const ObservedRun& a, const char* b_name,
                                   const ObservedRun& b) {
    std::map<std::string, std::pair<std::string, std::string>> all;
    for (const auto& file : a.files) all[file.first].first = file.second;
    for (const auto& file : b.files) all[file.first].second = file.second;
    int alike = 0;
    for (const auto& file : all) {
        if (file.second.first == file.second.second) {
            alike++;
            continue;
        }
        fprintf(stderr, "file ");
        print_escaped(file.first);
        fprintf(stderr, "\n  %s: %s\n  %s: %s\n", a_name,
                file.second.first.empty() ? "(none)" : file.second.first.c_str(), b_name,
                file.second.second.empty() ? "(none)" : file.second.second.c_str());
    }
    fprintf(stderr, "(%d paths alike)\n", alike);
}

// Aborts, printing both runs, when they differ in anything they show.
inline void expect_same_runs(const char* a_name, const ObservedRun& a, const char* b_name, const ObservedRun& b) {
    if (a.printed == b.printed && a.result == b.result && a.files == b.files) return;
    fprintf(stderr, "==== the runs differ: %s / %s\n", a_name, b_name);
    print_run(a_name, a);
    print_run(b_name, b);
    print_file_differences(a_name, a, b_name, b);
    abort();
}
