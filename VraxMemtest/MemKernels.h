// The memory engine's inner loops: page-pattern kernels over 4 MiB chunks in
// a 128-bit family (SSE2) and a 256-bit family (AVX2), the benchmark's fill
// and stream, the bandwidth block loops and the pointer chase.
//
// Preconditions: chunks are 4 KiB aligned, scratch areas and accumulators 32
// bytes aligned, bandwidth buffers and patterns 16 bytes aligned; counts are
// at least 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrax {

inline constexpr size_t kChunkBytes = 4u << 20;
inline constexpr size_t kPageBytes = 4096;
inline constexpr size_t kPagesPerChunk = kChunkBytes / kPageBytes;
inline constexpr size_t kBandwidthBlockBytes = 256;

// g of the page at `address`: the page number's low 16 bits spread into four
// rotated 16-bit words, each 32-bit half rotated by `rotation` mod 32.
constexpr uint64_t PagePatternBase(uint64_t address, uint32_t rotation) {
    auto rol16 = [](uint32_t v, unsigned n) -> uint32_t {
        v &= 0xFFFF;
        return ((v << n) | (v >> (16 - n))) & 0xFFFF;
    };
    auto rol32 = [](uint32_t v, unsigned n) -> uint32_t { return n == 0 ? v : (v << n) | (v >> (32 - n)); };
    const uint32_t p = static_cast<uint32_t>(address >> 12) & 0xFFFF;
    const uint32_t w0 = p;
    const uint32_t w1 = rol16(p + 1, 1);
    const uint32_t w2 = rol16(p + 2, 2);
    const uint32_t w3 = rol16(p + 3, 3);
    const unsigned r = rotation % 32;
    const uint32_t lo = rol32((w0 << 16) | w1, r);
    const uint32_t hi = rol32((w2 << 16) | w3, r);
    return (uint64_t{hi} << 32) | lo;
}

// The pattern of a page: `lanes` pairs (x_k, ~x_k) with x_k = g rotated left
// by 8k bits; 3 lanes (48 bytes) or 6 lanes (96 bytes).
inline void ComputePagePattern(uint64_t address, uint32_t rotation, uint64_t* out, int lanes) {
    const uint64_t g = PagePatternBase(address, rotation);
    for (int k = 0; k < lanes; ++k) {
        const unsigned s = 8u * static_cast<unsigned>(k);
        const uint64_t x = s == 0 ? g : (g << s) | (g >> (64 - s));
        out[2 * k] = x;
        out[2 * k + 1] = ~x;
    }
}

// 128-bit family.
void WritePagePatternSse(uint32_t rotation, void* chunk, void* scratch);
void DisturbPagesSse(uint32_t rotation, void* chunk, void* scratch);
// Two 64-bit difference lanes into accumulator[0..1].
void VerifyPagePatternSse(uint32_t rotation, const void* chunk, void* scratch, void* accumulator);
void ReadPagesSse(uint32_t rotation, const void* chunk, void* scratch);

// 256-bit family: call only where CpuHasAvx2().
void WritePagePatternAvx(uint32_t rotation, void* chunk, void* scratch);
void DisturbPagesAvx(uint32_t rotation, void* chunk, void* scratch);
// Four 64-bit difference lanes into accumulator[0..3].
void VerifyPagePatternAvx(uint32_t rotation, const void* chunk, void* scratch, void* accumulator);

// Benchmark kernels.
void FillChunkBytes(void* chunk, uint8_t value);
void StreamPatternSse(void* chunk, const void* pattern48);

// Bandwidth kernels over `blocks` 256-byte blocks, `repetitions` times.
void BandwidthRead(const void* buffer, uint64_t blocks, uint64_t repetitions);
void BandwidthWrite(void* buffer, uint64_t blocks, uint64_t repetitions, const void* pattern16);
void BandwidthWriteNt(void* buffer, uint64_t blocks, uint64_t repetitions, const void* pattern16);

// Follows the chain from `start` for `hops` hops; the sum of the pointers
// loaded by the hops (hops + 1 loads in all).
uint64_t ChasePointers(const void* start, uint64_t hops);

// The processor and the system both support the 256-bit family.
bool CpuHasAvx2();

}  // namespace vrax
