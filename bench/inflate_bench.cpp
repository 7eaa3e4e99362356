// Inflate throughput on one core: the engine (input from an archive file in memory-
// backed storage, output through flush_output with its CRC-32 to /dev/null) against
// zlib's inflate (with zlib's CRC-32 over the same 32 KiB chunks) and libdeflate, on
// a generated mixed corpus deflated by zlib level 6 in 1 MiB members, or on the
// deflated members of a zip file. The decoder alone (inflate_stream over the members
// in memory, with the CRC-32) is timed too. Each round runs every decoder once, in
// turn, and the ratios to libdeflate are also given as the median of the rounds' own.
//
//   bench/inflate_bench [corpus MiB, default 64] [rounds, default 5] [engine]
//   bench/inflate_bench zip FILE [rounds, default 5] [engine]
// With "engine", only the engine runs (for a profiler).
//
// Also reports the peak of the engine's heap allocations during the run.
#include <dlfcn.h>
#include <libdeflate.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "unzip/crc32.h"

using Bytes = std::vector<uint8_t>;

// ---- heap accounting: every malloc of the process goes through these ----------
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

static bool g_tracking = false;
static long long g_live = 0, g_peak = 0;

static void note_alloc(void* p) {
    if (!g_tracking || !p) return;
    g_live += (long long)malloc_usable_size(p);
    if (g_live > g_peak) g_peak = g_live;
}
static void note_free(void* p) {
    if (g_tracking && p) g_live -= (long long)malloc_usable_size(p);
}

extern "C" void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    note_alloc(p);
    return p;
}
extern "C" void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    note_alloc(p);
    return p;
}
extern "C" void* realloc(void* old, size_t n) {
    note_free(old);
    void* p = __libc_realloc(old, n);
    note_alloc(p);
    return p;
}
extern "C" void free(void* p) {
    note_free(p);
    __libc_free(p);
}

// ---- corpus ----------------------------------------------------------------------
static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);  // CPU time: fair on a busy machine
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void append_files(Bytes& out, const char* dir, size_t limit) {
    std::string cmd = std::string("find ") + dir + " -type f -size +8k 2>/dev/null | sort | head -2000";
    FILE* list = popen(cmd.c_str(), "r");
    char path[4096];
    while (list && out.size() < limit && fgets(path, sizeof path, list)) {
        path[strcspn(path, "\n")] = '\0';
        FILE* f = fopen(path, "rb");
        if (!f) continue;
        uint8_t buffer[65536];
        size_t n;
        while (out.size() < limit && (n = fread(buffer, 1, sizeof buffer, f)) > 0) {
            out.insert(out.end(), buffer, buffer + std::min(n, limit - out.size()));
        }
        fclose(f);
    }
    if (list) pclose(list);
}

