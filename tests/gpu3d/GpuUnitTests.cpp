// The GPU 3D engine's logic without a device: layer textures, animation,
// constants, frame timing, the check's buckets and counts, adapter search,
// the asset loaders and the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "AssetFormats.h"
#include "CrtRand.h"
#include "DdsTexture.h"
#include "DeviceSetup.h"
#include "FrameLoop.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "SdkMesh.h"
#include "ShaderSet.h"
#include "ControllerBlock.h"
#include "GpuEngine.h"
#include "vrax/graphics/PollPacing.h"
#include "vrax/platform/ProcessQuery.h"
#include "vrax/platform/Text.h"

namespace {

using namespace vrax;

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kResources = GPU_RESOURCES_DIR;

struct Rgba {
    unsigned r, g, b, a;
};
Rgba Texel(const LayerTexels& t, int x, int y) {
    const uint32_t v = t[size_t(y) * kLayerSize + x];
    return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24};
}

TEST(FurLayers, FirstDotAlphaAndScaleByLayer) {
    struct Case {
        int layer;
        Rgba firstDot;
    };
    const Case cases[] = {
        {0, {165, 27, 13, 255}}, {100, {158, 26, 13, 204}}, {159, {148, 25, 12, 174}},
        {300, {148, 25, 12, 102}}, {481, {148, 25, 12, 10}}, {499, {148, 25, 12, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        LayerTexels texels;
        GenerateLayerTexels(c.layer, texels);
        const Rgba t = Texel(texels, 10, 21);
        EXPECT_EQ(t.r, c.firstDot.r);
        EXPECT_EQ(t.g, c.firstDot.g);
        EXPECT_EQ(t.b, c.firstDot.b);
        EXPECT_EQ(t.a, c.firstDot.a);
    }
}

std::set<int> DotTexels(const LayerTexels& texels) {
    std::set<int> dots;
    for (int i = 0; i < kLayerSize * kLayerSize; ++i)
        if (texels[i] != kBaseTexel) dots.insert(i);
    return dots;
}

TEST(FurLayers, LayersUpTo480ShareTheSame624Texels) {
    LayerTexels first, texels;
    GenerateLayerTexels(0, first);
    const std::set<int> dots = DotTexels(first);
    EXPECT_EQ(dots.size(), 624u);
    for (int layer : {1, 158, 159, 250, 480}) {
        GenerateLayerTexels(layer, texels);
        EXPECT_EQ(DotTexels(texels), dots) << layer;
    }
}

TEST(FurLayers, LastLayersDrawFourDotsOfTheSameSequence) {
    // The first four draws' positions, replayed on the generator.
    CrtSrand(kLayerSeed);
    std::set<int> expected;
    for (int i = 0; i < 4; ++i) {
        const int x = static_cast<int>(static_cast<float>(CrtRand()) * (1.0f / 1024.0f));
        const int y = static_cast<int>(static_cast<float>(CrtRand()) * (1.0f / 1024.0f));
        for (int k = 0; k < 3; ++k) (void)CrtRand();
        expected.insert(y * kLayerSize + x);
    }
    for (int layer = 481; layer < kLayerShellCount; ++layer) {
        EXPECT_EQ(LayerDotCount(layer), 4) << layer;
        LayerTexels texels;
        GenerateLayerTexels(layer, texels);
        EXPECT_EQ(DotTexels(texels), expected) << layer;
    }
    EXPECT_EQ(LayerDotCount(480), 1000);
}

TEST(FurAnimation, WorldMatrixAtTimeZero) {
    FurMesh fur;
    AnimateFurMesh(fur, 0.0);
    const float expected[4][4] = {{0, -1, 0, 0}, {0, 0, 1, 0}, {-1, 0, 0, 0}, {0.25767413f, -111.00689f, 28.50352f, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(fur.world.m[r][c], expected[r][c], 1e-5) << r << "," << c;
}

ShaderSet CameraSet() {
    ShaderSet set;
    set.camera.SetViewParams(Vec3{0.0f, -111.0f, 14.0f}, Vec3{0.0f, -111.0f, 110.0f});
    set.camera.SetProjParams(0.7853982f, 1.3333334f, 1.0f, 1000.0f);
    return set;
}

TEST(FurConstants, FirstShellFillsBothBuffers) {
    const ShaderSet set = CameraSet();
    PerObjectConstants perObject{};
    PerFrameConstants perFrame{};
    perObject.dummy = perFrame.dummy = 42.0f;
    const float layer = 1 * kShellStep, length = layer * kFurLengthFactor;
    FillFurConstants(set, Matrix4::Identity(), length, layer, perObject, perFrame);
    EXPECT_FLOAT_EQ(perObject.furLength, 0.0044f);
    EXPECT_FLOAT_EQ(perObject.iter, 1.0f);
    EXPECT_FLOAT_EQ(perObject.layer, 0.002f);
    EXPECT_FLOAT_EQ(perFrame.furLength, 0.0044f);
    EXPECT_FLOAT_EQ(perFrame.iter, 1.0f);
    EXPECT_FLOAT_EQ(perFrame.layer, 0.002f);
    const float colours[4][4] = {{0.6f, 0.6f, 0.6f, 1.0f}, {1.2f, 1.2f, 1.2f, 1.0f}, {1.8f, 1.0f, 1.0f, 0.0f},
                                 {1.8f, 1.8f, 1.0f, 0.0f}};
    const float* got[4] = {perFrame.l0ambc, perFrame.l0difc, perFrame.matambc, perFrame.matdifc};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[i][k], colours[i][k]);
    // With the identity world: g_mWorld is the identity and the product is
    // the transpose of view x projection.
    const Matrix4 vp = (set.camera.GetViewMatrix() * set.camera.GetProjMatrix()).Transposed();
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(perObject.world[i], (i % 5 == 0) ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(perObject.worldViewProjection[i], vp.m[i / 4][i % 4]);
    }
    EXPECT_FLOAT_EQ(perObject.dummy, 42.0f);
    EXPECT_FLOAT_EQ(perFrame.dummy, 42.0f);
    EXPECT_FLOAT_EQ(kLayerShellCount * kShellStep * kFurLengthFactor, 2.2f);
}

TEST(FurConstants, CameraLooksAlongZAtTheRing) {
    const ShaderSet set = CameraSet();
    // The ring's centre lands in the middle of the picture, about 14.5
    // units in front of the eye (depth between the planes).
    const Matrix4 p = Matrix4::Translation(0.25767413f, -111.00689f, 28.50352f) * set.camera.GetViewMatrix() *
                      set.camera.GetProjMatrix();
    const float w = p.m[3][3];
    EXPECT_NEAR(w, 14.50352f, 1e-3);
    EXPECT_NEAR(p.m[3][0] / w, 0.25767413f / 14.50352f * (1 / std::tan(0.7853982f / 2)) / 1.3333334f, 1e-4);
    EXPECT_GT(p.m[3][2] / w, 0.0f);
    EXPECT_LT(p.m[3][2] / w, 1.0f);
}

TEST(ShaderLevels, OutOfRangeLevelsDrawWithLevelSeven) {
    const std::pair<int32_t, int> cases[] = {{0, 0}, {1, 1}, {6, 6}, {7, 7}, {8, 7}, {100, 7}, {-1, 7}, {INT32_MIN, 7}};
    for (const auto& [level, index] : cases) EXPECT_EQ(FurShaderIndex(level), index) << level;
}

// A clock the test moves by hand: ticks are microseconds.
int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }
struct FakeClockScope {
    TickClock saved = FrameClock();
    FakeClockScope() {
        fakeNow = 0;
        SetFrameClock({&FakeClock, 1000000});
    }
    ~FakeClockScope() { SetFrameClock(saved); }
};
void AtMs(double ms) { fakeNow = static_cast<int64_t>(ms * 1000.0); }

TEST(FrameRate, FirstWindowClosesAtFifteenHundredMilliseconds) {
    FakeClockScope clock;
    FrameCounter counter;
    // Frames every 10 ms: nothing counts before 500 ms; the window then
    // closes on the first frame at or after 1500 ms.
    double ms = 0;
    for (; ms < 1500; ms += 10) {
        AtMs(ms);
        CountFrame(counter);
        EXPECT_EQ(counter.fps, 0.0) << ms;
    }
    EXPECT_EQ(counter.frames, 100);  // 500 .. 1490
    AtMs(1500);
    CountFrame(counter);
    EXPECT_EQ(counter.fps, 101.0) << "the closing frame counts";
    EXPECT_EQ(counter.frames, 0);
    EXPECT_EQ(counter.windowStartMs, 1500.0);
    // The next window: 1000 ms after that close.
    for (ms = 1510; ms < 2500; ms += 20) {
        AtMs(ms);
        CountFrame(counter);
    }
    AtMs(2500);
    CountFrame(counter);
    EXPECT_EQ(counter.fps, 51.0);
}

TEST(FrameRate, FirstRateIsPublishedOnceAndTheLatestEveryWindow) {
    FakeClockScope clock;
    GpuTestContext& ctx = GetGpuTestContext();
    ctx.Set(GpuSharedBlock::kFirstFpsX100, 0);
    ctx.Set(GpuSharedBlock::kLatestFpsX100, 0);
    FrameCounter counter;
    FrameLimiter limiter(50);
    FrameLoopState state;
    PublishFrameRate(counter, limiter, state);
    EXPECT_EQ(ctx.Get(GpuSharedBlock::kFirstFpsX100), 0u);
    counter.fps = 200.0;
    counter.windowStartMs = 1500.0;
    PublishFrameRate(counter, limiter, state);
    EXPECT_EQ(ctx.Get(GpuSharedBlock::kFirstFpsX100), 20000u);
    EXPECT_EQ(ctx.Get(GpuSharedBlock::kLatestFpsX100), 20000u);
    EXPECT_EQ(limiter.baseFps, 200.0);
    EXPECT_EQ(limiter.targetFps, 100.0);
    // Later windows: the latest changes, also to the same value; the first
    // and the limiter's base stay.
    const std::pair<double, double> windows[] = {{2500.0, 150.0}, {3500.0, 150.0}, {4500.0, 90.0}};
    for (const auto& [start, fps] : windows) {
        ctx.Set(GpuSharedBlock::kLatestFpsX100, 7);
        counter.fps = fps;
        counter.windowStartMs = start;
        PublishFrameRate(counter, limiter, state);
        EXPECT_EQ(ctx.Get(GpuSharedBlock::kLatestFpsX100), FpsX100(fps));
        EXPECT_EQ(ctx.Get(GpuSharedBlock::kFirstFpsX100), 20000u);
        EXPECT_EQ(limiter.baseFps, 200.0);
        // Within the same window nothing is written again.
        ctx.Set(GpuSharedBlock::kLatestFpsX100, 7);
        PublishFrameRate(counter, limiter, state);
        EXPECT_EQ(ctx.Get(GpuSharedBlock::kLatestFpsX100), 7u);
    }
}

TEST(FrameRate, StoredTimesHundredTruncated) {
    EXPECT_EQ(FpsX100(37.0), 3700u);
    EXPECT_EQ(FpsX100(0.0), 0u);
    EXPECT_EQ(FpsX100(12.349), 1234u);
}

// A clock that moves 0.1 ms every time it is read.
int64_t SteppingClock() { return fakeNow += 100; }

TEST(FrameLimiter, HalfOfTwoHundredFramesSpacesFramesTenMillisecondsApart) {
    FakeClockScope clock;
    SetFrameClock({&SteppingClock, 1000000});
    FrameLimiter limiter(50);
    limiter.baseFps = 200.0;
    limiter.targetFps = limiter.baseFps * limiter.ratio;
    LimitFrame(limiter);  // the first frame passes at once
    double previous = limiter.lastFrameMs;
    for (int i = 0; i < 5; ++i) {
        LimitFrame(limiter);
        EXPECT_GE(limiter.lastFrameMs - previous, 10.0);
        EXPECT_LT(limiter.lastFrameMs - previous, 10.5);
        previous = limiter.lastFrameMs;
    }
}

TEST(FrameLimiter, NoThrottleOutsideOneToNinetyNine) {
    FakeClockScope clock;
    SetFrameClock({&SteppingClock, 1000000});
    for (int32_t percent : {0, 100, -5, 250}) {
        FrameLimiter limiter(percent);
        limiter.baseFps = 200.0;
        limiter.targetFps = limiter.baseFps * limiter.ratio;
        const int64_t before = fakeNow;
        LimitFrame(limiter);
        LimitFrame(limiter);
        EXPECT_EQ(fakeNow, before) << percent;  // not even read
    }
    // Before the first window the limiter does nothing either.
    FrameLimiter early(50);
    const int64_t before = fakeNow;
    LimitFrame(early);
    EXPECT_EQ(fakeNow, before);
}

// A fence wait on a simulated clock: the GPU reaches the value `gpuNs`
// after the wait begins, a sleep lasts `sleepNs`, a poll without one kPollNs.
struct WaitOutcome {
    int64_t lateNs = 0;  // returned this long after the GPU was done
    int64_t heldNs = 0;  // polled without sleeping: the processor held
    int sleeps = 0;
};
constexpr int64_t kPollNs = 10'000;
constexpr int64_t kMs = 1'000'000;

WaitOutcome SimulateWait(gfx::PollPacing& pacing, int64_t gpuNs, int64_t sleepNs) {
    WaitOutcome out;
    int64_t t = 0;
    int64_t behind = 0;
    while (t < gpuNs) {
        behind = t;
        if (pacing.ShouldSleep(t)) {
            t += sleepNs;
            pacing.Slept(sleepNs);
            ++out.sleeps;
        } else {
            t += kPollNs;
            out.heldNs += kPollNs;
        }
    }
    pacing.Waited(behind);
    out.lateNs = t - gpuNs;
    return out;
}

TEST(PollPacing, SleepsWhileTheGpuIsBehindAndPollsOnlyForTheRest) {
    struct Case {
        int64_t sleepNs;
        int64_t gpuNs;
    } cases[] = {
        {kMs / 2, 20 * kMs},       // a high-resolution timer
        {kMs, 40 * kMs},           // a 1 ms timer
        {15'625'000, 40 * kMs},    // the coarse default tick
        {15'625'000, 16 * kMs},
    };
    for (const auto& c : cases) {
        gfx::PollPacing pacing;
        EXPECT_EQ(SimulateWait(pacing, c.gpuNs, c.sleepNs).sleeps, 0) << "nothing known yet: no sleep";
        for (int wait = 1; wait < 20; ++wait) {
            const WaitOutcome o = SimulateWait(pacing, c.gpuNs, c.sleepNs);
            if (wait == 1) continue;  // the first sleep measures the timer
            EXPECT_GE(o.sleeps, 1) << c.sleepNs << " " << wait;
            EXPECT_LE(o.heldNs, 2 * c.sleepNs + kPollNs) << c.sleepNs << " " << wait;
            EXPECT_LE(o.lateNs, kPollNs) << c.sleepNs << " " << wait;
        }
    }
}

TEST(PollPacing, ATimerCoarserThanTheWaitsDoesNotHoldFramesBack) {
    // 5 ms waits and 15.6 ms sleeps: sleeping would make every frame
    // 10 ms late. Only a rare try of the timer may be late.
    gfx::PollPacing pacing;
    int64_t late = 0;
    int sleepingWaits = 0;
    constexpr int kWaits = 1000;
    for (int wait = 0; wait < kWaits; ++wait) {
        const WaitOutcome o = SimulateWait(pacing, 5 * kMs, 15'625'000);
        EXPECT_LE(o.sleeps, 1) << wait;
        sleepingWaits += o.sleeps;
        late += o.lateNs;
    }
    EXPECT_LE(sleepingWaits, kWaits / 50);
    EXPECT_LE(late, int64_t{kWaits} * 5 * kMs / 50) << "at most 2% added to the waits";

    // The timer becomes finer (another program asked for it): found within
    // a few hundred waits, and from then on the waits sleep.
    int found = -1;
    for (int wait = 0; wait < 500 && found < 0; ++wait)
        if (SimulateWait(pacing, 5 * kMs, kMs / 2).sleeps > 0) found = wait;
    ASSERT_GE(found, 0);
    const WaitOutcome o = SimulateWait(pacing, 5 * kMs, kMs / 2);
    EXPECT_GE(o.sleeps, 1);
    EXPECT_LE(o.heldNs, kMs + kPollNs);
}

TEST(PollPacing, AGpuThatCatchesUpIsFollowedWithinOneSleep) {
    gfx::PollPacing pacing;
    for (int wait = 0; wait < 5; ++wait) (void)SimulateWait(pacing, 40 * kMs, kMs);
    for (int wait = 0; wait < 5; ++wait) {
        const WaitOutcome o = SimulateWait(pacing, 3 * kMs, kMs);
        EXPECT_LE(o.lateNs, kMs) << wait;
        if (wait > 0) {
            EXPECT_LE(o.heldNs, 2 * kMs + kPollNs) << wait;
        }
    }
}

TEST(CheckBuckets, CopyAtBucketChangeAndReadBackFourFramesLater) {
    FrameLoopState state;
    using A = BucketAction;
    struct Step {
        double t;
        A action;
    };
    // Starting within the first 5 s: the first copy waits for t = 5.
    const Step steps[] = {{0.5, A::None}, {4.9, A::None}, {5.0, A::CopyAccumulation}, {5.2, A::None},
                          {5.4, A::None}, {5.6, A::None},  {5.8, A::ReadBack},        {6.0, A::None},
                          {9.9, A::None}, {10.1, A::CopyAccumulation}};
    for (const Step& s : steps) EXPECT_EQ(NextBucketAction(state, s.t), s.action) << s.t;
}

TEST(CheckBuckets, TooFewFramesPerBucketNeverReadBack) {
    FrameLoopState state;
    for (double t = 0.0; t < 60.0; t += 1.3) EXPECT_NE(NextBucketAction(state, t), BucketAction::ReadBack) << t;
}

TEST(CheckBuckets, LaterStartCopiesOnTheFirstCheckFrame) {
    FrameLoopState state;
    EXPECT_EQ(NextBucketAction(state, 23.0), BucketAction::CopyAccumulation);
}

TEST(CheckCount, WhatCountsAsADifferingTexel) {
    const unsigned char texels[][4] = {
        {0, 0, 0, 0},       // no
        {0, 0, 0, 255},     // no
        {255, 255, 255, 0}, // marked
        {0, 0, 0, 7},       // stray alpha
        {1, 0, 0, 255},     {0, 1, 0, 0}, {0, 0, 200, 128},
    };
    EXPECT_EQ(CountDifferingPixels(&texels[0][0], 2), 0);
    EXPECT_EQ(CountDifferingPixels(&texels[0][0], 7), 5);
}

TEST(AdapterSearch, LuidBeforeDeviceIdAndFirstMatchWins) {
    std::vector<gfx::AdapterDesc> adapters(4);
    adapters[0].deviceId = 0x1234;
    adapters[0].luidLow = 0x100;
    adapters[1].deviceId = 0x5678;
    adapters[1].luidLow = 0x200;
    adapters[1].luidHigh = -1;
    adapters[2].deviceId = 0x1234;
    adapters[2].luidLow = 0x300;
    adapters[3].deviceId = 0x9999;
    adapters[3].luidLow = 0x200;
    adapters[3].luidHigh = -1;
    EXPECT_EQ(FindAdapterOrdinal(adapters, 0x300, 0, 0x1234), 2);       // LUID over an earlier device id
    EXPECT_EQ(FindAdapterOrdinal(adapters, 0x200, -1, 0), 1);           // first LUID match
    EXPECT_EQ(FindAdapterOrdinal(adapters, 0x200, 0, 0x1234), 0);       // high part differs: device id
    EXPECT_EQ(FindAdapterOrdinal(adapters, 0x777, 0, 0x9999), 3);
    EXPECT_EQ(FindAdapterOrdinal(adapters, 0x777, 0, 0x4242), -1);
    EXPECT_EQ(FindAdapterOrdinal({}, 0, 0, 0), -1);
}

TEST(DdsLoader, TheBackgroundHasNineBc1Levels) {
    const auto file = ReadFile(kResources + "/Background.dds");
    ASSERT_EQ(file.size(), 43832u);
    DdsImage image;
    ASSERT_TRUE(ParseDds(file.data(), file.size(), image));
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 256u);
    EXPECT_EQ(image.mipLevels, 9u);
    EXPECT_EQ(image.format, gfx::Format::BC1_UNORM);
    size_t total = 0;
    for (const auto& level : image.levels) total += level.bytes;
    EXPECT_EQ(total, 43704u);
    using namespace assets;
    const unsigned char* h = file.data() + 4;
    EXPECT_EQ(ReadU32(h + dds::kFlags), 0xA1007u);
    EXPECT_EQ(ReadU32(h + dds::kPitchOrLinearSize), 32768u);
    EXPECT_EQ(ReadU32(h + dds::kCaps), 0x401008u);
}

TEST(DdsLoader, RefusesDamagedFiles) {
    auto file = ReadFile(kResources + "/Background.dds");
    DdsImage image;
    // Every truncation ends before the data does.
    for (size_t n = 0; n < file.size(); n += 97) {
        std::vector<unsigned char> cut(file.begin(), file.begin() + static_cast<long>(n));
        EXPECT_FALSE(ParseDds(cut.data(), cut.size(), image)) << n;
    }
    auto damaged = [&](size_t offset, uint32_t value) {
        auto copy = file;
        assets::WriteU32(&copy[offset], value);
        return !ParseDds(copy.data(), copy.size(), image);
    };
    EXPECT_TRUE(damaged(0, 0x12345678));            // magic
    EXPECT_TRUE(damaged(4, 100));                   // header size
    EXPECT_TRUE(damaged(4 + 24, 12));               // more levels than the size allows
    EXPECT_TRUE(damaged(4 + 12, 1u << 20));         // width
    EXPECT_TRUE(damaged(4 + 72 + 8, 0x35545844));   // DXT5
}

TEST(DdsLoader, Bc1BlockDecodesBothModes) {
    // Four-colour mode: red and blue end points.
    const unsigned char four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};  // indices 0,1,2,3 in the first row
    unsigned char rgba[64];
    DecodeBc1Block(four, rgba);
    const unsigned char row[16] = {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255};
    EXPECT_EQ(0, std::memcmp(rgba, row, 16));
    EXPECT_EQ(rgba[16 + 3], 255);
    // Three-colour mode: index 3 is transparent black.
    const unsigned char three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0, 0, 0};
    DecodeBc1Block(three, rgba);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(rgba[4 * i + k], 0) << i;
}

