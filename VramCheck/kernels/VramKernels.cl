// Video memory test kernels.
//
// Every launch is one-dimensional over `gsz` work-items, and each item
// handles wordsPerItem words in runs of `run` neighbouring words (16, or
// the largest power of two that divides wordsPerItem when that is smaller):
// run j of item gid starts at word (j * gsz + gid) * run. Neighbouring items
// hold neighbouring runs, so a group's accesses stay close together, and
// the words of a run are contiguous for wide loads and stores.
//
// The Check kernels count words, not bits: a word that differs in any bit
// from what the write before it left counts as one error. A single flipped
// bit therefore always makes its word differ and is always counted. Every
// work-group writes its own total into counts[group], zero included.

static uint runShift(uint wordsPerItem) {
    const uint lowest = wordsPerItem & (0u - wordsPerItem);
    return lowest == 0 ? 0 : 31 - clz(min(lowest, 16u));
}

// The buffer index of the k-th word of item `item`.
static uint wordOf(uint k, uint item, uint gsz, uint shift) {
    return (((k >> shift) * gsz + item) << shift) | (k & ((1u << shift) - 1));
}

#define ITEM_SETUP                                                    \
    const uint gid = get_global_id(0), gsz = get_global_size(0);      \
    const uint shift = runShift(wordsPerItem), run = 1u << shift

