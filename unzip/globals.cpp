// The engine frame: the per-thread state record, its buffers and the fatal exits.
#include <stdlib.h>
#include <string.h>

#include "platform/thread_slot.h"
#include "unzip/extract_member.h"
#include "unzip/folder_times.h"
#include "unzip/output_files.h"
#include "unzip/run_outcome.h"

namespace {

// One slot for the whole process, made as the program starts: a static made on first
// use would need the C++ runtime's guard, and with it the whole library loaded.
ThreadSlot* const process_slot = thread_slot_create();

ThreadSlot* engine_slot() { return process_slot; }

RUN_LOCAL bool contained_run = false;

// The record is out of reach: nothing to free. A contained run gets no record.
void end_without_record(int exit_status) {
    if (!contained_run) exit(exit_status);
    note_run_fatal(exit_status);
}

// The signatures share "PK" and differ in a two-byte tail; keeping them apart keeps
// complete signatures out of the program image (a stub must not look like an archive).
void assemble_one(char* signature, const char* tail) {
    signature[0] = 'P';
    signature[1] = 'K';
    memcpy(signature + 2, tail, 3);
}

// Copies path into name (PATH_BUFFER_SIZE bytes), appending ".zip" when asked; false
// when the result would not fit.
bool set_archive_name(char* name, const char* path, bool with_zip) {
    size_t length = strlen(path);
    size_t needed = length + (with_zip ? 4 : 0);
    if (needed >= PATH_BUFFER_SIZE) return false;
    memcpy(name, path, length);
    name[length] = '\0';
    if (with_zip) memcpy(name + length, ".zip", 5);
    return true;
}

void say_not_found(const RunReport* report, const char* name) {
    report_said(report, nullptr, "error:  can't find zipfile [ %s ]\n", name);
}

}  // namespace

void assemble_signatures(UnzipGlobals* G) {
    static const char local_tail[3] = {3, 4, 0};
    static const char central_tail[3] = {1, 2, 0};
    static const char end_tail[3] = {5, 6, 0};
    assemble_one(G->local_signature, local_tail);
    assemble_one(G->central_signature, central_tail);
    assemble_one(G->end_signature, end_tail);
}

UnzipGlobals* acquire_globals(const RunReport* report) {
    ThreadSlot* slot = engine_slot();
    void* value = nullptr;
    if (!thread_slot_get(slot, &value)) {
        end_without_record(EXIT_SLOT_UNREADABLE);
        return nullptr;
    }
    if (value) return static_cast<UnzipGlobals*>(value);
    UnzipGlobals* G = static_cast<UnzipGlobals*>(calloc(1, sizeof(UnzipGlobals)));
    if (!G) {
        report_said(report, nullptr, "error:  not enough memory to unzip\n");
        return nullptr;
    }
    if (!thread_slot_set(slot, G)) {
        free(G);
        end_without_record(EXIT_SLOT_UNSTORABLE);
        return nullptr;
    }
    return G;
}

void clear_globals(UnzipGlobals* G, const char* base, const RunReport* report) {
    memset(G, 0, sizeof *G);
    G->report = report;
    G->output_base = base;
    G->current_slot = &G->slots[0];
}

bool resolve_archive_name(const char* path, char* name, const RunReport* report) {
    FileStatus status;
    if (!set_archive_name(name, path, false)) {
        say_not_found(report, path);
        return false;
    }
    if (!query_file_status(name, &status) || status.is_directory) {
        if (!set_archive_name(name, path, true)) {
            say_not_found(report, path);
            return false;
        }
    }
    if (!query_file_status(name, &status)) {
        say_not_found(report, name);
        return false;
    }
    return true;
}

bool set_up_run(UnzipGlobals* G, const ArchiveView* view) {
    G->view = view;
    G->archive_name = view->name;
    G->member_name = static_cast<char*>(calloc(1, PATH_BUFFER_SIZE));
    set_up_member_decoder(G);
    return input_set_up(&G->input, view) && G->member_name;
}

void release_buffers(UnzipGlobals* G) {
    forget_folder_times(G);
    input_release(&G->input);
    free(G->member_name);
    free(G->extra_field);
    free(G->member_limits);
    G->member_limits = nullptr;
    G->member_limit_count = 0;
    G->archive_name = nullptr;
    G->member_name = nullptr;
    G->extra_field = nullptr;
}

void discard_globals(int exit_status) {
    ThreadSlot* slot = engine_slot();
    void* value = nullptr;
    if (thread_slot_get(slot, &value) && value) {
        UnzipGlobals* G = static_cast<UnzipGlobals*>(value);
        release_member_decoder(&G->decoder);
        release_buffers(G);
        free(G);
        thread_slot_set(slot, nullptr);
    }
    if (exit_status != 0) exit(exit_status);
}

void end_run_fatally(UnzipGlobals* G, int exit_status) {
    if (!contained_run) {
        abandon_output_file(G);  // a member cut short keeps no name
        discard_globals(exit_status);  // does not return
    }
    G->fatal_status = exit_status;
    note_run_fatal(exit_status);
    input_end_here(&G->input);
}

bool run_is_contained() { return contained_run; }

void set_run_contained(bool contained) { contained_run = contained; }
