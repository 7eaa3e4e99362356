// Unix modes as sfxpack shows them: in a listing, and in what a cabinet loses.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

// The mode as ls shows it, ten characters ("-rwxr-xr-x"): the type, then the
// permission bits, setuid, setgid and sticky in the execute places (s, S, t, T). A
// mode without type bits is a folder's when folder is true, else a regular file's.
std::string mode_text(uint32_t mode, bool folder);

// The process's file mode creation mask, left as it was; for a moment it is 0, so call
// it while no other thread makes files.
mode_t current_umask();
