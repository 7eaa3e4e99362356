// The central directory walk: every member taken up from its local header and
// extracted, or refused with a line naming it.
#pragma once

#include "unzip/globals.h"

int walk_central_directory(UnzipGlobals* G);
void fill_member_slot(UnzipGlobals* G);
