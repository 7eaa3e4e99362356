// The zip stubs' extractor.
#include "programs/stub_definitions.h"
#include "unzip/unzip.h"

bool extract_zip(const char* archive_name) {
    unzip_archive(archive_name);
    return unzip_failed_last_run();
}
