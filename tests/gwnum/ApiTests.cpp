// The handle: gwinit, gwsetup's choices and refusals, numbers, big integers.
#include "KitTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>

namespace {

// Lengths in the order the engine walks them: each the length chosen for
// one more than the previous length's largest exponent.
std::vector<uint32_t> WalkLengths(uint32_t flags) {
    std::vector<uint32_t> out;
    uint32_t len = gwfft_length(flags, 1.0, 2, GW_MIN_EXPONENT, -1);
    while (len != 0) {
        out.push_back(len);
        uint32_t e = gwfft_max_exponent(flags, len);
        if (e == 0xFFFFFFFFu) break;
        len = gwfft_length(flags, 1.0, 2, e + 1, -1);
    }
    return out;
}

bool HandleBytesAre(const Gwhandle& h, unsigned char value, size_t skipOffset, size_t skipSize) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&h);
    for (size_t i = 0; i < sizeof h; ++i)
        if ((i < skipOffset || i >= skipOffset + skipSize) && bytes[i] != value) return false;
    return true;
}

TEST(GwInit, FillsDefaults) {
    Gwhandle h;
    std::memset(static_cast<void*>(&h), 0x5A, sizeof h);
    gwinit(&h, sizeof h, GWNUM_VERSION);
    const GwCpuDescription& cpu = gwcpu();
    EXPECT_EQ(h.errorWord, 0);
    EXPECT_EQ(h.threads, 1);
    EXPECT_EQ(h.useBenchStore, 1);
    EXPECT_EQ(h.alternateImpl, 0);
    EXPECT_EQ(h.cpuFlags, gwinit_features(cpu.architecture, cpu.signature, cpu.featureWord));
    EXPECT_EQ(h.minFftLength, 0u);
    EXPECT_EQ(h.safetyMargin, 0.0);
    EXPECT_EQ(h.memoryBlock, nullptr);
    EXPECT_EQ(h.memoryBlockBytes, 0u);
    EXPECT_EQ(h.helperCallback, nullptr);
    EXPECT_EQ(h.state, nullptr);
    EXPECT_EQ(h.maxRoundoff, 0.0);
    EXPECT_EQ(gwalloc(&h), nullptr);  // not set up
    EXPECT_EQ(gwnum_size(&h), 0u);
    gwdone(&h);
    // No settings file is read: every key answers its default.
    EXPECT_EQ(gwsetting_float("", "ExtraSafetyMargin", 0.0), 0.0);
}

struct InitMismatch {
    const char* version;
    uint32_t size;
    int32_t expected;
};

TEST(GwInit, MismatchLeavesHandleUnclearedButForErrorWord) {
    const InitMismatch cases[] = {
        {"29.7", 1024, GW_ERROR_BAD_VERSION},
        {"29.8 ", 1024, GW_ERROR_BAD_VERSION},
        {nullptr, 1024, GW_ERROR_BAD_VERSION},
        {"29.8", 1023, GW_ERROR_BAD_HANDLE_SIZE},
        {"29.8", 2048, GW_ERROR_BAD_HANDLE_SIZE},
        {"29.8", 0, GW_ERROR_BAD_HANDLE_SIZE},
    };
    for (const auto& c : cases) {
        Gwhandle h;
        std::memset(static_cast<void*>(&h), 0xA5, sizeof h);
        gwinit(&h, c.size, c.version);
        EXPECT_EQ(h.errorWord, c.expected) << (c.version ? c.version : "null") << " " << c.size;
        EXPECT_TRUE(HandleBytesAre(h, 0xA5, offsetof(GwhandleFields, errorWord), sizeof h.errorWord));
    }
}

struct SetupRefusal {
    const char* what;
    double k;
    uint32_t b;
    int64_t n;  // -1: one above the largest exponent
    int32_t c;
    int threads;
    int64_t minLength;  // -1: above the largest length
    int expected;
};

