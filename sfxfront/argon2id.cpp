// Notes on the algorithm's corners:
// - The memory is lanes x columns of 1 KiB blocks; each lane is cut into four segments,
//   and the segments of one slice (the same quarter of every lane) are filled at once.
//   A block refers only to its own lane's earlier blocks or to other lanes' finished
//   slices, so the segments of a slice do not depend on each other.
// - Argon2id picks the reference blocks from a counter-mode stream (independent of the
//   password) in the first half of the first pass, and from the previous block after.
// - From the second pass on, a new block is XORed over the one it replaces (version 0x13).
#include "sfxfront/argon2id.h"

#include <stdlib.h>

#include <atomic>

#include "platform/worker.h"
#include "sfxfront/blake2b.h"
#include "sfxfront/blake2b_round.h"
#include "sfxfront/wipe.h"

Argon2Memory argon2_memory = {malloc, free};

namespace {

constexpr uint32_t VERSION = 0x13;
constexpr uint32_t TYPE_ID = 2;  // Argon2id
constexpr uint32_t SLICES = 4;
constexpr uint32_t INDEPENDENT_SLICES = 2;  // of the first pass
constexpr int BLOCK_WORDS = 128;
constexpr int MAX_HELPERS = MAX_WORKERS - 1;

struct Block {
    uint64_t v[BLOCK_WORDS];
};

// The memory and its shape, for every segment of the run.
struct Run {
    Block* blocks;  // lane l, column j at l * lane_length + j
    uint32_t lanes, passes;
    uint32_t segment_length, lane_length, total_blocks;
};

// One thread's working blocks, wiped once its segments are done.
struct Scratch {
    Block r, q;                // the compression's input X ^ Y, and r permuted
    Block counter, addresses;  // independent addressing: the counter block, its output
};

// The segments of one slice, claimed a lane at a time by whichever thread comes first.
struct Slice {
    const Run* run;
    uint32_t pass, slice;
    std::atomic<uint32_t> next_lane;
};

uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

void store_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> 8 * i);
}

void store_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> 8 * i);
}

// Turns rows 1, 2 and 3 of the 4 x 4 words left by 1, 2 and 3: the diagonals become
// columns.
BLAKE2B_ROUND_PART void turn_rows(uint64_t* v) {
    uint64_t t = v[4];
    v[4] = v[5], v[5] = v[6], v[6] = v[7], v[7] = t;
    t = v[8], v[8] = v[10], v[10] = t;
    t = v[9], v[9] = v[11], v[11] = t;
    t = v[15];
    v[15] = v[14], v[14] = v[13], v[13] = v[12], v[12] = t;
}

// P on 16 words of a block, taken in pairs: w[0], w[1], then step further on, and so on.
// A row is 16 consecutive words (step 2), a column pairs 16 words apart (step 16). One
// BLAKE2b round without message words: the columns and the diagonals are mixed by one
// code, the rows turned between.
void permute(uint64_t* w, int step) {
    uint64_t v[16];
#pragma GCC unroll BLAKE2B_ROUND_UNROLL
    for (int k = 0; k < 16; k++) v[k] = w[(k >> 1) * step + (k & 1)];
    for (int half = 0; half < 2; half++) {
        blake2b_g<true>(v, 0, 4, 8, 12, 0, 0);
        blake2b_g<true>(v, 1, 5, 9, 13, 0, 0);
        blake2b_g<true>(v, 2, 6, 10, 14, 0, 0);
        blake2b_g<true>(v, 3, 7, 11, 15, 0, 0);
        turn_rows(v);
    }
    // Two turns leave rows 1 and 3 half way round.
#pragma GCC unroll BLAKE2B_ROUND_UNROLL
    for (int k = 0; k < 16; k++) w[(k >> 1) * step + (k & 1)] = v[k ^ (k >> 1 & 2)];
}

