// The end record, found by searching the archive backwards from its end: RESULT_OK
// with end_record and the positions set, RESULT_ERROR when there is none within
// search_length bytes, RESULT_PREMATURE_END when it cannot be read.
#pragma once

#include "unzip/globals.h"

int find_end_record(UnzipGlobals* G, int32_t search_length);
