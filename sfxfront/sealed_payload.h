// The sealed payload (sealed_format.h): the key derived from the password by Argon2id,
// every chunk's tag checked once before the extractor starts and again each time a
// reader loads the chunk, so that bytes changed in between are never extracted.
#pragma once

#include <stdint.h>

struct ArchiveView;

// True when header (the payload's first bytes) is a sealed one's: its magic.
bool payload_is_sealed(const uint8_t* header);
// The same for the payload at payload_offset of the own file.
bool payload_is_sealed_at(int own, long payload_offset);

// open_payload (payload.h) for a sealed payload, its header read: the results there. The
// view is made only when every chunk's tag holds, checked in one pass with the progress
// dots: a wrong password ("Password is incorrect") and a damaged or modified payload
// make none. The derivation's memory is freed and the master key wiped before it
// returns; the chunk keys live until close_sealed_payload.
int open_sealed_payload(int own, const uint8_t* header, const char* name, const char* password,
                        long payload_offset, int helpers, ArchiveView* view);

void close_sealed_payload(ArchiveView* view);