// The compression G of s->r (= X ^ Y): out = r ^ P(r), with P over the rows and then the
// columns; XORed over out's old value when `over`.
void compress(Scratch* s, Block* out, bool over) {
    s->q = s->r;
    for (int i = 0; i < 8; i++) permute(s->q.v + 16 * i, 2);
    for (int i = 0; i < 8; i++) permute(s->q.v + 2 * i, 16);
    for (int i = 0; i < BLOCK_WORDS; i++)
        out->v[i] = (over ? out->v[i] : 0) ^ s->r.v[i] ^ s->q.v[i];
}

// G(previous, reference) into out.
void fill_block(Scratch* s, const Block* previous, const Block* reference, Block* out,
                bool over) {
    for (int i = 0; i < BLOCK_WORDS; i++) s->r.v[i] = previous->v[i] ^ reference->v[i];
    compress(s, out, over);
}

// The next 128 addresses: G(0, G(0, counter)) with the counter's word 6 stepped first.
void next_addresses(Scratch* s) {
    s->counter.v[6]++;
    s->r = s->counter;
    compress(s, &s->addresses, false);
    s->r = s->addresses;
    compress(s, &s->addresses, false);
}

void start_addresses(Scratch* s, const Run* run, uint32_t pass, uint32_t slice, uint32_t lane) {
    s->counter = Block{};
    s->counter.v[0] = pass;
    s->counter.v[1] = lane;
    s->counter.v[2] = slice;
    s->counter.v[3] = run->total_blocks;
    s->counter.v[4] = run->passes;
    s->counter.v[5] = TYPE_ID;
}

// The column that pseudo_random's low half picks for the block at `index` of the segment.
// The candidates are the blocks of the lane finished before this slice (in the first pass
// from column 0 on, later the three segments after this one) and, in the block's own lane,
// the segment's blocks so far. Never the block just before, which is mixed in anyway, nor,
// in another lane, the last candidate when the segment has only begun.
uint32_t reference_column(const Run* run, uint32_t pass, uint32_t slice, uint32_t index,
                          bool own_lane, uint64_t pseudo_random) {
    uint32_t finished = pass == 0 ? slice * run->segment_length
                                  : run->lane_length - run->segment_length;
    uint32_t area = own_lane ? finished + index - 1 : finished - (index == 0);
    // Squaring skews the pick towards the most recent blocks.
    uint64_t x = pseudo_random & 0xffffffff;
    x = x * x >> 32;
    uint32_t back = (uint32_t)(area * x >> 32);
    // Once the lane is full the candidates begin after this segment, wrapping at the end.
    uint64_t start = pass == 0 ? 0 : (uint64_t)(slice + 1) * run->segment_length;
    return (uint32_t)((start + area - 1 - back) % run->lane_length);
}

// The segment of `lane` in `slice`: its blocks one after the other, each from the block
// before it and the one it refers to.
void fill_segment(const Run* run, uint32_t pass, uint32_t slice, uint32_t lane, Scratch* s) {
    bool independent = pass == 0 && slice < INDEPENDENT_SLICES;
    if (independent) start_addresses(s, run, pass, slice, lane);
    // The first two blocks of each lane come from H0.
    uint32_t first = pass == 0 && slice == 0 ? 2 : 0;
    Block* own = run->blocks + (size_t)lane * run->lane_length;
    for (uint32_t index = first; index < run->segment_length; index++) {
        uint32_t column = slice * run->segment_length + index;
        uint32_t previous = column ? column - 1 : run->lane_length - 1;
        uint64_t pseudo_random;
        if (independent) {
            if (index == first || index % BLOCK_WORDS == 0) next_addresses(s);
            pseudo_random = s->addresses.v[index % BLOCK_WORDS];
        } else {
            pseudo_random = own[previous].v[0];
        }
        // The high half picks the lane, but the first slice has only its own lane's blocks.
        uint32_t ref_lane =
            pass == 0 && slice == 0 ? lane : (uint32_t)(pseudo_random >> 32) % run->lanes;
        uint32_t ref_column =
            reference_column(run, pass, slice, index, ref_lane == lane, pseudo_random);
        const Block* reference = run->blocks + (size_t)ref_lane * run->lane_length + ref_column;
        fill_block(s, &own[previous], reference, &own[column], pass > 0);
    }
}

