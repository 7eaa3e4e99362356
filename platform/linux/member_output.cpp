// Member output over POSIX: every folder is entered with openat(O_NOFOLLOW |
// O_DIRECTORY) from the one above it, starting at the base folder, and the last
// component is only ever reached through the held folder's descriptor with O_NOFOLLOW
// or AT_SYMLINK_NOFOLLOW, so a link swapped in at any moment is met, never followed.
#include "platform/member_output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/glibc_floor.h"
#include "platform/linux/native_path.h"
#include "platform/windows_names.h"

namespace {

constexpr size_t NAME_SIZE = 520;  // longer than any name either extractor passes
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr int MAX_LEVELS = NAME_SIZE / 2;  // components of one name at most

// The folders the last output_enter went through, each held open, so the next member
// walks on from the deepest one its own path shares.
struct HeldFolders {
    char base[NAME_SIZE];
    char path[NAME_SIZE];          // the folder part entered (ends[depth] bytes of it)
    int fds[MAX_LEVELS + 1];       // fds[0]: the base; fds[k]: the k-th folder below it
    size_t ends[MAX_LEVELS + 1];   // bytes of path entered at each level
    int depth = -1;                // -1: nothing held
    bool ready = false;            // the last output_enter reached the member's folder
    bool leaf_clear = false;       // output_remove_existing just found nothing at leaf
    int made = -1;                 // and made the file there, for output_create_file
    // Each held folder's number among all opened, so a folder is told from a later one
    // that got its descriptor's number.
    unsigned long ids[MAX_LEVELS + 1];
    unsigned long opened = 0;
    // The last folder a new file was made in, and whether that file got the mode it was
    // made with (a default ACL or a file system's own modes can give another).
    unsigned long modes_seen_in = 0;
    bool modes_as_made = false;
};
HeldFolders held;
char leaf[NAME_SIZE];  // the last component, NUL-terminated

// The last file made new where nothing stood, in a folder whose new files get the mode
// they are made with, while nothing has come between: finishing it needs no look at
// its status. Its descriptor is the caller's to close; the name tells it while its
// folder is held.
struct FreshFile {
    bool known = false;
    unsigned long folder;  // the id of the folder it was made in
    int fd;
    char leaf[NAME_SIZE];
};
FreshFile fresh;

// What the umask keeps from new files, as any program that makes them applies it.
// Read once, when first needed; a constant start, so no guard is compiled in.
mode_t process_umask() {
    static mode_t mask = (mode_t)-1;
    if (mask == (mode_t)-1) {
        mask = umask(0);
        umask(mask);
    }
    return mask;
}

bool is_link_at(int dir, const char* name) {
    struct stat st;
    return sfx_fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool is_read_only(const struct stat& st) {
    return !S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Sets the last-write time of the file or folder fd holds; its access time stays.
bool set_write_time(int fd, int64_t seconds) {
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)seconds;
    times[1].tv_nsec = 0;
    return futimens(fd, times) == 0;
}

void close_folder(int fd) {
    if (fd != AT_FDCWD) close(fd);
}

// Opens folder `name` inside dir, making it first when allowed. -1 when it is not a
// folder that could be entered; *link tells whether a link stood there.
int enter_folder(int dir, const char* name, bool may_make, bool* link) {
    int fd = openat(dir, name, FOLDER_FLAGS);
    if (fd < 0 && errno == ENOENT && may_make && mkdirat(dir, name, 0777) == 0)
        fd = openat(dir, name, FOLDER_FLAGS);
    if (fd < 0) *link = is_link_at(dir, name);
    return fd;
}

// The base folder, a path the system gave, byte for byte; -1 when it cannot be entered.
int open_base(const char* base) {
    if (base[0] == '\0') return AT_FDCWD;
    return open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Closes the held levels below `depth`.
void drop_levels(int depth) {
    while (held.depth > depth) close_folder(held.fds[held.depth--]);
}

// The deepest held level whose path the folder part `folders` begins with.
int shared_depth(const char* base, const char* folders, size_t cut) {
    if (held.depth < 0 || strcmp(base, held.base) != 0) return -1;
    int k = held.depth;
    while (k > 0 && (held.ends[k] > cut || memcmp(held.path, folders, held.ends[k]) != 0)) k--;
    return k;
}

// Walks the components of folders from the held level on, holding each.
int walk_on(char* folders, size_t cut, char make) {
    size_t start = held.ends[held.depth];
    for (size_t i = start; i < cut; i++) {
        if (!is_separator(folders[i])) continue;
        if (i > start) {
            if (held.depth == MAX_LEVELS) return OUTPUT_NO_FOLDER;
            char separator = folders[i];
            folders[i] = '\0';
            bool link = false;
            int fd = enter_folder(held.fds[held.depth], folders + start, make != 0 && separator == make,
                                  &link);
            folders[i] = separator;
            if (fd < 0) return link ? OUTPUT_LINK_IN_PATH : OUTPUT_NO_FOLDER;
            held.depth++;
            held.fds[held.depth] = fd;
            held.ids[held.depth] = ++held.opened;
        }
        held.ends[held.depth] = i + 1;
        memcpy(held.path, folders, i + 1);
        start = i + 1;
    }
    return OUTPUT_READY;
}

}  // namespace

namespace {

// A file made for an output_create_file that did not come (none does that).
void drop_made_file() {
    if (held.made >= 0) {
        close(held.made);
        fresh.known = false;
    }
    held.made = -1;
}

// The file just made, still the one at the held folder's last component, as made.
bool leaf_is_fresh() {
    return fresh.known && held.ready && fresh.folder == held.ids[held.depth] && strcmp(fresh.leaf, leaf) == 0;
}

mode_t fresh_mode() { return S_IFREG | (NEW_FILE_MODE & ~process_umask()); }

// Records the file just made at the leaf as fresh, when its folder gives new files
// their mode as made: seen once a folder, on its first new file.
void note_fresh(int fd) {
    const unsigned long folder = held.ids[held.depth];
    if (held.modes_seen_in != folder) {
        struct stat st;
        held.modes_seen_in = folder;
        held.modes_as_made = sfx_fstat(fd, &st) == 0 && st.st_mode == fresh_mode();
    }
    fresh.known = held.modes_as_made;
    fresh.folder = folder;
    fresh.fd = fd;
    memcpy(fresh.leaf, leaf, strlen(leaf) + 1);
}

}  // namespace

int output_enter(const char* base, const char* name, char make, bool) {
    held.ready = false;
    held.leaf_clear = false;
    drop_made_file();
    size_t base_length = strlen(base), length = strlen(name);
    if (base_length >= NAME_SIZE || length >= NAME_SIZE) return OUTPUT_NO_FOLDER;
    size_t cut = length;
    while (cut > 0 && !is_separator(name[cut - 1])) cut--;
    memcpy(leaf, name + cut, length - cut + 1);

    // The folder part keeps its last separator: that decides whether its folder is made.
    char folders[NAME_SIZE];
    memcpy(folders, name, cut);
    folders[cut] = '\0';
    int depth = shared_depth(base, folders, cut);
    if (depth < 0) {
        output_release();
        int fd = open_base(base);
        if (fd == -1) return OUTPUT_NO_FOLDER;
        held.depth = 0;
        held.fds[0] = fd;
        held.ids[0] = ++held.opened;
        held.ends[0] = 0;
        memcpy(held.base, base, base_length + 1);
    } else {
        drop_levels(depth);
        if (depth == 0) held.ends[0] = 0;  // separators in front of the first folder
    }
    int place = walk_on(folders, cut, make);
    held.ready = place == OUTPUT_READY;
    return place;
}

void output_release() {
    drop_made_file();
    fresh.known = false;
    drop_levels(0);
    if (held.depth == 0) close_folder(held.fds[0]);
    held.depth = -1;
    held.ready = false;
}

bool output_make_folder() {
    held.leaf_clear = false;
    fresh.known = false;
    return held.ready && mkdirat(held.fds[held.depth], leaf, 0777) == 0;
}

bool output_remove_existing() {
    drop_made_file();
    if (!held.ready) return true;
    // Nothing at the name is the usual case: the file is made at once, and handed out by
    // output_create_file, one look at the name fewer. Anything there fails this.
    held.made = openat(held.fds[held.depth], leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       NEW_FILE_MODE);
    if (held.made >= 0) {
        note_fresh(held.made);
        return true;
    }
    struct stat st;
    if (sfx_fstatat(held.fds[held.depth], leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        held.leaf_clear = errno == ENOENT;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    held.leaf_clear = unlinkat(held.fds[held.depth], leaf, 0) == 0;
    return held.leaf_clear;
}

bool output_keep_file(int fd, OutputFileKeep* keep) {
    struct stat st;
    keep->fd = sfx_fstat(fd, &st) == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    keep->volume = (unsigned long long)st.st_dev;
    keep->file = (unsigned long long)st.st_ino;
    return keep->fd >= 0;
}

bool output_remove_kept(OutputFileKeep* keep) {
    drop_made_file();
    struct stat st;
    bool removed = keep->fd >= 0 && held.ready &&
                   sfx_fstatat(held.fds[held.depth], leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   (unsigned long long)st.st_dev == keep->volume && (unsigned long long)st.st_ino == keep->file &&
                   unlinkat(held.fds[held.depth], leaf, 0) == 0;
    output_let_go(keep);
    return removed;
}

void output_let_go(OutputFileKeep* keep) {
    if (keep->fd >= 0) close(keep->fd);
    keep->fd = -1;
}

int output_create_file() {
    if (!held.ready) {
        errno = ENOENT;
        return -1;
    }
    if (held.made >= 0) {
        int fd = held.made;
        held.made = -1;
        return fd;
    }
    fresh.known = false;
    int dir = held.fds[held.depth];
    // Just cleared by output_remove_existing: made new without looking again, unless
    // something came in since; that is dealt with as below.
    bool clear = held.leaf_clear;
    held.leaf_clear = false;
    if (clear) {
        int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    struct stat st;
    if (sfx_fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode) && is_read_only(st)) {  // Windows opens no read-only file for writing
            errno = EACCES;
            return -1;
        }
        // A link, a named pipe, a socket or a device is removed, never opened: a pipe
        // would hold the run until someone reads it, a device would take the data.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && unlinkat(dir, leaf, 0) != 0) return -1;
    }
    // O_NONBLOCK: a pipe made there in the meantime fails the open instead of holding
    // it, and whatever is not a file is refused after.
    int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    NEW_FILE_MODE);
    if (fd >= 0 && (sfx_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

FILE* output_create_stream() {
    int fd = output_create_file();
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) close(fd);
    return stream;
}

bool output_set_folder_time(int64_t last_write) {
    if (!held.ready) {
        errno = ENOENT;
        return false;
    }
    int fd = openat(held.fds[held.depth], leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = set_write_time(fd, last_write);
    close(fd);
    return done;
}

// Linux keeps no creation time.
bool output_set_file_time(int fd, int64_t seconds) { return set_write_time(fd, seconds); }

// A mode that changes is set through a descriptor of the file itself; most members
// keep theirs and need no open at all.
bool output_set_attributes(uint32_t attributes) {
    if (!held.ready) {
        errno = ENOENT;
        return false;
    }
    // The file just made keeps its mode unless the attributes change it: no look needed.
    if (leaf_is_fresh() && mode_for_attributes(fresh_mode(), attributes) == (fresh_mode() & 07777))
        return true;
    fresh.known = false;
    int dir = held.fds[held.depth];
    struct stat st;
    if (sfx_fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    mode_t mode = mode_for_attributes(st.st_mode, attributes);
    if (mode == (st.st_mode & 07777)) return true;
    int fd = openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = fchmod(fd, mode) == 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return done;
}

// The refusals of an open by name and of output_set_attributes, on the descriptor of
// the file just written.
void output_finish_stream(FILE* stream, const int64_t* last_write, MemberAttributes attributes,
                          OutputFinish* outcome) {
    *outcome = OutputFinish{true, true, true, 0, 0, 0};
    fflush(stream);
    int fd = fileno(stream);
    struct stat st = {};
    // A file made new is as it was made; only another file needs the look.
    bool made_here = fresh.known && fresh.fd == fd;
    if (made_here) st.st_mode = fresh_mode();
    bool known = made_here || sfx_fstat(fd, &st) == 0;
    int status_error = errno;
    fresh.known = false;
    if (!known || !S_ISREG(st.st_mode) || is_read_only(st)) {
        outcome->opened = false;
        outcome->open_error = known ? EACCES : status_error;
    } else if (last_write && !set_write_time(fd, *last_write)) {
        outcome->time_set = false;
        outcome->time_error = errno;
    }
    mode_t mode = !known                      ? 0
                  : attributes.unix_mode >= 0 ? (mode_t)attributes.unix_mode & ~process_umask()
                                              : mode_for_attributes(st.st_mode, attributes.dos);
    if (!known || (mode != (st.st_mode & 07777) && fchmod(fd, mode) != 0)) {
        outcome->attributes_set = false;
        outcome->attributes_error = known ? errno : status_error;
    }
    fclose(stream);
}
