// FDICreate, FDIIsCabinet and FDIDestroy for Linux, over libmspack's cabinet
// decompressor (FDICopy is in fdi_copy.cpp).
#include "cabinet/mspack_fdi/fdi_internal.h"

namespace {

bool callbacks_given(PFNALLOC a, PFNFREE f, PFNOPEN o, PFNREAD r, PFNWRITE w, PFNCLOSE c,
                     PFNSEEK s) {
    return a && f && o && r && w && c && s;
}

}  // namespace

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread,
               PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek, int, PERF perf) {
    if (!perf) return nullptr;
    if (!callbacks_given(pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek)) {
        *perf = ERF{FDIERROR_ALLOC_FAIL, 0, TRUE};
        return nullptr;
    }
    FdiContext* context = static_cast<FdiContext*>(pfnalloc(sizeof(FdiContext)));
    if (!context) {
        *perf = ERF{FDIERROR_ALLOC_FAIL, 0, TRUE};
        return nullptr;
    }
    *context = FdiContext{};
    context->alloc = pfnalloc;
    context->free = pfnfree;
    context->open = pfnopen;
    context->read = pfnread;
    context->write = pfnwrite;
    context->close = pfnclose;
    context->seek = pfnseek;
    context->erf = perf;
    context->output_handle = -1;
    init_mspack_system(context);
    ActiveContext active(context);
    context->cabd = mspack_create_cab_decompressor(&context->system);
    if (!context->cabd) {
        pfnfree(context);
        *perf = ERF{FDIERROR_ALLOC_FAIL, 0, TRUE};
        return nullptr;
    }
    return context;
}

BOOL FDIIsCabinet(HFDI hfdi, INT_PTR hf, PFDICABINETINFO pfdici) {
    FdiContext* context = static_cast<FdiContext*>(hfdi);
    if (!context || !pfdici) return FALSE;
    ActiveContext active(context);
    CabHeader header;
    FDIERROR error = read_cab_header(context, hf, &header);
    if (error != FDIERROR_NONE) {
        fdi_set_error(context, error, 0);
        return FALSE;
    }
    pfdici->cbCabinet = (long)header.cabinet_size;
    pfdici->cFolders = header.folder_count;
    pfdici->cFiles = header.file_count;
    pfdici->setID = header.set_id;
    pfdici->iCabinet = header.index;
    pfdici->fReserve = (header.flags & CAB_FLAG_RESERVE) != 0;
    pfdici->hasprev = (header.flags & CAB_FLAG_PREV) != 0;
    pfdici->hasnext = (header.flags & CAB_FLAG_NEXT) != 0;
    return TRUE;
}

BOOL FDIDestroy(HFDI hfdi) {
    FdiContext* context = static_cast<FdiContext*>(hfdi);
    if (!context) return FALSE;
    ActiveContext active(context);
    mspack_destroy_cab_decompressor(context->cabd);
    context->free(context);
    return TRUE;
}

// libmspack's cabinet code names the entry points of its own MSZIP decoder, though
// nothing here ever has it decode an MSZIP folder (fdi_mszip.cpp does). Answering them
// in this file, which every use of that cabinet code links, keeps that decoder out of
// the link: the room our decoder takes in the stub. Should they ever be called, no
// decoder state comes back, which libmspack takes as out of memory.
extern "C" {
void* mszipd_init(...) { return nullptr; }
int mszipd_decompress(...) { return MSPACK_ERR_DECRUNCH; }
void mszipd_free(...) {}

// The same for the three helpers its cabinet code takes from its system module, whose
// default file and memory functions (stdio, malloc) we never use: every decompressor is
// made with the context's own table. They take about 2 KB of the stub with their
// imports. Without a table of its own a decompressor gets none and is not made.
mspack_system* mspack_default_system = nullptr;

int mspack_valid_system(mspack_system* s) {
    return s && s->open && s->close && s->read && s->write && s->seek && s->tell && s->message &&
           s->alloc && s->free && s->copy && !s->null_ptr;
}

// The file's length, found by seeking to its end and back.
int mspack_sys_filelen(mspack_system* s, mspack_file* file, off_t* length) {
    if (!s || !file || !length) return MSPACK_ERR_OPEN;
    off_t at = s->tell(file);
    if (s->seek(file, 0, MSPACK_SYS_SEEK_END)) return MSPACK_ERR_SEEK;
    *length = s->tell(file);
    if (s->seek(file, at, MSPACK_SYS_SEEK_START)) return MSPACK_ERR_SEEK;
    return MSPACK_ERR_OK;
}
}
