#include "FrameLoop.h"

#include "DeviceSetup.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "Quads.h"
#include "SceneGlobals.h"
#include "vrax/platform/Clock.h"

namespace vrax {

FrameCounter* g_frameCounter = nullptr;
FrameLimiter* g_frameLimiter = nullptr;

namespace {

TickClock frameClock{&platform::MonotonicNs, 1000000000};
FrameLoopState frameLoopState;
FramesInFlight framesInFlight;
constexpr float kOpaqueBlack[4] = {0, 0, 0, 1};
constexpr float kTransparentBlack[4] = {0, 0, 0, 0};

}  // namespace

void SetFrameClock(const TickClock& clock) { frameClock = clock; }
TickClock FrameClock() { return frameClock; }

PerfTimer::PerfTimer() {
    frequency = frameClock.frequency;
    start = frameClock.now();
    last = start;
    running = true;
}

double PerfTimer::Seconds() {
    last = frameClock.now();
    elapsed = last - start;
    return static_cast<double>(elapsed) / static_cast<double>(frequency);
}

FrameLoopState& GetFrameLoopState() { return frameLoopState; }
FramesInFlight& GetFramesInFlight() { return framesInFlight; }

void EndFrame(gfx::DeviceContext& context, FramesInFlight& frames) {
    if (!frames.fence || !gfx::Succeeded(context.Signal(frames.fence, frames.submitted + 1))) {
        context.Flush();
        return;
    }
    ++frames.submitted;
    context.Flush();
    const uint64_t inFlight = frames.submitted - frames.fence->CompletedValue();
    if (inFlight > frames.peak) frames.peak = inFlight;
    if (frames.submitted >= kMaxFramesInFlight)
        (void)frames.fence->WaitForValue(frames.submitted - (kMaxFramesInFlight - 1));
}
void ResetFrameLoopState() { frameLoopState = FrameLoopState{}; }

uint64_t FpsX100(double fps) {
    const float value = static_cast<float>(fps) * 100.0f;
    return value > 0.0f ? static_cast<uint64_t>(value) : 0;
}

void CountFrame(FrameCounter& counter) {
    double ms = counter.timer.Milliseconds();
    if (ms < counter.warmUpMs) return;
    ms = counter.timer.Milliseconds();
    if (ms >= counter.windowStartMs + counter.windowMs) {
        counter.fps = (1000.0 / counter.windowMs) * static_cast<double>(counter.frames + 1);
        counter.frames = 0;
        counter.windowStartMs = counter.timer.Milliseconds();
    } else {
        ++counter.frames;
    }
}

void PublishFrameRate(FrameCounter& counter, FrameLimiter& limiter, FrameLoopState& state) {
    if (!(counter.fps > 0)) return;
    GpuTestContext& ctx = GetGpuTestContext();
    if (state.firstFpsPending) {
        if (limiter.baseFps == 0) {
            limiter.baseFps = counter.fps;
            limiter.targetFps = counter.fps * limiter.ratio;
        }
        ctx.Set(GpuSharedBlock::kFirstFpsX100, FpsX100(counter.fps));
        state.firstFpsPending = false;
    }
    if (counter.windowStartMs != state.lastPublishedWindowStart) {
        ctx.Set(GpuSharedBlock::kLatestFpsX100, FpsX100(counter.fps));
        state.lastPublishedWindowStart = counter.windowStartMs;
    }
}

void LimitFrame(FrameLimiter& limiter) {
    if (!limiter.timer.running || limiter.baseFps == 0 || limiter.percent < 1 || limiter.percent > 99 ||
        !(limiter.targetFps > 0))
        return;
    if (limiter.lastFrameMs > 0) {
        const double period = 1000.0 / limiter.targetFps;
        double now = limiter.timer.Milliseconds();
        while (now - limiter.lastFrameMs < period) now = limiter.timer.Milliseconds();
    }
    limiter.lastFrameMs = limiter.timer.Milliseconds();
}

BucketAction NextBucketAction(FrameLoopState& state, double t) {
    const int32_t bucket = static_cast<int32_t>(t) / 5;
    if (bucket != state.lastBucket) {
        state.lastBucket = bucket;
        state.readbackCountdown = 3;
        return BucketAction::CopyAccumulation;
    }
    if (state.readbackCountdown == 0) {
        state.readbackCountdown = -1;
        return BucketAction::ReadBack;
    }
    if (state.readbackCountdown > 0) --state.readbackCountdown;
    return BucketAction::None;
}

int64_t CountDifferingPixels(const unsigned char* texels, int64_t count) {
    int64_t differing = 0;
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char* p = texels + 4 * i;
        if (p[0] != 0 || p[1] != 0 || p[2] != 0 || (p[3] != 0 && p[3] != 255)) ++differing;
    }
    return differing;
}

