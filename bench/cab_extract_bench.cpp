// The extraction step alone: extract_cabinet on a plain cabinet into a folder, timed.
//   cab_extract_bench <cabinet> <output folder>
// Prints the wall time in seconds; exit status 0 when extraction reported success.
// bench/cabsfx_bench.py runs it against cabextract.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "cabinet/cabinet.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <cabinet> <output folder>\n", argv[0]);
        return 2;
    }
    char cabinet[4096];
    if (!realpath(argv[1], cabinet) || chdir(argv[2]) != 0) {
        perror("cab_extract_bench");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    int result = extract_cabinet(cabinet);
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    printf("%.3f\n", seconds.count());
    return result == 0 ? 0 : 1;
}