TEST(SdkMeshReader, TheFurRingIsTheDescribedTorus) {
    const auto file = ReadFile(kResources + "/FurMesh.sdkmesh");
    ASSERT_EQ(file.size(), 133308u);
    using namespace assets;
    using namespace assets::sdkmesh;
    const unsigned char* h = file.data();
    EXPECT_EQ(ReadU32(h + kHVersion), 101u);
    EXPECT_EQ(ReadU64(h + kHHeaderSize), 424u);
    EXPECT_EQ(ReadU64(h + kHNonBufferDataSize), 1812u);
    EXPECT_EQ(ReadU64(h + kHBufferDataSize), 131072u);
    const uint64_t offsets[] = {104, 392, 424, 648, 792, 976};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadU64(h + kHVertexStreamHeadersOffset + 8 * i), offsets[i]);
    SdkMeshLayout layout;
    ASSERT_TRUE(ParseSdkMesh(file.data(), file.size(), layout));
    EXPECT_EQ(layout.vertexStride, 56u);
    EXPECT_EQ(layout.vertexBytes, 89600u);
    EXPECT_EQ(layout.vertexDataOffset, 2236u);
    EXPECT_EQ(layout.indexDataOffset, 92348u);
    EXPECT_EQ(layout.indexBytes, 38400u);
    EXPECT_EQ(layout.indexType, 1u);
    ASSERT_EQ(layout.subsets.size(), 1u);
    EXPECT_EQ(layout.subsets[0].indexCount, 9600u);
    EXPECT_EQ(layout.subsets[0].primitiveType, 0u);

    float uMin = 1e9f, uMax = -1e9f, vMin = 1e9f, vMax = -1e9f, yMin = 1e9f, yMax = -1e9f, rMax = 0;
    for (size_t i = 0; i < 1600; ++i) {
        float v[8];
        std::memcpy(v, &file[2236 + 56 * i], sizeof v);
        EXPECT_NEAR(v[3] * v[3] + v[4] * v[4] + v[5] * v[5], 1.0f, 1e-5f);
        uMin = std::min(uMin, v[6]), uMax = std::max(uMax, v[6]);
        vMin = std::min(vMin, v[7]), vMax = std::max(vMax, v[7]);
        yMin = std::min(yMin, v[1]), yMax = std::max(yMax, v[1]);
        rMax = std::max(rMax, std::hypot(v[0] - 0.0055f, v[2] - 0.0007f));
        // On the tube's surface: distance 1 from the ring of radius 3.
        const float ring = std::hypot(v[0] - 0.0055f, v[2] - 0.0007f) - 3.0f;
        EXPECT_NEAR(std::hypot(ring, v[1]), 1.0f, 1e-4f);
    }
    EXPECT_NEAR(uMin, 0.01f, 1e-4f);
    EXPECT_NEAR(uMax, 19.99f, 1e-4f);
    EXPECT_NEAR(vMin, -18.99f, 1e-4f);
    EXPECT_NEAR(vMax, 0.99f, 1e-4f);
    EXPECT_NEAR(yMin, -1.0f, 1e-5f);
    EXPECT_NEAR(yMax, 1.0f, 1e-5f);
    EXPECT_NEAR(rMax, 4.0f, 1e-4f);
    // Every index names a vertex; the padding after the data stays zero.
    for (size_t i = 0; i < 9600; ++i) EXPECT_LT(ReadU32(&file[92348 + 4 * i]), 1600u);
    for (size_t i = 2236 + 89600; i < 92348; ++i) ASSERT_EQ(file[i], 0) << i;
}

