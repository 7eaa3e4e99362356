// Cabinet extraction through FDI.
#pragma once

// Extracts every file of the cabinet at path into the current directory. Returns 0
// when every file was extracted and FDI was released, -1 otherwise.
int extract_cabinet(const char* path);
