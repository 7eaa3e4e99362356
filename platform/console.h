// Console for the stubs: one key at a time without echo, and characters written
// straight to the user's terminal.
//
// When standard input is a terminal (console), keys come from it raw: no echo, no
// line editing, Enter reads as 13. Otherwise (a pipe or a file) the keys are the bytes
// of standard input, LF and CR both read as 13, and nothing is echoed, so scripts can
// drive a stub. Standard output is flushed before every key read, so a prompt shows.
#pragma once

// Returned by console_read_key once standard input has no more keys.
constexpr int CONSOLE_END_OF_INPUT = -1;

constexpr int KEY_ENTER = 13;

// Standard output's buffer when nobody watches it.
constexpr int OUTPUT_BUFFER_SIZE = 65536;

// Reads one key code (0..255), or CONSOLE_END_OF_INPUT.
int console_read_key();

// A key read by console_read_text_key that is a UTF-16 code unit, not a byte.
constexpr int CONSOLE_UTF16 = 0x10000;

// console_read_key for text: where the console gives characters (a Windows console,
// whatever its code page) CONSOLE_UTF16 | the UTF-16 unit typed, keys without one
// skipped; elsewhere (a Linux terminal, a pipe or a file) the bytes as they come, as
// console_read_key gives them. KEY_ENTER and CONSOLE_END_OF_INPUT as there.
int console_read_text_key();

// Writes one character to the terminal itself, bypassing standard output. Does
// nothing when standard input is not a terminal.
void console_write_char(int c);

// Prints a member's name to standard output. A name flagged as UTF-8 goes to a Windows
// console as the characters it stands for (the console's code page may not hold
// them); anywhere else, and on Linux, its bytes go out as they are.
void console_print_name(const char* name, bool utf8);

// Sets standard output up for the run, before anything is printed: on a terminal
// (console) unbuffered, so each dot shows when it is due; otherwise fully buffered, so
// output nobody watches costs next to nothing (key waits and exit flush it).
void console_start_output();

// Ends the run's output: on a terminal a last newline, so the shell's prompt starts on
// a line of its own (messages begin with their newline, not end with one); then flushes.
void console_end_output();
