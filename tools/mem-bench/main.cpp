// mem-bench: memory traffic of the stress workers (bytes verified, disturbed
// and rewritten per second) beside a read-plus-write bandwidth measured on
// the same threads and buffer sizes, all threads and one thread.
//
//   mem-bench [--seconds N] [--mb M] [--threads T] [--family sse|avx|both]
//   mem-bench --suite [--threads T] [--kib S] [--reps N]   the suite's measurements
//                                       beside independent ones (accuracy.cpp)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MemKernels.h"
#include "MemoryPool.h"
#include "StressTest.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/Memory.h"
#include "vrax/platform/Priority.h"
#include "vrax/platform/Thread.h"

namespace {

using namespace vrax;

// Defaults for a run without options; mb is MiB for each thread, so the total memory grows with
// threads.
struct Options {
    double seconds = 5;
    int mb = 256;
    int threads = platform::ActiveProcessorTotal();
    std::string family = "both";
};

// Runs `body(i, stop)` on `threads` threads pinned like stress workers and
// returns the bytes they report per second over the timed window, after a
// warm-up of one second.
template <class Body>
double Measure(int threads, double seconds, Body body) {
    // The threads hold references to stop, bytes and body, which stay valid because every thread
    // is joined before Measure returns.
    std::atomic<bool> stop{false};
    // One counter per thread, sized once: atomics cannot be moved, and the running threads keep
    // references to the elements.
    std::vector<std::atomic<uint64_t>> bytes(static_cast<size_t>(threads));
    std::vector<platform::Thread> pool(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        // The index is captured by value because the loop changes i while the threads are
        // starting.
        pool[static_cast<size_t>(i)].Start([&, i] {
            // A throwaway worker that only carries the processor counts to BindToProcessor; it is
            // not one of the workers being measured.
            StressWorker placement;
            placement.processorGroupCount = platform::ActiveProcessorGroupCount();
            placement.cpuCount = platform::ActiveProcessorTotal();
            BindToProcessor(placement, i);
            body(i, stop, bytes[static_cast<size_t>(i)]);
        });
    }
    platform::SleepMs(1000);
    auto total = [&] {
        uint64_t s = 0;
        for (auto& b : bytes) s += b.load(std::memory_order_relaxed);
        return s;
    };
    // Counters are never reset; subtracting b0 removes what the warm-up counted. At both ends the
    // counters are read before the clock, so the two readings are offset in the same way.
    const uint64_t b0 = total();
    const int64_t t0 = platform::MonotonicNs();
    platform::SleepMs(static_cast<uint32_t>(seconds * 1000));
    const uint64_t b1 = total();
    const int64_t t1 = platform::MonotonicNs();
    stop = true;
    // Each thread finishes its current round before it sees stop, but b1 and t1 are already taken,
    // so that tail does not count.
    for (auto& t : pool) t.Join();
    // Divides by the elapsed time rather than the requested one, since a sleep can overrun: 50e9
    // bytes over 5e9 ns gives 1e10, or 10 GB/s.
    return static_cast<double>(b1 - b0) / ((t1 - t0) / 1e9);
}

// Bandwidth of our own: each thread alternates a read pass and a write pass
// (ordinary stores) over its own buffer.
double ReadWriteBandwidth(int threads, double seconds, size_t bufferBytes, bool write, bool read) {
    std::vector<void*> buffers;
    for (int i = 0; i < threads; ++i) {
        buffers.push_back(platform::CommitPages(bufferBytes));
        if (!buffers.back()) {
            std::fprintf(stderr, "mem-bench: no memory for the bandwidth buffers\n");
            std::exit(1);
        }
        // Touches the whole buffer before any thread starts, so first-touch page faults stay out
        // of the timed window.
        std::memset(buffers.back(), 1, bufferBytes);
    }
    alignas(16) static const uint64_t pattern[2] = {0x5555AAAA5555AAAA, 0x3333CCCC3333CCCC};
    // Whole blocks only, while the counters add bufferBytes; the two match as long as the buffer
    // is a multiple of kBandwidthBlockBytes.
    const uint64_t blocks = bufferBytes / kBandwidthBlockBytes;
    const double rate = Measure(threads, seconds, [&](int i, std::atomic<bool>& stop, std::atomic<uint64_t>& bytes) {
        // With both flags set, a round over a 256 MiB buffer counts 512 MiB, the read and the
        // write each adding the full size.
        while (!stop.load(std::memory_order_relaxed)) {
            if (read) {
                BandwidthRead(buffers[static_cast<size_t>(i)], blocks, 1);
                bytes.fetch_add(bufferBytes, std::memory_order_relaxed);
            }
            if (write) {
                BandwidthWrite(buffers[static_cast<size_t>(i)], blocks, 1, pattern);
                bytes.fetch_add(bufferBytes, std::memory_order_relaxed);
            }
        }
    });
    // Safe to release here only because Measure has joined the threads that use the buffers.
    for (void* b : buffers) platform::ReleasePages(b, bufferBytes);
    return rate;
}

// The stress workers' own passes on a real pool: the verify, disturb and
// rewrite of every chunk (and the second verify of the 128-bit worker).
template <class Family>
double StressTraffic(int threads, double seconds, int mbPerThread) {
    auto* pool = new MemoryPool();  // kept: the chunks stay mapped until exit
    SetupMemoryPool(*pool, threads, mbPerThread);
    std::vector<std::unique_ptr<StressWorker>> workers;
    for (int k = 0; k < threads; ++k) {
        auto w = std::make_unique<StressWorker>();
        w->scratch = platform::CommitPages(kStressScratchBytes);
        w->accumulator = platform::CommitPages(kStressAccumulatorBytes);
        // Points into the pool, which is never deleted, so the list outlives the worker.
        w->chunkList = &pool->threadChunks[static_cast<size_t>(k)];
        w->chunkCount = w->chunkList->size();
        // Every chunk gets its contents from the same family before the first StressPass, because
        // a pass begins by verifying what the chunk holds.
        for (void* c : *w->chunkList) Family::Write(0, c, w->scratch);
        workers.push_back(std::move(w));
    }
    // Verify, disturb and rewrite each count as one chunk size; a family that verifies again after
    // the rewrite counts a fourth.
    const uint64_t unitsPerChunk = Family::kVerifyAfterRewrite ? 4 : 3;
    const double rate = Measure(threads, seconds, [&](int i, std::atomic<bool>& stop, std::atomic<uint64_t>& bytes) {
        StressWorker& w = *workers[static_cast<size_t>(i)];
        (void)platform::SetThreadPriorityBelowNormal();
        // Chunks totalling 256 MiB count as 768 MiB per pass with three units and as 1 GiB with
        // four.
        const uint64_t perPass = w.chunkCount * kChunkBytes * unitsPerChunk;
        while (!stop.load(std::memory_order_relaxed)) {
            StressPass<Family>(w);
            bytes.fetch_add(perPass, std::memory_order_relaxed);
        }
    });
    // Read after the join, so the error counts are final; errors are printed but do not change the
    // rate.
    for (auto& w : workers)
        if (w->errors.load() != 0) std::printf("  (%llu errors found!)\n", (unsigned long long)w->errors.load());
    return rate;
}

// Each rate is shown as a percentage of the reference with the same thread count: 30e9 against a
// refAll of 40e9 prints 30.00 GB/s and 75.0%.
void Report(const char* what, double all, double one, double refAll, double refOne) {
    std::printf("%-34s all threads %8.2f GB/s (%5.1f%%)   one thread %7.2f GB/s (%5.1f%%)\n", what, all / 1e9,
                100 * all / refAll, one / 1e9, 100 * one / refOne);
}

}  // namespace

