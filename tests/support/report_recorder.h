// A run report that records what it is told, for tests that hold an engine's outcomes
// against what its stub prints. Each test's table says how it records extracted and
// refused members (their printed lines differ by engine); failed and said are common.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/run_report.h"

// What a report was told, in order: 'x' extracted, 'r' refused, 'f' failed, 's' said;
// the member named ("" for the run) and the text the stub prints for it.
struct Told {
    char kind;
    std::string member, text;
    bool operator==(const Told& o) const { return kind == o.kind && member == o.member && text == o.text; }
};

// The table first, so that the callbacks find the record through it.
struct Recorder {
    RunReport table;
    std::vector<Told> told;
};

inline void record(const RunReport* self, char kind, const char* name, const std::string& text) {
    const_cast<Recorder*>(reinterpret_cast<const Recorder*>(self))->told.push_back({kind, name ? name : "", text});
}

inline std::string formatted(const char* format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

inline void record_failed(const RunReport* self, const char* name, const char* format, va_list args) {
    record(self, 'f', name, formatted(format, args));
}

inline void record_said(const RunReport* self, const char* name, const char* format, va_list args) {
    record(self, 's', name, formatted(format, args));
}
