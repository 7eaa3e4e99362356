// Runs inflate_member on the fuzzer's bytes as one member's data, through the real
// archive input (a scratch file) and output path. Where zlib decodes the same bytes
// to the end of the stream, the engine must decode them too, to the same bytes; where
// zlib refuses them, the engine must refuse them too.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "unzip/globals.h"

namespace {

const std::string& scratch_archive() {
    static const std::string path = [] {
        struct stat st;
        std::string dir = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
        return dir + "/inflate_fuzz-" + std::to_string(getpid()) + ".zip";
    }();
    return path;
}

FILE* scratch_output() {
    static FILE* f = tmpfile();
    return f;
}

// zlib's view of the stream: true, with the output's size and CRC-32, when it reaches
// the stream's end within a 4 MiB output; the output's size either way, so that a
// stream zlib stopped for want of room is told from one it refused.
constexpr size_t ZLIB_OUTPUT_ROOM = 1 << 22;

bool zlib_inflates(const uint8_t* data, size_t size, size_t* out_size, uint32_t* out_crc) {
    static std::vector<uint8_t> out(ZLIB_OUTPUT_ROOM);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = (uInt)size;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int r = inflate(&z, Z_FINISH);
    *out_size = z.total_out;
    *out_crc = (uint32_t)crc32(0, out.data(), (uInt)z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const std::string& path = scratch_archive();
    FILE* archive = fopen(path.c_str(), "wb");
    if (!archive) abort();
    if (size > 0) fwrite(data, 1, size, archive);
    fclose(archive);

    FILE* output = scratch_output();
    if (ftruncate(fileno(output), 0) != 0 || lseek(fileno(output), 0, SEEK_SET) != 0) abort();

    UnzipGlobals* G = acquire_globals();
    clear_globals(G);
    char name[PATH_BUFFER_SIZE];
    ArchiveView view;
    int fd = resolve_archive_name(path.c_str(), name) ? open_for_reading(name) : -1;
    if (fd < 0 || !open_file_view(&view, name, fd, 0) || !set_up_run(G, &view) || !input_open(&G->input)) abort();
    assemble_signatures(G);
    if (size > 0 && input_seek(&G->input, 0) != RESULT_OK) abort();
    G->output_file = output;
    input_bound(&G->input, size);
    int result = decode_member_data(&G->decoder, METHOD_DEFLATED, UINT64_MAX);
    if (input_position(&G->input) > (int64_t)size) abort();  // the stream read past its bytes
    uint32_t crc = G->member_crc;
    release_member_decoder(&G->decoder);
    release_buffers(G);
    discard_globals(0);
    close(fd);
    unlink(path.c_str());

    if (result < 0 || result > 3) abort();
    size_t expected_size = 0;
    uint32_t expected_crc;
    if (zlib_inflates(data, size, &expected_size, &expected_crc)) {
        struct stat st;
        fstat(fileno(output), &st);
        if (result != 0 || (size_t)st.st_size != expected_size || crc != expected_crc) abort();
    } else if (result == 0 && expected_size < ZLIB_OUTPUT_ROOM) {
        abort();  // zlib found the stream invalid (a distance too far back among them)
    }
    return 0;
}
