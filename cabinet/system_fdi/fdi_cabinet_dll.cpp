// FDI on Windows: the system's own cabinet.dll (platform/cabinet_dll.h). Before it
// copies a cabinet, our own reading of the file table refuses what some builds let pass.
#include "platform/fdi.h"

#include <string.h>

#include "cabinet/cab_headers.h"
#include "platform/cabinet_dll.h"
#include "platform/low_io.h"

namespace {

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
    INT_PTR handle = caller.io.open(path, SFX_O_BINARY | SFX_O_RDONLY, 0);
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
