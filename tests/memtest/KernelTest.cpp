// The page-pattern, stream, bandwidth and chase kernels against the rules
// they follow, built independently in the tests.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "MemKernels.h"
#include "MemTestUtil.h"

namespace {

using memtest::ExpectedPage;
using memtest::Layout;
using memtest::Pages;
using namespace vrax;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a void
// test body or SetUp. It expands to a bare if, so an else written after it would bind to that if.
#define REQUIRE_AVX2() \
    if (!CpuHasAvx2()) GTEST_SKIP() << "processor without AVX2"

// With p the low 16 bits of address / 4096, the fields from the top are p + 2 rotated left by 2, p
// + 3 by 3, p itself, and p + 1 by 1, each within 16 bits. For 0x12345000, p is 0x2345, which
// gives 8D1C, 1A41, 2345 and 468C. The rotation argument then turns each 32-bit half left, modulo
// 32, so 37 equals 5 and 32 equals 0.
TEST(PagePattern, KnownVectors) {
    struct Case {
        uint64_t address;
        uint32_t rotation;
        uint64_t g;
    } cases[] = {
        {0x12345000, 0, 0x8D1C1A412345468C},
        {0x12345000, 5, 0xA383483168A8D184},
        {0x12345000, 37, 0xA383483168A8D184},
        {0x12345000, 32, 0x8D1C1A412345468C},
        {0x12345FFF, 0, 0x8D1C1A412345468C},  // any address within the page
        // p = 0xFFFF: p + 1, p + 2 and p + 3 wrap to 0, 1 and 2.
        {0xFFFF000, 0, (uint64_t{(1u << 2) << 16 | (2u << 3)} << 32) | (0xFFFFu << 16 | 0u)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PagePatternBase(c.address, c.rotation), c.g) << std::hex << c.address << " r" << c.rotation;
        EXPECT_EQ(memtest::ReferencePattern(c.address, c.rotation, 1)[0], c.g);
    }
    // Three pairs are asked for. Each pair is a word and its complement, and each further pair
    // rotates the base word left by 8 more bits, so the whole pattern is 48 bytes.
    uint64_t words[6];
    ComputePagePattern(0x12345000, 0, words, 3);
    EXPECT_EQ(words[0], 0x8D1C1A412345468Cu);
    EXPECT_EQ(words[1], 0x72E3E5BEDCBAB973u);
    EXPECT_EQ(words[2], 0x1C1A412345468C8Du);
    EXPECT_EQ(words[4], std::rotl(words[0], 16));
    EXPECT_EQ(words[5], ~words[4]);
}

// Only 16 bits of the page number enter the pattern, and 65536 pages of 4096 bytes are 256 MiB.
TEST(PagePattern, RepeatsEvery256MiBOfAddressAndOnlyThere) {
    const uint64_t base = 0x7F1234567000;
    for (uint32_t r : {0u, 9u}) {
        EXPECT_EQ(PagePatternBase(base, r), PagePatternBase(base + (uint64_t{1} << 28), r));
        EXPECT_EQ(PagePatternBase(base, r), PagePatternBase(base + (uint64_t{5} << 28), r));
        // The base word holds p unrotated or turned within its half, so nearby pages, whose p
        // differs, cannot share a word.
        for (uint64_t pages = 1; pages < 64; ++pages)
            EXPECT_NE(PagePatternBase(base, r), PagePatternBase(base + pages * 4096, r)) << pages;
    }
}

struct LayoutCase {
    const char* name;
    bool avx;
    void (*kernel)(uint32_t, void*, void*);
    Layout layout;
};

class WrittenLayout : public ::testing::TestWithParam<LayoutCase> {};

// The expected page is built from the address where the chunk really lies. A page moved to another
// address would no longer match, so these checks cannot compare two buffers with each other.
TEST_P(WrittenLayout, EveryPageHoldsItsOwnPattern) {
    const LayoutCase& c = GetParam();
    if (c.avx) REQUIRE_AVX2();
    Pages chunk(kChunkBytes), scratch(32768);
    for (uint32_t rotation : {0u, 13u}) {
        // The fill is renewed for each rotation, so a byte the kernel skips shows up as 0xA5 and
        // not as a leftover of the round before.
        std::memset(chunk.data(), 0xA5, chunk.size());
        c.kernel(rotation, chunk.data(), scratch.data());
        // Pages 0 to 4 are checked one by one, then every 97th, which keeps the test short.
        for (size_t page = 0; page < kPagesPerChunk; page += page < 4 ? 1 : 97) {
            const uint64_t address = reinterpret_cast<uintptr_t>(chunk.data()) + page * kPageBytes;
            const auto expected = ExpectedPage(address, rotation, c.layout);
            ASSERT_EQ(std::memcmp(chunk.data() + page * kPageBytes, expected.data(), kPageBytes), 0)
                << c.name << " page " << page << " rotation " << rotation;
        }
        // The last page is checked by itself because the stride may step over it, and a loop that
        // ends too early would show there first.
        const auto last = ExpectedPage(reinterpret_cast<uintptr_t>(chunk.data()) + kChunkBytes - kPageBytes, rotation,
                                       c.layout);
        ASSERT_EQ(std::memcmp(chunk.data() + kChunkBytes - kPageBytes, last.data(), kPageBytes), 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, WrittenLayout,
    ::testing::Values(LayoutCase{"WritePagePatternSse", false, WritePagePatternSse, Layout::WrittenSse},
                      LayoutCase{"WritePagePatternAvx", true, WritePagePatternAvx, Layout::WrittenAvx},
                      LayoutCase{"DisturbPagesSse", false, DisturbPagesSse, Layout::DisturbedSse},
                      LayoutCase{"DisturbPagesAvx", true, DisturbPagesAvx, Layout::DisturbedAvx}),
    [](const auto& info) { return std::string(info.param.name); });

// One set of kernels that share a layout. The lanes are the 64-bit parts of the register: two for
// 128 bits, four for 256. The verify kernel reports one word for each lane.
struct Family {
    const char* name;
    bool avx;
    int lanes;
    void (*write)(uint32_t, void*, void*);
    void (*disturb)(uint32_t, void*, void*);
    void (*verify)(uint32_t, const void*, void*, void*);
};
const Family kSse{"Sse", false, 2, WritePagePatternSse, DisturbPagesSse, VerifyPagePatternSse};
const Family kAvx{"Avx", true, 4, WritePagePatternAvx, DisturbPagesAvx, VerifyPagePatternAvx};

class Verify : public ::testing::TestWithParam<Family> {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the AVX kernels are not
    // called on a processor without them.
    void SetUp() override {
        if (GetParam().avx) REQUIRE_AVX2();
    }
    // The accumulator starts as 0xEE bytes, so verify has to set its lanes itself; a result left
    // over from an earlier call cannot pass. The 32 bytes cover the four lanes of the widest
    // family, and the family's own lanes are returned.
    std::vector<uint64_t> Lanes(const Pages& chunk, uint32_t rotation) {
        std::memset(acc.data(), 0xEE, 32);
        GetParam().verify(rotation, chunk.data(), scratch.data(), acc.data());
        return std::vector<uint64_t>(acc.words(), acc.words() + GetParam().lanes);
    }
    Pages scratch{32768};
    Pages acc{4096};
};

// A zero lane means that no word falling in that lane differed from the pattern. After the loop
// the chunk still holds rotation 21, which is what the check against 20 relies on.
TEST_P(Verify, CleanChunkGivesZeroLanes) {
    Pages chunk(kChunkBytes);
    for (uint32_t rotation : {0u, 21u}) {
        GetParam().write(rotation, chunk.data(), scratch.data());
        EXPECT_EQ(Lanes(chunk, rotation), std::vector<uint64_t>(GetParam().lanes, 0)) << rotation;
    }
    // Written with one rotation, checked against another: every lane differs.
    for (uint64_t lane : Lanes(chunk, 20)) EXPECT_NE(lane, 0u);
}

// The disturbed layout has to count as a mismatch in each of the 64 bit positions of each lane,
// under the same rotation it was written with.
TEST_P(Verify, DisturbedChunkGivesAllOnesLanes) {
    Pages chunk(kChunkBytes);
    for (uint32_t rotation : {0u, 7u}) {
        GetParam().disturb(rotation, chunk.data(), scratch.data());
        EXPECT_EQ(Lanes(chunk, rotation), std::vector<uint64_t>(GetParam().lanes, ~uint64_t{0})) << rotation;
    }
}

// A flipped bit must appear at its own place in the lane of its word. Offset 13 with bit 5 lies in
// word 1, so lane 1 gets bit 5 * 8 + 5 = 45. Offset 23 lies in word 2, which is lane 0 of two but
// lane 2 of four.
TEST_P(Verify, OneFlippedBitSetsOneBitInItsLane) {
    Pages chunk(kChunkBytes);
    const Family& f = GetParam();
    f.write(0, chunk.data(), scratch.data());
    // The offsets take in both ends of a page, the second page, a place past 2 MiB and the last
    // byte of the chunk, so a check that stops short is noticed.
    const size_t offsets[] = {0, 8, 13, 23, 31, 4095, 4096 + 24, 2 * 1024 * 1024 + 40, kChunkBytes - 1};
    for (size_t o : offsets) {
        for (int bitInByte : {0, 5, 7}) {
            chunk.data()[o] ^= static_cast<unsigned char>(1u << bitInByte);
            std::vector<uint64_t> expected(f.lanes, 0);
            expected[(o / 8) % f.lanes] = uint64_t{1} << ((o % 8) * 8 + bitInByte);
            EXPECT_EQ(Lanes(chunk, 0), expected) << f.name << " offset " << o << " bit " << bitInByte;
            // The same XOR undoes the flip. Without it the next case would report two bits.
            chunk.data()[o] ^= static_cast<unsigned char>(1u << bitInByte);
        }
    }
    EXPECT_EQ(Lanes(chunk, 0), std::vector<uint64_t>(f.lanes, 0));
}

INSTANTIATE_TEST_SUITE_P(Kernels, Verify, ::testing::Values(kSse, kAvx),
                         [](const auto& info) { return std::string(info.param.name); });

// The 128-bit layout repeats every 6 words, the 256-bit one every 12, of which the first 6 are the
// same in both. The two layouts therefore cannot be told apart by the start of a page, and this
// test shows where they part.
TEST(Verify, AvxLayoutFailsTheSseCheckInEveryPage) {
    REQUIRE_AVX2();
    Pages avx(kChunkBytes), sse(kChunkBytes), scratch(32768), acc(4096);
    WritePagePatternAvx(0, avx.data(), scratch.data());
    for (size_t page = 0; page < kPagesPerChunk; ++page) {
        const unsigned char* a = avx.data() + page * kPageBytes;
        // What the 128-bit layout holds at this page's address.
        const auto expected = ExpectedPage(reinterpret_cast<uintptr_t>(a), 0, Layout::WrittenSse);
        const auto* words = reinterpret_cast<const uint64_t*>(a);
        bool firstHalvesAgree = true, secondHalvesDiffer = true;
        // 42 groups of 12 words reach word 504. The remaining 8 words do not fill a group, so the
        // last 16 bytes, words 510 and 511, are compared separately.
        for (size_t w = 0; w + 12 <= 504; w += 12) {
            for (size_t i = 0; i < 6; ++i) firstHalvesAgree &= words[w + i] == expected[w + i];
            // One differing word is enough for a group, but each group must have one.
            bool differ = false;
            for (size_t i = 6; i < 12; ++i) differ |= words[w + i] != expected[w + i];
            secondHalvesDiffer &= differ;
        }
        ASSERT_TRUE(firstHalvesAgree) << page;
        ASSERT_TRUE(secondHalvesDiffer) << page;
        ASSERT_NE(std::memcmp(a + 4080, expected.data() + 510, 16), 0) << page;
    }
    VerifyPagePatternSse(0, avx.data(), scratch.data(), acc.data());
    EXPECT_NE(acc.words()[0], 0u);
    EXPECT_NE(acc.words()[1], 0u);
    // Any single page in the 256-bit layout makes the whole-chunk check fail.
    for (size_t page : {size_t{0}, size_t{1}, size_t{511}, kPagesPerChunk - 1}) {
        // The whole chunk is written again in each round, so the page replaced in the round before
        // is good again and exactly one page is wrong.
        WritePagePatternSse(0, sse.data(), scratch.data());
        // The 256-bit layout of this page's own address.
        const auto own = ExpectedPage(reinterpret_cast<uintptr_t>(sse.data() + page * kPageBytes), 0,
                                      Layout::WrittenAvx);
        // The replacement is built for this address. A page copied from the other buffer would
        // carry another address's pattern and fail for that reason alone.
        std::memcpy(sse.data() + page * kPageBytes, own.data(), kPageBytes);
        VerifyPagePatternSse(0, sse.data(), scratch.data(), acc.data());
        EXPECT_NE(acc.words()[0] | acc.words()[1], 0u) << page;
    }
}

TEST(BenchmarkKernels, ReadFillAndStream) {
    Pages chunk(kChunkBytes), scratch(32768);
    WritePagePatternSse(0, chunk.data(), scratch.data());
    ReadPagesSse(0, chunk.data(), scratch.data());  // reads only
    const auto first = ExpectedPage(reinterpret_cast<uintptr_t>(chunk.data()), 0, Layout::WrittenSse);
    EXPECT_EQ(std::memcmp(chunk.data(), first.data(), kPageBytes), 0);
    // Its scratch holds the last page's pattern.
    const auto lastPattern =
        memtest::ReferencePattern(reinterpret_cast<uintptr_t>(chunk.data()) + kChunkBytes - kPageBytes, 0, 3);
    EXPECT_EQ(std::memcmp(scratch.data(), lastPattern.data(), 48), 0);

    FillChunkBytes(chunk.data(), 0x3C);
    // The step of 4093 is a little under a page, so the sampled offset moves back by three bytes
    // from page to page instead of testing the same column.
    for (size_t i = 0; i < kChunkBytes; i += 4093) ASSERT_EQ(chunk.data()[i], 0x3C) << i;
    EXPECT_EQ(chunk.data()[kChunkBytes - 1], 0x3C);

    alignas(16) uint64_t pattern[6] = {1, 2, 3, 4, 5, 6};
    StreamPatternSse(chunk.data(), pattern);
    // 512 words are not a multiple of 6, so a page ends with pattern words 0 and 1, and the next
    // page must begin with word 0 again. A stream that ran on across pages would fail from the
    // second one.
    for (size_t page = 0; page < kPagesPerChunk; page += 511) {
        const uint64_t* w = chunk.words() + page * 512;
        for (size_t i = 0; i < 512; ++i) ASSERT_EQ(w[i], pattern[i % 6]) << page << " " << i;
    }
}

// A block is 256 bytes, or 32 words, so the 64 KiB buffer holds 256 of them. Writing 255 leaves
// the last block zero, which shows that the count is an exact bound.
TEST(BandwidthKernels, WritesFillEveryUnitAndReadsLeaveTheBuffer) {
    Pages buffer(64 * 1024);
    alignas(16) const uint64_t pattern[2] = {0x0123456789ABCDEF, 0xFEDCBA9876543210};
    for (auto kernel : {BandwidthWrite, BandwidthWriteNt}) {
        std::memset(buffer.data(), 0, buffer.size());
        kernel(buffer.data(), 255, 2, pattern);  // one block short of the buffer
        for (size_t i = 0; i < 255 * 32; ++i) ASSERT_EQ(buffer.words()[i], pattern[i % 2]) << i;
        EXPECT_EQ(buffer.words()[255 * 32], 0u);
    }
    BandwidthRead(buffer.data(), 256, 3);
    // The word still holds what the last write kernel left, so the three read passes changed
    // nothing.
    EXPECT_EQ(buffer.words()[7], pattern[1]);
}

// The result is the sum of the addresses loaded by the hops. Every hop of the self loop loads the
// same address, hence hops * self.
TEST(ChasePointers, SelfLoopAndChain) {
    alignas(8) uintptr_t self = 0;
    self = reinterpret_cast<uintptr_t>(&self);
    for (uint64_t hops : {1u, 2u, 1000u}) EXPECT_EQ(ChasePointers(&self, hops), hops * self);

    uintptr_t chain[3];
    chain[0] = reinterpret_cast<uintptr_t>(&chain[2]);
    chain[2] = reinterpret_cast<uintptr_t>(&chain[1]);
    chain[1] = reinterpret_cast<uintptr_t>(&chain[0]);
    // Start element's pointer first (chain[2]), then hops: 1, 0, 2, 1.
    const auto a0 = reinterpret_cast<uintptr_t>(&chain[0]), a1 = reinterpret_cast<uintptr_t>(&chain[1]),
               a2 = reinterpret_cast<uintptr_t>(&chain[2]);
    // The first load takes chain[0], which points to chain[2], and is not counted. The single hop
    // then loads chain[2], whose value is a1.
    EXPECT_EQ(ChasePointers(&chain[0], 1), a1);
    EXPECT_EQ(ChasePointers(&chain[0], 4), a1 + a0 + a2 + a1);
}

}  // namespace
