// What the payload steps of both formats share: failing, and the own file's header.
#include "sfxfront/payload_body.h"

#include <stdio.h>

#include "platform/low_io.h"
#include "sfxfront/frontend.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_format.h"

uint8_t payload_buffer[PAYLOAD_BUFFER_SIZE];

int fail_payload(const char* message, int result) {
    printf("%s", message);
    wait_for_key();
    return result;
}

int fail_to_write(const char* archive_name) {
    printf("\nCan't write data to %s", archive_name);
    wait_for_key();
    return PAYLOAD_FILE_ERROR;
}

FILE* open_payload_header(const char* own_path, long payload_offset, uint8_t* header) {
    FILE* own = open_stream(own_path, "rb");
    if (!own) {
        printf("\nCan't read file %s", own_path);
        wait_for_key();
        return nullptr;
    }
    // The body moves in large chunks straight to and from the system: no stream buffers.
    setvbuf(own, nullptr, _IONBF, 0);
    if (fseek(own, payload_offset, SEEK_SET) != 0 ||
        fread(header, 1, PAYLOAD_HEADER_SIZE, own) != PAYLOAD_HEADER_SIZE) {
        fclose(own);
        printf("\nCan't read header in file %s", own_path);
        wait_for_key();
        return nullptr;
    }
    return own;
}