TEST(SdkMeshReader, RefusesDamagedFilesWithoutReadingPastTheEnd) {
    const auto file = ReadFile(kResources + "/FurMesh.sdkmesh");
    SdkMeshLayout layout;
    for (size_t n : {size_t(0), size_t(50), size_t(103), size_t(500), size_t(2235), size_t(92000), size_t(92348 + 38399)}) {
        // Exactly sized copies: a read past the end would leave the buffer.
        std::vector<unsigned char> cut(file.begin(), file.begin() + static_cast<long>(n));
        EXPECT_FALSE(ParseSdkMesh(cut.data(), cut.size(), layout)) << n;
    }
    using namespace assets;
    using namespace assets::sdkmesh;
    struct Damage {
        size_t offset;
        uint64_t value;
        bool wide;
    };
    const Damage cases[] = {
        {kHVersion, 100, false},
        {kHMeshDataOffset, 133300, true},
        {kHVertexStreamHeadersOffset, 0xFFFFFFFFFFFFFF00ull, true},
        {kHNumVertexBuffers, 0, false},
        {104 + kVbDataOffset, 133000, true},
        {392 + kIbSizeBytes, 1ull << 40, true},
        {424 + kMSubsetOffset, 133306, true},
        {424 + kMNumSubsets, 0x40000000, false},
        {648 + kSIndexCount, 9601, true},
        {648 + kSIndexStart, 0xFFFFFFFFFFFFFFFFull, true},
        {2232, 1, false},  // the mesh's subset index names no subset
    };
    for (const Damage& d : cases) {
        auto copy = file;
        if (d.wide) WriteU64(&copy[d.offset], d.value);
        else WriteU32(&copy[d.offset], static_cast<uint32_t>(d.value));
        EXPECT_FALSE(ParseSdkMesh(copy.data(), copy.size(), layout)) << d.offset;
    }
}

