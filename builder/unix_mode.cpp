#include "builder/unix_mode.h"

#include <sys/stat.h>

namespace {

char type_letter(uint32_t mode, bool folder) {
    switch (mode & S_IFMT) {
    case 0: return folder ? 'd' : '-';
    case S_IFREG: return '-';
    case S_IFDIR: return 'd';
    case S_IFLNK: return 'l';
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    default: return '?';
    }
}

// One of owner, group, others: read, write, and execute or the special bit.
void put_triple(std::string* text, uint32_t mode, int shift, bool special, char lower, char upper) {
    uint32_t bits = mode >> shift & 7;
    *text += bits & 4 ? 'r' : '-';
    *text += bits & 2 ? 'w' : '-';
    if (special) *text += bits & 1 ? lower : upper;
    else *text += bits & 1 ? 'x' : '-';
}

}  // namespace

std::string mode_text(uint32_t mode, bool folder) {
    std::string text(1, type_letter(mode, folder));
    put_triple(&text, mode, 6, mode & S_ISUID, 's', 'S');
    put_triple(&text, mode, 3, mode & S_ISGID, 's', 'S');
    put_triple(&text, mode, 0, mode & S_ISVTX, 't', 'T');
    return text;
}

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}
