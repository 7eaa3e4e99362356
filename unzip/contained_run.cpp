// The engine run for a host that outlives the archive: where a stub's run would end
// the process, this one stops and reports.
#include "unzip/globals.h"
#include "unzip/run_outcome.h"
#include "unzip/unzip.h"

int unzip_archive_contained(const char* path, int* fatal_status, const char* base, const RunReport* report) {
    bool outer = run_is_contained();
    set_run_contained(true);
    int extracted = unzip_archive(path, base, report);
    set_run_contained(outer);
    *fatal_status = run_fatal_status();
    return extracted;
}
