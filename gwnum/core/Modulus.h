// The kit's numeric core: irrational-base DWT squaring modulo 2^p - 1 on a
// double-precision FFT, one implementation per instruction level.
//
// The public gwnum-style API (gwnum.h) sits on top of this interface; nothing
// above it knows the data layout of a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gwcore {

// Instruction levels, lowest first. Never run a level the processor or the
// operating system does not support: the caller (the API layer) decides from
// the feature word, this layer trusts it.
enum class Level : int { Sse2 = 0, Avx = 1, Fma3 = 2, Avx512 = 3 };

// Every length the kit offers, ascending: 2^k * m with m in {1, 3, 5, 7},
// from 32 up to at least 57344K words.
const std::vector<uint32_t>& SupportedLengths();

// Largest exponent p for which 2^p - 1 is handled at this length and level;
// 0 when the length is not offered.
uint32_t MaxExponent(Level level, uint32_t length);

// Smallest offered length >= minLength whose MaxExponent >= p; 0 when none.
uint32_t LengthFor(Level level, uint32_t p, uint32_t minLength = 0);

// Helper threads of one modulus call this with action 0 when they start and
// 1 when they end (at destruction of the modulus). Helpers are numbered 1 to
// threads - 1; the calling thread (0) does its share of every squaring.
using HelperCallback = void (*)(int helperNumber, int action, void* data);

struct SquareStatus {
    double roundoff = 0.0;    // largest |x - round(x)| over this squaring's outputs
    bool nonFinite = false;   // a NaN or infinity appeared
    bool sumMismatch = false; // sum-of-inputs check beyond the tolerance
};

enum class CreateError : int { None = 0, BadExponent, BadLength, BadThreads, NoMemory };

class Modulus {
public:
    // A modulus 2^p - 1 at the given length (which must be offered and handle
    // p at this level) split across `threads` threads (1 = caller only).
    static std::unique_ptr<Modulus> Create(Level level, uint32_t p, uint32_t length, int threads,
                                           HelperCallback callback, void* callbackData,
                                           CreateError* error);
    virtual ~Modulus();

    virtual uint32_t Exponent() const = 0;
    virtual uint32_t Length() const = 0;
    virtual Level InstructionLevel() const = 0;

    // Bytes one number occupies, a multiple of 64; a number is any 64-byte
    // aligned block of that size, no construction needed beyond SetSmall.
    virtual size_t NumberBytes() const = 0;
    // Bytes of tables and scratch held by the modulus beside its numbers.
    virtual size_t WorkBytes() const = 0;
    // Default tolerance of the sum check, the value gwsetup stores.
    virtual double DefaultSumTolerance() const = 0;

    virtual void SetSmall(void* number, double value) = 0;

    // dst = src^2 + addIn mod 2^p - 1. src and dst may be the same number.
    // With startNext the result may be left partly transformed for the next
    // squaring; its value is the same either way.
    virtual void Square(const void* src, void* dst, int32_t addIn, bool startNext,
                        double sumTolerance, SquareStatus& status) = 0;

    // The value reduced into [0, 2^p - 1), as (p + 31) / 32 words, least
    // significant first (2^p - 1 itself gives 0). False when the number holds
    // a non-finite value.
    virtual bool ToWords(const void* number, uint32_t* words, size_t count) = 0;

    // Test hook: the raw doubles of a number (count in *count), for tests that
    // corrupt a number on purpose.
    virtual double* RawData(void* number, size_t* count) = 0;
};

}  // namespace gwcore
