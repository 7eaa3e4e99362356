// The Windows file calls the extractors make, under their Windows names.
//
// On Windows these are the system's own. On Linux they are a small layer of ours with
// the same contracts as far as the extractors rely on them:
//   - "\" is a path separator, as on Windows ("sub\a.txt" is sub/a.txt);
//   - FILETIME counts 100 ns since 1601-01-01; DOS date and time convert through
//     local time (mktime rules, daylight saving included) and fail for dates that
//     do not exist (month 0 or 13, day 0, Feb 30 ...);
//   - read-only is a file with no write permission bits; hidden, system and archive
//     have no Linux form and are dropped; creation time has no Linux form either;
//   - GetLastError gives the errno of the call that failed.
#pragma once

#include <stdint.h>

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#else

typedef uint32_t DWORD;
typedef int BOOL;
typedef uint16_t WORD;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x01;
constexpr DWORD OPEN_EXISTING = 3;

DWORD GetCurrentDirectoryA(DWORD buffer_length, char* buffer);
DWORD GetFileAttributesA(const char* path);
BOOL SetFileAttributesA(const char* path, DWORD attributes);
BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES security);
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL CloseHandle(HANDLE handle);
BOOL DosDateTimeToFileTime(WORD dos_date, WORD dos_time, LPFILETIME file_time);
BOOL LocalFileTimeToFileTime(const FILETIME* local_time, LPFILETIME utc_time);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write);
DWORD GetLastError();

#endif

// The system handle under a C runtime file descriptor (on Linux the descriptor itself),
// for the calls above.
HANDLE handle_of_descriptor(int fd);
