// What the stubs can hold, checked before anything is packed.
#pragma once

#include <vector>

#include "builder/inputs.h"
#include "builder/stubs.h"

// Fails, listing every entry concerned, when the stub could not take the entries:
// more entries than it counts, names longer than its buffers, files of 2 GiB or more
// (for a cabinet, 2 GiB in all), and, for a Windows stub, names Windows cannot hold.
void check_limits(const std::vector<InputEntry>& entries, StubKind kind, Target target);
