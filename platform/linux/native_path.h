// Paths as the extractors write them ("\" or "/" between components) in Linux form.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Copies path into out with every "\" turned into "/". False (errno ENAMETOOLONG) when
// it does not fit.
bool native_path(const char* path, char* out, size_t out_size);

// Windows keeps no write access to a read-only file, not even for an administrator; on
// Linux root may write anything. True when a file exists under the (native) path and
// has no write permission bit, so the layer refuses to write it as Windows would.
bool is_read_only_file(const char* native);

// The permission bits a file of mode `mode` gets from MS-DOS attributes: read-only
// clears every write bit; otherwise a file without one gets the owner's back.
mode_t mode_for_attributes(mode_t mode, uint32_t attributes);
