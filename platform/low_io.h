// Low-level file handles with the Windows C runtime's open flags and permission bits
// (the values the cabinet interface passes), and the C runtime's path calls, on both
// systems. On Linux "\" in a member's path is a separator, as on Windows; paths the
// system gives (the own path, the current and temporary folders, the archive's) are
// taken byte for byte, "\" an ordinary character of a file name.
#pragma once

#include <stdio.h>

// sfx_open's flags, and the permission bit that leaves a file it makes writable.
constexpr int SFX_O_RDONLY = 0x0000;
constexpr int SFX_O_WRONLY = 0x0001;
constexpr int SFX_O_RDWR = 0x0002;
constexpr int SFX_O_SEQUENTIAL = 0x0020;
constexpr int SFX_O_CREAT = 0x0100;
constexpr int SFX_O_TRUNC = 0x0200;
constexpr int SFX_O_EXCL = 0x0400;
constexpr int SFX_O_BINARY = 0x8000;
constexpr int SFX_S_IWRITE = 0x0080;

// sfx_open, sfx_read, sfx_write, sfx_close, sfx_lseek and sfx_fileno: the C runtime's
// _open family, on Windows the runtime's own. sfx_open's permission counts with
// SFX_O_CREAT only; a file it makes without SFX_S_IWRITE is read-only.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

inline int sfx_open(const char* path, int flags, int permission) { return _open(path, flags, permission); }
inline int sfx_read(int fd, void* buffer, unsigned count) { return _read(fd, buffer, count); }
inline int sfx_write(int fd, const void* buffer, unsigned count) { return _write(fd, buffer, count); }
inline int sfx_close(int fd) { return _close(fd); }
inline long sfx_lseek(int fd, long offset, int origin) { return _lseek(fd, offset, origin); }
inline int sfx_fileno(FILE* stream) { return _fileno(stream); }

inline size_t stream_read(void* buffer, size_t count, FILE* stream) {
    return fread(buffer, 1, count, stream);
}
inline size_t stream_write(const void* buffer, size_t count, FILE* stream) {
    return fwrite(buffer, 1, count, stream);
}

constexpr char SYSTEM_SEPARATOR = '\\';
inline bool is_system_separator(char c) { return c == '\\' || c == '/'; }

#else

constexpr char SYSTEM_SEPARATOR = '/';
inline bool is_system_separator(char c) { return c == '/'; }

int sfx_open(const char* path, int flags, int permission);
int sfx_read(int fd, void* buffer, unsigned count);
int sfx_write(int fd, const void* buffer, unsigned count);
int sfx_close(int fd);
long sfx_lseek(int fd, long offset, int origin);
int sfx_fileno(FILE* stream);

// Each stream is used by one thread; glibc's stream locks cost more than a small copy.
inline size_t stream_read(void* buffer, size_t count, FILE* stream) {
    return fread_unlocked(buffer, 1, count, stream);
}
inline size_t stream_write(const void* buffer, size_t count, FILE* stream) {
    return fwrite_unlocked(buffer, 1, count, stream);
}

#endif

// stream_read and stream_write: fread and fwrite of count single bytes, for a stream
// that one thread uses.

// What the extractors need to know of a path.
struct FileStatus {
    long long size;
    bool is_directory;
    bool is_writable;
};

// Fills *status for an archive's path; false when nothing exists under the path.
bool query_file_status(const char* path, FileStatus* status);

// The current directory into buffer (size bytes), as the system gives it: its length;
// when it does not fit, the size it needs (more than size); 0 when it cannot be read.
size_t current_directory(char* buffer, size_t size);

// A handle for reading a path the system gave (close it with sfx_close); -1 on failure.
int open_system_file(const char* path);

// Up to count bytes of the file at position, whatever the handle's own position: the
// bytes read, 0 at the end of the file, -1 on failure.
int read_at(int fd, void* buffer, unsigned count, long long position);

// Opens an archive for reading as sfx_open(path, SFX_O_RDONLY | SFX_O_BINARY, 0) would,
// except that on Windows the file may be deleted or written by others while it is open.
int open_for_reading(const char* path);

// The length of the file fd reads; -1 on failure.
long long file_size(int fd);

// A second handle of its own on the file fd reads, for another thread: the same file,
// never another that took its name since. -1 on failure.
int reopen_for_reading(int fd);
