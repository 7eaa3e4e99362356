// Folder times. remember_folder_time: after a folder entry's folder
// was made; set_folder_times: once the walk is over, while the output is still held;
// forget_folder_times frees what is left when a run ends early.
#pragma once

#include "unzip/globals.h"

void remember_folder_time(UnzipGlobals* G);
void set_folder_times(UnzipGlobals* G);
void forget_folder_times(UnzipGlobals* G);
