// Interrupts end a run cleanly.
#pragma once

// From this call on, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE end the process at
// any moment as follows: the terminal's mode is put back, and the process ends of the
// signal itself, its default action re-raised (without a core dump, which would hold the
// password). On Windows the default console handler ends it. Calling it again does
// nothing.
void end_cleanly_on_interrupt();
