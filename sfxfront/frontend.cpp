#include "sfxfront/frontend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/low_io.h"
#include "platform/own_path.h"
#include "sfxfront/password_editor.h"
#include "sfxfront/sealed_payload.h"
#include "sfxfront/wipe.h"
#include "view/archive_view.h"

namespace {

// Where the file name begins in a path the system gave: after its last separator.
const char* file_name_part(const char* path) {
    const char* start = path;
    for (const char* p = path; *p; p++)
        if (is_system_separator(*p)) start = p + 1;
    return start;
}

int end_run(const StubDefinition& stub, ArchiveView* view, bool failed) {
    int status = report_view_refusal(view, failed ? EXIT_EXTRACT_FAILED : EXIT_EXTRACTED);
    if (stub.payload_end) stub.payload_end(view);
    return status;
}

// Only a payload whose step succeeded is extracted.
int run_encrypted(const StubDefinition& stub, int own, const char* own_path, const char* name) {
    // The prompt of the payload's format: the sealed one's passwords are UTF-8 and edited.
    char password[SEALED_PASSWORD_BUFFER_SIZE];
    if (own >= 0 && payload_is_sealed_at(own, stub.payload_offset))
        read_sealed_password(password);
    else
        read_password(password);
    ArchiveView view;
    int step = 1;
    if (own < 0) {
        printf("\nCan't read file %s", own_path);
        wait_for_key();
    } else {
        step = stub.payload_step(own, own_path, name, password, stub.payload_offset, stub.helpers, &view);
    }
    wipe_secret(password, sizeof password);
    if (step != 0) {
        printf("\nCan't find %s to extract", name);
        fflush(stdout);
        return EXIT_NO_ARCHIVE;
    }
    return end_run(stub, &view, stub.extract(&view));
}

int run_plain(const StubDefinition& stub, int own, const char* own_path, const char* name) {
    ArchiveView view;
    if (own < 0 || stub.payload_step(own, own_path, name, nullptr, stub.payload_offset, 0, &view) != 0) {
        printf("\nCan't open file %s for reading", own_path);
        wait_for_key();
        return EXIT_NO_ARCHIVE;
    }
    return end_run(stub, &view, stub.extract(&view));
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

int show_payload(int own, const char*, const char* name, const char*, long payload_offset, int,
                 ArchiveView* view) {
    return open_file_view(view, name, own, payload_offset) ? 0 : 1;
}

int run_stub(const StubDefinition& stub, int argc, char** argv) {
    end_cleanly_on_interrupt();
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
    // The own file is read by this handle (and readers of its own) from here on, never
    // by its name again.
    int own = open_system_file(own_path);
    int status = stub.asks_password ? run_encrypted(stub, own, own_path, name)
                                    : run_plain(stub, own, own_path, name);
    if (own >= 0) sfx_close(own);
    console_end_output();
    return status;
}
