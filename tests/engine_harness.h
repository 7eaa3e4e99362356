// Drives the zip engine's real input, inflate and output functions on bytes made in a
// test: the bytes stand in a scratch file opened as the archive, a member's data is
// bounded with input_bound, and its output goes through flush_output into a file.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "unzip/crc32.h"
#include "unzip/end_record.h"
#include "unzip/extract_member.h"
#include "unzip/headers.h"
#include "unzip/output_flush.h"
#include "unzip/zip64_records.h"

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string scratch_path(const char* stem) {
    static int serial = 0;
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zipcore-" + std::to_string(getpid()) + "-" +
           std::to_string(serial++) + "-" + stem;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    fclose(f);
}

inline Bytes read_file(const std::string& path) {
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// A reader whose every read fails, as one on a file that went bad would.
inline ViewReader* failing_reader(const ArchiveView* view) {
    static const ViewKind failing = {
        [](const ArchiveView*) -> ViewReader* { return nullptr; },
        [](ViewReader*, void*, unsigned, long long) { return -1; },
        [](ViewReader*) {},
    };
    static ArchiveView bad;
    static ViewReader reader;
    bad = *view;
    bad.kind = &failing;
    reader.view = &bad;
    return &reader;
}

// One engine run over an archive file made of the given bytes, set up as unzip_archive
// does it: acquire, clear, resolve, signatures, open. Torn down the same way.
class EngineRun {
public:
    explicit EngineRun(const Bytes& archive) : path_(scratch_path("archive.zip")) {
        write_file(path_, archive);
        G = acquire_globals();
        clear_globals(G);
        char name[PATH_BUFFER_SIZE];
        resolved_ = resolve_archive_name(path_.c_str(), name) && (fd_ = open_for_reading(name)) >= 0 &&
                    open_file_view(&view_, path_.c_str(), fd_, 0) && set_up_run(G, &view_);
        assemble_signatures(G);
        G->crc_table = crc32_table();
        opened_ = resolved_ && input_open(&G->input);
    }
    ~EngineRun() {
        if (output_) fclose(output_);
        release_member_decoder(&G->decoder);
        release_buffers(G);
        discard_globals(0);
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    bool ready() const { return resolved_ && opened_; }

    struct Member {
        int result;
        Bytes output;
        uint32_t crc;
    };

    // Inflates the member data that stands at file position offset with size bytes,
    // handing out at most output_limit bytes.
    Member inflate_at(int32_t offset, int32_t size, uint64_t output_limit = UINT64_MAX) {
        return extract_at(offset, size, [=](UnzipGlobals* g) { return decode_member_data(&g->decoder, METHOD_DEFLATED, output_limit); });
    }

    // The same for any way of consuming the member's bytes (the stored copy in tests).
    template <typename Decode>
    Member extract_at(int32_t offset, int32_t size, Decode decode) {
        Member m{-1, {}, 0};
        if (input_seek(&G->input, offset) != RESULT_OK && size > 0) return m;
        if (output_) fclose(output_);
        output_ = tmpfile();
        G->output_file = output_;
        G->member_crc = 0;
        G->write_failed = 0;
        input_bound(&G->input, (uint64_t)size);
        m.result = decode(G);
        m.crc = G->member_crc;
        fflush(output_);
        long length = lseek(fileno(output_), 0, SEEK_END);
        m.output.resize((size_t)length);
        if (length > 0 && pread(fileno(output_), m.output.data(), (size_t)length, 0) != length) abort();
        return m;
    }

    UnzipGlobals* G = nullptr;

private:
    std::string path_;
    int fd_ = -1;
    ArchiveView view_;
    bool resolved_ = false;
    bool opened_ = false;
    FILE* output_ = nullptr;
};

// A whole member as its own archive file: the stream, then trailer bytes that the
// decoder must not read as part of it.
inline EngineRun::Member inflate_stream(const Bytes& stream, const Bytes& trailer = {}) {
    Bytes file = stream;
    file.insert(file.end(), trailer.begin(), trailer.end());
    EngineRun run(file);
    return run.inflate_at(0, (int32_t)stream.size());
}

// Deflate writer for building streams bit by bit (least significant bit first).
class BitWriter {
public:
    void bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; i++) {
            if (used_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() = (uint8_t)(bytes_.back() | (1u << used_));
            used_ = (used_ + 1) & 7;
        }
    }
    // A Huffman code of the given length, sent most significant bit first.
    void code(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) bits((code >> i) & 1, 1);
    }
    void align() { used_ = 0; }
    void byte(uint8_t b) {
        align();
        bytes_.push_back(b);
    }
    // Fixed-code literal/length symbol and distance code.
    void fixed_symbol(unsigned sym) {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
    void fixed_distance(unsigned code_number) { code(code_number, 5); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    unsigned used_ = 0;
};
