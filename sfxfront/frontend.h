// The start-up flow shared by the three stubs: banner, password, temporary archive,
// payload step, extractor, clean-up, exit status.
#pragma once

#include "sfxfront/sealed_format.h"

// Exit statuses of a stub (the zip engine's fatal paths use 3, 200 and 201 of its own).
constexpr int EXIT_EXTRACTED = 0;      // every member extracted intact
constexpr int EXIT_NO_ARCHIVE = 1;     // the payload did not become an archive
constexpr int EXIT_EXTRACT_FAILED = 2; // the extractor reported a failure

constexpr int PASSWORD_BUFFER_SIZE = 200;
// The sealed payload's passwords are longer (sealed_format.h).
constexpr int SEALED_PASSWORD_BUFFER_SIZE = SEALED_PASSWORD_MAX_BYTES + 1;
constexpr int NAME_BUFFER_SIZE = 516;

// Turns the payload at payload_offset of the own file into the temporary archive,
// made by create_temporary_archive(archive_name), which may change the name (a
// NAME_BUFFER_SIZE buffer) to the path it was made under. Prints its own messages and
// waits for a key on failure. 0 on success.
typedef int (*PayloadStep)(const char* own_path, char* archive_name, const char* password,
                           long payload_offset);

// Extracts the archive into the current directory; true when it reports a failure.
typedef bool (*Extractor)(const char* archive_name);

// Ends a payload step that may go on writing the archive while it is extracted: waits
// for it and returns its late result, 0 when the whole archive was written.
typedef int (*PayloadEnd)();

struct StubDefinition {
    const char* banner;
    bool asks_password;
    const char* archive_extension;  // ".cab" or ".zip"
    long payload_offset;
    PayloadStep payload_step;
    Extractor extract;
    PayloadEnd payload_end;  // null: the payload step is done when it returns
};

// Runs the whole flow for the program's own file (argv[0] where that leads to it) and
// returns the exit status.
int run_stub(const StubDefinition& stub, int argc, char** argv);

// Fills password (PASSWORD_BUFFER_SIZE bytes) from the console until Enter, echoing
// "*" per key; keys beyond the buffer's 199 are echoed but not stored.
void read_password(char* password);

// Writes own_path with everything from the last "." of its file name on replaced by
// extension (appended when the file name has none) into name (NAME_BUFFER_SIZE bytes).
// False when it does not fit.
bool make_archive_name(const char* own_path, const char* extension, char* name);

// The plain stub's payload step: copies the own file from payload_offset on.
int copy_payload(const char* own_path, char* archive_name, const char* password,
                 long payload_offset);

// Reads one key and discards it, so a console window opened for the run stays readable.
void wait_for_key();