TEST(GwSetup, RefusesWhatItCannotDo) {
    std::vector<uint32_t> lengths = WalkLengths(0);
    ASSERT_FALSE(lengths.empty());
    uint32_t largest = lengths.back();
    uint32_t largestExp = gwfft_max_exponent(0, largest);
    ASSERT_GT(largestExp, 0u);

    const SetupRefusal cases[] = {
        {"k = 3", 3.0, 2, 1000003, -1, 1, 0, GW_SETUP_BAD_K},
        {"k = 0.5", 0.5, 2, 1000003, -1, 1, 0, GW_SETUP_BAD_K},
        {"b = 3", 1.0, 3, 1000003, -1, 1, 0, GW_SETUP_BAD_B},
        {"b = 10", 1.0, 10, 1000003, -1, 1, 0, GW_SETUP_BAD_B},
        {"c = +1", 1.0, 2, 1000003, 1, 1, 0, GW_SETUP_BAD_C},
        {"c = -3", 1.0, 2, 1000003, -3, 1, 0, GW_SETUP_BAD_C},
        {"n beyond the largest length", 1.0, 2, -1, -1, 1, 0, GW_SETUP_TOO_LARGE},
        {"n = 2^32 - 1", 1.0, 2, 0xFFFFFFFF, -1, 1, 0, GW_SETUP_TOO_LARGE},
        {"n = 0", 1.0, 2, 0, -1, 1, 0, GW_SETUP_BAD_EXPONENT},
        {"n = 7", 1.0, 2, 7, -1, 1, 0, GW_SETUP_BAD_EXPONENT},
        {"threads 0", 1.0, 2, 1000003, -1, 0, 0, GW_SETUP_BAD_THREADS},
        {"threads -4", 1.0, 2, 1000003, -1, -4, 0, GW_SETUP_BAD_THREADS},
        {"threads too many", 1.0, 2, 1000003, -1, GW_MAX_THREADS + 1, 0, GW_SETUP_BAD_THREADS},
        {"minimum length above the largest", 1.0, 2, 1000003, -1, 1, -1, GW_SETUP_TOO_LARGE},
    };
    for (const auto& c : cases) {
        ScopedHandle h;
        h->threads = c.threads;
        h->minFftLength = c.minLength < 0 ? largest + 1 : uint32_t(c.minLength);
        uint32_t n = c.n < 0 ? largestExp + 1 : uint32_t(c.n);
        int rc = gwsetup(h.get(), c.k, c.b, n, c.c);
        EXPECT_EQ(rc, c.expected) << c.what;
        // A refused handle holds nothing and every call on it is harmless.
        EXPECT_EQ(h->state, nullptr) << c.what;
        EXPECT_EQ(gwalloc(h.get()), nullptr) << c.what;
        EXPECT_EQ(gwnum_size(h.get()), 0u) << c.what;
        EXPECT_EQ(gwmemory_used(h.get()), 0u) << c.what;
        gwsquare(h.get(), nullptr, nullptr);
    }
}

TEST(GwSetup, LengthQueriesAgreeWithSetup) {
    std::vector<uint32_t> lengths = WalkLengths(0);
    ASSERT_GE(lengths.size(), 20u);
    uint32_t prevMax = 0;
    for (size_t i = 0; i < lengths.size(); i += lengths.size() / 12) {
        uint32_t len = lengths[i];
        uint32_t e = gwfft_max_exponent(0, len);
        EXPECT_GT(e, prevMax);
        prevMax = e;
        EXPECT_EQ(gwfft_length(0, 1.0, 2, e, -1), len);
        if (i > 0) {
            EXPECT_LT(gwfft_length(0, 1.0, 2, gwfft_max_exponent(0, lengths[i - 1]), -1), len);
        }
        if (len > 8 * 1024 * 1024) continue;  // keeps the test quick
        ScopedHandle h;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, e, -1), 0) << len;
        EXPECT_EQ(h->fftLength, len);
        EXPECT_EQ(h->exponent, e);
        EXPECT_EQ(h->level, gwlevel_for(h->cpuFlags, gwcpu_detected_features()));
        EXPECT_GT(h->sumTolerance, 0.0);
    }
    // Not Mersenne, or no such length: no answer.
    EXPECT_EQ(gwfft_length(0, 1.0, 2, 1000003, 1), 0u);
    EXPECT_EQ(gwfft_length(0, 3.0, 2, 1000003, -1), 0u);
    EXPECT_EQ(gwfft_length(0, 1.0, 10, 1000003, -1), 0u);
    EXPECT_EQ(gwfft_length(0, 1.0, 2, gwfft_max_exponent(0, lengths.back()) + 1, -1), 0u);
    EXPECT_EQ(gwfft_max_exponent(0, 4096 + 1), 0u);
    EXPECT_EQ(gwfft_max_exponent(0, 0), 0u);
    EXPECT_EQ(gwfft_max_exponent(0, 11 * 1024), 0u);
}

