// The central directory walk. Central entries are gathered 64 at a time into member
// slots; then each slot's member is taken up from its local header, and the walk seeks
// back to where the batch ended: one seek back per 64 members.
//
// Format notes: the local header, not the central one, gives the method, time and
// sizes that are used (flag bit 3 brings the CRC and compressed size back from the
// central entry); its name must be the central one, which every listing shows. An
// entry count of 0 leaves the end record right where the central directory starts.
#include <stdio.h>
#include <string.h>

#include "platform/placement.h"
#include "unzip/central_directory.h"
#include "unzip/extract_member.h"
#include "unzip/folder_times.h"
#include "unzip/headers.h"
#include "unzip/member_extents.h"
#include "unzip/messages.h"
#include "unzip/output_files.h"
#include "unzip/unzip_archive.h"
#include "unzip/zip64_records.h"

namespace {

int max_status(int a, int b) { return a > b ? a : b; }

// Reads the next 4 archive bytes into the signature scratch; false when none came.
// Bytes missing behind a short read compare as zero.
bool read_signature(UnzipGlobals* G) {
    memset(G->signature_scratch, 0, sizeof G->signature_scratch);
    return read_record_bytes(G, G->signature_scratch, 4) > 0;
}

bool signature_is(const UnzipGlobals* G, const char* signature) {
    return memcmp(G->signature_scratch, signature, 4) == 0;
}

// Reads one header field and folds its result into *status. False when the result
// is too bad to go on with this entry.
bool read_field(UnzipGlobals* G, uint32_t length, HeaderFieldKind kind, int* status,
                bool warn_on_warning) {
    int e = read_header_field(G, length, kind);
    if (e > 0) *status = max_status(*status, e);
    if (e > RESULT_WARNING) return false;
    if (e == RESULT_WARNING && warn_on_warning)
        tell(G, ABOUT_MEMBER, "\nwarning error: %d on file: %s", e, G->member_name);
    return true;
}

// Reads one central entry into the current slot. False when no further entry can be
// read (the status says why where it has something to say); *refused when the entry
// was read but its member is beyond the engine's reach.
bool read_central_entry(UnzipGlobals* G, int* status, bool* refused) {
    if (!read_signature(G)) {
        *status = RESULT_PREMATURE_END;
        return false;
    }
    if (!signature_is(G, G->central_signature)) {
        *status = RESULT_BAD_ARCHIVE;
        return false;
    }
    if (process_central_header(G) != RESULT_OK) return false;
    const CentralHeader& h = G->central_header;
    if (!read_field(G, h.name_length, NAME, status, true) ||
        !read_field(G, h.extra_length, EXTRA, status, true))
        return false;
    *refused = resolve_zip64_central(G) != RESULT_OK;
    if (*refused) *status = max_status(*status, RESULT_ERROR);
    return read_field(G, h.comment_length, SKIP, status, true);
}

// Fills up to SLOT_COUNT slots from the central directory; returns how many.
int read_batch(UnzipGlobals* G, uint64_t* entries_left, int* status) {
    int batch_count = 0;
    while (*entries_left > 0 && batch_count < SLOT_COUNT) {
        (*entries_left)--;
        G->current_slot = &G->slots[batch_count];
        G->current_slot->entry_index = G->entries_read++;
        bool refused = false;
        if (!read_central_entry(G, status, &refused)) {
            *entries_left = 0;
            break;
        }
        if (refused) continue;
        fill_member_slot(G);
        batch_count++;
    }
    return batch_count;
}

// Positions the input on the member's local header. False to skip the member.
bool seek_local_header(UnzipGlobals* G, int64_t k, int* status) {
    int64_t offset = (int64_t)G->current_slot->local_header_offset;
    int64_t position = offset + G->extra_bytes;
    if (position < 0 && k == 0 && G->extra_bytes != 0) {
        // The bytes thought to stand in front of the archive were not there after all.
        tell(G, ABOUT_RUN, "attempting to recompensate");
        G->extra_bytes = 0;
        position = offset;
        *status = max_status(*status, RESULT_ERROR);
    }
    if (position < 0) {
        *status = max_status(*status, RESULT_BAD_ARCHIVE);
        return false;
    }
    if (input_seek(&G->input, position) != RESULT_OK) {
        *status = max_status(*status, RESULT_BAD_ARCHIVE);
        return false;
    }
    return true;
}

// Reads the local header, name and extra field. False to skip the member.
bool read_local_header(UnzipGlobals* G, int* status) {
    if (!read_signature(G)) {
        *status = max_status(*status, RESULT_BAD_ARCHIVE);
        return false;
    }
    if (!signature_is(G, G->local_signature)) {
        *status = max_status(*status, RESULT_ERROR);
        return false;
    }
    int e = process_local_header(G);
    if (e != RESULT_OK) {
        *status = max_status(*status, e);
        return false;
    }
    const LocalHeader& h = G->local_header;
    return read_field(G, h.name_length, NAME, status, false) &&
           read_field(G, h.extra_length, EXTRA, status, false);
}

// A member beyond the engine's reach by its local header (zip64 sizes). False to
// skip it; its message is out.
bool local_sizes_within_reach(UnzipGlobals* G, int* status) {
    if (resolve_zip64_local(G) == RESULT_OK) return true;
    *status = max_status(*status, RESULT_ERROR);
    return false;
}

// Names made on MS-DOS may use "\" between components; they become "/" when the name
// has no "/" of its own.
void fix_dos_separators(UnzipGlobals* G, int* status) {
    if (G->current_slot->host_system != 0 || strchr(G->member_name, '/')) return;
    bool changed = false;
    for (char* p = G->member_name; *p; p++) {
        if (*p == '\\') {
            *p = '/';
            changed = true;
        }
    }
    if (changed && !G->backslash_mark) {
        G->backslash_mark = true;
        if (*status == RESULT_OK) *status = RESULT_WARNING;
    }
}

constexpr uint16_t FLAG_UTF8_NAME = 0x800;  // general purpose bit 11: the name is UTF-8

// Refuses the current slot's member by its central name; false.
bool refuse_slot(UnzipGlobals* G, const char* reason, int* status) {
    refuse_member(G->report, G->current_slot->name, reason, nullptr);
    *status = max_status(*status, RESULT_ERROR);
    return false;
}

// The local name is the central one, byte for byte, cut alike.
bool same_name_as_central(const UnzipGlobals* G) {
    const MemberSlot* slot = G->current_slot;
    return G->member_name_length == slot->name_length &&
           memcmp(G->member_name, slot->name, PATH_BUFFER_SIZE) == 0;
}

// The local header, name, extra field and data end where no other member begins.
bool within_limit(const UnzipGlobals* G, int64_t limit) {
    const LocalHeader& h = G->local_header;
    int64_t end = (int64_t)G->current_slot->local_header_offset + LOCAL_HEADER_SIZE + h.name_length +
                  h.extra_length + (int64_t)h.compressed_size;
    return end <= limit;
}

// Reads the member's local header and holds it against its central entry. False
// (after a line naming it, when that is the reason) to skip the member.
bool take_up_local_header(UnzipGlobals* G, int64_t k, int* status, int64_t* unreached) {
    int64_t limit = member_limit(G);
    if (limit < 0) return refuse_slot(G, REFUSED_OVERLAP, status);
    if (!seek_local_header(G, k, status) || !read_local_header(G, status)) {
        (*unreached)++;
        return refuse_slot(G, REFUSED_NO_LOCAL_HEADER, status);
    }
    if (!same_name_as_central(G)) return refuse_slot(G, REFUSED_OTHER_LOCAL_NAME, status);
    if (!local_sizes_within_reach(G, status)) return false;
    if (!within_limit(G, limit)) return refuse_slot(G, REFUSED_OVERLAP, status);
    return true;
}

// Takes up the member of slot number `slot` (archive-wide index k). False when the
// walk must end at once (a write failed, or a contained run's archive could not be
// read). *unreached counts members skipped because their local header could not be
// read.
bool take_up_member(UnzipGlobals* G, int slot, int64_t k, int* status, int64_t* unreached) {
    G->current_slot = &G->slots[slot];
    if (!take_up_local_header(G, k, status, unreached)) return true;
    fix_dos_separators(G, status);

    int mapped = map_member_name(G);
    if (mapped == 2) {
        remember_folder_time(G);
        return true;
    }
    if (mapped > 2) {
        *status = max_status(*status, RESULT_ERROR);
        return true;
    }

    G->write_failed = 0;
    uint64_t size = G->local_header.uncompressed_size;
    int r = extract_member(G);
    if (r > 0) {
        *status = max_status(*status, r);
        return G->write_failed == 0 && G->fatal_status == 0;
    }
    G->report->extracted(G->report, G->member_name, G->current_slot->utf8_name, size);
    G->extracted_count++;
    return true;
}

}  // namespace