// A worker's job, and this thread's share.
void fill_claimed_segments(void* context) {
    Slice* slice = static_cast<Slice*>(context);
    Scratch scratch;
    for (;;) {
        uint32_t lane = slice->next_lane.fetch_add(1, std::memory_order_relaxed);
        if (lane >= slice->run->lanes) break;
        fill_segment(slice->run, slice->pass, slice->slice, lane, &scratch);
    }
    wipe_secret(&scratch, sizeof scratch);
}

// Helpers beside this thread: one fewer than the lanes, processors and workers allow.
int start_helpers(Worker** helpers, uint32_t lanes) {
    int threads = processors_available();
    if ((uint32_t)threads > lanes) threads = (int)lanes;
    int count = 0;
    while (count < threads - 1 && count < MAX_HELPERS && (helpers[count] = worker_start()))
        count++;
    return count;
}

// Every slice of every pass; the helpers are finished with one before the next begins.
void fill_memory(const Run* run) {
    Worker* helpers[MAX_HELPERS];
    int count = start_helpers(helpers, run->lanes);
    Slice slice;
    slice.run = run;
    for (slice.pass = 0; slice.pass < run->passes; slice.pass++) {
        for (slice.slice = 0; slice.slice < SLICES; slice.slice++) {
            slice.next_lane.store(0, std::memory_order_relaxed);  // worker_post publishes it
            for (int i = 0; i < count; i++) worker_post(helpers[i], fill_claimed_segments, &slice);
            fill_claimed_segments(&slice);
            for (int i = 0; i < count; i++) worker_finish(helpers[i]);
        }
    }
    for (int i = 0; i < count; i++) worker_stop(helpers[i]);
}

// H' (variable-length hash): up to 64 bytes, BLAKE2b of the length and the input; longer,
// a chain of BLAKE2b-512s, each of the one before, giving 32 bytes each and the last whole.
// Each link is written over the second half of the one it hashes.
void hash_long(uint8_t* out, uint32_t length, const uint8_t* in, size_t in_length) {
    uint8_t prefix[4];
    store_le32(prefix, length);
    Blake2b s;
    blake2b_init(&s, length < BLAKE2B_MAX_OUT ? length : BLAKE2B_MAX_OUT, nullptr, 0);
    blake2b_update(&s, prefix, sizeof prefix);
    blake2b_update(&s, in, in_length);
    blake2b_final(&s, out);
    if (length <= BLAKE2B_MAX_OUT) return;
    for (; length - 32 > BLAKE2B_MAX_OUT; length -= 32, out += 32)
        blake2b(out + 32, BLAKE2B_MAX_OUT, nullptr, 0, out, BLAKE2B_MAX_OUT);
    blake2b(out + 32, length - 32, nullptr, 0, out, BLAKE2B_MAX_OUT);
}

void add_word(Blake2b* s, uint32_t word) {
    uint8_t bytes[4];
    store_le32(bytes, word);
    blake2b_update(s, bytes, sizeof bytes);
}

void add_field(Blake2b* s, const uint8_t* field, size_t length) {
    add_word(s, (uint32_t)length);
    blake2b_update(s, field, length);
}