TEST(GwSetup, MinimumLengthAndSafetyMargin) {
    const uint32_t n = 83839;
    uint32_t natural = gwfft_length(0, 1.0, 2, n, -1);
    ASSERT_GT(natural, 0u);
    {
        // A minimum between two offered lengths takes the next one up.
        ScopedHandle h;
        h->minFftLength = natural + 1;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, n, -1), 0);
        EXPECT_GT(h->fftLength, natural);
        EXPECT_EQ(h->fftLength, gwfft_length(0, 1.0, 2, gwfft_max_exponent(0, natural) + 1, -1));
    }
    {
        ScopedHandle h;
        h->minFftLength = 64 * 1024;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, n, -1), 0);
        EXPECT_EQ(h->fftLength, 64u * 1024);
    }
    {
        // At a length's largest exponent one bit per word of margin moves it up.
        uint32_t e = gwfft_max_exponent(0, natural);
        ScopedHandle h;
        h->safetyMargin = 1.0;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, e, -1), 0);
        EXPECT_GT(h->fftLength, natural);
        // A negative margin never stretches a length beyond its limit.
        ScopedHandle g;
        g->safetyMargin = -5.0;
        ASSERT_EQ(gwsetup(g.get(), 1.0, 2, e + 1, -1), 0);
        EXPECT_GT(g->fftLength, natural);
    }
}

TEST(GwSetup, SetupAgainClearsErrorsAndStartsFresh) {
    ScopedHandle h;
    ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 15169, -1), 0);
    gwnum x = gwalloc(h.get());
    ASSERT_NE(x, nullptr);
    h->errorWord = GW_ERROR_NONFINITE | GW_ERROR_SUMCHECK;
    h->maxRoundoff = 0.49;
    ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 82031, -1), 0);
    EXPECT_EQ(h->errorWord, 0);
    EXPECT_EQ(h->maxRoundoff, 0.0);
    EXPECT_EQ(h->exponent, 82031u);
}

TEST(GwNumbers, AllocationOrderFreeListThenBlockThenHeap) {
    ScopedHandle probe;
    ASSERT_EQ(gwsetup(probe.get(), 1.0, 2, 82031, -1), 0);
    const size_t size = gwnum_size(probe.get());
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size % 64, 0u);
    EXPECT_GE(size, 82031u / 8);
    EXPECT_GT(gwmemory_used(probe.get()), 0u);

    // A block starting 8 bytes past a 64-byte boundary with room for exactly
    // three aligned numbers: the carving skips to the boundary.
    std::unique_ptr<unsigned char[]> raw(new unsigned char[3 * size + 64 + 8 + 40]);
    uintptr_t base = (reinterpret_cast<uintptr_t>(raw.get()) + 63) & ~uintptr_t(63);
    auto* block = reinterpret_cast<unsigned char*>(base + 8);
    const size_t blockBytes = 3 * size + 56 + 40;  // aligned start is block + 56
    auto inBlock = [&](gwnum x) {
        auto p = reinterpret_cast<unsigned char*>(x);
        return p >= block && p + size <= block + blockBytes;
    };

    ScopedHandle h;
    h->memoryBlock = block;
    h->memoryBlockBytes = blockBytes;
    ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 82031, -1), 0);
    gwnum a = gwalloc(h.get()), b = gwalloc(h.get()), c = gwalloc(h.get());
    gwnum d = gwalloc(h.get());
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(a), block + 56);
    EXPECT_TRUE(inBlock(a) && inBlock(b) && inBlock(c));
    EXPECT_EQ(std::set<gwnum>({a, b, c}).size(), 3u);
    EXPECT_FALSE(inBlock(d));  // block full: heap
    for (gwnum x : {a, b, c, d}) EXPECT_EQ(reinterpret_cast<uintptr_t>(x) % 64, 0u);

    // Freed numbers come back before anything new is taken.
    gwfree(h.get(), b);
    gwfree(h.get(), d);
    std::set<gwnum> again = {gwalloc(h.get()), gwalloc(h.get())};
    EXPECT_EQ(again, (std::set<gwnum>{b, d}));
    gwnum e = gwalloc(h.get());
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(inBlock(e));
    EXPECT_NE(e, d);

    // Every number is usable storage.
    for (gwnum x : {a, b, c, d, e}) gwset_double(h.get(), 3.0, x);
    Gwgiant* g = gwgiant_borrow(h.get(), 82031 / 32 + 5);
    ASSERT_NE(g, nullptr);
    for (gwnum x : {a, b, c, d, e}) {
        ASSERT_EQ(gwto_giant(h.get(), x, g), 1);
        EXPECT_EQ(g->words[0], 3u);
    }
    EXPECT_EQ(gwgiant_return(h.get(), g), 0);
}

