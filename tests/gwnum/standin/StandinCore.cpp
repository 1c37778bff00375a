// A slow exact core on GMP, used by the API tests only while the real core is
// absent from the tree. Numbers hold the residue as 64-bit limbs.
#include "core/Modulus.h"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gwcore {
namespace {

// Level, length and thread count are only stored and reported; the arithmetic is the same exact
// GMP work for all of them. A number is a plain buffer holding a residue from 0 to 2^p - 2, least
// significant limb first.
class StandinModulus final : public Modulus {
public:
    StandinModulus(Level level, uint32_t p, uint32_t length, int threads, HelperCallback cb,
                   void* data)
        : level_(level), p_(p), length_(length), threads_(threads), cb_(cb), data_(data) {
        // Rounds up to whole limbs: p = 83839 needs 1310.
        limbs_ = (p + 63) / 64;
        mpz_init(m_);
        mpz_ui_pow_ui(m_, 2, p);
        mpz_sub_ui(m_, m_, 1);
        // No helper threads are started. The callback is merely told about numbers 1 to threads -
        // 1, on the calling thread, with 0 here and 1 in the destructor. With one thread or no
        // callback nothing is called.
        for (int i = 1; i < threads_ && cb_; ++i) cb_(i, 0, data_);
    }
    ~StandinModulus() override {
        for (int i = 1; i < threads_ && cb_; ++i) cb_(i, 1, data_);
        mpz_clear(m_);
    }
    uint32_t Exponent() const override { return p_; }
    uint32_t Length() const override { return length_; }
    Level InstructionLevel() const override { return level_; }
    // Rounded up to a multiple of 64 bytes: 1310 limbs are 10480 bytes and become 10496.
    size_t NumberBytes() const override { return (limbs_ * 8 + 63) / 64 * 64; }
    size_t WorkBytes() const override { return 4096; }
    double DefaultSumTolerance() const override { return 1e-9; }

    // mpz_set_d drops any fraction, and mpz_mod gives a non-negative result, so -2 is stored as
    // 2^p - 3.
    void SetSmall(void* number, double value) override {
        mpz_t v;
        mpz_init(v);
        mpz_set_d(v, value);
        mpz_mod(v, v, m_);
        Store(v, number);
        mpz_clear(v);
    }
    // The source is copied into v before the destination is written, so both may be the same
    // number.
    void Square(const void* src, void* dst, int32_t addIn, bool, double,
                SquareStatus& status) override {
        mpz_t v;
        mpz_init(v);
        Load(src, v);
        mpz_mul(v, v, v);
        // GMP's ui functions take unsigned values, hence the two branches. Widening before the
        // negation keeps the lowest int32_t from overflowing: it becomes 2147483648, which fits
        // uint32_t.
        if (addIn >= 0) mpz_add_ui(v, v, uint32_t(addIn));
        else mpz_sub_ui(v, v, uint32_t(-int64_t(addIn)));
        // Also lifts a negative value back into range: squaring 0 with an add-in of -2 gives -2,
        // stored as 2^p - 3.
        mpz_mod(v, v, m_);
        Store(v, dst);
        mpz_clear(v);
        status = SquareStatus{};
    }
    bool ToWords(const void* number, uint32_t* words, size_t count) override {
        mpz_t v;
        mpz_init(v);
        Load(number, v);
        mpz_mod(v, v, m_);
        // mpz_export writes only the significant words, and none for zero, so the rest must be
        // cleared first. It doesn't know count, so the caller must pass room for (p + 31) / 32
        // words.
        std::memset(words, 0, count * 4);
        mpz_export(words, nullptr, -1, 4, 0, 0, v);
        mpz_clear(v);
        return true;
    }
    double* RawData(void* number, size_t* count) override {
        *count = NumberBytes() / 8;
        return static_cast<double*>(number);
    }

private:
    void Load(const void* number, mpz_t v) const { mpz_import(v, limbs_, -1, 8, 0, 0, number); }
    // The value must already be reduced: mpz_export ignores the sign and would write past the
    // buffer for a larger one. Clearing first covers the high limbs and the padding.
    void Store(const mpz_t v, void* number) const {
        std::memset(number, 0, NumberBytes());
        mpz_export(number, nullptr, -1, 8, 0, 0, v);
    }

    Level level_;
    uint32_t p_, length_;
    int threads_;
    HelperCallback cb_;
    void* data_;
    size_t limbs_;
    mpz_t m_;
};

}  // namespace

const std::vector<uint32_t>& SupportedLengths() {
    static const std::vector<uint32_t> lengths = [] {
        std::vector<uint32_t> v;
        // Lengths are 1, 3, 5 or 7 times a power of two, from 32 to 7 * 2^23: 32, 40, 48, 56, 64,
        // 80 and so on.
        for (uint64_t m : {1u, 3u, 5u, 7u})
            for (uint64_t len = m; len <= 57344u * 1024; len *= 2)
                if (len >= 32) v.push_back(uint32_t(len));
        // LengthFor takes the first match, which is the shortest one only if the list ascends.
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    }();
    return lengths;
}

// Allows 18 bits per word, so 1024 carries exponents up to 18432. A length not in the list gives
// 0, which Create uses as its validity test.
uint32_t MaxExponent(Level, uint32_t length) {
    for (uint32_t l : SupportedLengths())
        if (l == length) return uint32_t(std::min<uint64_t>(uint64_t(length) * 18, 0xFFFFFFFFu));
    return 0;
}

// For p = 83839, 4096 reaches only 73728 and 5120 reaches 92160, so 5120 is chosen. Returns 0 when
// no length is enough.
uint32_t LengthFor(Level level, uint32_t p, uint32_t minLength) {
    for (uint32_t l : SupportedLengths())
        if (l >= minLength && MaxExponent(level, l) >= p) return l;
    return 0;
}

std::unique_ptr<Modulus> Modulus::Create(Level level, uint32_t p, uint32_t length, int threads,
                                         HelperCallback callback, void* callbackData,
                                         CreateError* error) {
    auto fail = [&](CreateError e) {
        if (error) *error = e;
        return std::unique_ptr<Modulus>();
    };
    if (threads < 1 || threads > 64) return fail(CreateError::BadThreads);
    // Comes before the exponent check, since an unknown length has a maximum of 0 and would be
    // reported as a bad exponent.
    if (MaxExponent(level, length) == 0) return fail(CreateError::BadLength);
    if (p < 64 || p > MaxExponent(level, length)) return fail(CreateError::BadExponent);
    if (error) *error = CreateError::None;
    return std::make_unique<StandinModulus>(level, p, length, threads, callback, callbackData);
}

}  // namespace gwcore