// Declared outside the unnamed namespace so that it has external linkage and can be defined in
// accuracy.cpp.
int RunAccuracy(int threads, uint64_t onlyKib, int reps);

int main(int argc, char** argv) {
    Options o;
    bool suite = false;
    uint64_t suiteKib = 0;
    int suiteReps = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null when the option is the last argument, which sends an option that needs a value to
        // the usage message.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--seconds" && v) o.seconds = std::atof(argv[++i]);
        else if (a == "--mb" && v) o.mb = std::atoi(argv[++i]);
        else if (a == "--threads" && v) o.threads = std::atoi(argv[++i]);
        else if (a == "--family" && v) o.family = argv[++i];
        else if (a == "--suite") suite = true;
        else if (a == "--kib" && v) suiteKib = std::strtoull(argv[++i], nullptr, 0);
        else if (a == "--reps" && v) suiteReps = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: mem-bench [--seconds N] [--mb MiB-per-thread] [--threads T] [--family sse|avx|both]\n"
                         "       mem-bench --suite [--threads T] [--kib one-size] [--reps N]\n");
            return 2;
        }
    }
    // Text that is not a number parses as 0 and is rejected here. The check also applies to
    // --suite, whose defaults pass it.
    if (o.threads < 1 || o.mb < 4 || o.seconds <= 0) return 2;
    if (suite) return RunAccuracy(o.threads, suiteKib, suiteReps < 1 ? 1 : suiteReps);
    // Widened before the shift: 2048 MiB is 2^31 bytes, too large for an int.
    const size_t buffer = static_cast<size_t>(o.mb) << 20;
    std::printf("mem-bench: %d threads, %d MiB per thread, %.1f s per figure\n", o.threads, o.mb, o.seconds);

    // These two rates are the 100% references for the stress figures below, so they use the same
    // thread counts and MiB per thread.
    const double rwAll = ReadWriteBandwidth(o.threads, o.seconds, buffer, true, true);
    const double rwOne = ReadWriteBandwidth(1, o.seconds, buffer, true, true);
    // The last two arguments are write, then read: this call only reads, the next only writes.
    const double rAll = ReadWriteBandwidth(o.threads, o.seconds, buffer, false, true);
    const double wAll = ReadWriteBandwidth(o.threads, o.seconds, buffer, true, false);
    std::printf("%-34s all threads %8.2f GB/s            one thread %7.2f GB/s\n", "read + write bandwidth (ours)",
                rwAll / 1e9, rwOne / 1e9);
    std::printf("%-34s all threads %8.2f GB/s\n", "read only", rAll / 1e9);
    std::printf("%-34s all threads %8.2f GB/s\n", "write only", wAll / 1e9);

    const bool avx = CpuHasAvx2();
    // Without AVX2, "both" skips this figure silently, while an explicit "avx" gets a message.
    if (o.family != "sse" && avx) {
        const double all = StressTraffic<AvxFamily>(o.threads, o.seconds, o.mb);
        const double one = StressTraffic<AvxFamily>(1, o.seconds, o.mb);
        Report("stress traffic, 256-bit workers", all, one, rwAll, rwOne);
    } else if (o.family == "avx") {
        std::printf("processor without AVX2: no 256-bit figure\n");
    }
    if (o.family != "avx") {
        const double all = StressTraffic<SseFamily>(o.threads, o.seconds, o.mb);
        const double one = StressTraffic<SseFamily>(1, o.seconds, o.mb);
        Report("stress traffic, 128-bit workers", all, one, rwAll, rwOne);
    }
    return 0;
}
