// The temporary archive while a thread of the payload step still writes it and the
// extractor already reads it. Its length is known from the start, so the extractor is
// told it as it will be; a read of bytes not yet written waits for them, and the
// extractor's first message waits for the writer's last, so the run's output reads as
// if one step followed the other.
#pragma once

#include <stdint.h>

struct Worker;

// The writer's side, all but filling_begin called on writer's thread. filling_begin
// precedes the writer's job, which writes the archive's `length` bytes; filling_published
// says that its first `bytes` bytes are written; filling_end that no more will be,
// whether or not all were, after the writer's last message.
void filling_begin(Worker* writer, uint32_t length);
void filling_published(uint32_t bytes);
void filling_end();

// Whether a writer has begun and not ended.
bool filling_now();

// The archive's length as it will be once written.
uint32_t filling_length();

// How many of count bytes at position can be read: waits until they are written or the
// writer ended, then count, or what the writer got to write of them. A position not
// known (negative) waits for the end.
unsigned filling_readable(long long position, unsigned count);

// Returns once the writer ended (at once when none began): called before the
// extractor prints anything.
void filling_await_end();