TEST(Assets, TheToolWritesTheCommittedFiles) {
    const std::string dir = ::testing::TempDir() + "/gpu3d-assets";
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    ASSERT_EQ(std::system((std::string(GPU_MAKE_ASSETS) + " " + dir + " >/dev/null").c_str()), 0);
    for (const char* name : {"/Background.dds", "/FurMesh.sdkmesh"})
        EXPECT_EQ(ReadFile(dir + name), ReadFile(kResources + name)) << name;
}

TEST(Record, FieldsCarryTheMarker) {
    GpuTestContext& ctx = GetGpuTestContext();
    const int64_t savedStart = ctx.startMs;
    ctx.startMs = 1700000000000;
    ctx.highestErrors = 0;
    EXPECT_EQ(GpuRecordText(ctx, 1700000000500, 17), "VRAXGpu;1700000000017;1700000000517;17;17;17");
    ctx.highestErrors = 4000;
    EXPECT_EQ(GpuRecordText(ctx, 1700000000500, 0), "VRAXGpu;1700000000000;1700000000500;0;4000;0");
    ctx.highestErrors = 0;
    ctx.startMs = savedStart;
}

TEST(BlockName, PatternAndIdentifierUnchanged) {
    GpuTestContext ctx;
    ASSERT_TRUE(FormatBlockName(ctx, u"-0"));
    EXPECT_EQ(std::u16string(ctx.blockName), u"VRAXGPU3DShMem-0");
    // 255 code units with the terminator.
    ASSERT_TRUE(FormatBlockName(ctx, std::u16string(240, u'7')));
    EXPECT_FALSE(FormatBlockName(ctx, std::u16string(241, u'7')));
    EXPECT_EQ(std::u16string(ctx.blockName).size(), 254u);
}

