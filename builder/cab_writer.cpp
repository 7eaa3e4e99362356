// Writing a cabinet with libgcab.
#include "builder/cab_writer.h"

#include <libgcab.h>
#include <stdio.h>

#include <algorithm>

#include "builder/dos_time.h"
#include "builder/failure.h"
#include "builder/progress.h"
#include "builder/unix_mode.h"
#include "builder/zip_writer.h"

namespace {

// Turns the entry list into an MSZIP cabinet through libgcab, and separately words warnings for
// what that format drops. write_cabinet puts the non-folder entries into a single folder object,
// hands that to the cabinet, then streams it into a file that already exists, with a callback
// driving the progress line. cabinet_losses writes nothing: it compares the entries with what
// extraction would give back and returns one sentence per kind of loss. GLib errors end in
// fail_with, which does not return.
constexpr guint32 CAB_READ_ONLY = GCAB_FILE_ATTRIBUTE_RDONLY;
constexpr guint32 CAB_NAME_IS_UTF8 = GCAB_FILE_ATTRIBUTE_NAME_IS_UTF;

// Takes over the reference its constructor argument already carries and adds none. Null is
// accepted, so a failed open can be stored first and tested afterwards.
template <typename T>
struct Ref {
    explicit Ref(T* object) : p(object) {}
    ~Ref() {
        if (p) g_object_unref(p);
    }
    T* p;
};

std::string cabinet_name(std::string name) {
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// The message is copied into a string before the error that owns it is freed. A null error is
// allowed.
[[noreturn]] void fail_with(GError* error, const std::string& what) {
    std::string message = what + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    fail(message);
}

// The stored time is the DOS form of the file's local modification time.
void set_time(GCabFile* file, time_t mtime) {
    // Unpacks the DOS fields: a date of 0x5A21 gives 45, 1 and 1, so 1 January 2025. Seconds are
    // stored halved, so 15 becomes 30.
    DosTime t = dos_time_of(mtime);
    GDateTime* when = g_date_time_new_local(1980 + (t.date >> 9), (t.date >> 5) & 15, t.date & 31,
                                            t.time >> 11, (t.time >> 5) & 63, (t.time & 31) * 2);
    // Fields that form no valid date give null, and the file then keeps the time it had.
    if (!when) return;
    gcab_file_set_date_time(file, when);
    g_date_time_unref(when);
}

void add_file(GCabFolder* folder, const InputEntry& entry) {
    std::string name = cabinet_name(entry.name);
    GFile* source = g_file_new_for_path(entry.source.c_str());
    GCabFile* file = gcab_file_new_with_file(name.c_str(), source);
    g_object_unref(source);
    GError* error = nullptr;
    gboolean added = gcab_folder_add_file(folder, file, FALSE, nullptr, &error);
    // Adding reads the file's own time and attributes; ours are set after.
    set_time(file, entry.mtime);
    guint32 attributes = (entry.read_only ? CAB_READ_ONLY : 0) |
                         (needs_utf8_flag(entry.name) ? CAB_NAME_IS_UTF8 : 0);
    gcab_file_set_attributes(file, attributes);
    // Released before the result is tested, because fail_with would never come back to do it.
    g_object_unref(file);
    if (!added) fail_with(error, "cannot add " + entry.source + " to the cabinet");
}

// The mode the cabinet stub gives a file on Linux: a new file's 0666 less the umask,
// without write bits when read-only, the owner's back when the umask took them all.
uint32_t mode_given_back(const InputEntry& entry, mode_t umask) {
    uint32_t mode = 0666 & ~umask;
    if (entry.read_only) return mode & ~0222u;
    // With umask 0222, 0666 shrinks to 0444 and comes back as 0644.
    return (mode & 0222) == 0 ? mode | 0200 : mode;
}

// The first entry that loses something, and how many do.
struct Loss {
    size_t count = 0;
    std::string first;
    void add(const std::string& what) {
        if (count++ == 0) first = what;
    }
};

// The comparison covers the setuid, setgid and sticky bits too. Under umask 022 a writable 0755
// script is counted, since it would return as 0644. An empty string means no loss.
std::string lost_modes(const std::vector<InputEntry>& entries, mode_t umask) {
    Loss loss;
    for (const InputEntry& e : entries)
        if (!e.is_folder && (e.mode & 07777) != mode_given_back(e, umask))
            loss.add(e.name + " (" + mode_text(e.mode, false) + ")");
    if (loss.count == 0) return "";
    std::string which = loss.count == 1
                            ? "1 file loses its mode, " + loss.first
                            : std::to_string(loss.count) + " files lose theirs, " + loss.first + " among them";
    return "a cabinet keeps no Unix modes, only the read-only attribute: " + which + "; --zip-crypt keeps modes";
}

std::string lost_folders(const std::vector<InputEntry>& entries) {
    Loss loss;
    for (const InputEntry& e : entries)
        if (e.is_empty_folder) loss.add(e.name);
    if (loss.count == 0) return "";
    std::string which = loss.count == 1 ? "1 empty folder is left out, " + loss.first
                                        : std::to_string(loss.count) + " empty folders are left out, " + loss.first +
                                              " among them";
    return "a cabinet holds files only: " + which + "; --zip-crypt keeps empty folders";
}

struct Advance {
    Progress* progress;
    guint32 pending;
};

// Each call credits the size kept by the call before, then keeps its own file's. For files of 10
// and 20 bytes the calls advance by 0 and 10, and write_cabinet adds the last 20.
gboolean on_file(GCabFile* file, gpointer data) {
    Advance* a = static_cast<Advance*>(data);
    a->progress->advance(a->pending);
    a->pending = gcab_file_get_size(file);
    return TRUE;
}

}  // namespace

std::vector<std::string> cabinet_losses(const std::vector<InputEntry>& entries, Target target, mode_t umask) {
    std::vector<std::string> losses;
    // The Windows stubs keep no mode of any archive: nothing the cabinet's own.
    if (target == Target::LINUX) losses.push_back(lost_modes(entries, umask));
    losses.push_back(lost_folders(entries));
    // The helpers return an empty string for no loss, which must not reach the caller as a blank
    // warning.
    losses.erase(std::remove(losses.begin(), losses.end(), ""), losses.end());
    return losses;
}

void write_cabinet(const std::vector<InputEntry>& entries, const std::string& path, bool quiet) {
    Ref<GCabCabinet> cabinet(gcab_cabinet_new());
    GCabFolder* folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
    for (const InputEntry& entry : entries)
        if (!entry.is_folder) add_file(folder, entry);
    GError* error = nullptr;
    gboolean added = gcab_cabinet_add_folder(cabinet.p, folder, &error);
    // The cabinet holds its own reference once the folder is added, so ours goes on success and
    // failure alike.
    g_object_unref(folder);
    if (!added) fail_with(error, "cannot make the cabinet");

    // Into the same file, not a new one under its name: the caller keeps it open.
    Ref<GFile> file(g_file_new_for_path(path.c_str()));
    Ref<GFileIOStream> io(g_file_open_readwrite(file.p, nullptr, &error));
    if (!io.p) fail_with(error, "cannot write the cabinet");
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(io.p));
    Progress progress("packing", total_size(entries), quiet);
    Advance advance{&progress, 0};
    if (!gcab_cabinet_write_simple(cabinet.p, out, on_file, &advance, nullptr, &error))
        fail_with(error, "cannot write the cabinet");
    progress.advance(advance.pending);
    // Closed explicitly so that an error surfacing only at close is reported rather than lost when
    // the stream is released.
    if (!g_output_stream_close(out, nullptr, &error))
        fail_with(error, "cannot write the cabinet");
}
