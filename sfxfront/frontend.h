// The start-up flow shared by the three stubs: banner, password, payload step (the
// archive read where it lies in the own file), extractor, exit status.
#pragma once

#include "sfxfront/sealed_format.h"

// Exit statuses of a stub (the zip engine's fatal paths use 3, 200 and 201 of its own).
constexpr int EXIT_EXTRACTED = 0;      // every member extracted intact
constexpr int EXIT_NO_ARCHIVE = 1;     // the payload did not give an archive, or gave
                                       // bytes that fail their check while extracted
constexpr int EXIT_EXTRACT_FAILED = 2; // the extractor reported a failure

constexpr int PASSWORD_BUFFER_SIZE = 200;
// The sealed payload's passwords are longer (sealed_format.h).
constexpr int SEALED_PASSWORD_BUFFER_SIZE = SEALED_PASSWORD_MAX_BYTES + 1;
constexpr int NAME_BUFFER_SIZE = 516;

struct ArchiveView;

// Makes view show the archive of the payload at payload_offset of the own file (own, an
// open handle; own_path is what messages call it), in place: nothing is copied or
// written. name is what the extractor's messages call the archive. Up to helpers
// workers may share its decryption. Prints its own messages and waits for a key on
// failure. 0 on success.
typedef int (*PayloadStep)(int own, const char* own_path, const char* name, const char* password,
                           long payload_offset, int helpers, ArchiveView* view);

// Extracts the archive view shows into the current directory; true when it reports a
// failure.
typedef bool (*Extractor)(const ArchiveView* view);

// Ends what a payload step made: its workers stopped, its keys wiped.
typedef void (*PayloadEnd)(ArchiveView* view);

struct StubDefinition {
    const char* banner;
    bool asks_password;
    const char* archive_extension;  // ".cab" or ".zip": of the name messages give the archive
    long payload_offset;
    PayloadStep payload_step;
    Extractor extract;
    PayloadEnd payload_end;  // null: nothing to end
    int helpers;             // workers that may decrypt beside the extractor's reads
};

// Runs the whole flow for the program's own file (argv[0] where that leads to it) and
// returns the exit status.
int run_stub(const StubDefinition& stub, int argc, char** argv);

// Fills password (PASSWORD_BUFFER_SIZE bytes) from the console until Enter, echoing
// "*" per key; keys beyond the buffer's 199 are echoed but not stored.
void read_password(char* password);

// Writes own_path with everything from the last "." of its file name on replaced by
// extension (appended when the file name has none) into name (NAME_BUFFER_SIZE bytes):
// the name the extractor's messages give the archive, which no file ever takes. False
// when it does not fit.
bool make_archive_name(const char* own_path, const char* extension, char* name);

// The plain stub's payload step: the own file from payload_offset on, as it lies.
int show_payload(int own, const char* own_path, const char* name, const char* password,
                 long payload_offset, int helpers, ArchiveView* view);

// Reads one key and discards it, so a console window opened for the run stays readable.
void wait_for_key();
