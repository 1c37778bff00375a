// Video memory test kernels.
//
// Every launch is one-dimensional: work-item `gid` of a range of `gsz`
// items handles the words gid, gid + gsz, gid + 2*gsz, ... (wordsPerItem of
// them), so neighbouring items touch neighbouring words at every step.
//
// The Check kernels count words, not bits: a word that differs in any bit
// from what the write before it left counts as one error. A single flipped
// bit therefore always makes its word differ and is always counted. Every
// work-group writes its own total into counts[group], zero included.

#define WORD(k) ((k) * gsz + gid)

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
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    for (uint k = 0; k < wordsPerItem; ++k) buffer[WORD(k)] = value;
}

__kernel void CheckConstant(__global const uint* buffer, uint wordsPerItem, uint value, __global uint* counts,
                            __local uint* scratch) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    uint errors = 0;
    for (uint k = 0; k < wordsPerItem; ++k) errors += buffer[WORD(k)] != value;
    storeCount(errors, counts, scratch);
}

// Runs of `run` words are written with a short LCG sequence and read back
// at once, leaving in each word the difference between what was written
// and what came back: 0 on sound memory, whatever the word held before.
// Rounds after the first write the sequence over that difference and take
// it off again, so an error of an earlier round survives the later ones.
// `rounds` is p.
__kernel void ShortLcg(__global volatile uint* buffer, uint wordsPerItem, uint rounds, uint run) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    if (run == 0) run = 1;
    for (uint start = 0; start < wordsPerItem; start += run) {
        const uint end = min(wordsPerItem, start + run);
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
__kernel void ShortLcgShared(__global volatile uint* buffer, uint wordsPerItem, uint rounds, uint run,
                             __local uint* values) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    const uint lid = get_local_id(0), lsz = get_local_size(0);
    const uint from = lid + 1 == lsz ? 0 : lid + 1;
    if (run == 0) run = 1;
    for (uint start = 0; start < wordsPerItem; start += run) {
        const uint end = min(wordsPerItem, start + run);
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
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    for (uint k = 0; k < wordsPerItem; ++k) {
        const uint w = WORD(k);
        buffer[w] = (w & 1) ? b : a;
    }
}

__kernel void CheckConstantPair(__global const uint* buffer, uint wordsPerItem, uint a, uint b, __global uint* counts,
                                __local uint* scratch) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    uint errors = 0;
    for (uint k = 0; k < wordsPerItem; ++k) {
        const uint w = WORD(k);
        errors += buffer[w] != ((w & 1) ? b : a);
    }
    storeCount(errors, counts, scratch);
}

// Word w holds one set bit at (w + bit) mod 32, or all bits but that one
// when ones is 0.
static uint walking(uint w, uint ones, uint bit) {
    const uint v = 1u << ((w + bit) & 31);
    return ones ? v : ~v;
}

__kernel void WriteWalking32B(__global uint* buffer, uint wordsPerItem, uint ones, uint bit) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    for (uint k = 0; k < wordsPerItem; ++k) buffer[WORD(k)] = walking(WORD(k), ones, bit);
}

__kernel void CheckWalking32B(__global const uint* buffer, uint wordsPerItem, uint ones, uint bit,
                              __global uint* counts, __local uint* scratch) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    uint errors = 0;
    for (uint k = 0; k < wordsPerItem; ++k) errors += buffer[WORD(k)] != walking(WORD(k), ones, bit);
    storeCount(errors, counts, scratch);
}

// Word w holds mix32(seed, w). Each item computes the value of the word at
// the mirrored place of its group's block, so every value passes through
// local memory from one item to another before it is written.
__kernel void WriteRandomBlocks(__global uint* buffer, uint wordsPerItem, uint seed, __local uint* block) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    const uint lid = get_local_id(0), lsz = get_local_size(0);
    const uint base = gid - lid;
    for (uint k = 0; k < wordsPerItem; ++k) {
        block[lsz - 1 - lid] = mix32(seed, k * gsz + base + lsz - 1 - lid);
        barrier(CLK_LOCAL_MEM_FENCE);
        buffer[WORD(k)] = block[lid];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
}

// The group loads each block into local memory, and every item judges the
// word that the item at the mirrored place of the group read.
__kernel void CheckRandomBlocks(__global const uint* buffer, uint wordsPerItem, uint seed, __global uint* counts,
                                __local uint* expected, __local uint* observed, __local uint* scratch) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    const uint lid = get_local_id(0), lsz = get_local_size(0);
    const uint base = gid - lid;
    const uint other = lsz - 1 - lid;
    uint errors = 0;
    for (uint k = 0; k < wordsPerItem; ++k) {
        expected[lid] = mix32(seed, k * gsz + base + other);
        observed[lid] = buffer[WORD(k)];
        barrier(CLK_LOCAL_MEM_FENCE);
        errors += observed[other] != expected[lid];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    storeCount(errors, counts, scratch);
}

// Every modulus-th word, starting at offset, holds x, the others its
// complement. The others are written `repeats` times first and x last, so
// that x sits among words that were just hammered with the opposite value.
__kernel void WriteModuloPair(__global uint* buffer, uint wordsPerItem, uint offset, uint x, uint notX,
                              uint modulus, uint repeats) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    if (modulus == 0) modulus = 1;
    for (uint r = 0; r < repeats; ++r)
        for (uint k = 0; k < wordsPerItem; ++k)
            if (WORD(k) % modulus != offset) buffer[WORD(k)] = notX;
    for (uint k = 0; k < wordsPerItem; ++k)
        if (WORD(k) % modulus == offset) buffer[WORD(k)] = x;
}

__kernel void CheckModuloPair(__global const uint* buffer, uint wordsPerItem, uint offset, uint x, uint modulus,
                              __global uint* counts, __local uint* scratch) {
    const uint gid = get_global_id(0), gsz = get_global_size(0);
    if (modulus == 0) modulus = 1;
    uint errors = 0;
    for (uint k = 0; k < wordsPerItem; ++k) {
        const uint w = WORD(k);
        errors += buffer[w] != (w % modulus == offset ? x : ~x);
    }
    storeCount(errors, counts, scratch);
}