void fill_member_slot(UnzipGlobals* G) {
    MemberSlot* slot = G->current_slot;
    slot->local_header_offset = G->central_header.local_header_offset;
    slot->compressed_size = G->central_header.compressed_size;
    slot->uncompressed_size = G->central_header.uncompressed_size;
    slot->crc32 = G->central_header.crc32;
    slot->utf8_name = (G->central_header.flags & FLAG_UTF8_NAME) != 0;
    slot->name_length = G->member_name_length;
    memcpy(slot->name, G->member_name, PATH_BUFFER_SIZE);
    set_member_attributes(G);
}

int walk_central_directory(UnzipGlobals* G) {
    uint64_t entries_left = G->end_record.total_entries;
    int status = RESULT_OK;
    int64_t last_index = -1;
    int64_t batch_base = 0;
    int64_t taken_up = 0, unreached = 0;

    while (entries_left > 0) {
        int batch_count = read_batch(G, &entries_left, &status);
        const int64_t batch_end = input_position(&G->input);
        for (int slot = 0; slot < batch_count; slot++) {
            last_index = batch_base + slot;
            taken_up++;
            if (!take_up_member(G, slot, last_index, &status, &unreached)) return status;
        }
        input_seek(&G->input, batch_end);  // a failed read shows at the next entry's
        batch_base += SLOT_COUNT;
    }

    if (!read_signature(G)) status = RESULT_PREMATURE_END;
    if (!signature_is(G, G->end_signature) && !is_zip64_end_signature(G, G->signature_scratch)) {
        // The end record counts other entries than the directory holds.
        tell(G, ABOUT_RUN, "Bad Ending Signature for Central dir");
        status = max_status(status, RESULT_ERROR);
    }
    // No member's local header was found: one line more says why nothing came out.
    if (unreached > 0 && unreached == taken_up)
        report_archive(G, "no member's local header found in zipfile");
    if (last_index == -1 && status <= RESULT_WARNING) return RESULT_NO_MEMBERS;
    return status;
}
