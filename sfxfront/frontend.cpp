#include "sfxfront/frontend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/low_io.h"
#include "platform/own_path.h"
#include "platform/private_files.h"
#include "sfxfront/password_editor.h"
#include "sfxfront/sealed_payload.h"
#include "sfxfront/temporary_archive.h"
#include "sfxfront/wipe.h"

namespace {

constexpr long COPY_CHUNK = 65536;

// Waits for a payload step still writing the archive; its late result.
int end_payload(const StubDefinition& stub) { return stub.payload_end ? stub.payload_end() : 0; }

// Hands the temporary archive to the extractor while a read handle keeps it open, then
// deletes it. Returns the stub's exit status for a payload step that succeeded, or
// went on and failed late: the extraction then had no whole archive, whatever it says.
int extract_and_delete(const StubDefinition& stub, const char* name, int archive) {
    bool failed = stub.extract(name);
    if (end_payload(stub) != 0) failed = true;
    _close(archive);
    remove_private_files();
    return failed ? EXIT_EXTRACT_FAILED : EXIT_EXTRACTED;
}

// Only an archive the payload step finished (or goes on writing whole) is extracted: a
// partial one, or none, ends the run.
int run_encrypted(const StubDefinition& stub, const char* own_path, char* name) {
    // The prompt of the payload's format: the sealed one's passwords are UTF-8 and edited.
    char password[SEALED_PASSWORD_BUFFER_SIZE];
    if (payload_is_sealed(own_path, stub.payload_offset))
        read_sealed_password(password);
    else
        read_password(password);
    int step = stub.payload_step(own_path, name, password, stub.payload_offset);
    wipe_secret(password, sizeof password);

    int archive = step == 0 ? open_for_reading(name) : -1;
    if (archive < 0) {
        end_payload(stub);
        remove_private_files();
        printf("\nCan't find %s to extract", name);
        fflush(stdout);
        return EXIT_NO_ARCHIVE;
    }
    return extract_and_delete(stub, name, archive);
}

int run_plain(const StubDefinition& stub, const char* own_path, char* name) {
    if (stub.payload_step(own_path, name, nullptr, stub.payload_offset) != 0)
        return EXIT_NO_ARCHIVE;
    int archive = open_for_reading(name);
    if (archive < 0) {
        printf("Can't find %s to extract", name);
        wait_for_key();
        return EXIT_NO_ARCHIVE;
    }
    return extract_and_delete(stub, name, archive);
}

}  // namespace

void wait_for_key() { console_read_key(); }

void read_password(char* password) {
    printf("\npassword: ");
    int length = 0;
    for (;;) {
        int key = console_read_key();
        if (key == KEY_ENTER || key == CONSOLE_END_OF_INPUT) break;
        if (length < PASSWORD_BUFFER_SIZE - 1) password[length++] = (char)key;
        console_write_char('*');
    }
    password[length] = '\0';
}

bool make_archive_name(const char* own_path, const char* extension, char* name) {
    size_t path_length = strlen(own_path), extension_length = strlen(extension);
    if (path_length + extension_length >= (size_t)NAME_BUFFER_SIZE) return false;
    memcpy(name, own_path, path_length + 1);
    // Only a dot of the file name itself: one in a folder's name would take the archive
    // out of the stub's folder.
    char* dot = strrchr(const_cast<char*>(file_name_part(name)), '.');
    memcpy(dot ? dot : name + path_length, extension, extension_length + 1);
    return true;
}

namespace {

bool own_file_goes_on(FILE* own, long long position) {
    char byte;
    return read_at(_fileno(own), &byte, 1, position) == 1;
}

}  // namespace

int copy_payload(const char* own_path, char* archive_name, const char*, long payload_offset) {
    FILE* own = open_stream(own_path, "rb");
    if (!own) {
        printf("\nCan't open file %s for reading", own_path);
        wait_for_key();
        return 1;
    }
    FILE* archive = create_temporary_archive(archive_name);
    if (!archive) {
        printf("\nCan't open file %s for writing", archive_name);
        wait_for_key();
        fclose(own);
        return 1;
    }
    // Chunk by chunk between the two files' handles, inside the system where it can:
    // the payload need not pass through this process.
    long long position = payload_offset;
    long long copied;
    bool written = true;
    do {
        copied = copy_file_bytes(_fileno(own), position, _fileno(archive), (unsigned)COPY_CHUNK);
        if (copied < 0) copied = 0;
        position += copied;
        // Short of a chunk: the own file ended, or failed to read, which ends the
        // archive there too; or a write fell short.
        if (copied < COPY_CHUNK) written = !own_file_goes_on(own, position);
    } while (written && copied == COPY_CHUNK);
    fclose(own);
    // The last, short chunk counts like the others, and so does closing: a short
    // archive would reach the extractor as if it were whole.
    if (fclose(archive) != 0 || !written) {
        remove_private_files();
        printf("\nCan't write data to file");
        wait_for_key();
        return 1;
    }
    return 0;
}

int run_stub(const StubDefinition& stub, int argc, char** argv) {
    end_cleanly_on_interrupt();
    atexit(remove_private_files);  // also when the zip engine ends the process itself
    console_start_output();
    const char* own_path = argc > 0 && argv[0] ? argv[0] : "";
    char found_path[NAME_BUFFER_SIZE];
    if (find_own_path(own_path, found_path, sizeof found_path)) own_path = found_path;
    printf("%s", stub.banner);
    char name[NAME_BUFFER_SIZE];
    if (!make_archive_name(own_path, stub.archive_extension, name)) {
        printf("\nCan't use %s: the path is too long", own_path);
        wait_for_key();
        return EXIT_NO_ARCHIVE;
    }
    int status = stub.asks_password ? run_encrypted(stub, own_path, name)
                                    : run_plain(stub, own_path, name);
    remove_private_files();  // the private folder outlives a payload step that failed
    console_end_output();
    return status;
}
