// Inside the payload steps: what decrypt_payload, decrypt_payload_ahead and the sealed
// payload's step share.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "sfxfront/twofish.h"

// A payload whose password proved right, ready for its body.
struct OpenPayload {
    FILE* own;      // at the body's first byte, unbuffered
    FILE* archive;  // the temporary archive, new and empty, unbuffered
    const char* archive_name;
    long long body_end;  // where the own file must reach for the whole body
    uint32_t plain_size;
    keyInstance key;
};

// Where the body moves through memory, whichever format: two chunks of the first, or two
// batches of the sealed one's (at most 1 MiB of chunks each, and their tags).
constexpr size_t PAYLOAD_BUFFER_SIZE = 2 * (1024 + 8) * 1024;
extern uint8_t payload_buffer[PAYLOAD_BUFFER_SIZE];

// Prints message, waits for a key and returns result: how a payload step fails.
int fail_payload(const char* message, int result);
int fail_to_write(const char* archive_name);

// Opens the own file (unbuffered) and reads the payload's 512-byte header, leaving the
// file at the body; null after the failure's message and key wait.
FILE* open_payload_header(const char* own_path, long payload_offset, uint8_t* header);

// Reads and checks the header, makes the key and creates the temporary archive. 0, or
// the failure's result after its message and key wait, nothing left open or unwiped.
int open_payload(const char* own_path, char* archive_name, const char* password,
                 long payload_offset, OpenPayload* payload);

// Decrypts the body into the archive with its dots. Alone, on this thread only;
// otherwise a worker shares the decryption where there is a second processor. After
// each write, written (when given) hears how many of the archive's bytes are written.
// 0, or the failure's result after its message and key wait.
int decrypt_body(OpenPayload* payload, bool alone, void (*written)(uint32_t bytes));

// Wipes the key and closes both files; a failed close of the archive is a failed write
// (reported) when nothing failed before. Returns the result so far or that failure.
int close_payload(OpenPayload* payload, int result);
