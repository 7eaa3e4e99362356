// The zip stubs' extractor.
#include "programs/stub_definitions.h"
#include "unzip/unzip.h"

bool extract_zip(const ArchiveView* view) {
    unzip_view(view);
    return unzip_failed_last_run();
}
