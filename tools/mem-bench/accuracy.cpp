// mem-bench --suite: the suite's bandwidth and latency measurements beside
// independent ones taken in the same run: a plain C++ probe of our own and,
// where installed, sysbench (read) and mbw (memcpy).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Bandwidth.h"
#include "Latency.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Plain loops over 64-bit words: no intrinsics, no kernels of the engine.
uint64_t PlainRead(const uint64_t* p, size_t words) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    for (size_t i = 0; i < words; i += 4) {
        a ^= p[i];
        b ^= p[i + 1];
        c ^= p[i + 2];
        d ^= p[i + 3];
    }
    return a ^ b ^ c ^ d;
}

void PlainWrite(uint64_t* p, size_t words, uint64_t v) {
    for (size_t i = 0; i < words; ++i) p[i] = v;
}

std::atomic<uint64_t> sink;

// t threads on one shared buffer of `bytes`, for about `seconds`: GB/s over
// the longest thread time.
double ProbeBandwidth(size_t bytes, int threads, bool write, double seconds) {
    std::unique_ptr<uint64_t[]> buffer(new uint64_t[bytes / 8]);
    std::memset(buffer.get(), 1, bytes);
    std::atomic<bool> go{false};
    std::vector<double> time(static_cast<size_t>(threads));
    std::vector<uint64_t> moved(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&, k] {
            while (!go.load(std::memory_order_acquire)) {
            }
            const auto t0 = Clock::now();
            uint64_t total = 0, x = 0;
            // Enough passes for the time asked, at least two.
            size_t passes = 0;
            do {
                if (write)
                    PlainWrite(buffer.get(), bytes / 8, passes);
                else
                    x ^= PlainRead(buffer.get(), bytes / 8);
                total += bytes;
                ++passes;
            } while (passes < 2 || Seconds(t0, Clock::now()) < seconds);
            time[static_cast<size_t>(k)] = Seconds(t0, Clock::now());
            moved[static_cast<size_t>(k)] = total;
            sink += x;
        });
    }
    go.store(true, std::memory_order_release);
    for (auto& t : pool) t.join();
    const double longest = *std::max_element(time.begin(), time.end());
    return static_cast<double>(std::accumulate(moved.begin(), moved.end(), uint64_t{0})) / longest / 1e9;
}

// One element per 64-byte line, linked in the order of a shuffled list.
double ProbeLatency(size_t bytes, double seconds) {
    const size_t lines = bytes / 64;
    std::unique_ptr<uint64_t[]> buffer(new uint64_t[bytes / 8]());
    std::vector<size_t> order(lines);
    std::iota(order.begin(), order.end(), size_t{0});
    std::mt19937_64 g(12345);
    std::shuffle(order.begin() + 1, order.end(), g);
    for (size_t i = 0; i < lines; ++i)
        buffer[order[i] * 8] = reinterpret_cast<uintptr_t>(&buffer[order[(i + 1) % lines] * 8]);
    auto* p = reinterpret_cast<const uintptr_t*>(buffer.get());
    for (size_t i = 0; i < std::min<size_t>(lines * 2, 1u << 24); ++i) p = reinterpret_cast<const uintptr_t*>(*p);
    const auto t0 = Clock::now();
    uint64_t hops = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 1 << 16; ++i) p = reinterpret_cast<const uintptr_t*>(*p);
        hops += 1 << 16;
        elapsed = Seconds(t0, Clock::now());
    } while (elapsed < seconds);
    sink += reinterpret_cast<uintptr_t>(p);
    return elapsed * 1e9 / static_cast<double>(hops);
}

// The last number on the line of a command's output that holds `key`.
double CommandFigure(const std::string& command, const char* key, const char* format) {
    std::FILE* f = popen((command + " 2>/dev/null").c_str(), "r");
    if (!f) return -1;
    char line[512];
    double v = -1;
    while (std::fgets(line, sizeof line, f)) {
        const char* at = std::strstr(line, key);
        if (at && std::sscanf(at + std::strlen(key), format, &v) != 1) v = -1;
    }
    pclose(f);
    return v;
}

