// From the files and folders named on the command line to a sorted list of entries
// to pack. Names are relative to each input's parent ("dir" packs dir/..., "dir/."
// packs dir's contents), with "/" between components.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

struct InputEntry {
    std::string source;  // where it is on disk
    std::string name;    // name in the archive; folders without a trailing "/"
    bool is_folder = false;
    bool is_empty_folder = false;
    uint64_t size = 0;
    time_t mtime = 0;
    bool read_only = false;
    uint32_t mode = 0;   // the Unix file type and permission bits (st_mode)
};

struct InputOptions {
    bool follow_links = false;  // pack what a link points to instead of refusing it
    // No stored time later than this (SOURCE_DATE_EPOCH), as tar --clamp-mtime does;
    // -1 for no limit.
    long long latest_time = -1;
};

// The clamp SOURCE_DATE_EPOCH asks for: its seconds, or -1 when it is unset or empty.
// Fails on a value that is not a count of seconds.
long long source_date_epoch();

// Walks the inputs. Every folder comes before what it holds; entries under one folder
// are in byte order of their names. Fails, listing them all, on symbolic links (unless
// follow_links), on things that are neither file nor folder, on names holding "\" (the
// stubs take it for a separator), and on two inputs giving the same name.
std::vector<InputEntry> collect_inputs(const std::vector<std::string>& inputs,
                                       const InputOptions& options);

// The total size of the files.
uint64_t total_size(const std::vector<InputEntry>& entries);
