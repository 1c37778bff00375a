// When a wait that can only poll the GPU sleeps between polls. A sleep frees
// the processor (a CPU stress run may want it) but lasts what the system's
// timer makes of it: half a millisecond, or a whole 15.6 ms tick on a
// Windows machine where no program asked for a finer one. A sleep longer
// than the GPU's lead holds the next frame back, so the waiter sleeps only
// while the wait should last longer than one more (measured) sleep, and
// polls for the rest. The expectation is how long the last wait saw the GPU
// behind, not when it ended: a sleep past the GPU's finish would otherwise
// make every later wait sleep as long.
#pragma once

#include <cstdint>

namespace vrax::gfx {

class PollPacing {
public:
    // Whether a wait `elapsedNs` in, its value not reached yet, sleeps next.
    bool ShouldSleep(int64_t elapsedNs) const { return elapsedNs + sleepNs_ < expectedNs_; }
    // A sleep lasted `ns`.
    void Slept(int64_t ns) { sleepNs_ = ns > 0 ? ns : 0; }
    // A wait ended; its last poll that found the GPU behind was `behindNs`
    // in (0 when the first found it done). A long sleep measured once is let
    // go of slowly, so that waits shorter than it try sleeping again now and
    // then: the system's timer may have become finer since.
    void Waited(int64_t behindNs) {
        expectedNs_ = behindNs > 0 ? behindNs : 0;
        sleepNs_ -= sleepNs_ / kForgetting;
    }

private:
    static constexpr int64_t kForgetting = 256;
    int64_t sleepNs_ = 0;
    int64_t expectedNs_ = 0;
};

}  // namespace vrax::gfx
