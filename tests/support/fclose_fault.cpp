/*
 * Passes each fclose on to the real one, counting down to a single faked error.
 */
#include "fclose_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>

int fclose_fails_after = 0;

extern "C" int fclose(FILE* stream) {
    static auto real = reinterpret_cast<int (*)(FILE*)>(dlsym(RTLD_NEXT, "fclose"));
    int result = real(stream);
    // Set to 2, the second call fails and the count rests at 0.
    if (fclose_fails_after > 0 && --fclose_fails_after == 0) {
        errno = EIO;
        return EOF;
    }
    return result;
}
