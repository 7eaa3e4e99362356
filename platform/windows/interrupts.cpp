// Console events on Windows: Ctrl+C, Ctrl+Break and the console window closed remove the
// private files; the default handler then ends the process as it always does.
#include "platform/interrupts.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/private_files.h"

namespace {

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT)
        remove_private_files();
    return FALSE;
}

}  // namespace

void end_cleanly_on_interrupt() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
