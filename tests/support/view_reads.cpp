#include "view_reads.h"

#include <string.h>

#include <random>
#include <thread>
#include <vector>

namespace view_reads {

namespace {

// What a read of count bytes at position must give.
long long expected_result(const std::string& expected, long long position, unsigned count) {
    const long long size = (long long)expected.size();
    if (position < 0) return -1;
    if (position >= size) return 0;
    return size - position < count ? size - position : count;
}

// One read through reader, compared with expected; "" when it gave what it should.
std::string check_read(ViewReader* reader, const std::string& expected, long long position, unsigned count,
                       std::vector<char>* buffer) {
    if (buffer->size() < count) buffer->resize(count);
    const int got = view_read(reader, buffer->data(), count, position);
    const long long want = expected_result(expected, position, count);
    if (got != want)
        return "a read of " + std::to_string(count) + " at " + std::to_string(position) + " gave " +
               std::to_string(got) + ", not " + std::to_string(want);
    if (want > 0 && memcmp(buffer->data(), expected.data() + position, (size_t)want) != 0)
        return "a read of " + std::to_string(count) + " at " + std::to_string(position) + " gave other bytes";
    return "";
}

// Runs reads (pairs of position and count) through one new reader, up to the first that fails.
std::string check_reads(const ArchiveView* view, const std::string& expected,
                        const std::vector<std::pair<long long, unsigned>>& reads) {
    ViewReader* reader = view_open(view);
    if (!reader) return "no reader";
    std::vector<char> buffer;
    std::string failure;
    for (const auto& r : reads)
        if (!(failure = check_read(reader, expected, r.first, r.second, &buffer)).empty()) break;
    view_close(reader);
    return failure;
}

// Then reads past the end and before the start.
std::string whole(const ArchiveView* view, const std::string& expected, uint32_t) {
    const long long size = (long long)expected.size();
    return check_reads(view, expected,
                       {{0, (unsigned)size + 16}, {size, 100}, {size + 70000, 1}, {-1, 10}, {-100000, 1}, {0, 0}});
}

std::string straight_on(const ArchiveView* view, const std::string& expected, uint32_t chunk) {
    for (unsigned piece : {13u, 4093u, chunk + 7}) {
        std::vector<std::pair<long long, unsigned>> reads;
        for (long long at = 0; at <= (long long)expected.size(); at += piece) reads.push_back({at, piece});
        std::string failure = check_reads(view, expected, reads);
        if (!failure.empty()) return failure;
    }
    return "";
}

// Around each boundary: its last byte and the next one's first, a few on either side,
// from inside one chunk to inside the one after the next, and the boundary alone.
std::string across_boundaries(const ArchiveView* view, const std::string& expected, uint32_t chunk) {
    std::vector<std::pair<long long, unsigned>> reads;
    for (long long b = chunk; b <= (long long)expected.size() + chunk; b += chunk) {
        reads.push_back({b - 1, 2});
        reads.push_back({b - 5, 10});
        reads.push_back({b - 3, 2 * chunk + 6});
        reads.push_back({b, 1});
        reads.push_back({b - chunk, chunk});
    }
    return check_reads(view, expected, reads);
}

std::string backwards(const ArchiveView* view, const std::string& expected, uint32_t) {
    std::vector<std::pair<long long, unsigned>> reads;
    const unsigned piece = 5003;
    for (long long end = (long long)expected.size(); end > 0; end -= piece)
        reads.push_back({end > piece ? end - piece : 0, end > piece ? piece : (unsigned)end});
    return check_reads(view, expected, reads);
}

std::string random_order(const ArchiveView* view, const std::string& expected, uint32_t chunk) {
    std::mt19937 rng(20270105);
    const long long size = (long long)expected.size();
    std::vector<std::pair<long long, unsigned>> reads;
    for (int i = 0; i < 400; i++) {
        long long at = (long long)(rng() % (uint64_t)(size + 2 * chunk + 3)) - 2;
        reads.push_back({at, rng() % (3 * chunk + 1)});
    }
    return check_reads(view, expected, reads);
}

// One reader reads straight on while the other jumps about: neither's chunks stand in
// for the other's.
std::string two_readers(const ArchiveView* view, const std::string& expected, uint32_t chunk) {
    ViewReader* a = view_open(view);
    ViewReader* b = view_open(view);
    std::string failure = a && b ? "" : "no reader";
    std::vector<char> buffer;
    const long long size = (long long)expected.size();
    for (long long at = 0; failure.empty() && at <= size; at += 3001) {
        failure = check_read(a, expected, at, 3001, &buffer);
        if (failure.empty()) failure = check_read(b, expected, size - at - chunk / 2, chunk, &buffer);
    }
    view_close(a);
    view_close(b);
    return failure;
}

// Every thread reads the whole view through a reader of its own, each from another
// place on and round, all at once.
std::string on_threads(const ArchiveView* view, const std::string& expected, uint32_t) {
    constexpr int THREADS = 4;
    std::string failures[THREADS];
    std::vector<std::thread> threads;
    const long long size = (long long)expected.size();
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            const unsigned piece = 3001 + 2 * t;
            std::vector<std::pair<long long, unsigned>> reads;
            const long long start = size * t / THREADS;
            for (long long at = start; at < size; at += piece) reads.push_back({at, piece});
            for (long long at = 0; at < start; at += piece) reads.push_back({at, piece});
            failures[t] = check_reads(view, expected, reads);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures)
        if (!failure.empty()) return failure;
    return "";
}

}  // namespace

const Way WAYS[] = {
    {"whole in one read", whole},
    {"straight on in odd-sized pieces", straight_on},
    {"across every chunk boundary", across_boundaries},
    {"backwards", backwards},
    {"in random order", random_order},
    {"two readers taking turns", two_readers},
    {"four readers on threads", on_threads},
};
const int WAY_COUNT = sizeof WAYS / sizeof WAYS[0];

const Processors PROCESSORS[3] = {{"one processor", 1, 7}, {"eight, no helpers", 8, 0}, {"eight, seven helpers", 8, 7}};

std::string read_on(const ArchiveView* view, long long position, unsigned piece, int* last) {
    std::string bytes;
    std::vector<char> buffer(piece);
    ViewReader* reader = view_open(view);
    *last = -1;
    while (reader && (*last = view_read(reader, buffer.data(), piece, position)) > 0) {
        bytes.append(buffer.data(), (size_t)*last);
        position += *last;
    }
    view_close(reader);
    return bytes;
}

}  // namespace view_reads
