// Kernels, test units and the tester on pocl, with the test layer presenting
// its device as a GPU and injecting faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CrtRand.h"
#include "GpuTestBlock.h"
#include "KernelSource.h"
#include "VramChecker.h"
#include "VramTestSupport.h"

namespace {

using vrax::gpuTestBlock;
using vrax::vramChecker;
using vramtest::ConfigureLayer;
using vramtest::Device;
using vramtest::LayerFired;
using vramtest::LayerLaunches;

const char* const kAllKernels[] = {"WriteConstant",     "CheckConstant",     "ShortLcg",          "ShortLcgShared",
                                   "WriteConstantPair", "CheckConstantPair", "WriteWalking32B",   "CheckWalking32B",
                                   "WriteRandomBlocks", "CheckRandomBlocks", "WriteModuloPair",   "CheckModuloPair"};

uint64_t AllLaunches() {
    uint64_t n = 0;
    for (const char* k : kAllKernels) n += LayerLaunches(k);
    return n;
}

class VramUnit : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = vramtest::MissingLayer(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(Device().ok()) << "no OpenCL device through the test layer";
        ConfigureLayer("");
    }
    void TearDown() override {
        if (vramtest::MissingLayer().empty()) ConfigureLayer("");
    }
    // A tester with `units` units of `mb` MiB each.
    std::unique_ptr<vramChecker> Checker(uint32_t units, uint32_t mb) {
        auto c = std::make_unique<vramChecker>(Device().context, Device().device);
        c->chunkMb = mb;
        EXPECT_EQ(c->allocate(units * mb), units * mb);
        EXPECT_EQ(c->units.size(), units);
        ConfigureLayer("");
        return c;
    }
};

TEST_F(VramUnit, KernelSourceIsHeldScrambled) {
    const std::string plain = vrax::PlainKernelSource();
    EXPECT_NE(plain.find("__kernel void CheckModuloPair"), std::string::npos);
    const std::string held(reinterpret_cast<const char*>(vrax::kScrambledKernelSource),
                           vrax::kScrambledKernelSourceSize);
    EXPECT_EQ(held.size(), plain.size());
    EXPECT_EQ(held.find("__kernel"), std::string::npos);
    EXPECT_EQ(held.find("Check"), std::string::npos);
}

TEST_F(VramUnit, GroupSizeIsTheSmallestKernelSizeOnAGpuOnly) {
    ConfigureLayer("wgsize=256");
    gpuTestBlock gpu(Device().context, Device().device);
    EXPECT_EQ(gpu.groupCount, 32u);
    EXPECT_EQ(gpu.groupSize, 256u);
    EXPECT_EQ(gpu.wordsPer2Mb, 0x80000u / (256 * 32));
    EXPECT_EQ(gpu.allocateBuffers(6), 6u);
    EXPECT_EQ(gpu.wordsPerItem, 3 * gpu.wordsPer2Mb);

    ConfigureLayer("cpu;wgsize=256");
    gpuTestBlock cpu(Device().context, Device().device);
    EXPECT_EQ(cpu.groupSize, 512u);
    EXPECT_EQ(cpu.wordsPer2Mb, 32u);
}

TEST_F(VramUnit, AllocateBuffersRaisesOddSizesAndReplacesEarlierBuffers) {
    gpuTestBlock unit(Device().context, Device().device);
    uint32_t errors = 7;
    EXPECT_FALSE(unit.testConstant(1, errors));  // no buffers yet: nothing enqueued
    EXPECT_EQ(AllLaunches(), 0u);
    EXPECT_EQ(unit.allocateBuffers(0), 0u);
    EXPECT_FALSE(unit.buffersReady);
    EXPECT_EQ(unit.allocateBuffers(1), 2u);
    EXPECT_TRUE(unit.buffersReady);
    EXPECT_EQ(unit.sizeMb, 2u);
    EXPECT_TRUE(unit.fillConstant(0xFFFFFFFFu));
    EXPECT_EQ(unit.allocateBuffers(4), 4u);
    EXPECT_EQ(unit.sizeMb, 4u);
    // A new buffer starts out zero-filled, every word of it.
    const auto words = vramtest::ReadWords(unit.queue, unit.testBuffer, size_t{4} << 18);
    EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<long>(words.size()));
    EXPECT_TRUE(unit.testConstant(0x5A5A5A5Au, errors));
    EXPECT_EQ(errors, 0u);
}

