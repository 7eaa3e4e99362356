// The own file on Windows: the module's file name, as the system recorded it.
#include "platform/own_path.h"

#include <string.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_file(const char* path, const BY_HANDLE_FILE_INFORMATION& self) {
    BY_HANDLE_FILE_INFORMATION info;
    return identify(CreateFileA(path, 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr), &info) &&
           info.dwVolumeSerialNumber == self.dwVolumeSerialNumber &&
           info.nFileIndexHigh == self.nFileIndexHigh && info.nFileIndexLow == self.nFileIndexLow;
}

}  // namespace

bool find_own_path(const char* given, char* path, size_t size) {
    wchar_t module[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    BY_HANDLE_FILE_INFORMATION self;
    if (length == 0 || length >= MAX_PATH ||
        !identify(CreateFileW(module, 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr), &self) ||
        is_file(given, self))
        return false;
    // Typed at a prompt, a program's name comes without its ".exe".
    char with_exe[MAX_PATH + 5];
    size_t given_length = strlen(given);
    if (given_length + 5 <= size && given_length + 5 <= sizeof with_exe) {
        memcpy(with_exe, given, given_length);
        memcpy(with_exe + given_length, ".exe", 5);
        if (is_file(with_exe, self)) {
            memcpy(path, with_exe, given_length + 5);
            return true;
        }
    }
    // The rest of the stub takes paths in the ANSI code page; a name it cannot hold
    // there would name another file.
    char ansi[MAX_PATH * 2];
    BOOL lossy = FALSE;
    int written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, module, -1, ansi, sizeof ansi,
                                      nullptr, &lossy);
    if (written <= 0 || lossy || (size_t)written > size) return false;
    memcpy(path, ansi, (size_t)written);
    return true;
}
