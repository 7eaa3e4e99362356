// The extractor's messages, all through the run's report, and the report the cabinet
// stub runs with: every line printed as the stub shows it, each ending in its line break.
#include <stdarg.h>

#include "cabinet/cabinet.h"
#include "cabinet/extraction.h"
#include "platform/placement.h"

namespace cabinet {

const RunReport* report = &cabinet_printed_report;

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report->said(report, nullptr, format, args);
    va_end(args);
}

void refuse(const char* name, const char* reason, const char* detail) {
    refuse_member(report, name, reason, detail);
}

namespace {

// The stub names no file it extracted.
void print_nothing(const RunReport*, const char*, bool, unsigned long long) {}

}  // namespace

}  // namespace cabinet

const RunReport cabinet_printed_report = {cabinet::print_nothing, print_refusal_ending, print_report_message,
                                          print_report_message};
