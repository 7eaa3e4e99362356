// The terminal's mode, shared by the console and the interrupt handler.
#pragma once

// Puts back the mode the console found on the terminal, if it changed it. Safe in a
// signal handler.
void restore_terminal_mode();