bool Installed(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// sysbench reads a block of its own per thread: about the footprint of the
// shared buffer, split over the threads (its blocks are powers of two).
// MiB/s into GB/s.
double SysbenchRead(size_t bytes, int threads) {
    size_t block = 1024;
    while (block * 2 <= bytes / static_cast<size_t>(threads)) block *= 2;
    const size_t total = std::max<size_t>(block * static_cast<size_t>(threads) * 4, size_t{16} << 30);
    const std::string cmd = "sysbench memory --memory-oper=read --memory-access-mode=seq --memory-block-size=" +
                            std::to_string(block / 1024) + "K --memory-total-size=" + std::to_string(total >> 20) +
                            "M --threads=" + std::to_string(threads) + " --time=0 run";
    const double mib = CommandFigure(cmd, "MiB transferred (", "%lf");
    return mib < 0 ? -1 : mib * 1048576 / 1e9;
}

// mbw's memcpy of whole MiB arrays: bytes copied per second (each byte read
// once and written once).
double MbwCopy(size_t bytes) {
    if (bytes < (size_t{1} << 20)) return -1;
    const double mib = CommandFigure("mbw -q -n 5 -t0 " + std::to_string(bytes >> 20), "AVG", "%*s %*s %*s %*s %*s %*s %*s %lf");
    return mib < 0 ? -1 : mib * 1048576 / 1e9;
}

void Cell(double v, const char* format = "%9.2f") {
    if (v < 0)
        std::printf("%9s", "-");
    else
        std::printf(format, v);
}

}  // namespace

// Best of `reps` alternating runs: on a shared machine the other load only
// ever lowers a bandwidth and raises a latency.
int RunAccuracy(int threads, uint64_t onlyKib, int reps) {
    std::vector<uint64_t> sizesKib = {16, 256, 8192, 1048576};
    if (onlyKib != 0) sizesKib = {onlyKib};
    const bool sysbench = Installed("sysbench"), mbw = Installed("mbw");
    std::printf("suite entries beside independent figures (shared buffer, normal pages, best of %d)\n", reps);
    std::printf("%9s %3s | %9s %9s %9s %9s | %9s %9s | %9s %9s %8s\n", "size KiB", "thr", "read", "probe", "sysbench",
                "read/pr", "write", "probe", "lat ns", "probe ns", "lat/pr");
    for (const uint64_t kib : sizesKib) {
        const size_t bytes = kib * 1024;
        for (const int t : {1, threads}) {
            double read = 0, write = 0, probeRead = 0, probeWrite = 0, sb = -1;
            double lat = 1e30, probeLat = 1e30;
            for (int r = 0; r < reps; ++r) {
                // The engine's own lines go to standard output as in a suite.
                std::fflush(stdout);
                read = std::max<double>(read, vrax::MeasureBandwidth(false, vrax::kBandwidthRead, kib, t, false, true));
                probeRead = std::max(probeRead, ProbeBandwidth(bytes, t, false, 2.0));
                write = std::max<double>(write, vrax::MeasureBandwidth(false, vrax::kBandwidthWrite, kib, t, false, true));
                probeWrite = std::max(probeWrite, ProbeBandwidth(bytes, t, true, 2.0));
                if (sysbench) sb = std::max(sb, SysbenchRead(bytes, t));
                if (t == 1) {
                    lat = std::min<double>(lat, vrax::MeasureLatency(kib, true));
                    probeLat = std::min(probeLat, ProbeLatency(bytes, 2.0));
                }
            }
            std::printf("%9llu %3d | ", static_cast<unsigned long long>(kib), t);
            Cell(read);
            std::printf(" ");
            Cell(probeRead);
            std::printf(" ");
            Cell(sb);
            std::printf(" %8.1f%% | ", 100.0 * read / probeRead);
            Cell(write);
            std::printf(" ");
            Cell(probeWrite);
            if (t == 1) {
                std::printf(" | ");
                Cell(lat);
                std::printf(" ");
                Cell(probeLat);
                std::printf(" %7.1f%%", 100.0 * lat / probeLat);
            }
            std::printf("\n");
        }
        if (mbw) {
            const double copy = MbwCopy(bytes);
            if (copy >= 0) std::printf("%9llu   1 | mbw memcpy %.2f GB/s copied (%.2f GB/s read + write)\n",
                                       static_cast<unsigned long long>(kib), copy, 2 * copy);
        }
    }
    std::printf("read, write: GB/s (10^9 bytes); latency: ns per dependent load, one element per 64-byte line\n");
    return 0;
}
