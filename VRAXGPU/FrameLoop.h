// The frame loop: frame-rate meter, limiter, the display load and the
// artefact check against a reference frame.
#pragma once

#include <cstdint>

#include "vrax/graphics/Graphics.h"

namespace vrax {

// The clock every frame timer reads: performance-counter ticks and their
// frequency. Tests put a clock of their own in place.
struct TickClock {
    int64_t (*now)();
    int64_t frequency;
};
void SetFrameClock(const TickClock& clock);
TickClock FrameClock();

struct PerfTimer {
    int64_t start = 0;
    int64_t last = 0;
    int64_t frequency = 0;
    int64_t elapsed = 0;
    bool running = false;

    PerfTimer();
    double Seconds();
    double Milliseconds() { return Seconds() * 1000.0; }
};

struct FrameCounter {
    int64_t frames = 0;
    double fps = 0.0;
    double windowStartMs = 500.0;
    PerfTimer timer;
    int32_t warmUpMs = 500;
    int32_t windowMs = 1000;
};

struct FrameLimiter {
    explicit FrameLimiter(int32_t loadPercent)
        : percent(loadPercent), ratio(loadPercent * 0.01) {}
    double baseFps = 0.0;
    int32_t percent;
    double ratio;
    double targetFps = 0.0;
    double lastFrameMs = 0.0;
    PerfTimer timer;
};

// What the block's renderMode selects, for every 64-bit value.
inline bool AnimatesScene(uint64_t renderMode) { return renderMode == 0; }
inline bool IsCheckMode(uint64_t renderMode) { return renderMode == 1; }

// State kept by RenderFrame across calls.
struct FrameLoopState {
    bool firstFpsPending = true;
    double lastPublishedWindowStart = 0.0;
    int32_t referenceFramesLeft = 5;
    bool referenceReady = false;
    int32_t lastBucket = 0;
    int32_t readbackCountdown = -1;
    // Whether the previous frame was a check-mode frame: the display load
    // moves the ring, so a check entered again needs a new reference.
    bool checkModeLastFrame = false;
};
FrameLoopState& GetFrameLoopState();
void ResetFrameLoopState();

// The steps of a frame that do not draw, each on its own for tests.
void CountFrame(FrameCounter& counter);
// Publishes firstFpsX100 (once) and latestFpsX100 (once per window) into
// the mirror; the first rate also fixes the limiter's base.
void PublishFrameRate(FrameCounter& counter, FrameLimiter& limiter, FrameLoopState& state);
// Holds the frame back (busy wait) to the limiter's rate.
void LimitFrame(FrameLimiter& limiter);
// A frame's FPS value as the block stores it.
uint64_t FpsX100(double fps);

// What a check frame does after its draws.
enum class BucketAction { None, CopyAccumulation, ReadBack };
BucketAction NextBucketAction(FrameLoopState& state, double t);

// The differing pixels of a read-back accumulation: width x height texels
// consecutive from `texels` (RGBA bytes).
int64_t CountDifferingPixels(const unsigned char* texels, int64_t count);
// Adds to differingPixelTotal and publishes it with highestErrors.
void PublishDifferingPixels(int64_t counted);

// Frames the GPU has not finished, bounded as a Direct3D 11 device bounds
// them by default: a fence value per frame, and the fourth frame is not
// started before the first has finished. Without a fence nothing is bounded.
inline constexpr uint64_t kMaxFramesInFlight = 3;
struct FramesInFlight {
    gfx::Fence* fence = nullptr;
    uint64_t submitted = 0;
    uint64_t peak = 0;  // the most frames seen in flight at once
};
FramesInFlight& GetFramesInFlight();
// A frame's end: signal and flush it, then wait until the next frame
// keeps the bound.
void EndFrame(gfx::DeviceContext& context, FramesInFlight& frames);

void RenderFrame();

}  // namespace vrax
