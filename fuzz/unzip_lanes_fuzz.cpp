// Runs the zip engine on arbitrary bytes as if on one processor (the run decodes alone),
// on four (three lanes decode ahead) and on two (one worker shares the decoding with the
// run), and aborts when the runs differ in anything they show: what they print, what
// they return, the files they leave (names, sizes, bytes, modes, the times the archive
// gives). Each run is contained, so no input ends the process, and works in a scratch
// folder emptied after it.
#include <stdint.h>
#include <time.h>

#include <string>

#include "observed_run.h"
#include "platform/worker.h"
#include "scratch_folder.h"
#include "unzip/unzip.h"

namespace {

const char ARCHIVE_NAME[] = "fuzz.zip";

struct Claim {
    int processors;
    const char* name;
};

// The first is the one the others are held to.
const Claim CLAIMS[] = {
    {1, "one processor"},
    {4, "four processors (three lanes)"},
    {2, "two processors (one worker)"},
};

std::string run_result(int extracted, int fatal_status, bool failed) {
    return "extracted " + std::to_string(extracted) + ", fatal status " + std::to_string(fatal_status) +
           (failed ? ", failed" : ", not failed");
}

ObservedRun run_engine(const ScratchFolder& s, const uint8_t* data, size_t size, int processors) {
    write_input(s.work + "/" + ARCHIVE_NAME, data, size);
    int extracted = 0, fatal_status = 0;
    const time_t from = time(nullptr);
    set_processors_available(processors);
    ObservedRun run;
    run.printed = printed_by([&] {
        run_in(s.work, [&] { extracted = unzip_archive_contained(ARCHIVE_NAME, &fatal_status); });
    });
    set_processors_available(0);
    run.result = run_result(extracted, fatal_status, unzip_failed_last_run());
    describe_tree(s.work, "", from, time(nullptr), &run.files);  // the archive too: a member may replace it
    check_and_empty(s, "the engine");
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    limit_output_files();
    const ScratchFolder& s = make_scratch_folder("unzip-lanes-fuzz");
    const ObservedRun first = run_engine(s, data, size, CLAIMS[0].processors);
    for (size_t i = 1; i < sizeof CLAIMS / sizeof CLAIMS[0]; i++)
        expect_same_runs(CLAIMS[0].name, first, CLAIMS[i].name, run_engine(s, data, size, CLAIMS[i].processors));
    return 0;
}