// Every controller-written field at the values a controller might write by
// mistake: each gives the outcome the README lists, without undefined
// behaviour (the sanitized build runs these).
constexpr uint64_t kOddValues[] = {0, ~0ull, 0x7FFFFFFFull, 1ull << 32, 1ull << 63, ~0ull};

struct OddValueCase {
    uint64_t value;
    bool animates, checks;  // renderMode
    int furShader;          // shaderLevel
    bool throttles;         // loadPercent
};
// Only the low 32 bits of shaderLevel and loadPercent count, signed; 50 and
// 2^32 + 50 show it.
constexpr OddValueCase kFieldCases[] = {
    {0, true, false, 0, false},           {~0ull, false, false, 7, false},
    {0x7FFFFFFFull, false, false, 7, false}, {1ull << 32, false, false, 0, false},
    {1ull << 63, false, false, 0, false},  {1, false, true, 1, true},
    {50, false, false, 7, true},           {(1ull << 32) + 50, false, false, 7, true},
};

TEST(ControllerFields, RenderModeShaderLevelAndLoadPercentAtOddValues) {
    GpuTestContext& ctx = GetGpuTestContext();
    SetFrameClock({&SteppingClock, 1000000});
    for (const OddValueCase& c : kFieldCases) {
        SCOPED_TRACE(c.value);
        ctx.Set(GpuSharedBlock::kRenderMode, c.value);
        EXPECT_EQ(AnimatesScene(ctx.Get(GpuSharedBlock::kRenderMode)), c.animates);
        EXPECT_EQ(IsCheckMode(ctx.Get(GpuSharedBlock::kRenderMode)), c.checks);
        ctx.Set(GpuSharedBlock::kShaderLevel, c.value);
        EXPECT_EQ(FurShaderIndex(ctx.GetInt32(GpuSharedBlock::kShaderLevel)), c.furShader);
        // A first window of 100 frames, then two frames through the limiter.
        ctx.Set(GpuSharedBlock::kLoadPercent, c.value);
        FrameLimiter limiter(ctx.GetInt32(GpuSharedBlock::kLoadPercent));
        FrameCounter counter;
        counter.fps = 100.0;
        FrameLoopState state;
        PublishFrameRate(counter, limiter, state);
        LimitFrame(limiter);
        const double first = limiter.lastFrameMs;
        LimitFrame(limiter);
        EXPECT_EQ(limiter.lastFrameMs - first >= 10.0, c.throttles) << limiter.lastFrameMs - first;
    }
    ctx.Set(GpuSharedBlock::kRenderMode, 0);
    ctx.Set(GpuSharedBlock::kShaderLevel, 0);
    ctx.Set(GpuSharedBlock::kLoadPercent, 0);
    SetFrameClock({&FakeClock, 1000000});
}

