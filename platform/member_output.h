// Where extracted members land: folders and files entered, made and opened without
// ever following a link the run did not make. A symbolic link (on Windows any reparse
// point, a junction too) met where a folder of a member's path should be stops that
// member; one standing at the member's own name is removed, never its target, when
// the file is made.
//
// A member's name is relative to a base folder the caller trusts (the current
// directory), with "/" or "\" between components; a leading separator is ignored.
// Its bytes are in the system's code page, or in UTF-8 when the archive says so: on
// Windows such a name is converted to UTF-16 and every call below uses the wide system
// calls; on Linux names are the bytes as stored and both kinds are treated alike.
//
// One member at a time: output_enter walks to the member's folder and holds it; the
// calls after it work on the name's last component in the held folder, until the next
// output_enter. The held folder is kept for the next member when its base and folder
// part are the same, so the members of one folder walk it once.
#pragma once

#include <stdint.h>
#include <stdio.h>

// The MS-DOS attributes both archive kinds store, as a member's file keeps them: on
// Windows as they are; on Linux only read-only, as a file without write bits.
constexpr uint32_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint32_t ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;

// What a finished member's file is given besides its time.
struct MemberAttributes {
    uint32_t dos;   // ATTRIBUTE_ bits; the stored byte's others (0x08, 0x40) pass as they are
    int unix_mode;  // the permission bits of a member made on Unix; -1: none
};

enum OutputPlace {
    OUTPUT_READY = 0,         // the member's folder is held
    OUTPUT_LINK_IN_PATH = 1,  // a link stands where one of its folders should be
    OUTPUT_NO_FOLDER = 2,     // a folder could not be entered or made (a file stands
                              // there, say); the calls on the last component fail
    OUTPUT_BAD_NAME = 3,      // flagged as UTF-8 but not valid UTF-8 (Windows only)
    OUTPUT_DEVICE_NAME = 4,   // a component names a device (Windows only)
    OUTPUT_REFUSED_CHAR = 5,  // a character Windows refuses, ":" among them (Windows only)
};

// Why a member is skipped at a place other than OUTPUT_READY and OUTPUT_NO_FOLDER
// (those go on, to fail at the open if at all), for the extractors' messages.
inline const char* output_place_reason(int place) {
    switch (place) {
    case OUTPUT_LINK_IN_PATH: return "a link stands in its path";
    case OUTPUT_BAD_NAME: return "its name is not valid UTF-8";
    case OUTPUT_DEVICE_NAME: return "Windows reserves its name for a device";
    case OUTPUT_REFUSED_CHAR: return "Windows refuses a character of its name";
    default: return "";
    }
}

// Enters base (empty: the current directory; otherwise a folder path the system
// gave, a final separator allowed, byte for byte on Linux), then the folders of name: every
// component but the last. A missing folder that the separator `make` ("/" or "\")
// follows in the name is made (default security, handle inheritable); one followed by
// the other separator, or any with make 0, must exist already. Returns an OutputPlace.
int output_enter(const char* base, const char* name, char make, bool utf8);

// Makes the last component as a folder (one level, default security). False when it
// was not made, an existing one included.
bool output_make_folder();

// Removes what stands at the last component: a file, read-only or not, or a link.
// True when nothing stands there afterwards (or the folder was not reached, so the
// open that follows fails); false for a folder or a failed removal.
bool output_remove_existing();

// Which file a handle of output_create_file (or a stream's descriptor) writes, kept so
// that the file can be removed later only while its name still holds that very file.
// On Linux a handle of its own keeps the file (so its inode cannot go to another file
// in the meantime); on Windows its file ID does, which is never given again.
struct OutputFileKeep {
    int fd;  // -1: none
    unsigned long long volume, file;
};
// False (nothing kept) when the system does not say.
bool output_keep_file(int fd, OutputFileKeep* keep);

// Removes the last component when what stands there is the kept file (a member the run
// gave up on, its own handles closed); anything that took its name since is left
// alone. Lets go of keep. True when it was removed.
bool output_remove_kept(OutputFileKeep* keep);

// Lets go of keep without removing anything.
void output_let_go(OutputFileKeep* keep);

// Opens the last component for writing, made when missing and emptied when it is a
// file (a read-only file is not opened). A link standing there is removed first; the
// open never follows one. Returns a C runtime file handle (for sfx_write and
// sfx_close), or -1.
int output_create_file();

// As output_create_file, as a buffered stream opened "wb"; null on failure.
FILE* output_create_stream();

// Sets the last-write time (Unix seconds, UTC) of the folder at the last component,
// never through a link (nor, on Windows, any reparse point). False on failure.
bool output_set_folder_time(int64_t last_write);

// Dates the file fd writes (a handle of output_create_file, still open): its last-write
// time and, where the system keeps one, its creation time, in Unix seconds (UTC).
// False on failure.
bool output_set_file_time(int fd, int64_t seconds);

// Sets the MS-DOS attributes (ATTRIBUTE_ bits) of the last component, never through a
// link. False on failure.
//
// A file made new by output_remove_existing and handed out by output_create_file or
// output_create_stream is taken, until it is finished, to keep the mode it was made
// with: on Linux these two calls then look no more at its status (where the folder's
// first new file showed that it gets that mode), so its mode is theirs to change.
bool output_set_attributes(uint32_t attributes);

// What output_finish_stream did, step by step, with the system's error code (errno, or
// GetLastError on Windows) of a step that failed.
struct OutputFinish {
    bool opened;          // false: the file could not be opened for its time, none was set
    bool time_set;        // false: its time could not be set
    bool attributes_set;  // false: the attributes could not be set
    int open_error, time_error, attributes_error;
};

// Closes a stream of output_create_stream and gives its file the last-write time (Unix
// seconds, UTC; none when last_write is null), then the attributes, as closing it,
// opening the last component for writing (never through a link; a read-only file is
// not opened), dating it and output_set_attributes would. On Linux the stream's own
// descriptor does this before it is closed, so the file is not looked up again: the
// one written is the one dated. A Unix mode gives the file its bits on Linux, as the
// umask lets through, in place of what the attributes say; Windows keeps to the
// attributes.
void output_finish_stream(FILE* stream, const int64_t* last_write, MemberAttributes attributes,
                          OutputFinish* outcome);

// Lets go of the held folder; each extractor calls it when its run ends.
void output_release();
