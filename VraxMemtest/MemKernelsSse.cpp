// The 128-bit page kernels and the SSE2 block loops.
#include <immintrin.h>

#include "MemKernels.h"

#define VRAX_SSE2 __attribute__((target("sse2")))

namespace vrax {
namespace {

// Keeps a load whose value is not used in the machine code.
#define VRAX_KEEP(v) asm volatile("" : : "x"(v))

inline VRAX_SSE2 __m128i Load(const char* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline VRAX_SSE2 void Store(char* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline VRAX_SSE2 void StoreNt(char* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
inline VRAX_SSE2 void PrefetchNta(const char* p) { _mm_prefetch(p, _MM_HINT_NTA); }
// Swaps the two 64-bit words of a lane.
inline VRAX_SSE2 __m128i SwapWords(__m128i v) { return _mm_shuffle_epi32(v, 0x4E); }

struct Pattern3 {
    __m128i a, b, c;
};

inline VRAX_SSE2 Pattern3 PagePattern(const char* page, uint32_t rotation, void* scratch) {
    auto* s = static_cast<uint64_t*>(scratch);
    ComputePagePattern(reinterpret_cast<uintptr_t>(page), rotation, s, 3);
    const char* sc = static_cast<const char*>(scratch);
    return {Load(sc), Load(sc + 16), Load(sc + 32)};
}

}  // namespace

VRAX_SSE2 void WritePagePatternSse(uint32_t rotation, void* chunk, void* scratch) {
    char* page = static_cast<char*>(chunk);
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) {
        const Pattern3 v = PagePattern(page, rotation, scratch);
        char* p = page;
        for (int step = 0; step < 85; ++step, p += 48) {
            Store(p, v.a);
            Store(p + 16, v.b);
            Store(p + 32, v.c);
        }
        Store(p, v.a);
    }
}

VRAX_SSE2 void DisturbPagesSse(uint32_t rotation, void* chunk, void* scratch) {
    char* page = static_cast<char*>(chunk);
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) {
        const Pattern3 v = PagePattern(page, rotation, scratch);
        const __m128i a = SwapWords(v.a), b = SwapWords(v.b), c = SwapWords(v.c);
        char* p = page;
        for (int step = 0; step < 64; ++step, p += 64) {
            PrefetchNta(p + 1024);
            Store(p, a);
            Store(p + 16, b);
            Store(p + 32, c);
            Store(p + 48, a);
        }
    }
}

VRAX_SSE2 void VerifyPagePatternSse(uint32_t rotation, const void* chunk, void* scratch, void* accumulator) {
    const char* page = static_cast<const char*>(chunk);
    __m128i acc = _mm_setzero_si128();
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) {
        const Pattern3 v = PagePattern(page, rotation, scratch);
        const char* p = page;
        for (int step = 0; step < 85; ++step, p += 48) {
            PrefetchNta(p + 1024);
            const __m128i d0 = _mm_xor_si128(Load(p), v.a);
            const __m128i d1 = _mm_xor_si128(Load(p + 16), v.b);
            const __m128i d2 = _mm_xor_si128(Load(p + 32), v.c);
            acc = _mm_or_si128(acc, _mm_or_si128(d0, _mm_or_si128(d1, d2)));
        }
        acc = _mm_or_si128(acc, _mm_xor_si128(Load(p), v.a));
    }
    Store(static_cast<char*>(accumulator), acc);
}

VRAX_SSE2 void ReadPagesSse(uint32_t rotation, const void* chunk, void* scratch) {
    const char* page = static_cast<const char*>(chunk);
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) {
        const Pattern3 v = PagePattern(page, rotation, scratch);
        VRAX_KEEP(v.a);
        VRAX_KEEP(v.b);
        VRAX_KEEP(v.c);
        const char* p = page;
        for (int step = 0; step < 85; ++step, p += 48) {
            PrefetchNta(p + 1024);
            const __m128i u0 = Load(p);
            const __m128i u1 = Load(p + 16);
            const __m128i u2 = Load(p + 32);
            VRAX_KEEP(u0);
            VRAX_KEEP(u1);
            VRAX_KEEP(u2);
        }
        const __m128i tail = Load(p);
        VRAX_KEEP(tail);
    }
}

