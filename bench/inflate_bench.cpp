// Inflate throughput on one core: the engine (input from an archive file in memory-
// backed storage, output through flush_output with its CRC-32 to /dev/null) against
// zlib's inflate (with zlib's CRC-32 over the same 32 KiB chunks) and libdeflate, on
// a generated mixed corpus deflated by zlib level 6 in 1 MiB members.
//
//   bench/inflate_bench [corpus MiB, default 64] [rounds, default 5] [engine]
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

#include "unzip/engine.h"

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
    if (!resolve_archive_name(G, archive.c_str()) || open_archive(G) != 0) abort();
    assemble_signatures(G);
    G->cur_zipfile_bufstart = -1;
    FILE* out = fopen("/dev/null", "wb");
    double t0 = now();
    for (const Member& m : members) {
        G->output_file = out;
        G->member_crc = 0;
        G->write_failed = 0;
        if (seek_input(G, (int32_t)m.data_offset) != RESULT_OK) abort();
        G->member_remaining = (int32_t)m.data_size;
        limit_input(G);
        if (inflate_member(G) != 0) abort();
        restore_input(G);
        *crc_sum += G->member_crc;
    }
    double t = now() - t0;
    fclose(out);
    free_fixed_tables(G);
    _close(G->archive_fd);
    G->archive_fd = -1;
    release_buffers(G);
    discard_globals(0);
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
    Bytes out(1 << 21);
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

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const bool engine_only = argc > 3 && strcmp(argv[3], "engine") == 0;
    Bytes corpus = make_corpus(mib << 20);

    // Deflate each 1 MiB member with zlib level 6 and lay the streams end to end.
    Bytes archive;
    std::vector<Member> members;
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
    std::string path = std::string(stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp") + "/inflate_bench-" +
                       std::to_string(getpid()) + ".zip";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(archive.data(), 1, archive.size(), f);
    fclose(f);

    printf("corpus: %.1f MiB in %zu members, deflated (zlib level 6) to %.1f MiB\n", (double)corpus.size() / 1048576,
           members.size(), (double)archive.size() / 1048576);
    std::vector<double> engine, zlib_crc, zlib_plain, libdeflate;
    uint32_t sums[4] = {};
    for (int r = 0; r < rounds; r++) {
        g_tracking = r == 0;
        engine.push_back(run_engine(path, members, &sums[0]));
        g_tracking = false;
        if (engine_only) continue;
        zlib_crc.push_back(run_zlib(archive, members, true, &sums[1]));
        zlib_plain.push_back(run_zlib(archive, members, false, &sums[2]));
        libdeflate.push_back(run_libdeflate(archive, members, &sums[3]));
    }
    unlink(path.c_str());
    if (engine_only) {
        printf("engine: %.3f s median\n", [&] { std::sort(engine.begin(), engine.end()); return engine[engine.size() / 2]; }());
        return 0;
    }
    if (sums[0] != sums[1] || sums[0] != sums[3]) {
        printf("CRC mismatch between decoders\n");
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double mb = (double)corpus.size() / 1e6;
    double te = median(engine), tz = median(zlib_crc), tp = median(zlib_plain), tl = median(libdeflate);
    printf("median of %d rounds, output MB/s (1 MB = 10^6 bytes):\n", rounds);
    printf("  engine inflate_member + CRC + write:  %7.1f MB/s  (%.3f s)\n", mb / te, te);
    printf("  zlib inflate + crc32:                 %7.1f MB/s  (%.3f s)\n", mb / tz, tz);
    printf("  zlib inflate alone:                   %7.1f MB/s  (%.3f s)\n", mb / tp, tp);
    printf("  libdeflate decompress + crc32:        %7.1f MB/s  (%.3f s)\n", mb / tl, tl);
    printf("  engine / zlib time (both with CRC):   %.2f\n", te / tz);
    printf("engine heap peak during its run: %lld bytes (UnzipGlobals itself: %zu bytes)\n", g_peak,
           sizeof(UnzipGlobals));
    return 0;
}
