// What one unzip_archive run leaves for unzip_failed_last_run (unzip.h), beyond the
// count it returns. Kept per thread, outside UnzipGlobals, which the run frees.
#pragma once

// Forgets the previous run's outcome; unzip_archive calls it first.
void begin_run_outcome();

// A member was refused: its compression method is not one the engine extracts.
void note_member_refused();

// The end record was found and states no entries at all: nothing to fail on.
void note_archive_states_no_entries();

// A contained run met an error that ends a stub's process with exit_status: the run
// fails whatever its final status.
void note_run_fatal(int exit_status);

// The exit status of note_run_fatal in the thread's last run, or 0.
int run_fatal_status();

// The run's final status (RESULT_ codes); unzip_archive calls it last.
void finish_run_outcome(int status);
