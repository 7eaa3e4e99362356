// Loading the system's cabinet.dll (platform/cabinet_dll.h).
#include "platform/cabinet_dll.h"

#include <string.h>

namespace {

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

}  // namespace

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
