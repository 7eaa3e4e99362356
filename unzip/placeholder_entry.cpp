// Stands in for the engine until it is built.
#include <stdio.h>

#include "unzip/unzip.h"

int unzip_archive(const char*) {
    printf("\nzip extraction is not built yet");
    return 0;
}

bool unzip_failed_last_run() { return true; }