TEST(ControllerFields, AdapterFieldsAtOddValues) {
    // A hardware adapter at PCI 0000:01:00.0 and the software renderer.
    std::vector<gfx::AdapterDesc> adapters(2);
    adapters[0].luidLow = 0x100;
    adapters[0].luidHigh = 0;
    adapters[0].deviceId = 0x1234;
    adapters[1].luidLow = 0xFFFFFFFFu;
    adapters[1].luidHigh = -1;
    adapters[1].deviceId = 0;
    struct Case {
        size_t field;
        uint64_t value;
        int ordinal;
    };
    // The other fields match nothing: low 0x55, high 0x55, device 0x55.
    const Case cases[] = {
        {GpuSharedBlock::kAdapterDeviceId, 0, 1},           {GpuSharedBlock::kAdapterDeviceId, ~0ull, -1},
        {GpuSharedBlock::kAdapterDeviceId, 0x7FFFFFFF, -1}, {GpuSharedBlock::kAdapterDeviceId, 1ull << 32, 1},
        {GpuSharedBlock::kAdapterDeviceId, 1ull << 63, 1},  {GpuSharedBlock::kAdapterDeviceId, 0x1234, 0},
        {GpuSharedBlock::kAdapterLuidLow, 0, -1},           {GpuSharedBlock::kAdapterLuidLow, ~0ull, -1},
        {GpuSharedBlock::kAdapterLuidLow, 1ull << 32, -1},  {GpuSharedBlock::kAdapterLuidLow, (1ull << 32) | 0x100, -1},
        {GpuSharedBlock::kAdapterLuidHigh, 0, -1},          {GpuSharedBlock::kAdapterLuidHigh, ~0ull, -1},
        {GpuSharedBlock::kAdapterLuidHigh, 1ull << 63, -1}, {GpuSharedBlock::kAdapterLuidHigh, 0x7FFFFFFF, -1},
    };
    for (const Case& c : cases) {
        alignas(8) uint64_t mirror[GpuSharedBlock::kBytes / 8] = {};
        for (size_t f : {GpuSharedBlock::kAdapterDeviceId, GpuSharedBlock::kAdapterLuidLow, GpuSharedBlock::kAdapterLuidHigh})
            mirror[f / 8] = 0x55;
        mirror[c.field / 8] = c.value;
        EXPECT_EQ(FindAdapterOrdinal(adapters, mirror), c.ordinal) << c.field << " " << c.value;
    }
    // Both LUID halves at all ones name the software renderer; 2^32 + 0x100
    // with a high part of 2^32 names the hardware adapter (low 32 bits).
    alignas(8) uint64_t mirror[GpuSharedBlock::kBytes / 8] = {};
    mirror[GpuSharedBlock::kAdapterDeviceId / 8] = 0x55;
    mirror[GpuSharedBlock::kAdapterLuidLow / 8] = ~0ull;
    mirror[GpuSharedBlock::kAdapterLuidHigh / 8] = ~0ull;
    EXPECT_EQ(FindAdapterOrdinal(adapters, mirror), 1);
    mirror[GpuSharedBlock::kAdapterLuidLow / 8] = (1ull << 32) | 0x100;
    mirror[GpuSharedBlock::kAdapterLuidHigh / 8] = 1ull << 32;
    EXPECT_EQ(FindAdapterOrdinal(adapters, mirror), 0);
}

