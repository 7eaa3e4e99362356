// What makes each stub what it is: banner, payload offset, payload step and extractor.
// The stub programs and the test that runs their flow in process share these records.
#pragma once

#include "sfxfront/frontend.h"

extern const StubDefinition cabsfx_crypt_stub;
extern const StubDefinition zipsfx_crypt_stub;
extern const StubDefinition zipsfx_stub;

// The zip stubs' extractor: unzip_archive, true when it reported a failure.
bool extract_zip(const ArchiveView* view);
