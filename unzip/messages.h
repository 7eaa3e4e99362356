// The engine's messages, all through the run's report.
#pragma once

#include "unzip/globals.h"

// Tells the run's report, as printf takes it, about the run as a whole, about the
// current member (member_name) without failing it, or why the current member failed.
enum Told { ABOUT_RUN, ABOUT_MEMBER, MEMBER_FAILED };
void tell(const UnzipGlobals* G, Told what, const char* format, ...) __attribute__((format(printf, 3, 4)));
