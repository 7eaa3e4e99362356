// What the payload steps of both formats share: failing, and the own file's header.
#pragma once

#include <stdint.h>

// The line of a payload whose view cannot have its memory.
constexpr char NO_MEMORY[] = "\nNot enough memory to read the payload";

// Prints message, waits for a key and returns result: how a payload step fails.
int fail_payload(const char* message, int result);

// Reads the payload's 512-byte header at payload_offset of the own file; false after
// the failure's message and key wait.
bool read_payload_header(int own, const char* own_path, long payload_offset, uint8_t* header);