// H0, the digest of every input and parameter, into h0's first 64 bytes.
void hash_inputs(const Argon2Input& in, uint32_t tag_length, uint8_t* h0) {
    Blake2b s;
    blake2b_init(&s, BLAKE2B_MAX_OUT, nullptr, 0);
    const uint32_t words[] = {in.lanes, tag_length, in.memory_kib, in.passes, VERSION, TYPE_ID};
    for (uint32_t word : words) add_word(&s, word);
    add_field(&s, in.password, in.password_length);
    add_field(&s, in.salt, in.salt_length);
    add_field(&s, in.secret, in.secret_length);
    add_field(&s, in.data, in.data_length);
    blake2b_final(&s, h0);
}

// Each lane's columns 0 and 1: H'(H0 || column || lane), 1024 bytes read as words.
void fill_first_blocks(const Run* run, uint8_t* h0) {
    for (uint32_t lane = 0; lane < run->lanes; lane++) {
        for (uint32_t column = 0; column < 2; column++) {
            Block* block = run->blocks + (size_t)lane * run->lane_length + column;
            uint8_t* bytes = reinterpret_cast<uint8_t*>(block->v);
            store_le32(h0 + 64, column);
            store_le32(h0 + 68, lane);
            hash_long(bytes, sizeof *block, h0, 72);
            for (int i = 0; i < BLOCK_WORDS; i++) block->v[i] = load_le64(bytes + 8 * i);
        }
    }
}

// The tag: H' of the XOR of the lanes' last columns, gathered in lane 0's.
void hash_last_blocks(const Run* run, uint8_t* tag, uint32_t tag_length) {
    Block* last = run->blocks + run->lane_length - 1;
    for (uint32_t lane = 1; lane < run->lanes; lane++)
        for (int i = 0; i < BLOCK_WORDS; i++)
            last->v[i] ^= run->blocks[(size_t)lane * run->lane_length + run->lane_length - 1].v[i];
    uint8_t* bytes = reinterpret_cast<uint8_t*>(last->v);
    for (int i = 0; i < BLOCK_WORDS; i++) store_le64(bytes + 8 * i, last->v[i]);
    hash_long(tag, tag_length, bytes, sizeof *last);
}

bool fits_32_bits(size_t n) { return (uint64_t)n >> 32 == 0; }

bool acceptable(const Argon2Input& in, size_t tag_length) {
    return in.lanes >= 1 && in.lanes <= ARGON2ID_MAX_LANES && in.passes >= 1 &&
           in.memory_kib >= ARGON2ID_MIN_MEMORY_KIB_PER_LANE * in.lanes &&
           tag_length >= ARGON2ID_MIN_TAG && fits_32_bits(tag_length) &&
           fits_32_bits(in.password_length) && fits_32_bits(in.salt_length) &&
           fits_32_bits(in.secret_length) && fits_32_bits(in.data_length);
}

}  // namespace

int argon2id(const Argon2Input& in, uint8_t* tag, size_t tag_length) {
    if (!acceptable(in, tag_length)) return ARGON2ID_BAD_PARAMETERS;
    Run run;
    run.lanes = in.lanes;
    run.passes = in.passes;
    run.segment_length = in.memory_kib / (SLICES * in.lanes);
    run.lane_length = run.segment_length * SLICES;
    run.total_blocks = run.lane_length * in.lanes;
    // 4 GiB and more cannot be addressed on a 32-bit system.
    if ((uint64_t)run.total_blocks * sizeof(Block) > (size_t)-1) return ARGON2ID_NO_MEMORY;
    size_t bytes = (size_t)run.total_blocks * sizeof(Block);
    run.blocks = static_cast<Block*>(argon2_memory.allocate(bytes));
    if (!run.blocks) return ARGON2ID_NO_MEMORY;

    uint8_t h0[72];  // H0, then a column and a lane
    hash_inputs(in, (uint32_t)tag_length, h0);
    fill_first_blocks(&run, h0);
    wipe_secret(h0, sizeof h0);
    fill_memory(&run);
    hash_last_blocks(&run, tag, (uint32_t)tag_length);
    wipe_secret(run.blocks, bytes);
    argon2_memory.release(run.blocks);
    return ARGON2ID_OK;
}
