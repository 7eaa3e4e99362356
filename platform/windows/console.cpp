// Console on Windows. A console on standard input gives keys through the C runtime's
// _getch (no echo, no line input, Enter 13, keys without a character as 0 or 224 and a
// scan code; Ctrl+C ends the run) and takes the "*" echo through _putch. Anything else
// on standard input (a pipe, a file, the null device) is read byte by byte, as scripts
// drive the stubs.
#include "platform/console.h"

#include <conio.h>
#include <stdio.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>


namespace {

// Longer than any member name the extractors print.
const int NAME_CHARACTERS = 1024;

// _getch reads Ctrl+C as a key of its own, where the console would end the program.
const int CTRL_C_KEY = 3;

// The file type cannot tell: the null device reports FILE_TYPE_CHAR like a console.
bool stdin_is_console() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Straight from the handle: the C runtime's text mode would fold CR LF and stop at ^Z.
int read_byte_from_stdin() {
    unsigned char c;
    DWORD n = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) || n != 1)
        return CONSOLE_END_OF_INPUT;
    return c;
}

bool stdout_is_console() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace

int console_read_key() {
    fflush(stdout);
    if (stdin_is_console()) {
        int key = _getch();
        if (key == CTRL_C_KEY) {  // interrupts at the prompt too, as on a Linux terminal
            ExitProcess(CONTROL_C_EXIT);  // the status the console gives a Ctrl+C
        }
        return key;
    }
    int key = read_byte_from_stdin();
    return key == '\n' || key == '\r' ? KEY_ENTER : key;
}

// Key events rather than _getwch, whose 0 and 224 prefixes of keys without a character
// would stand for U+0000 and U+00E0. A character made with Alt and the number pad comes
// as Alt is let go.
int console_read_text_key() {
    fflush(stdout);
    if (!stdin_is_console()) {
        int key = read_byte_from_stdin();
        return key == '\n' || key == '\r' ? KEY_ENTER : key;
    }
    for (;;) {
        INPUT_RECORD record;
        DWORD n = 0;
        if (!ReadConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &record, 1, &n) || n != 1)
            return CONSOLE_END_OF_INPUT;
        if (record.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        wchar_t c = key.uChar.UnicodeChar;
        if (c == 0 || (!key.bKeyDown && key.wVirtualKeyCode != VK_MENU)) continue;
        if (c == CTRL_C_KEY) {
            ExitProcess(CONTROL_C_EXIT);
        }
        return c == '\r' ? KEY_ENTER : CONSOLE_UTF16 | c;
    }
}

void console_write_char(int c) {
    if (stdin_is_console()) _putch(c);
}

void console_start_output() {
    if (stdout_is_console())
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
}

void console_end_output() {
    if (stdout_is_console()) putchar('\n');
    fflush(stdout);
}

void console_print_name(const char* name, bool utf8) {
    wchar_t wide[NAME_CHARACTERS];
    int length = utf8 && stdout_is_console()
                     ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, NAME_CHARACTERS)
                     : 0;
    if (length <= 1) {
        fputs(name, stdout);
        return;
    }
    fflush(stdout);
    DWORD written;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide, (DWORD)length - 1, &written, nullptr);
}
