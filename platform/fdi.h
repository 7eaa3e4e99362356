// The File Decompression Interface (FDI) of the cabinet SDK: the four operations the
// cabinet extractor drives, the records they fill and the callbacks they call.
//
// On Windows this is the system's cabinet.dll (platform/cabinet_dll.h, with our own
// reading of the file table in front: cabinet/system_fdi/). On Linux it is our own layer
// over libmspack (cabinet/mspack_fdi/) with the same contracts:
//   - every byte of file and memory traffic goes through the seven callbacks handed to
//     FDICreate, the output data too (through the write callback, to the handle the
//     fdintCOPY_FILE answer gave);
//   - FDIIsCabinet accepts exactly a cabinet header with signature "MSCF" and format
//     version 1.3;
//   - FDICopy opens the cabinet under path followed directly by name and sends, in
//     order: fdintCABINET_INFO for each cabinet it opens; for each file entry either
//     fdintPARTIAL_FILE (the file begins in an earlier cabinet: skipped) or
//     fdintCOPY_FILE and, once the data are written, fdintCLOSE_FILE_INFO;
//     fdintNEXT_CABINET when a folder continues into the next cabinet of the set,
//     repeated with fdie set as long as that cabinet cannot be opened or does not fit
//     (the next cabinet is opened under psz3 followed by the name the previous cabinet
//     gives; on Linux its letter case must match the file's);
//   - an answer of -1 to any notification ends the copy with FDIERROR_USER_ABORT;
//   - failures fill the ERF record given to FDICreate (erfOper: an FDIERROR number).
#pragma once

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fdi.h>

#else

#include <stdint.h>

#define DIAMONDAPI

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
typedef uint16_t USHORT;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef intptr_t INT_PTR;

// Error record filled by FDI when an operation fails.
struct ERF {
    int erfOper;  // the FDIERROR number
    int erfType;  // detail: the underlying library's or system's error code, or 0
    BOOL fError;  // TRUE once an error was recorded
};
typedef ERF* PERF;

// Error numbers in ERF::erfOper.
enum FDIERROR {
    FDIERROR_NONE = 0,
    FDIERROR_CABINET_NOT_FOUND = 1,
    FDIERROR_NOT_A_CABINET = 2,
    FDIERROR_UNKNOWN_CABINET_VERSION = 3,
    FDIERROR_CORRUPT_CABINET = 4,
    FDIERROR_ALLOC_FAIL = 5,
    FDIERROR_BAD_COMPR_TYPE = 6,
    FDIERROR_MDI_FAIL = 7,
    FDIERROR_TARGET_FILE = 8,
    FDIERROR_RESERVE_MISMATCH = 9,
    FDIERROR_WRONG_CABINET = 10,
    FDIERROR_USER_ABORT = 11,
};

// Processor types for FDICreate; they change nothing here.
constexpr int cpuUNKNOWN = -1;
constexpr int cpu80286 = 0;
constexpr int cpu80386 = 1;

// What FDIIsCabinet learns from a cabinet header.
struct FDICABINETINFO {
    long cbCabinet;   // total size of the cabinet in bytes
    USHORT cFolders;
    USHORT cFiles;
    USHORT setID;     // the same for all cabinets of a set
    USHORT iCabinet;  // index in the set, from 0
    BOOL fReserve;    // the header carries reserved areas
    BOOL hasprev;
    BOOL hasnext;
};
typedef FDICABINETINFO* PFDICABINETINFO;

enum FDINOTIFICATIONTYPE {
    fdintCABINET_INFO = 0,      // a cabinet was opened
    fdintPARTIAL_FILE = 1,      // a file begins in an earlier cabinet; it is skipped
    fdintCOPY_FILE = 2,         // a file is to be written: answer a handle, 0 or -1
    fdintCLOSE_FILE_INFO = 3,   // all data of a file are written: close it, answer TRUE
    fdintNEXT_CABINET = 4,      // the next cabinet of the set is needed
    fdintENUMERATE = 5,
};

// The record passed with every notification. Which fields are set depends on the type:
//   fdintCABINET_INFO:    psz1 next cabinet, psz2 next disk, psz3 cabinet path,
//                         setID, iCabinet
//   fdintPARTIAL_FILE:    psz1 file, psz2 cabinet where it starts, psz3 disk where it
//                         starts
//   fdintCOPY_FILE:       psz1 file, cb size, date, time, attribs, iFolder
//   fdintCLOSE_FILE_INFO: psz1 file, hf handle, date, time, attribs, cb (1 when the
//                         file is marked to be run after extraction)
//   fdintNEXT_CABINET:    psz1 next cabinet, psz2 next disk, psz3 cabinet path (a
//                         256-byte buffer the callback may rewrite), fdie why the
//                         previous attempt failed (FDIERROR_NONE on the first)
struct FDINOTIFICATION {
    long cb;
    char* psz1;
    char* psz2;
    char* psz3;
    void* pv;   // the user pointer given to FDICopy
    INT_PTR hf;
    USHORT date;
    USHORT time;
    USHORT attribs;
    USHORT setID;
    USHORT iCabinet;
    USHORT iFolder;
    FDIERROR fdie;
};
typedef FDINOTIFICATION* PFDINOTIFICATION;

// Callbacks. Open flags and permission modes are low_io.h's SFX_O_ and SFX_S_ values;
// read and write return a byte count or (UINT)-1; close 0 or -1; seek the new position
// from the start of the file or -1 (origins 0 start, 1 current, 2 end).
typedef void* (DIAMONDAPI* PFNALLOC)(ULONG cb);
typedef void (DIAMONDAPI* PFNFREE)(void* pv);
typedef INT_PTR (DIAMONDAPI* PFNOPEN)(char* pszFile, int oflag, int pmode);
typedef UINT (DIAMONDAPI* PFNREAD)(INT_PTR hf, void* pv, UINT cb);
typedef UINT (DIAMONDAPI* PFNWRITE)(INT_PTR hf, void* pv, UINT cb);
typedef int (DIAMONDAPI* PFNCLOSE)(INT_PTR hf);
typedef long (DIAMONDAPI* PFNSEEK)(INT_PTR hf, long dist, int seektype);
typedef INT_PTR (DIAMONDAPI* PFNFDINOTIFY)(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin);
// Decryption is not supported; FDICopy takes null here.
typedef int (DIAMONDAPI* PFNFDIDECRYPT)(void* pfdid);

typedef void* HFDI;

// Makes an FDI context over the seven callbacks. Null on failure, with perf filled
// (FDIERROR_ALLOC_FAIL when the context cannot be allocated). perf must outlive the
// context: later failures are recorded there too.
HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread,
               PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, PERF perf);

// TRUE when the file open under hf begins (at its current position) with a cabinet
// header FDI accepts; fills *pfdici then. Reads through the read callback and leaves
// hf open.
BOOL FDIIsCabinet(HFDI hfdi, INT_PTR hf, PFDICABINETINFO pfdici);

// Extracts the cabinet pszCabPath + pszCabinet (and, where folders continue, the next
// cabinets of its set), calling pfnfdin for each step. flags must be 0 and pfnfdid
// null. TRUE when the copy got through; FALSE with the error record filled otherwise.
BOOL FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin,
             PFNFDIDECRYPT pfnfdid, void* pvUser);

// Releases the context and any cabinet handles it still holds. TRUE on success.
BOOL FDIDestroy(HFDI hfdi);

#endif
