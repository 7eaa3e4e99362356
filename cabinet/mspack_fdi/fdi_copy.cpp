// FDICopy for Linux: walks the file entries of a cabinet (and of the next cabinets of
// its set while folders continue into them), sends the notifications, and decompresses
// each file into the handle the caller answered: MSZIP folders with our own decoder
// (fdi_mszip.cpp), the others with libmspack.
//
// Cabinet sets: libmspack merges a folder split between two cabinets when the second
// is appended, but its merged file list keeps none of the second cabinet's files in
// that folder, not even those that begin there. So the files come from our own reading
// of each cabinet's file table, and libmspack only gets to see each one's folder,
// offset and length.
#include <string.h>

#include "cabinet/mspack_fdi/fdi_internal.h"
#include "platform/low_io.h"

namespace {

constexpr unsigned TEXT_SIZE = 256;          // FDI's name and path buffers
constexpr unsigned PATH_SIZE = 2 * TEXT_SIZE;  // a cabinet path followed by a name
constexpr uint16_t ATTRIB_RUN_AFTER_EXTRACT = 0x40;

// One cabinet of the run.
struct CabinetLink {
    CabinetLink* next;
    mscabd_cabinet* cab;      // libmspack's view, merged into the first one's set
    CabHeader header;
    CabFileTable table;
    CabFolder* folder_table;  // our reading of its folder entries
    mscabd_folder** folders;  // libmspack's folder for each folder index of this cabinet
    bool continues;           // its last folder goes on in the next cabinet
    bool passes_through;      // a file comes from the previous and goes on to the next
    char path[PATH_SIZE];     // libmspack keeps this pointer while the cabinet is open
};

struct CopyRun {
    FdiContext* context;
    PFNFDINOTIFY notify;
    void* user;
    CabinetLink* first;
    CabinetLink* last;
    char cabinet_path[TEXT_SIZE];  // psz3: the caller may rewrite it on fdintNEXT_CABINET
    char text1[TEXT_SIZE];
    char text2[TEXT_SIZE];
};

void copy_text(char* destination, const char* source) {
    size_t n = source ? strnlen(source, TEXT_SIZE - 1) : 0;
    if (n) memcpy(destination, source, n);
    destination[n] = '\0';
}

bool join_path(char* out, const char* directory, const char* name) {
    size_t d = strlen(directory), n = strlen(name);
    if (d + n >= PATH_SIZE) return false;
    memcpy(out, directory, d);
    memcpy(out + d, name, n + 1);
    return true;
}

INT_PTR send(CopyRun* run, FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
    n->pv = run->user;
    return run->notify(type, n);
}

char* entry_name(CabinetLink* link, const CabEntry& entry) {
    return link->table.names + entry.name_offset;
}

void mark_continuation(CabinetLink* link) {
    for (unsigned i = 0; i < link->header.file_count; i++) {
        uint16_t folder = link->table.entries[i].folder;
        if (folder == FOLDER_CONTINUED_TO_NEXT || folder == FOLDER_CONTINUED_PREV_AND_NEXT)
            link->continues = true;
        if (folder == FOLDER_CONTINUED_PREV_AND_NEXT) link->passes_through = true;
    }
}

// Reads our view of the cabinet under link->path: header and file table.
FDIERROR read_tables(CopyRun* run, CabinetLink* link) {
    FdiContext* context = run->context;
    INT_PTR handle = context->open(link->path, SFX_O_BINARY | SFX_O_RDONLY, 0);
    if (handle == -1) return FDIERROR_CABINET_NOT_FOUND;
    FDIERROR error = read_cab_header(context, handle, &link->header);
    if (error == FDIERROR_NONE) error = read_file_table(context, handle, link->header, &link->table);
    if (error == FDIERROR_NONE) {
        uint64_t bytes = (uint64_t)link->header.folder_count * sizeof(CabFolder);
        link->folder_table = static_cast<CabFolder*>(fdi_allocate(context, bytes ? bytes : 1));
        error = link->folder_table ? read_folder_table(context, handle, link->header, link->folder_table)
                                   : FDIERROR_ALLOC_FAIL;
    }
    context->close(handle);
    if (error == FDIERROR_NONE) mark_continuation(link);
    return error;
}

void free_link(FdiContext* context, CabinetLink* link) {
    free_file_table(context, &link->table);
    fdi_release(context, link->folder_table);
    fdi_release(context, link->folders);
    fdi_release(context, link);
}

// Opens the cabinet under path in both views. On failure nothing is left open.
FDIERROR open_link(CopyRun* run, const char* path, CabinetLink** result) {
    FdiContext* context = run->context;
    CabinetLink* link = static_cast<CabinetLink*>(fdi_allocate(context, sizeof(CabinetLink)));
    if (!link) return FDIERROR_ALLOC_FAIL;
    *link = CabinetLink{};
    memcpy(link->path, path, strlen(path) + 1);
    FDIERROR error = read_tables(run, link);
    if (error == FDIERROR_NONE) {
        uint64_t folder_bytes = (uint64_t)link->header.folder_count * sizeof(mscabd_folder*);
        link->folders = static_cast<mscabd_folder**>(fdi_allocate(context, folder_bytes ? folder_bytes : 1));
        if (!link->folders) error = FDIERROR_ALLOC_FAIL;
    }
    if (error == FDIERROR_NONE) {
        link->cab = context->cabd->open(context->cabd, link->path);
        if (!link->cab) error = fdi_error_from_mspack(context->cabd->last_error(context->cabd));
    }
    if (error != FDIERROR_NONE) {
        free_link(context, link);
        return error;
    }
    *result = link;
    return FDIERROR_NONE;
}

// Points link->folders at count folders of libmspack's list from start on.
bool map_folders(CabinetLink* link, mscabd_folder* start) {
    for (unsigned i = 0; i < link->header.folder_count; i++) {
        if (!start) return false;
        link->folders[i] = start;
        start = start->next;
    }
    return start == nullptr;
}

mscabd_folder* last_folder(mscabd_cabinet* cab, unsigned* count) {
    mscabd_folder* last = nullptr;
    *count = 0;
    for (mscabd_folder* f = cab->folders; f; f = f->next, ++*count) last = f;
    return last;
}

FDIERROR open_first(CopyRun* run, const char* path) {
    CabinetLink* link;
    FDIERROR error = open_link(run, path, &link);
    if (error != FDIERROR_NONE) return error;
    run->first = run->last = link;
    return map_folders(link, link->cab->folders) ? FDIERROR_NONE : FDIERROR_CORRUPT_CABINET;
}

FDIERROR check_fits(const CabinetLink* previous, const CabinetLink* next) {
    if (next->header.set_id != previous->header.set_id ||
        next->header.index != previous->header.index + 1)
        return FDIERROR_WRONG_CABINET;
    if (next->header.folder_reserve != previous->header.folder_reserve ||
        next->header.data_reserve != previous->header.data_reserve)
        return FDIERROR_RESERVE_MISMATCH;
    return FDIERROR_NONE;
}

// Opens the cabinet under path as the one after run->last and merges it into the set.
// The FDIERROR says why it does not fit; nothing of it is kept then.
FDIERROR open_next(CopyRun* run, const char* path) {
    FdiContext* context = run->context;
    CabinetLink* link;
    FDIERROR error = open_link(run, path, &link);
    if (error != FDIERROR_NONE) return error;
    error = check_fits(run->last, link);
    unsigned before = 0, after = 0;
    mscabd_folder* tail = last_folder(run->first->cab, &before);
    if (error == FDIERROR_NONE && context->cabd->append(context->cabd, run->last->cab, link->cab) != MSPACK_ERR_OK)
        error = FDIERROR_WRONG_CABINET;
    if (error != FDIERROR_NONE) {
        context->cabd->close(context->cabd, link->cab);
        free_link(context, link);
        return error;
    }
    run->last->next = link;
    run->last = link;
    last_folder(run->first->cab, &after);
    // A folder merged with the previous cabinet's last one is that same folder.
    bool merged = after - before + 1 == link->header.folder_count;
    mscabd_folder* start = merged ? tail : (tail ? tail->next : run->first->cab->folders);
    return map_folders(link, start) ? FDIERROR_NONE : FDIERROR_WRONG_CABINET;
}

// The notification that names the cabinet after link: its name, its disk and the path
// it is looked for in.
FDINOTIFICATION next_cabinet_names(CopyRun* run, const CabinetLink* link) {
    FDINOTIFICATION n = {};
    copy_text(run->text1, link->cab->nextname);
    copy_text(run->text2, link->cab->nextinfo);
    n.psz1 = run->text1;
    n.psz2 = run->text2;
    n.psz3 = run->cabinet_path;
    n.setID = link->header.set_id;
    n.iCabinet = link->header.index;
    return n;
}

FDIERROR notify_cabinet_info(CopyRun* run, CabinetLink* link) {
    FDINOTIFICATION n = next_cabinet_names(run, link);
    return send(run, fdintCABINET_INFO, &n) == -1 ? FDIERROR_USER_ABORT : FDIERROR_NONE;
}

// Asks for the cabinet after previous until one fits, repeating fdintNEXT_CABINET with
// the reason each try failed, for as long as the caller does not answer -1.
FDIERROR load_next(CopyRun* run, CabinetLink* previous) {
    if (!(previous->header.flags & CAB_FLAG_NEXT) || !previous->cab->nextname)
        return FDIERROR_CORRUPT_CABINET;
    FDIERROR why = FDIERROR_NONE;
    for (;;) {
        FDINOTIFICATION n = next_cabinet_names(run, previous);
        n.fdie = why;
        if (send(run, fdintNEXT_CABINET, &n) == -1) return FDIERROR_USER_ABORT;
        run->cabinet_path[TEXT_SIZE - 1] = '\0';
        char path[PATH_SIZE];
        why = join_path(path, run->cabinet_path, run->text1) ? open_next(run, path)
                                                             : FDIERROR_CABINET_NOT_FOUND;
        if (why == FDIERROR_NONE) return notify_cabinet_info(run, run->last);
        if (why == FDIERROR_ALLOC_FAIL) return why;
    }
}

// Makes sure the cabinets that a file continued from link into are loaded: the next
// one, and on while a cabinet holds nothing but a piece of that file.
FDIERROR load_continuation(CopyRun* run, CabinetLink* link) {
    for (;;) {
        if (!link->next) {
            FDIERROR error = load_next(run, link);
            if (error != FDIERROR_NONE) return error;
        }
        link = link->next;
        if (!link->passes_through) return FDIERROR_NONE;
    }
}

bool compression_known(int comp_type) {
    int level = MSCABD_COMP_LEVEL(comp_type);
    switch (MSCABD_COMP_METHOD(comp_type)) {
    case MSCAB_COMP_NONE:
    case MSCAB_COMP_MSZIP: return true;
    case MSCAB_COMP_QUANTUM: return level >= 10 && level <= 21;
    case MSCAB_COMP_LZX: return level >= 15 && level <= 21;
    default: return false;
    }
}

mscabd_folder* entry_folder(CabinetLink* link, const CabEntry& entry) {
    unsigned count = link->header.folder_count;
    if (entry.folder == FOLDER_CONTINUED_TO_NEXT) return count ? link->folders[count - 1] : nullptr;
    return entry.folder < count ? link->folders[entry.folder] : nullptr;
}

// The index-th stretch of a folder's data: libmspack's merged folder stands in each
// cabinet that holds a part of it.
bool folder_stretch(void* owner, const void* folder, unsigned index, FolderStretch* stretch) {
    CopyRun* run = static_cast<CopyRun*>(owner);
    for (CabinetLink* link = run->first; link; link = link->next) {
        for (unsigned i = 0; i < link->header.folder_count; i++) {
            if (link->folders[i] != folder) continue;
            if (index-- > 0) continue;
            *stretch = FolderStretch{link->path, link->folder_table[i].data_offset,
                                     link->folder_table[i].block_count, link->header.data_reserve};
            return true;
        }
    }
    return false;
}

FDIERROR decompress(CopyRun* run, mscabd_folder* folder, const CabEntry& entry, INT_PTR handle) {
    FdiContext* context = run->context;
    if (MSCABD_COMP_METHOD(folder->comp_type) == MSCAB_COMP_MSZIP)
        return mszip_extract(context, folder, folder_stretch, run, entry.offset, entry.length, handle);
    mscabd_file file = {};
    file.filename = const_cast<char*>("");
    file.length = entry.length;
    file.offset = entry.offset;
    file.attribs = entry.attribs;
    file.folder = folder;
    context->output_handle = handle;
    int error = context->cabd->extract(context->cabd, &file, FDI_OUTPUT_NAME);
    context->output_handle = -1;
    return fdi_error_from_mspack(error);
}

FDIERROR notify_partial(CopyRun* run, CabinetLink* link, const CabEntry& entry) {
    FDINOTIFICATION n = {};
    copy_text(run->text1, link->cab->prevname);
    copy_text(run->text2, link->cab->previnfo);
    n.psz1 = entry_name(link, entry);
    n.psz2 = run->text1;
    n.psz3 = run->text2;
    return send(run, fdintPARTIAL_FILE, &n) == -1 ? FDIERROR_USER_ABORT : FDIERROR_NONE;
}

FDIERROR notify_close(CopyRun* run, CabinetLink* link, const CabEntry& entry, INT_PTR handle) {
    FDINOTIFICATION n = {};
    n.psz1 = entry_name(link, entry);
    n.hf = handle;
    n.date = entry.date;
    n.time = entry.time;
    n.attribs = entry.attribs;
    n.cb = (entry.attribs & ATTRIB_RUN_AFTER_EXTRACT) ? 1 : 0;
    INT_PTR answer = send(run, fdintCLOSE_FILE_INFO, &n);
    if (answer == -1) return FDIERROR_USER_ABORT;
    return answer == 0 ? FDIERROR_TARGET_FILE : FDIERROR_NONE;
}

// Offers one file to the caller and, when it answers with a handle, writes the file.
FDIERROR copy_file(CopyRun* run, CabinetLink* link, const CabEntry& entry) {
    mscabd_folder* folder = entry_folder(link, entry);
    if (!folder) return FDIERROR_CORRUPT_CABINET;
    if (!compression_known(folder->comp_type)) return FDIERROR_BAD_COMPR_TYPE;
    FDINOTIFICATION n = {};
    n.psz1 = entry_name(link, entry);
    n.cb = (long)entry.length;
    n.date = entry.date;
    n.time = entry.time;
    n.attribs = entry.attribs;
    n.iFolder = entry.folder;
    n.setID = link->header.set_id;
    n.iCabinet = link->header.index;
    INT_PTR handle = send(run, fdintCOPY_FILE, &n);
    if (handle == -1) return FDIERROR_USER_ABORT;
    if (handle == 0) return FDIERROR_NONE;
    FDIERROR error = FDIERROR_NONE;
    if (entry.folder == FOLDER_CONTINUED_TO_NEXT) error = load_continuation(run, link);
    if (error == FDIERROR_NONE) error = decompress(run, folder, entry, handle);
    if (error != FDIERROR_NONE) {
        run->context->close(handle);  // the caller never gets to close it
        return error;
    }
    return notify_close(run, link, entry, handle);
}

// Files continued from an earlier cabinet: in the first cabinet they are the caller's
// to know of; in later ones they are the rest of a file already written.
FDIERROR copy_entry(CopyRun* run, CabinetLink* link, const CabEntry& entry) {
    if (entry.folder == FOLDER_CONTINUED_FROM_PREV || entry.folder == FOLDER_CONTINUED_PREV_AND_NEXT)
        return link == run->first ? notify_partial(run, link, entry) : FDIERROR_NONE;
    return copy_file(run, link, entry);
}

FDIERROR copy_cabinets(CopyRun* run, const char* path) {
    FDIERROR error = open_first(run, path);
    if (error == FDIERROR_NONE) error = notify_cabinet_info(run, run->first);
    for (CabinetLink* link = run->first; error == FDIERROR_NONE && link; link = link->next) {
        for (unsigned i = 0; error == FDIERROR_NONE && i < link->header.file_count; i++)
            error = copy_entry(run, link, link->table.entries[i]);
        if (error == FDIERROR_NONE && link->continues && !link->next) error = load_next(run, link);
    }
    return error;
}

void release_run(CopyRun* run) {
    FdiContext* context = run->context;
    mszip_release(context);
    if (run->first) context->cabd->close(context->cabd, run->first->cab);
    for (CabinetLink* link = run->first; link;) {
        CabinetLink* next = link->next;
        free_link(context, link);
        link = next;
    }
}

}  // namespace

BOOL FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int, PFNFDINOTIFY pfnfdin,
             PFNFDIDECRYPT, void* pvUser) {
    FdiContext* context = static_cast<FdiContext*>(hfdi);
    if (!context) return FALSE;
    ActiveContext active(context);
    CopyRun* run = static_cast<CopyRun*>(fdi_allocate(context, sizeof(CopyRun)));
    if (!run) {
        fdi_set_error(context, FDIERROR_ALLOC_FAIL, 0);
        return FALSE;
    }
    *run = CopyRun{};
    run->context = context;
    run->notify = pfnfdin;
    run->user = pvUser;
    char path[PATH_SIZE];
    FDIERROR error = FDIERROR_CABINET_NOT_FOUND;
    if (pfnfdin && pszCabinet && pszCabPath && strlen(pszCabPath) < TEXT_SIZE &&
        join_path(path, pszCabPath, pszCabinet)) {
        copy_text(run->cabinet_path, pszCabPath);
        error = copy_cabinets(run, path);
    }
    release_run(run);
    fdi_release(context, run);
    if (error != FDIERROR_NONE) {
        fdi_set_error(context, error, 0);
        return FALSE;
    }
    return TRUE;
}