void FillChunkBytes(void* chunk, uint8_t value) {
    void* dst = chunk;
    size_t count = kChunkBytes;
    asm volatile("rep stosb" : "+D"(dst), "+c"(count) : "a"(value) : "memory");
}

VRAX_SSE2 void StreamPatternSse(void* chunk, const void* pattern48) {
    const char* s = static_cast<const char*>(pattern48);
    const __m128i a = Load(s), b = Load(s + 16), c = Load(s + 32);
    char* page = static_cast<char*>(chunk);
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) {
        char* p = page;
        for (int group = 0; group < 17; ++group) {
            for (int copy = 0; copy < 5; ++copy, p += 48) {
                StoreNt(p, a);
                StoreNt(p + 16, b);
                StoreNt(p + 32, c);
            }
        }
        Store(p, a);
    }
}

VRAX_SSE2 void BandwidthRead(const void* buffer, uint64_t blocks, uint64_t repetitions) {
    uint64_t rep = 0;
    do {
        const char* p = static_cast<const char*>(buffer);
        uint64_t block = 0;
        do {
            const __m128i u0 = Load(p), u1 = Load(p + 16), u2 = Load(p + 32), u3 = Load(p + 48);
            const __m128i u4 = Load(p + 64), u5 = Load(p + 80), u6 = Load(p + 96), u7 = Load(p + 112);
            const __m128i u8 = Load(p + 128), u9 = Load(p + 144), u10 = Load(p + 160), u11 = Load(p + 176);
            const __m128i u12 = Load(p + 192), u13 = Load(p + 208), u14 = Load(p + 224), u15 = Load(p + 240);
            VRAX_KEEP(u0); VRAX_KEEP(u1); VRAX_KEEP(u2); VRAX_KEEP(u3);
            VRAX_KEEP(u4); VRAX_KEEP(u5); VRAX_KEEP(u6); VRAX_KEEP(u7);
            VRAX_KEEP(u8); VRAX_KEEP(u9); VRAX_KEEP(u10); VRAX_KEEP(u11);
            VRAX_KEEP(u12); VRAX_KEEP(u13); VRAX_KEEP(u14); VRAX_KEEP(u15);
            p += kBandwidthBlockBytes;
        } while (++block < blocks);
    } while (++rep < repetitions);
}

namespace {
template <bool kNonTemporal>
inline VRAX_SSE2 void WriteBlocks(void* buffer, uint64_t blocks, uint64_t repetitions, const void* pattern16) {
    const __m128i v = Load(static_cast<const char*>(pattern16));
    uint64_t rep = 0;
    do {
        char* p = static_cast<char*>(buffer);
        uint64_t block = 0;
        do {
            for (int unit = 0; unit < 16; ++unit) {
                if constexpr (kNonTemporal)
                    StoreNt(p + 16 * unit, v);
                else
                    Store(p + 16 * unit, v);
            }
            p += kBandwidthBlockBytes;
        } while (++block < blocks);
    } while (++rep < repetitions);
}
}  // namespace

VRAX_SSE2 void BandwidthWrite(void* buffer, uint64_t blocks, uint64_t repetitions, const void* pattern16) {
    WriteBlocks<false>(buffer, blocks, repetitions, pattern16);
}

VRAX_SSE2 void BandwidthWriteNt(void* buffer, uint64_t blocks, uint64_t repetitions, const void* pattern16) {
    WriteBlocks<true>(buffer, blocks, repetitions, pattern16);
}

uint64_t ChasePointers(const void* start, uint64_t hops) {
    auto p = *static_cast<const uintptr_t*>(start);
    uint64_t sum = 0;
    uint64_t n = 0;
    do {
        p = *reinterpret_cast<const uintptr_t*>(p);
        sum += p;
    } while (++n < hops);
    return sum;
}

bool CpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace vrax
