// The path calls of low_io.h over the C runtime; the sfx_open family is the runtime's own.
#include "platform/low_io.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Flags pass to the runtime as they are.
static_assert(SFX_O_RDONLY == _O_RDONLY && SFX_O_WRONLY == _O_WRONLY && SFX_O_RDWR == _O_RDWR &&
                  SFX_O_SEQUENTIAL == _O_SEQUENTIAL && SFX_O_CREAT == _O_CREAT && SFX_O_TRUNC == _O_TRUNC &&
                  SFX_O_EXCL == _O_EXCL && SFX_O_BINARY == _O_BINARY && SFX_S_IWRITE == _S_IWRITE,
              "sfx_open's flags are the C runtime's");

bool query_file_status(const char* path, FileStatus* status) {
    struct _stati64 st;
    if (_stati64(path, &st) != 0) return false;
    status->size = st.st_size;
    status->is_directory = (st.st_mode & _S_IFDIR) != 0;
    status->is_writable = (st.st_mode & _S_IWRITE) != 0;  // clear for read-only files
    return true;
}

size_t current_directory(char* buffer, size_t size) { return GetCurrentDirectoryA((DWORD)size, buffer); }

int open_system_file(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }

int read_at(int fd, void* buffer, unsigned count, long long position) {
    if (_lseeki64(fd, position, SEEK_SET) != position) return -1;
    return _read(fd, buffer, count);
}

long long file_size(int fd) { return _filelengthi64(fd); }

// read_at moves the handle's position, so the other thread gets a handle of its own.
int reopen_for_reading(int fd) {
    HANDLE held = (HANDLE)_get_osfhandle(fd);
    if (held == INVALID_HANDLE_VALUE) return -1;
    HANDLE file = ReOpenFile(held, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (file == INVALID_HANDLE_VALUE) return -1;
    int copy = _open_osfhandle((intptr_t)file, _O_RDONLY | _O_BINARY);
    if (copy < 0) CloseHandle(file);
    return copy;
}

// Shares delete and write, as the own file may be opened by whoever runs it.
int open_for_reading(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle((intptr_t)file, _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}
