// sfxpack's zip writer run on its own, and tests/zip_records.py's reading of what it
// wrote: for the tests that link the builder's code (sfxpack_core).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "builder/failure.h"
#include "builder/inputs.h"
#include "builder/zip_writer.h"
#include "e2e.h"

// Packs inputs into the zip at path at the deflate level; "" when done, else the
// failure's message.
inline std::string write_archive(const std::vector<std::string>& inputs, const std::string& path,
                                 int level = 6, const ArchiveLimit& limit = ArchiveLimit()) {
    FILE* out = fopen(path.c_str(), "w+b");
    if (!out) return "cannot make " + path;
    std::string failure;
    try {
        write_zip(collect_inputs(inputs, InputOptions()), level, out, true, limit);
    } catch (const Failure& f) {
        failure = f.message;
    }
    fclose(out);
    return failure;
}

// zip_records.py's verdict on the archive; "" when it finds what args expect.
inline std::string records_differ(const std::string& archive, std::vector<std::string> args) {
    args.insert(args.begin(), {std::string(SFX_SOURCE_DIR) + "/tests/zip_records.py", archive});
    e2e::RunResult r = e2e::run("/usr/bin/python3", args);
    return r.status == 0 ? "" : r.out + r.err;
}
