// zipsfx-crypt: the shared flow with its stub's definition.
#include "programs/stub_definitions.h"

int main(int argc, char** argv) { return run_stub(zipsfx_crypt_stub, argc, argv); }
