// Stands in for cabinet extraction until it is built.
#include <stdio.h>

#include "cabinet/cabinet.h"

int extract_cabinet(const char*) {
    printf("cabinet extraction is not built yet\n");
    return -1;
}
