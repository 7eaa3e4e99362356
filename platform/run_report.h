// What an extraction run tells whoever started it: what became of each member and
// every message it has for the user, in the order they come, always on the run's own
// thread (never a decoding worker's). The stubs' tables print them as the stubs always
// have; sfxpack's verifier keeps them as reasons for its verdict.
//
// A table of plain functions, as libmspack's mspack_system is: the stubs have no room
// for more, nor for the C++ runtime. Each gets the table it was called through, so an observer that needs state
// keeps the table as the first member of a struct of its own.
//
// Header only: an object file more costs a Windows stub bytes it does not have.
//
// A message comes as printf takes it, with the line breaks the stub prints around it
// (the zip engine's lines begin with one, the cabinet extractor's end with one).
#pragma once

#include <stdarg.h>
#include <stdio.h>

struct RunReport {
    // A member written whole, size bytes long; utf8 when its name is flagged UTF-8.
    void (*extracted)(const RunReport* self, const char* name, bool utf8, unsigned long long size);
    // A member skipped with nothing written for it: reason is one of placement's texts,
    // detail (or null) says more. Sent by refuse_member (placement.h).
    void (*refused)(const RunReport* self, const char* name, const char* reason, const char* detail);
    // A member the run began and could not finish as stored, and why.
    void (*failed)(const RunReport* self, const char* name, const char* format, va_list args);
    // Anything else for the user: about a member (name) without failing it, or about
    // the run as a whole (name null).
    void (*said)(const RunReport* self, const char* name, const char* format, va_list args);
};

// The two message calls as printf takes them.
inline void report_failed(const RunReport* report, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline void report_said(const RunReport* report, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

inline void report_failed(const RunReport* report, const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report->failed(report, name, format, args);
    va_end(args);
}

inline void report_said(const RunReport* report, const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report->said(report, name, format, args);
    va_end(args);
}

// A message as the stubs print it: format and args to standard output.
inline void print_report_message(const RunReport*, const char*, const char* format, va_list args) {
    vprintf(format, args);
}
