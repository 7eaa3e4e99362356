// The system's cabinet.dll on Windows: its four FDI entry points, loaded on first use
// from the system folder only. A DLL of that name planted beside the stub (or anywhere
// else on the default search path) is never looked at. Linux has no such library; its
// FDI is our own (platform/fdi.h).
#pragma once

#include "platform/fdi.h"

struct CabinetDll {
    HFDI(DIAMONDAPI* create)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK,
                             int, PERF);
    BOOL(DIAMONDAPI* is_cabinet)(HFDI, INT_PTR, PFDICABINETINFO);
    BOOL(DIAMONDAPI* copy)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*);
    BOOL(DIAMONDAPI* destroy)(HFDI);
};

// The entry points, or null when the DLL or one of them is missing (GetLastError then
// says why, on the first call). Loaded once and kept for the life of the process.
const CabinetDll* cabinet_dll();