// The watcher with its sleeps and the process end observed.
struct EndCalled {
    int32_t code;
};
struct StillWatching {};
struct WatchServices {
    static bool IsControllerAlive(uint32_t pid) { return platform::IsProcessRunning(pid); }
    static void Sleep(uint32_t) { throw StillWatching{}; }
    static void ClaimEnd() {}
    [[noreturn]] static void Terminate(int32_t code) { throw EndCalled{code}; }
    static void Report(const char*) {}
};
using TestWatcher = Host<GpuEngine, WatchServices>;

// -1: still watching after one pass.
int32_t OnePass(GpuTestContext& ctx) {
    try {
        TestWatcher::WatchController(ctx);
    } catch (const EndCalled& e) {
        return e.code;
    } catch (const StillWatching&) {
    }
    return -1;
}

TEST(ControllerFields, HeaderFieldsAtOddValues) {
    GpuTestContext& ctx = GetGpuTestContext();
    vraxctl::ControllerBlock block;
    const std::string runId = vraxctl::NewRunId("g3dhdr");
    ASSERT_TRUE(block.Create(vraxctl::kGpuEngine.namePattern, runId, vraxctl::kGpuEngine.blockBytes));
    ASSERT_TRUE(FormatBlockName(ctx, platform::Utf8ToUtf16(runId)));
    const auto self = static_cast<uint32_t>(getpid());
    for (uint64_t v : kOddValues) {
        SCOPED_TRACE(v);
        // No such controller: not alive (the process id is its low 32 bits).
        EXPECT_FALSE(WatchServices::IsControllerAlive(static_cast<uint32_t>(v)));
        // Only 1 stops the run, and only 1 asks for the record.
        block.WriteHeader(self, 0, 0, v);
        EXPECT_EQ(OnePass(ctx), -1);
        block.WriteHeader(self, 0, v, 1);
        EXPECT_EQ(OnePass(ctx), 200);
        EXPECT_EQ(block.Get(GpuSharedBlock::kStatus + SharedBlockStatus::kResultTextLength), 0u);
        // A process id that names nobody is one failed liveness test, not
        // yet an end (400 comes after more than ten in a row).
        block.Set(SharedBlockHeader::kControllerPid, v);
        block.Set(SharedBlockHeader::kStopRequest, 0);
        EXPECT_EQ(OnePass(ctx), -1);
    }
    block.WriteHeader(self, 0, 1, 1);
    EXPECT_EQ(OnePass(ctx), 300);
    EXPECT_GT(block.Get(GpuSharedBlock::kStatus + SharedBlockStatus::kResultTextLength), 0u);
    std::memset(ctx.blockName, 0, sizeof ctx.blockName);
}

}  // namespace