TEST(GwNumbers, WithoutBlockNumbersComeFromTheHeap) {
    ScopedHandle h;
    ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 15169, -1), 0);
    std::set<gwnum> seen;
    for (int i = 0; i < 50; ++i) {
        gwnum x = gwalloc(h.get());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(x) % 64, 0u);
        seen.insert(x);
    }
    EXPECT_EQ(seen.size(), 50u);
    // Tear-down releases the numbers whether or not they were freed (leak
    // checkers see it); set-up again after it works.
    gwdone(h.get());
    ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 15169, -1), 0);
    EXPECT_NE(gwalloc(h.get()), nullptr);
}

TEST(GwGiant, LoansAreLastInFirstOut) {
    ScopedHandle h;
    Gwgiant* a = gwgiant_borrow(h.get(), 10);
    Gwgiant* b = gwgiant_borrow(h.get(), 3000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->capacity, 10u);
    EXPECT_EQ(b->capacity, 3000u);
    EXPECT_EQ(b->count, 0);
    for (uint32_t i = 0; i < b->capacity; ++i) ASSERT_EQ(b->words[i], 0u);
    a->words[9] = 7;  // storage of different loans does not overlap
    b->words[0] = 9;
    EXPECT_EQ(a->words[9], 7u);
    EXPECT_EQ(gwgiant_return(h.get(), a), -1);  // not the latest
    EXPECT_EQ(gwgiant_return(h.get(), b), 0);
    EXPECT_EQ(gwgiant_return(h.get(), b), -1);  // twice
    EXPECT_EQ(gwgiant_return(h.get(), a), 0);
    EXPECT_EQ(gwgiant_return(h.get(), a), -1);
    Gwgiant* c = gwgiant_borrow(h.get(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(gwgiant_return(h.get(), c), 0);
}

TEST(GwGiant, ConversionOfSmallAndEdgeValues) {
    for (uint32_t n : {15169u, 82031u, 1000003u}) {
        ScopedHandle h;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, n, -1), 0) << n;
        const int32_t full = int32_t((n + 31) / 32);
        gwnum x = gwalloc(h.get());
        Gwgiant* g = gwgiant_borrow(h.get(), n / 32 + 5);
        ASSERT_TRUE(x && g);

        gwset_double(h.get(), 0.0, x);
        EXPECT_EQ(gwto_giant(h.get(), x, g), 0);
        EXPECT_EQ(g->count, 0);

        gwset_double(h.get(), 1.0, x);
        EXPECT_EQ(gwto_giant(h.get(), x, g), 1);
        EXPECT_EQ(g->words[0], 1u);

        // -1 is 2^n - 2: every bit below n set except bit 0.
        gwset_double(h.get(), -1.0, x);
        ASSERT_EQ(gwto_giant(h.get(), x, g), full);
        EXPECT_EQ(g->words[0], 0xFFFFFFFEu);
        for (int32_t i = 1; i < full - 1; ++i) ASSERT_EQ(g->words[i], 0xFFFFFFFFu) << i;
        EXPECT_EQ(g->words[full - 1], n % 32 ? (1u << (n % 32)) - 1 : 0xFFFFFFFFu);

        // 1^2 - 1 and (-1)^2 - 1 are 0 however the core represents them.
        gwset_addin(h.get(), -1);
        gwset_double(h.get(), 1.0, x);
        gwsquare(h.get(), x, x);
        EXPECT_EQ(gwto_giant(h.get(), x, g), 0);
        gwset_double(h.get(), -1.0, x);
        gwsquare(h.get(), x, x);
        EXPECT_EQ(gwto_giant(h.get(), x, g), 0);

        // 2^n - 2 squared is 1 (mod 2^n - 1).
        gwset_addin(h.get(), 0);
        gwset_double(h.get(), -1.0, x);
        gwsquare(h.get(), x, x);
        ASSERT_EQ(gwto_giant(h.get(), x, g), 1);
        EXPECT_EQ(g->words[0], 1u);

        // A big integer too small is refused, not overrun.
        Gwgiant* small = gwgiant_borrow(h.get(), uint32_t(full - 1));
        ASSERT_NE(small, nullptr);
        EXPECT_LT(gwto_giant(h.get(), x, small), 0);
        EXPECT_EQ(gwgiant_return(h.get(), small), 0);
        EXPECT_EQ(gwgiant_return(h.get(), g), 0);
        EXPECT_EQ(h->errorWord, 0);
    }
}

