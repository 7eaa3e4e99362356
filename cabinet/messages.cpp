// The extractor's messages, after the payload step's last: while that step still writes
// the archive, its dots and any failure of its own come first.
#include <stdarg.h>
#include <stdio.h>

#include "cabinet/extraction.h"
#include "platform/filling_archive.h"
#include "platform/placement.h"

namespace cabinet {

void say(const char* format, ...) {
    filling_await_end();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void refuse(const char* name, const char* reason, const char* detail) {
    filling_await_end();
    refuse_member(name, reason, detail, LINE_ENDS);
}

}  // namespace cabinet