// Walks the item's words: w is the buffer index of its k-th word.
#define FOR_EACH_WORD(k, w)                                                    \
    for (uint k##Run = 0; k##Run < wordsPerItem; k##Run += run)                \
        for (uint k = k##Run, w = wordOf(k##Run, gid, gsz, shift); k < k##Run + run; ++k, ++w)

#define WORD(k) wordOf((k), gid, gsz, shift)

static uint reduceCount(uint mine, __local uint* scratch) {
    const uint lid = get_local_id(0);
    const uint lsz = get_local_size(0);
    scratch[lid] = mine;
    barrier(CLK_LOCAL_MEM_FENCE);
    // Works for any group size, not only powers of two.
    for (uint stride = 1; stride < lsz; stride <<= 1) {
        if ((lid & (2 * stride - 1)) == 0 && lid + stride < lsz) scratch[lid] += scratch[lid + stride];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    return scratch[0];
}

static void storeCount(uint mine, __global uint* counts, __local uint* scratch) {
    const uint total = reduceCount(mine, scratch);
    if (get_local_id(0) == 0) counts[get_group_id(0)] = total;
}

// A well-mixed 32-bit value of (seed, index), cheap to recompute on check.
static uint mix32(uint seed, uint index) {
    uint x = index ^ (seed * 0x9E3779B9u);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

static uint lcgNext(uint x) { return x * 1664525u + 1013904223u; }

__kernel void WriteConstant(__global uint* buffer, uint wordsPerItem, uint value) {
    ITEM_SETUP;
    FOR_EACH_WORD(k, w) buffer[w] = value;
}

__kernel void CheckConstant(__global const uint* buffer, uint wordsPerItem, uint value, __global uint* counts,
                            __local uint* scratch) {
    ITEM_SETUP;
    uint errors = 0;
    FOR_EACH_WORD(k, w) errors += buffer[w] != value;
    storeCount(errors, counts, scratch);
}

// Spans of `span` words are written with a short LCG sequence and read back
// at once, leaving in each word the difference between what was written
// and what came back: 0 on sound memory, whatever the word held before.
// Rounds after the first write the sequence over that difference and take
// it off again, so an error of an earlier round survives the later ones.
// `rounds` is p.
__kernel void ShortLcg(__global volatile uint* buffer, uint wordsPerItem, uint rounds, uint span) {
    ITEM_SETUP;
    if (span == 0) span = 1;
    for (uint start = 0; start < wordsPerItem; start += span) {
        const uint end = min(wordsPerItem, start + span);
        for (uint r = 0; r < rounds; ++r) {
            const uint seed = mix32(r * 0x51u + rounds, WORD(start));
            uint x = seed;
            for (uint k = start; k < end; ++k) {
                x = lcgNext(x);
                buffer[WORD(k)] = r == 0 ? x : (buffer[WORD(k)] ^ x);
            }
            x = seed;
            for (uint k = start; k < end; ++k) {
                x = lcgNext(x);
                buffer[WORD(k)] = buffer[WORD(k)] ^ x;
            }
        }
    }
}

// As ShortLcg, but every value passes through local memory: each item
// makes its own sequence and writes the one its neighbour in the group made.
__kernel void ShortLcgShared(__global volatile uint* buffer, uint wordsPerItem, uint rounds, uint span,
                             __local uint* values) {
    ITEM_SETUP;
    const uint lid = get_local_id(0), lsz = get_local_size(0);
    const uint from = lid + 1 == lsz ? 0 : lid + 1;
    if (span == 0) span = 1;
    for (uint start = 0; start < wordsPerItem; start += span) {
        const uint end = min(wordsPerItem, start + span);
        for (uint r = 0; r < rounds; ++r) {
            // Pass 0 writes, pass 1 takes the same values off again.
            for (uint pass = 0; pass < 2; ++pass) {
                uint x = mix32(r * 0x53u + rounds, WORD(start));
                for (uint k = start; k < end; ++k) {
                    x = lcgNext(x);
                    values[lid] = x;
                    barrier(CLK_LOCAL_MEM_FENCE);
                    const uint v = values[from];
                    if (pass == 0 && r == 0)
                        buffer[WORD(k)] = v;
                    else
                        buffer[WORD(k)] = buffer[WORD(k)] ^ v;
                    barrier(CLK_LOCAL_MEM_FENCE);
                }
            }
        }
    }
}

// Even words hold a, odd words b.
__kernel void WriteConstantPair(__global uint* buffer, uint wordsPerItem, uint a, uint b) {
    ITEM_SETUP;
    FOR_EACH_WORD(k, w) buffer[w] = (w & 1) ? b : a;
}

__kernel void CheckConstantPair(__global const uint* buffer, uint wordsPerItem, uint a, uint b, __global uint* counts,
                                __local uint* scratch) {
    ITEM_SETUP;
    uint errors = 0;
    FOR_EACH_WORD(k, w) errors += buffer[w] != ((w & 1) ? b : a);
    storeCount(errors, counts, scratch);
}

// Word w holds one set bit at (w + bit) mod 32, or all bits but that one
// when ones is 0.
static uint walking(uint w, uint ones, uint bit) {
    const uint v = 1u << ((w + bit) & 31);
    return ones ? v : ~v;
}

__kernel void WriteWalking32B(__global uint* buffer, uint wordsPerItem, uint ones, uint bit) {
    ITEM_SETUP;
    FOR_EACH_WORD(k, w) buffer[w] = walking(w, ones, bit);
}

__kernel void CheckWalking32B(__global const uint* buffer, uint wordsPerItem, uint ones, uint bit,
                              __global uint* counts, __local uint* scratch) {
    ITEM_SETUP;
    uint errors = 0;
    FOR_EACH_WORD(k, w) errors += buffer[w] != walking(w, ones, bit);
    storeCount(errors, counts, scratch);
}

// Word w holds mix32(seed, w). Each item computes the value of the word at
// the mirrored place of its group's block, so every value passes through
// local memory from one item to another before it is written.
__kernel void WriteRandomBlocks(__global uint* buffer, uint wordsPerItem, uint seed, __local uint* block) {
    ITEM_SETUP;
    const uint lid = get_local_id(0), lsz = get_local_size(0);
    const uint other = gid - lid + (lsz - 1 - lid);
    for (uint k = 0; k < wordsPerItem; ++k) {
        block[lsz - 1 - lid] = mix32(seed, wordOf(k, other, gsz, shift));
        barrier(CLK_LOCAL_MEM_FENCE);
        buffer[WORD(k)] = block[lid];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
}

// The group loads each block into local memory, and every item judges the
// word that the item at the mirrored place of the group read.
__kernel void CheckRandomBlocks(__global const uint* buffer, uint wordsPerItem, uint seed, __global uint* counts,
                                __local uint* expected, __local uint* observed, __local uint* scratch) {
    ITEM_SETUP;
    const uint lid = get_local_id(0), lsz = get_local_size(0);
    const uint other = lsz - 1 - lid;
    uint errors = 0;
    for (uint k = 0; k < wordsPerItem; ++k) {
        expected[lid] = mix32(seed, wordOf(k, gid - lid + other, gsz, shift));
        observed[lid] = buffer[WORD(k)];
        barrier(CLK_LOCAL_MEM_FENCE);
        errors += observed[other] != expected[lid];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    storeCount(errors, counts, scratch);
}

// w % modulus for the words base, base + 1, ... of a run: one division per
// run, then at most one subtraction per word while the run is no longer
// than the modulus (the host's 20 always is); else a division per word.
static uint modInRun(uint base, uint baseMod, uint j, uint modulus, uint run) {
    if (run > modulus) return (base + j) % modulus;
    const uint m = baseMod + j;
    return m >= modulus ? m - modulus : m;
}

// Every modulus-th word, starting at offset, holds x, the others its
// complement; the whole pattern is written `repeats` times over, so that
// every x is hammered by its neighbours' opposite value before the check.
__kernel void WriteModuloPair(__global uint* buffer, uint wordsPerItem, uint offset, uint x, uint notX,
                              uint modulus, uint repeats) {
    ITEM_SETUP;
    if (modulus == 0) modulus = 1;
    if (repeats == 0) repeats = 1;
    for (uint r = 0; r < repeats; ++r) {
        for (uint kRun = 0; kRun < wordsPerItem; kRun += run) {
            const uint base = wordOf(kRun, gid, gsz, shift), baseMod = base % modulus;
            for (uint j = 0; j < run; ++j)
                buffer[base + j] = modInRun(base, baseMod, j, modulus, run) == offset ? x : notX;
        }
    }
}

__kernel void CheckModuloPair(__global const uint* buffer, uint wordsPerItem, uint offset, uint x, uint modulus,
                              __global uint* counts, __local uint* scratch) {
    ITEM_SETUP;
    if (modulus == 0) modulus = 1;
    uint errors = 0;
    for (uint kRun = 0; kRun < wordsPerItem; kRun += run) {
        const uint base = wordOf(kRun, gid, gsz, shift), baseMod = base % modulus;
        for (uint j = 0; j < run; ++j)
            errors += buffer[base + j] != (modInRun(base, baseMod, j, modulus, run) == offset ? x : ~x);
    }
    storeCount(errors, counts, scratch);
}
