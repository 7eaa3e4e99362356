// FDI on Windows: the system's own cabinet.dll, loaded on first use from the system
// folder only. A DLL of that name planted beside the stub (or anywhere else on the
// default search path) is never looked at. Before it copies a cabinet, our own reading
// of the file table refuses what some builds let pass.
#include "platform/fdi.h"

#include <fcntl.h>
#include <string.h>

#include "platform/cab_headers.h"

namespace {

typedef HFDI(DIAMONDAPI* CreateFn)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE,
                                    PFNSEEK, int, PERF);
typedef BOOL(DIAMONDAPI* IsCabinetFn)(HFDI, INT_PTR, PFDICABINETINFO);
typedef BOOL(DIAMONDAPI* CopyFn)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*);
typedef BOOL(DIAMONDAPI* DestroyFn)(HFDI);

struct CabinetDll {
    CreateFn create;
    IsCabinetFn is_cabinet;
    CopyFn copy;
    DestroyFn destroy;
};

// The LOAD_LIBRARY_SEARCH_ flags exist where AddDllDirectory does (Windows 8, or 7
// with KB2533623); elsewhere LoadLibraryEx refuses them.
bool search_flags_supported() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel && GetProcAddress(kernel, "AddDllDirectory");
}

HMODULE load_from_system_folder() {
    if (search_flags_supported())
        return LoadLibraryExA("cabinet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // An absolute path names one file; no folder is searched for it.
    static const char NAME[] = "\\cabinet.dll";
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + sizeof NAME > MAX_PATH) return nullptr;
    memcpy(path + length, NAME, sizeof NAME);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename Fn>
bool look_up(HMODULE dll, const char* name, Fn* fn) {
    FARPROC address = GetProcAddress(dll, name);
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    return address != nullptr;
}

// The entry points, or null when the DLL or one of them is missing. Loaded once and
// kept for the life of the process.
const CabinetDll* cabinet_dll() {
    static CabinetDll dll;
    static int state = 0;  // 0 not tried, 1 loaded, -1 failed
    if (state == 0) {
        HMODULE module = load_from_system_folder();
        state = module && look_up(module, "FDICreate", &dll.create) &&
                        look_up(module, "FDIIsCabinet", &dll.is_cabinet) &&
                        look_up(module, "FDICopy", &dll.copy) &&
                        look_up(module, "FDIDestroy", &dll.destroy)
                    ? 1
                    : -1;
    }
    return state == 1 ? &dll : nullptr;
}

// What FDICreate was given: the callbacks our own reading goes through, and the error
// record. The stubs make one context at a time.
struct Caller {
    FdiCallbacks io;
    PERF erf;
};
Caller caller;

// Our own reading of the file table of the cabinet at cabinet_path followed by name.
// Wine's cabinet.dll, for one, takes a folder index past the last folder as the last
// folder and extracts the file. FDIERROR_CORRUPT_CABINET for such damage, otherwise
// FDIERROR_NONE, also when the cabinet cannot be read here: cabinet.dll then says why.
FDIERROR check_file_table(const char* cabinet_path, const char* name) {
    char path[512];
    size_t path_length = strlen(cabinet_path), name_length = strlen(name);
    if (path_length + name_length >= sizeof path) return FDIERROR_NONE;
    memcpy(path, cabinet_path, path_length);
    memcpy(path + path_length, name, name_length + 1);
    INT_PTR handle = caller.io.open(path, _O_BINARY | _O_RDONLY, 0);
    if (handle == -1) return FDIERROR_NONE;
    CabHeader header;
    FDIERROR error = read_cab_header(&caller.io, handle, &header);
    if (error == FDIERROR_NONE) {
        CabFileTable table;
        error = read_file_table(&caller.io, handle, header, &table);
        free_file_table(&caller.io, &table);
    }
    caller.io.close(handle);
    return error == FDIERROR_CORRUPT_CABINET ? error : FDIERROR_NONE;
}

}  // namespace

HFDI DIAMONDAPI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread,
                          PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType,
                          PERF perf) {
    const CabinetDll* dll = cabinet_dll();
    if (!dll) {
        // Without its library FDI cannot set up a context at all.
        DWORD error = GetLastError();
        perf->erfOper = FDIERROR_ALLOC_FAIL;
        perf->erfType = (int)error;
        perf->fError = TRUE;
        return nullptr;
    }
    caller = Caller{{pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek}, perf};
    return dll->create(pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek, cpuType,
                       perf);
}

// Without the DLL there is no context, so these only fail.
BOOL DIAMONDAPI FDIIsCabinet(HFDI hfdi, INT_PTR hf, PFDICABINETINFO pfdici) {
    const CabinetDll* dll = cabinet_dll();
    return dll ? dll->is_cabinet(hfdi, hf, pfdici) : FALSE;
}

BOOL DIAMONDAPI FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags,
                        PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT pfnfdid, void* pvUser) {
    const CabinetDll* dll = cabinet_dll();
    if (!dll) return FALSE;
    FDIERROR refused = check_file_table(pszCabPath, pszCabinet);
    if (refused != FDIERROR_NONE) {
        *caller.erf = ERF{refused, 0, TRUE};
        return FALSE;
    }
    return dll->copy(hfdi, pszCabinet, pszCabPath, flags, pfnfdin, pfnfdid, pvUser);
}

BOOL DIAMONDAPI FDIDestroy(HFDI hfdi) {
    const CabinetDll* dll = cabinet_dll();
    return dll ? dll->destroy(hfdi) : FALSE;
}