TEST_F(VramUnit, ConstantPairWordsFollowTheByteTable) {
    // flag true, bit j: bytes 1 << ((j + k) mod 8) for k = 0..7.
    const uint32_t expected[8][2] = {{0x01020408, 0x10204080}, {0x02040810, 0x20408001}, {0x04081020, 0x40800102},
                                     {0x08102040, 0x80010204}, {0x10204080, 0x01020408}, {0x20408001, 0x02040810},
                                     {0x40800102, 0x04081020}, {0x80010204, 0x08102040}};
    for (uint32_t bit = 0; bit < 8; ++bit) {
        uint32_t a, b;
        gpuTestBlock::constantPairWords(true, bit, a, b);
        EXPECT_EQ(a, expected[bit][0]) << bit;
        EXPECT_EQ(b, expected[bit][1]) << bit;
        gpuTestBlock::constantPairWords(false, bit, a, b);
        EXPECT_EQ(a, ~expected[bit][0]) << bit;
        EXPECT_EQ(b, ~expected[bit][1]) << bit;
    }
}

// Every word a launch covers, for group sizes that a device may report; the
// words past a launch's reach (group sizes that do not divide 2 MiB of
// words) are left alone.
TEST_F(VramUnit, ConstantPairFlagFalseBitZeroWritesComplementedBytes) {
    for (const char* layer : {"", "wgsize=256", "wgsize=1024", "cpu", "wgsize=96"}) {
        SCOPED_TRACE(layer);
        ConfigureLayer(layer);
        gpuTestBlock unit(Device().context, Device().device);
        ASSERT_EQ(unit.allocateBuffers(2), 2u);
        const uint32_t marker = 0x5A5A5A5Au;
        ASSERT_EQ(vrax::ocl::EnqueueFillBuffer(unit.queue, unit.testBuffer, &marker, 4, 0, size_t{2} << 20, 0,
                                               nullptr, nullptr),
                  CL_SUCCESS);
        uint32_t errors = 1;
        ASSERT_TRUE(unit.testConstantPair(false, 0, errors));
        EXPECT_EQ(errors, 0u);
        const size_t covered = size_t{unit.groupCount} * unit.groupSize * unit.wordsPerItem;
        EXPECT_GT(covered, (size_t{2} << 18) * 9 / 10);
        const auto words = vramtest::ReadWords(unit.queue, unit.testBuffer, size_t{2} << 18);
        for (size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(words[i], i >= covered ? marker : i % 2 == 0 ? 0xFEFDFBF7u : 0xEFDFBF7Fu) << "word " << i;
    }
}

TEST_F(VramUnit, ModuloPairReducesItsOffset) {
    gpuTestBlock unit(Device().context, Device().device);
    ASSERT_EQ(unit.allocateBuffers(2), 2u);
    const uint32_t v = 0x12345678u;
    uint32_t errors = 1;
    ASSERT_TRUE(unit.testModuloPair(23, v, errors));
    EXPECT_EQ(errors, 0u);
    // The second round wrote x = ~v at words 3, 23, 43, ... and v elsewhere.
    const auto words = vramtest::ReadWords(unit.queue, unit.testBuffer, size_t{2} << 18);
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i], i % 20 == 3 ? ~v : v) << "word " << i;
}

TEST_F(VramUnit, ShortLcgLeavesZeroWhateverTheBufferHeld) {
    gpuTestBlock unit(Device().context, Device().device);
    ASSERT_EQ(unit.allocateBuffers(2), 2u);
    for (uint32_t p : {1u, 4u}) {
        for (bool shared : {false, true}) {
            ASSERT_TRUE(unit.fillConstant(0xDEADBEEFu));
            uint32_t errors = 1;
            ASSERT_TRUE(shared ? unit.testShortLcgShared(p, errors) : unit.testShortLcg(p, errors));
            EXPECT_EQ(errors, 0u) << p << shared;
            const auto words = vramtest::ReadWords(unit.queue, unit.testBuffer, size_t{2} << 18);
            EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<long>(words.size()));
        }
    }
}