static Bytes read_whole(const char* path) {
    Bytes bytes;
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(1);
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

static Bytes make_corpus(size_t total) {
    Bytes corpus;
    std::mt19937 rng(12345);
    // Text: real headers, then generated prose with a skewed vocabulary.
    append_files(corpus, "/usr/include", total * 2 / 10);
    std::vector<std::string> words;
    for (int i = 0; i < 5000; i++) {
        std::string w;
        for (int n = 2 + (int)(rng() % 9); n > 0; n--) w += (char)('a' + rng() % 26);
        words.push_back(w);
    }
    while (corpus.size() < total * 4 / 10) {
        double u = std::generate_canonical<double, 32>(rng);
        const std::string& w = words[(size_t)(u * u * u * 4999)];
        corpus.insert(corpus.end(), w.begin(), w.end());
        corpus.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    // Binaries: programs and libraries of this machine.
    append_files(corpus, "/usr/bin", total * 7 / 10);
    append_files(corpus, "/usr/lib/x86_64-linux-gnu", total * 7 / 10);
    // Runs.
    while (corpus.size() < total * 85 / 100) corpus.insert(corpus.end(), 1 + rng() % 2000, (uint8_t)(rng() % 3));
    // Incompressible.
    while (corpus.size() < total) corpus.push_back((uint8_t)rng());
    return corpus;
}

struct Member {
    size_t offset, size;  // in the corpus
    size_t data_offset, data_size;  // in the archive file
};

// ---- decoders ---------------------------------------------------------------------
static double run_engine(const std::string& archive, const std::vector<Member>& members, uint32_t* crc_sum) {
    UnzipGlobals* G = acquire_globals();
    clear_globals(G);
    char name[PATH_BUFFER_SIZE];
    ArchiveView view;
    int fd = resolve_archive_name(archive.c_str(), name) ? open_for_reading(name) : -1;
    if (fd < 0 || !open_file_view(&view, name, fd, 0) || !set_up_run(G, &view) || !input_open(&G->input)) abort();
    assemble_signatures(G);
    FILE* out = fopen("/dev/null", "wb");
    double t0 = now();
    for (const Member& m : members) {
        G->output_file = out;
        G->member_crc = 0;
        G->write_failed = 0;
        if (input_seek(&G->input, (int64_t)m.data_offset) != RESULT_OK) abort();
        input_bound(&G->input, m.data_size);
        if (decode_member_data(&G->decoder, METHOD_DEFLATED, UINT64_MAX) != INFLATE_DONE) abort();
        *crc_sum += G->member_crc;
    }
    double t = now() - t0;
    fclose(out);
    release_member_decoder(&G->decoder);
    release_buffers(G);
    discard_globals(0);
    sfx_close(fd);
    return t;
}

// The decoder alone: inflate_stream over each member's bytes in memory (its refill
// ends the stream), with flush taking the CRC-32 of each piece; no archive input and
// no writes.
struct MemoryStream : InflateStream {
    uint32_t crc;
};

static double run_stream(const Bytes& archive, const std::vector<Member>& members, uint32_t* crc_sum) {
    MemoryStream* s = static_cast<MemoryStream*>(calloc(1, sizeof(MemoryStream)));
    s->refill = [](InflateStream*) { return -1; };
    s->flush = [](InflateStream* z, const uint8_t* chunk, uint32_t length) {
        MemoryStream* m = static_cast<MemoryStream*>(z);
        m->crc = crc32_update(m->crc, chunk, length);
    };
    double t0 = now();
    for (const Member& m : members) {
        s->input_pos = archive.data() + m.data_offset;
        s->input_count = (int32_t)m.data_size;
        s->crc = 0;
        if (inflate_stream(s, UINT64_MAX) != INFLATE_DONE) abort();
        *crc_sum += s->crc;
    }
    double t = now() - t0;
    free_fixed_tables(s);
    free(s);
    return t;
}

static double run_zlib(const Bytes& archive, const std::vector<Member>& members, bool with_crc, uint32_t* crc_sum) {
    z_stream z{};
    inflateInit2(&z, -15);
    static uint8_t window[32768];
    double t0 = now();
    for (const Member& m : members) {
        inflateReset(&z);
        z.next_in = const_cast<uint8_t*>(archive.data() + m.data_offset);
        z.avail_in = (uInt)m.data_size;
        uint32_t crc = 0;
        int r;
        do {
            z.next_out = window;
            z.avail_out = sizeof window;
            r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) abort();
            if (with_crc) crc = (uint32_t)crc32(crc, window, (uInt)(sizeof window - z.avail_out));
        } while (r != Z_STREAM_END);
        *crc_sum += crc;
    }
    double t = now() - t0;
    inflateEnd(&z);
    return t;
}

static double run_libdeflate(const Bytes& archive, const std::vector<Member>& members, uint32_t* crc_sum) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t largest = 0;
    for (const Member& m : members) largest = std::max(largest, m.size);
    Bytes out(largest);
    double t0 = now();
    for (const Member& m : members) {
        size_t got;
        if (libdeflate_deflate_decompress(d, archive.data() + m.data_offset, m.data_size, out.data(), m.size, &got) !=
            LIBDEFLATE_SUCCESS)
            abort();
        *crc_sum += libdeflate_crc32(0, out.data(), got);
    }
    double t = now() - t0;
    libdeflate_free_decompressor(d);
    return t;
}

// The deflated members of a zip file, from its central directory (no zip64, no
// encryption): each member's place and sizes.
static std::vector<Member> zip_members(const Bytes& zip, size_t* total) {
    auto u16 = [&](size_t at) { return (size_t)zip[at] | (size_t)zip[at + 1] << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
    while (end > 0 && u32(end) != 0x06054b50) end--;
    if (u32(end) != 0x06054b50) abort();
    size_t at = u32(end + 16), count = u16(end + 10);
    std::vector<Member> members;
    *total = 0;
    for (size_t i = 0; i < count; i++, at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32)) {
        if (u32(at) != 0x02014b50) abort();
        if (u16(at + 10) != 8 || (u16(at + 8) & 1)) continue;  // deflated, not encrypted
        size_t local = u32(at + 42);
        size_t data = local + 30 + u16(local + 26) + u16(local + 28);
        members.push_back({*total, u32(at + 24), data, u32(at + 20)});
        *total += u32(at + 24);
    }
    return members;
}

