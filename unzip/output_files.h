// Output files.
#pragma once

#include "unzip/globals.h"

void set_member_attributes(UnzipGlobals* G);
int map_member_name(UnzipGlobals* G);
int open_output_file(UnzipGlobals* G);
void close_output_file(UnzipGlobals* G);
// Closes the member's output and removes what it wrote: a member the run cannot finish.
void abandon_output_file(UnzipGlobals* G);
// The member's last-write time in Unix seconds (UTC): its exact time where it carries
// one, else its DOS time made UTC (dos_time_to_unix). False when that names no time;
// unless quiet, a DOS time that fails or stays local is said on a line naming it.
bool member_file_time(UnzipGlobals* G, int64_t* seconds, bool quiet);
