// The temporary archive's file and folder on Windows: created with a security
// descriptor that grants the current user alone any access, and each held by a handle
// that deletes it when it closes. The system closes those handles when the process
// ends, however it ends, so the decrypted archive cannot outlive the run.
#include "platform/private_files.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

HANDLE file_keeper = nullptr;
HANDLE folder_keeper = nullptr;
char file_path[MAX_PATH];  // the name the file was made under, as the caller gave it

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const char FOLDER_PREFIX[] = "cryptsfx-";
const int FOLDER_ATTEMPTS = 100;

// A descriptor whose one entry gives the current user full access; nothing is
// inherited from the folder it is made in.
struct OwnerOnly {
    SECURITY_DESCRIPTOR descriptor;
    union {
        ACL acl;
        BYTE acl_space[256];
    };
    SECURITY_ATTRIBUTES attributes;
};

bool make_owner_only(OwnerOnly* o, BYTE inheritance) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    union {
        TOKEN_USER user;
        BYTE space[256];
    } info;
    DWORD size;
    BOOL known = GetTokenInformation(token, TokenUser, &info, sizeof info, &size);
    CloseHandle(token);
    o->attributes = {sizeof o->attributes, &o->descriptor, FALSE};
    return known && InitializeAcl(&o->acl, sizeof o->acl_space, ACL_REVISION) &&
           AddAccessAllowedAceEx(&o->acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS,
                                 info.user.User.Sid) &&
           InitializeSecurityDescriptor(&o->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&o->descriptor, TRUE, &o->acl, FALSE) &&
           SetSecurityDescriptorControl(&o->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// A second handle on the file for the caller's writes: closing it leaves the file to
// the keeper.
FILE* stream_for_writing(HANDLE keeper) {
    HANDLE process = GetCurrentProcess(), writer;
    if (!DuplicateHandle(process, keeper, process, &writer, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    int fd = _open_osfhandle((intptr_t)writer, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(writer);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "wb");
    if (!stream) _close(fd);
    return stream;
}

void write_hex(char* out, DWORD value) {
    for (int i = 7; i >= 0; i--, value >>= 4) out[i] = "0123456789abcdef"[value & 15];
    out[8] = '\0';
}

}  // namespace

// Whatever already stands at path makes CREATE_NEW fail: it is never opened or deleted.
FILE* create_private_file(const char* path) {
    size_t length = strlen(path);
    OwnerOnly owner_only;
    if (file_keeper || length >= sizeof file_path || !make_owner_only(&owner_only, 0))
        return nullptr;
    HANDLE keeper = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, SHARE_ALL,
                                &owner_only.attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (keeper == INVALID_HANDLE_VALUE) return nullptr;
    FILE* stream = stream_for_writing(keeper);
    if (!stream) {
        CloseHandle(keeper);
        return nullptr;
    }
    memcpy(file_path, path, length + 1);
    file_keeper = keeper;
    return stream;
}

// The reservation is asked for, then checked: a system may take the request and still
// leave the file sparse.
bool allocate_private_file(FILE* stream, long long size) {
    HANDLE file = (HANDLE)_get_osfhandle(_fileno(stream));
    FILE_ALLOCATION_INFO allocation;
    allocation.AllocationSize.QuadPart = size;
    FILE_STANDARD_INFO standard;
    if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) &&
        GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
        standard.AllocationSize.QuadPart >= size)
        return true;
    allocation.AllocationSize.QuadPart = 0;
    SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation);
    return false;
}

bool is_private_file(const char* path) { return file_keeper && strcmp(path, file_path) == 0; }

// A handle of its own on the same file, so its position is its own; shares delete like
// the keeper.
int open_private_file() {
    HANDLE file = file_keeper ? ReOpenFile(file_keeper, GENERIC_READ, SHARE_ALL, 0) : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle((intptr_t)file, _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

long long private_file_size() {
    LARGE_INTEGER size;
    return file_keeper && GetFileSizeEx(file_keeper, &size) ? size.QuadPart : -1;
}

bool make_private_folder(char* folder, size_t size) {
    OwnerOnly owner_only;
    if (!make_owner_only(&owner_only, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) return false;
    DWORD length = GetTempPathA((DWORD)size, folder);
    if (length == 0 || length + sizeof FOLDER_PREFIX + 8 + 1 > size) return false;
    memcpy(folder + length, FOLDER_PREFIX, sizeof FOLDER_PREFIX);
    char* number = folder + length + sizeof FOLDER_PREFIX - 1;
    DWORD seed = GetTickCount() ^ GetCurrentProcessId() << 16;
    for (int attempt = 0;; attempt++) {
        if (attempt == FOLDER_ATTEMPTS) return false;
        write_hex(number, seed + (DWORD)attempt * 0x9E3779B9u);
        if (CreateDirectoryA(folder, &owner_only.attributes)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    folder_keeper = CreateFileA(folder, DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (folder_keeper == INVALID_HANDLE_VALUE) {
        folder_keeper = nullptr;
        RemoveDirectoryA(folder);
        return false;
    }
    strcat(folder, "\\");
    return true;
}

// Also called from the console handler's thread: each handle is taken once.
void remove_private_files() {
    HANDLE file = InterlockedExchangePointer(&file_keeper, nullptr);
    if (file) CloseHandle(file);
    HANDLE folder = InterlockedExchangePointer(&folder_keeper, nullptr);
    if (folder) CloseHandle(folder);
}
