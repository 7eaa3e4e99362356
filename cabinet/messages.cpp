// The extractor's messages.
#include <stdarg.h>
#include <stdio.h>

#include "cabinet/extraction.h"
#include "platform/placement.h"

namespace cabinet {

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void refuse(const char* name, const char* reason, const char* detail) {
    refuse_member(name, reason, detail, LINE_ENDS);
}

}  // namespace cabinet
