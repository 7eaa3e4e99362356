// Driver.
#pragma once

#include "unzip/globals.h"

int process_archive(UnzipGlobals* G);
// Reports the one line that says why the archive ends the run: why, then its name.
void report_archive(const UnzipGlobals* G, const char* why);
