// Interrupts end a run cleanly.
#pragma once

// From this call on, SIGINT, SIGTERM, SIGHUP and SIGQUIT (Windows: Ctrl+C, Ctrl+Break,
// the console window closed) end the process at any moment as follows: the terminal's
// mode is put back, the private files are removed (private_files.h), and the process
// ends the conventional way: of the signal itself, its default action re-raised
// (without a core dump, which would hold the password), or on Windows through the
// default console handler. Calling it again does nothing.
void end_cleanly_on_interrupt();
