// The engine's messages, all through the run's report, and the report the zip stubs
// run with: every outcome and message printed as the stubs show them, each line led by
// its line break.
#include <stdarg.h>
#include <stdio.h>

#include "platform/console.h"
#include "platform/placement.h"
#include "unzip/extract_member.h"
#include "unzip/messages.h"
#include "unzip/unzip.h"

namespace {

void print_extracted(const RunReport*, const char* name, bool utf8, unsigned long long size) {
    printf("\nUnzipped file ");
    console_print_name(name, utf8);
    printf(" of size %s", decimal(size).digits);
}

}  // namespace

void tell(const UnzipGlobals* G, Told what, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const RunReport* report = G->report;
    const char* name = what == ABOUT_RUN ? nullptr : G->member_name;
    (what == MEMBER_FAILED ? report->failed : report->said)(report, name, format, args);
    va_end(args);
}

const RunReport unzip_printed_report = {print_extracted, print_refusal_leading, print_report_message,
                                           print_report_message};
