// The cabinet stub's payload step: the body is decrypted on a thread of its own while
// the extractor already reads the archive, but only where nothing can go differently
// from decrypting it first. The own file must hold the whole body (a short one fails
// part way, as the step before the extractor), and the archive's full length must be
// reserved on the medium up front (no write can then fail for want of room). What can
// still fail is a read or write the hardware refuses: its message comes, and the
// extractor's reads end where the writing stopped.
#include <stdio.h>

#include "platform/filling_archive.h"
#include "platform/private_files.h"
#include "platform/worker.h"
#include "sfxfront/payload.h"
#include "sfxfront/payload_body.h"
#include "sfxfront/sealed_payload.h"

namespace {

// The decryption under way; the key in it lives until the thread is done.
struct Ahead {
    Worker* worker;  // null: none under way
    OpenPayload payload;
    int result;
};

Ahead ahead;

void decrypt_ahead(void*) {
    // One thread: the extractor has the other processor.
    int result = decrypt_body(&ahead.payload, true, filling_published);
    ahead.result = close_payload(&ahead.payload, result);
    filling_end();  // after the last dot and any message
}

bool holds_whole_body(FILE* own, long long body_end) {
    long at = ftell(own);
    bool whole = fseek(own, 0, SEEK_END) == 0 && ftell(own) >= body_end;
    return fseek(own, at, SEEK_SET) == 0 && whole;
}

// The worker first: allocating is the costlier step to undo.
bool start_ahead() {
    OpenPayload* p = &ahead.payload;
    if (p->plain_size == 0 || !holds_whole_body(p->own, p->body_end)) return false;
    ahead.worker = worker_start();
    if (!ahead.worker) return false;
    if (!allocate_private_file(p->archive, p->plain_size)) {
        worker_stop(ahead.worker);
        ahead.worker = nullptr;
        return false;
    }
    filling_begin(ahead.worker, p->plain_size);
    worker_post(ahead.worker, decrypt_ahead, nullptr);
    return true;
}

}  // namespace

int decrypt_payload_ahead(const char* own_path, char* archive_name, const char* password,
                          long payload_offset) {
    // Nothing may be extracted from bytes not yet verified: a sealed payload is whole first.
    if (payload_is_sealed(own_path, payload_offset))
        return decrypt_sealed_payload(own_path, archive_name, password, payload_offset);
    OpenPayload* p = &ahead.payload;
    int result = open_payload(own_path, archive_name, password, payload_offset, p);
    if (result != PAYLOAD_OK || start_ahead()) return result;
    result = close_payload(p, decrypt_body(p, false, nullptr));
    if (result != PAYLOAD_OK) remove_private_files();
    return result;
}

int end_payload_ahead() {
    if (!ahead.worker) return PAYLOAD_OK;
    worker_finish(ahead.worker);
    worker_stop(ahead.worker);
    ahead.worker = nullptr;
    return ahead.result;
}