// A flipped bit just before one Check launch of a step is that step's only
// error; every Check kernel is reached through some step.
TEST_F(VramUnit, AFlippedBitBeforeEachCheckIsCountedInItsStep) {
    struct Case {
        uint32_t step;
        const char* check;
        uint32_t launches;  // Check launches of the step on one unit
        uint32_t nth;
        uint32_t word, bit;
    } cases[] = {
        {1, "CheckConstant", 2, 1, 0, 0},          {1, "CheckConstant", 2, 2, 524287, 31},
        {2, "CheckConstant", 2, 2, 1000, 7},       {3, "CheckConstant", 16, 1, 17, 3},
        {3, "CheckConstant", 16, 16, 524286, 30},  {4, "CheckConstantPair", 8, 1, 2, 5},
        {5, "CheckConstantPair", 8, 8, 333333, 12}, {6, "CheckWalking32B", 32, 1, 31, 0},
        {6, "CheckWalking32B", 32, 32, 5, 9},      {7, "CheckWalking32B", 32, 17, 524000, 17},
        {8, "CheckRandomBlocks", 1, 1, 77, 21},    {8, "CheckRandomBlocks", 1, 1, 524287, 0},
        {9, "CheckModuloPair", 40, 1, 0, 1},       {9, "CheckModuloPair", 40, 40, 63, 2},
        {9, "CheckModuloPair", 40, 7, 43, 29},     {10, "CheckConstant", 1, 1, 4096, 4},
        {11, "CheckConstant", 1, 1, 123, 25},      {12, "CheckConstant", 1, 1, 511, 11},
        {13, "CheckConstant", 1, 1, 524287, 31},
    };
    auto checker = Checker(1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " launch " << c.nth << " word " << c.word);
        EXPECT_EQ(checker->runStep(c.step), 0u);  // and clean without the flip
        ConfigureLayer("flip=" + std::string(c.check) + "/" + std::to_string(c.nth) + "/" + std::to_string(c.word) +
                       "/" + std::to_string(c.bit));
        EXPECT_EQ(checker->runStep(c.step), 1u);
        EXPECT_EQ(LayerFired(), 1u);
        EXPECT_EQ(LayerLaunches(c.check), c.launches);
        ConfigureLayer("");
    }
}

TEST_F(VramUnit, ACleanPassFindsNothingAndLaunches290KernelsPerUnit) {
    auto checker = Checker(2, 2);
    EXPECT_EQ(checker->runPass(), 0u);
    EXPECT_EQ(AllLaunches(), 2u * 290);
    EXPECT_EQ(LayerLaunches("WriteWalking32B"), 2u * 64);
    EXPECT_EQ(LayerLaunches("CheckModuloPair"), 2u * 40);
}

TEST_F(VramUnit, AFlippedBitCountsInThePassTotal) {
    auto checker = Checker(2, 2);
    // The second unit's fourth modulo check.
    ConfigureLayer("flip=CheckModuloPair/8/100/6");
    EXPECT_EQ(checker->runPass(), 1u);
}

TEST_F(VramUnit, AFailedEnqueueCountsOneAndEndsOnlyItsStep) {
    auto checker = Checker(2, 2);
    // Iteration 3 of step 6 on the second unit: the eighth walking write.
    ConfigureLayer("failenqueue=WriteWalking32B/8");
    EXPECT_EQ(checker->runStep(6), 1u);
    EXPECT_EQ(LayerLaunches("WriteWalking32B"), 8u);
    EXPECT_EQ(LayerLaunches("CheckWalking32B"), 7u);
    ConfigureLayer("");
    EXPECT_EQ(checker->runStep(7), 0u);
    EXPECT_EQ(LayerLaunches("WriteWalking32B"), 64u);

    // Inside a pass the failure is one error and the pass goes on.
    ConfigureLayer("failenqueue=WriteWalking32B/8;flip=CheckConstant/40/9/9");
    EXPECT_EQ(checker->runPass(), 2u);
    EXPECT_EQ(AllLaunches(), 2u * 290 - (64 - 8) - (64 - 7));
}

