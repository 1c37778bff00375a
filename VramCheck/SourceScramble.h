// The keystream that hides the kernel source inside the executable: the
// build scrambles the text with it, and the engine makes it plain again only
// to hand it to the OpenCL compiler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrax {

class SourceKeystream {
public:
    explicit SourceKeystream(uint32_t seed) : state_(seed ? seed : 0x6A09E667u) {}
    unsigned char Next() {
        // xorshift32
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<unsigned char>(state_ >> 24);
    }

private:
    uint32_t state_;
};

inline constexpr uint32_t kKernelSourceSeed = 0x3C6EF372u;

// Scrambling and unscrambling are the same operation.
inline void ScrambleInPlace(unsigned char* bytes, size_t count, uint32_t seed) {
    SourceKeystream stream(seed);
    for (size_t i = 0; i < count; ++i) bytes[i] ^= stream.Next();
}

}  // namespace vrax
