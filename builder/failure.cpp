/*
 * Throws the two kinds of Failure, which differ in the usage flag alone.
 */
#include "builder/failure.h"

#include <errno.h>
#include <string.h>

void fail(const std::string& message) { throw Failure{message, false}; }

void fail_usage(const std::string& message) { throw Failure{message, true}; }

std::string errno_text() { return strerror(errno); }
