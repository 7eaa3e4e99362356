// Loads cabinet.dll by plain name, the way that searches the program's own folder
// first, and prints the path of what it got. Exit status 0 when something loaded.
#include <stdio.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main() {
    HMODULE dll = LoadLibraryA("cabinet.dll");
    if (!dll) {
        printf("LoadLibraryA failed: %lu\n", GetLastError());
        return 1;
    }
    char path[MAX_PATH] = "";
    GetModuleFileNameA(dll, path, MAX_PATH);
    printf("%s\n", path);
    return 0;
}