void PublishDifferingPixels(int64_t counted) {
    CompareTargets& targets = *g_compareTargets;
    // The total saturates instead of wrapping into negative counts.
    const int64_t sum = static_cast<int64_t>(targets.differingPixelTotal) + counted;
    targets.differingPixelTotal = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    GpuTestContext& ctx = GetGpuTestContext();
    const auto n = static_cast<uint64_t>(static_cast<int64_t>(targets.differingPixelTotal));
    if (ctx.highestErrors.load(std::memory_order_relaxed) < n) ctx.highestErrors.store(n, std::memory_order_relaxed);
    ctx.Set(GpuSharedBlock::kDifferingPixelCount, n);
}

namespace {

void DrawScene(RenderTarget& target) {
    g_context->ClearRenderTargetView(target.rtv, kOpaqueBlack);
    g_context->OMSetRenderTargets(target.rtv);
    DrawBackground();
    DrawFurShells();
}

void ShowOnDisplay(gfx::ShaderResourceView* view) {
    CompareTargets& targets = *g_compareTargets;
    g_context->ClearRenderTargetView(targets.displayTarget.rtv, kOpaqueBlack);
    g_context->OMSetRenderTargets(targets.displayTarget.rtv);
    DrawCompareSquare(view);
}

void CheckFrame(double t) {
    CompareTargets& targets = *g_compareTargets;
    FrameLoopState& state = frameLoopState;
    DrawScene(targets.frameTarget);
    g_context->OMSetRenderTargets(targets.CurrentAccumulation().rtv);
    DrawComparePass(targets.referenceTarget.srv, targets.frameTarget.srv, targets.OtherAccumulation().srv);
    ShowOnDisplay(targets.frameTarget.srv);
    switch (NextBucketAction(state, t)) {
        case BucketAction::CopyAccumulation:
            g_context->CopyResource(targets.stagingTexture, targets.CurrentAccumulation().texture);
            break;
        case BucketAction::ReadBack: {
            gfx::MappedSubresource mapped;
            // A refused mapping counts nothing; the clear and the
            // publication still happen.
            int64_t counted = 0;
            if (gfx::Succeeded(g_context->Map(targets.stagingTexture, 0, gfx::MapType::Read, &mapped))) {
                counted = CountDifferingPixels(static_cast<const unsigned char*>(mapped.data),
                                               int64_t(targets.width) * targets.height);
                g_context->Unmap(targets.stagingTexture, 0);
            }
            g_context->ClearRenderTargetView(targets.accumulationTargetA.rtv, kTransparentBlack);
            g_context->ClearRenderTargetView(targets.accumulationTargetB.rtv, kTransparentBlack);
            PublishDifferingPixels(counted);
            break;
        }
        case BucketAction::None: break;
    }
    targets.currentIsA = !targets.currentIsA;
}

}  // namespace

void RenderFrame() {
    FrameCounter& counter = *g_frameCounter;
    FrameLimiter& limiter = *g_frameLimiter;
    FrameLoopState& state = frameLoopState;
    const double t = counter.timer.Seconds();
    CountFrame(counter);
    PublishFrameRate(counter, limiter, state);
    LimitFrame(limiter);

    CompareTargets& targets = *g_compareTargets;
    const uint64_t mode = GetGpuTestContext().Get(GpuSharedBlock::kRenderMode);
    const bool check = IsCheckMode(mode);
    if (check && !state.checkModeLastFrame && state.referenceReady) {
        state.referenceReady = false;
        state.referenceFramesLeft = 5;
    }
    state.checkModeLastFrame = check;
    if (!check) {
        DrawScene(targets.displayTarget);
    } else if (!state.referenceReady) {
        DrawScene(targets.referenceTarget);
        ShowOnDisplay(targets.referenceTarget.srv);
        if (--state.referenceFramesLeft < 0) state.referenceReady = true;
    } else {
        CheckFrame(t);
    }
    EndFrame(*g_context, framesInFlight);
}

}  // namespace vrax