int main(int argc, char** argv) {
    // bench/inflate_bench zip FILE [rounds]: the deflated members of a zip file
    // (such as bench/make_corpus.sh's corpus packed by 7z a -tzip -mx=5).
    const bool from_zip = argc > 2 && strcmp(argv[1], "zip") == 0;
    size_t mib = argc > 1 && !from_zip ? (size_t)atoi(argv[1]) : 64;
    int rounds = argc > 2 + from_zip ? atoi(argv[2 + from_zip]) : 5;
    const bool engine_only = argc > 3 + from_zip && strcmp(argv[3 + from_zip], "engine") == 0;
    Bytes archive;
    std::vector<Member> members;
    size_t total = 0;
    std::string path;
    const char* made_by;
    if (from_zip) {
        path = argv[2];
        archive = read_whole(path.c_str());
        members = zip_members(archive, &total);
        made_by = "as the zip file has them";
    } else {
        Bytes corpus = make_corpus(mib << 20);
        total = corpus.size();
        made_by = "deflated (zlib level 6)";
        // Deflate each 1 MiB member with zlib level 6 and lay the streams end to end.
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        for (size_t off = 0; off < corpus.size(); off += 1 << 20) {
            size_t size = std::min<size_t>(1 << 20, corpus.size() - off);
            deflateReset(&z);
            Bytes stream(deflateBound(&z, size));
            z.next_in = corpus.data() + off;
            z.avail_in = (uInt)size;
            z.next_out = stream.data();
            z.avail_out = (uInt)stream.size();
            if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
            members.push_back({off, size, archive.size(), z.total_out});
            archive.insert(archive.end(), stream.begin(), stream.begin() + (long)z.total_out);
        }
        deflateEnd(&z);
        struct stat st;
        path = std::string(stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp") + "/inflate_bench-" +
               std::to_string(getpid()) + ".zip";
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(archive.data(), 1, archive.size(), f);
        fclose(f);
    }

    size_t deflated = 0;
    for (const Member& m : members) deflated += m.data_size;
    printf("corpus: %.1f MiB in %zu members, %s to %.1f MiB\n", (double)total / 1048576, members.size(), made_by,
           (double)deflated / 1048576);
    std::vector<double> engine, stream, zlib_crc, zlib_plain, libdeflate;
    uint32_t sums[5] = {};
    for (int r = 0; r < rounds; r++) {
        g_tracking = r == 0;
        engine.push_back(run_engine(path, members, &sums[0]));
        g_tracking = false;
        if (engine_only) continue;
        stream.push_back(run_stream(archive, members, &sums[4]));
        zlib_crc.push_back(run_zlib(archive, members, true, &sums[1]));
        zlib_plain.push_back(run_zlib(archive, members, false, &sums[2]));
        libdeflate.push_back(run_libdeflate(archive, members, &sums[3]));
    }
    if (!from_zip) unlink(path.c_str());
    if (engine_only) {
        printf("engine: %.3f s median\n", [&] { std::sort(engine.begin(), engine.end()); return engine[engine.size() / 2]; }());
        return 0;
    }
    if (sums[0] != sums[1] || sums[0] != sums[3] || sums[0] != sums[4]) {
        printf("CRC mismatch between decoders\n");
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double mb = (double)total / 1e6;
    double ts = median(stream);
    double te = median(engine), tz = median(zlib_crc), tp = median(zlib_plain), tl = median(libdeflate);
    printf("median of %d rounds, output MB/s (1 MB = 10^6 bytes):\n", rounds);
    printf("  engine inflate_member + CRC + write:  %7.1f MB/s  (%.3f s)\n", mb / te, te);
    printf("  inflate_stream from memory + CRC:     %7.1f MB/s  (%.3f s)\n", mb / ts, ts);
    printf("  zlib inflate + crc32:                 %7.1f MB/s  (%.3f s)\n", mb / tz, tz);
    printf("  zlib inflate alone:                   %7.1f MB/s  (%.3f s)\n", mb / tp, tp);
    printf("  libdeflate decompress + crc32:        %7.1f MB/s  (%.3f s)\n", mb / tl, tl);
    printf("  engine / zlib time (both with CRC):   %.2f\n", te / tz);
    // Each round runs the decoders one after the other, so a ratio within a round sees
    // the machine as it was then: the median of those is steadier than a ratio of
    // medians on a busy machine.
    std::vector<double> engine_ratio, stream_ratio;
    for (int r = 0; r < rounds; r++) {
        engine_ratio.push_back(engine[r] / libdeflate[r]);
        stream_ratio.push_back(stream[r] / libdeflate[r]);
    }
    printf("  engine / libdeflate time (with CRC):  %.2f  (median of the rounds' ratios %.2f)\n", te / tl,
           median(engine_ratio));
    printf("  inflate_stream / libdeflate time:     %.2f  (median of the rounds' ratios %.2f)\n", ts / tl,
           median(stream_ratio));
    printf("engine heap peak during its run: %lld bytes (UnzipGlobals itself: %zu bytes)\n", g_peak,
           sizeof(UnzipGlobals));
    return 0;
}
