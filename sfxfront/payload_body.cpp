// What the payload steps of both formats share: failing, and the own file's header.
#include "sfxfront/payload_body.h"

#include <stdio.h>

#include "platform/low_io.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload_format.h"

int fail_payload(const char* message, int result) {
    printf("%s", message);
    wait_for_key();
    return result;
}

bool read_payload_header(int own, const char* own_path, long payload_offset, uint8_t* header) {
    int got = 0, n;
    while (got < PAYLOAD_HEADER_SIZE &&
           (n = read_at(own, header + got, (unsigned)(PAYLOAD_HEADER_SIZE - got), payload_offset + got)) > 0)
        got += n;
    if (got == PAYLOAD_HEADER_SIZE) return true;
    printf("\nCan't read header in file %s", own_path);
    wait_for_key();
    return false;
}
