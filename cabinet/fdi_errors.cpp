// FDI's error numbers as text.
#include "cabinet/extraction.h"

namespace cabinet {

const char* fdi_error_text(int error) {
    // The position is the error number, so entries must keep FDI's order: 1 gives "Cabinet not
    // found", and one inserted midway would shift every later text.
    static const char* const texts[] = {
        "No error",
        "Cabinet not found",
        "Not a cabinet",
        "Unknown cabinet version",
        "Corrupt cabinet",
        "Memory allocation failed",
        "Unknown compression type",
        "Failure decompressing data",
        "Failure writing to target file",
        "Cabinets in set have different RESERVE sizes",
        "Cabinet returned on fdintNEXT_CABINET is incorrect",
        "User aborted",
    };
    // Taken from the table, so the bound follows added entries: with twelve, 11 gives "User
    // aborted" and 12 is out of range.
    const int count = (int)(sizeof texts / sizeof texts[0]);
    return error >= 0 && error < count ? texts[error] : "Unknown error";
}

}  // namespace cabinet
