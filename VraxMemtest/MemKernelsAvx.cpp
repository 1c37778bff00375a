// The 256-bit page kernels. Only these functions carry AVX2 code, so the
// engine still starts on a processor without it.
#include <immintrin.h>

#include "MemKernels.h"

#define VRAX_AVX2 __attribute__((target("avx2")))

namespace vrax {
namespace {

inline VRAX_AVX2 __m256i Load(const char* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline VRAX_AVX2 void Store(char* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline VRAX_AVX2 void PrefetchNta(const char* p) { _mm_prefetch(p, _MM_HINT_NTA); }
// Swaps the two 64-bit words of each 16-byte lane.
inline VRAX_AVX2 __m256i SwapWords(__m256i v) { return _mm256_shuffle_epi32(v, 0x4E); }

struct Pattern6 {
    __m256i a, b, c;
};

inline VRAX_AVX2 Pattern6 PagePattern(const char* page, uint32_t rotation, void* scratch) {
    ComputePagePattern(reinterpret_cast<uintptr_t>(page), rotation, static_cast<uint64_t*>(scratch), 6);
    const char* sc = static_cast<const char*>(scratch);
    return {Load(sc), Load(sc + 32), Load(sc + 64)};
}

// 42 steps of 96 bytes, then the pattern's first 64 bytes.
inline VRAX_AVX2 void WriteLayout(char* page, const Pattern6& v) {
    char* p = page;
    for (int step = 0; step < 42; ++step, p += 96) {
        PrefetchNta(p + 1024);
        Store(p, v.a);
        Store(p + 32, v.b);
        Store(p + 64, v.c);
    }
    Store(p, v.a);
    Store(p + 32, v.b);
}

}  // namespace

VRAX_AVX2 void WritePagePatternAvx(uint32_t rotation, void* chunk, void* scratch) {
    char* page = static_cast<char*>(chunk);
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) WriteLayout(page, PagePattern(page, rotation, scratch));
}

VRAX_AVX2 void DisturbPagesAvx(uint32_t rotation, void* chunk, void* scratch) {
    char* page = static_cast<char*>(chunk);
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) {
        const Pattern6 v = PagePattern(page, rotation, scratch);
        WriteLayout(page, {SwapWords(v.a), SwapWords(v.b), SwapWords(v.c)});
    }
}

VRAX_AVX2 void VerifyPagePatternAvx(uint32_t rotation, const void* chunk, void* scratch, void* accumulator) {
    const char* page = static_cast<const char*>(chunk);
    __m256i acc = _mm256_setzero_si256();
    for (size_t n = 0; n < kPagesPerChunk; ++n, page += kPageBytes) {
        const Pattern6 v = PagePattern(page, rotation, scratch);
        const char* p = page;
        for (int step = 0; step < 42; ++step, p += 96) {
            PrefetchNta(p + 128);
            const __m256i d0 = _mm256_xor_si256(Load(p), v.a);
            const __m256i d1 = _mm256_xor_si256(Load(p + 32), v.b);
            const __m256i d2 = _mm256_xor_si256(Load(p + 64), v.c);
            acc = _mm256_or_si256(acc, _mm256_or_si256(d0, _mm256_or_si256(d1, d2)));
        }
        acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_xor_si256(Load(p), v.a),
                                                   _mm256_xor_si256(Load(p + 32), v.b)));
    }
    Store(static_cast<char*>(accumulator), acc);
}

}  // namespace vrax