TEST_F(VramUnit, FailedChecksAndReadsMakeTheTestFail) {
    auto checker = Checker(1, 2);
    gpuTestBlock& unit = *checker->units[0];
    struct Case {
        const char* spec;
        uint32_t fired;
    } cases[] = {{"failenqueue=CheckConstant/1;failread=1", 1},  // the read is never tried
                 {"failread=1", 1},
                 {"failenqueue=WriteConstant/2", 1},
                 {"failsetarg=CheckConstant/3", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        ConfigureLayer(c.spec);
        uint32_t errors = 0;
        EXPECT_FALSE(unit.testConstant(0x0F0F0F0Fu, errors));
        EXPECT_EQ(LayerFired(), c.fired);
        ConfigureLayer("");
        EXPECT_TRUE(unit.testConstant(0x0F0F0F0Fu, errors));  // the unit stays usable
        EXPECT_EQ(errors, 0u);
    }
}

TEST_F(VramUnit, CheckLaunchersHandBackTheFailingStatus) {
    auto checker = Checker(1, 2);
    gpuTestBlock& u = *checker->units[0];
    cl_int status = CL_SUCCESS;
    ConfigureLayer("failenqueue=CheckConstant/1;failread=1");
    EXPECT_EQ(u.kernels->launchCheckConstant(u.groupCount, u.groupSize, u.testBuffer, u.wordsPerItem, 0,
                                             u.errorCounts, u.hostCounts.get(), status),
              0xFFFFFFFFu);
    EXPECT_EQ(status, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(LayerFired(), 1u);  // no read after the failed launch
    ConfigureLayer("failread=1");
    EXPECT_EQ(u.kernels->launchCheckConstant(u.groupCount, u.groupSize, u.testBuffer, u.wordsPerItem, 0,
                                             u.errorCounts, u.hostCounts.get(), status),
              0xFFFFFFFFu);
    EXPECT_EQ(status, CL_OUT_OF_RESOURCES);
    ConfigureLayer("");
    EXPECT_EQ(u.kernels->launchCheckConstant(u.groupCount, u.groupSize, u.testBuffer, u.wordsPerItem, 0,
                                             u.errorCounts, u.hostCounts.get(), status),
              0u);
    EXPECT_EQ(status, CL_SUCCESS);
}

// A Check kernel that faults after it was enqueued leaves the counts of the
// launch before; with a flipped bit under it a failed check would read as
// clean. It is a failed test: one error for its step, which it ends.
TEST_F(VramUnit, ACheckThatDoesNotRunCountsOneInItsStep) {
    struct Case {
        uint32_t step;
        const char* check;
        uint32_t nth;  // Check launch of the step that does not run
        uint32_t launches;  // Check launches the step then makes
    } cases[] = {{1, "CheckConstant", 2, 2},     {3, "CheckConstant", 5, 5},   {4, "CheckConstantPair", 1, 1},
                 {7, "CheckWalking32B", 32, 32}, {8, "CheckRandomBlocks", 1, 1}, {9, "CheckModuloPair", 3, 3},
                 {13, "CheckConstant", 1, 1}};
    auto checker = Checker(1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " launch " << c.nth);
        EXPECT_EQ(checker->runStep(c.step), 0u);  // the launch before left clean counts
        const std::string n = std::to_string(c.nth);
        ConfigureLayer("flip=" + std::string(c.check) + "/" + n + "/40/3;failrun=" + c.check + "/" + n);
        EXPECT_EQ(checker->runStep(c.step), 1u);
        EXPECT_EQ(LayerFired(), 2u);
        EXPECT_EQ(LayerLaunches(c.check), c.launches);
        ConfigureLayer("");
        EXPECT_EQ(checker->runStep(c.step), 0u);  // the unit stays usable
    }

    gpuTestBlock& u = *checker->units[0];
    cl_int status = CL_SUCCESS;
    ConfigureLayer("failrun=CheckConstant/1");
    EXPECT_EQ(u.kernels->launchCheckConstant(u.groupCount, u.groupSize, u.testBuffer, u.wordsPerItem, 0,
                                             u.errorCounts, u.hostCounts.get(), status),
              0xFFFFFFFFu);
    EXPECT_EQ(status, vrax::gpuKernelSet::kCheckDidNotRun);
    EXPECT_EQ(LayerFired(), 1u);
}

// A write that ends abnormally counts as finished: the check judges what
// the buffer holds.
TEST_F(VramUnit, AWriteThatDoesNotRunIsJudgedByItsCheck) {
    auto checker = Checker(1, 2);
    gpuTestBlock& unit = *checker->units[0];
    uint32_t errors = 0;
    ASSERT_TRUE(unit.testConstant(0x33333333u, errors));  // leaves ~v in every word
    ConfigureLayer("failrun=WriteConstant/1");
    ASSERT_TRUE(unit.testConstant(0x33333333u, errors));
    EXPECT_EQ(LayerFired(), 1u);
    EXPECT_EQ(errors, uint32_t{2} << 18);  // every word of the first check
}

TEST(VramCounts, SumWrapsAt32Bits) {
    const uint32_t counts[] = {0xFFFFFFFFu, 2u, 0x80000000u, 0x80000000u};
    EXPECT_EQ(vrax::SumCounts(counts, 2), 1u);
    EXPECT_EQ(vrax::SumCounts(counts, 4), 1u);
    EXPECT_EQ(vrax::SumCounts(counts, 0), 0u);
}

TEST(VramChunk, ChunkSizeFromTheLargestAllocation) {
    struct Case {
        uint64_t bytes;
        uint32_t mb;
    } cases[] = {{uint64_t{8} << 30, 1024}, {uint64_t{1} << 52, 1024}, {uint64_t{300} << 20, 300},
                 {(uint64_t{1} << 20) - 1, 0}, {0, 0}, {(uint64_t{5} << 20) + 5, 5}};
    for (const Case& c : cases) EXPECT_EQ(vrax::ChunkMbFor(c.bytes, 1024), c.mb) << c.bytes;
}

TEST_F(VramUnit, AllocateCutsTheRequestIntoUnits) {
    struct Case {
        const char* layer;
        uint32_t request;
        uint32_t chunkMb;
        std::vector<uint32_t> unitMb;  // each unit's buffer
        uint32_t total;
    } cases[] = {
        {"", 0, 1024, {}, 0},
        {"", 1025, 1024, {1024, 2}, 1025},
        {"", 2500, 1024, {1024, 1024, 452}, 2500},
        {"maxalloc=524288", 10, 0, {}, 0},
        {"maxalloc=fail", 130, 128, {128, 2}, 130},
        {"maxalloc=7340032", 15, 7, {8, 8, 2}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layer << " " << c.request);
        ConfigureLayer(c.layer);
        vramChecker checker(Device().context, Device().device);
        EXPECT_EQ(checker.chunkMb, c.chunkMb);
        EXPECT_EQ(checker.allocate(c.request), c.total);
        ASSERT_EQ(checker.units.size(), c.unitMb.size());
        for (size_t i = 0; i < c.unitMb.size(); ++i) {
            EXPECT_EQ(checker.units[i]->sizeMb, c.unitMb[i]);
            EXPECT_TRUE(checker.units[i]->buffersReady);
        }
    }
}

TEST_F(VramUnit, APassDraws22ValuesEvenWithoutUnits) {
    // Fresh threads start from the same unseeded state.
    std::vector<int> reference;
    std::thread([&] {
        for (int i = 0; i < 2 * 22 + 2; ++i) reference.push_back(vrax::CrtRand());
    }).join();
    int afterOnePass = -1, afterTwoPasses = -1;
    uint32_t errors = 1;
    std::thread([&] {
        vramChecker empty(Device().context, Device().device);
        errors = empty.runPass();
        afterOnePass = vrax::CrtRand();  // draw 23
        (void)empty.runPass();
        afterTwoPasses = vrax::CrtRand();
    }).join();
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(afterOnePass, reference[22]);
    EXPECT_EQ(afterTwoPasses, reference[22 + 1 + 22]);
    EXPECT_EQ(AllLaunches(), 0u);
}

TEST_F(VramUnit, WaitWithoutAnEventFails) { EXPECT_EQ(vrax::waitEvent(nullptr, nullptr), -30); }

}  // namespace