TEST(GwNumbers, SquareIntoAnotherNumberLeavesTheSource) {
    ScopedHandle h;
    ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 15169, -1), 0);
    gwnum x = gwalloc(h.get()), y = gwalloc(h.get());
    Gwgiant* g = gwgiant_borrow(h.get(), 15169 / 32 + 5);
    gwset_double(h.get(), 12345.0, x);
    gwset_addin(h.get(), 7);
    gwsquare(h.get(), x, y);
    ASSERT_EQ(gwto_giant(h.get(), y, g), 1);
    EXPECT_EQ(g->words[0], 12345u * 12345u + 7u);
    gwset_addin(h.get(), 0);
    gwsquare(h.get(), x, x);
    ASSERT_EQ(gwto_giant(h.get(), x, g), 1);
    EXPECT_EQ(g->words[0], 12345u * 12345u);
    gwgiant_return(h.get(), g);
}

struct CallbackLog {
    std::mutex m;
    int started = 0, ended = 0;
};

void LogHelper(int, int action, void* data) {
    auto* log = static_cast<CallbackLog*>(data);
    std::lock_guard<std::mutex> lock(log->m);
    if (action == 0) ++log->started;
    else if (action == 1) ++log->ended;
}

TEST(GwThreads, HelperCallbackGetsItsDataForEveryHelper) {
    CallbackLog log;
    {
        ScopedHandle h;
        h->threads = 3;
        h->helperCallback = LogHelper;
        h->helperData = &log;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 1000003, -1), 0);
        gwnum x = gwalloc(h.get());
        gwset_double(h.get(), 4.0, x);
        gwset_addin(h.get(), -2);
        for (int i = 0; i < 5; ++i) gwsquare(h.get(), x, x);
    }
    EXPECT_GE(log.started, 1);
    EXPECT_LE(log.started, 2);
    EXPECT_EQ(log.started, log.ended);
}

void SetFlag(void* arg) { static_cast<std::atomic<int>*>(arg)->store(42); }

TEST(GwThreads, ThreadRunsEntryWithArgumentAndWaitJoins) {
    std::atomic<int> flag{0};
    GwThread* t = gwthread_start(SetFlag, &flag);
    ASSERT_NE(t, nullptr);
    gwthread_wait(t);
    EXPECT_EQ(flag.load(), 42);
    EXPECT_EQ(gwthread_start(nullptr, &flag), nullptr);
}

TEST(GwMemory, AlignedAllocation) {
    for (size_t align : {1u, 8u, 64u, 128u, 4096u, 1u << 21}) {
        void* p = gwaligned_alloc(1000, align);
        ASSERT_NE(p, nullptr) << align;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        std::memset(p, 1, 1000);
        gwaligned_free(p);
    }
    EXPECT_EQ(gwaligned_alloc(1000, 48), nullptr);
    EXPECT_EQ(gwaligned_alloc(size_t(1) << 62, 64), nullptr);
    gwaligned_free(nullptr);
}

}  // namespace
