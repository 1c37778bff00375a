// Runs Lucas-Lehmer rows through the arithmetic kit's API, the way the CPU
// engine does, and compares bits 32..63 of each residue with the known value.
//
//   kit-verify [--rows 0,1,50] [--threads N] [--jobs N] [--level sse2|avx|fma3|avx512] [--list]
//
// Exits 0 when every row matches, 1 on a mismatch or kit error, 2 on bad usage.
#include "gwnum.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Squares the start value 4 as often as each chosen row asks and checks one 32-bit word of the
// result. main turns the arguments into one Options object, whose rows point into the constant
// table kRows. Workers draw row indices from a shared atomic counter, call RunRow and print its
// Outcome under a mutex. Each RunRow call sets up and tears down its own Gwhandle, so concurrent
// rows share only the options and the table, which they just read. The failure count decides the
// last line and the exit code.
struct Row {
    int index;
    uint32_t exponent, iterations, residueHigh;
};

// main's "no row" message spells out these indices by hand, so a row added here must be added
// there too.
const Row kRows[] = {
    {0, 900000001, 100, 0xCF8ADC6F},   {1, 800000001, 100, 0x5171F784},
    {8, 140000001, 1600, 0xEC8F25E6},  {10, 77497473, 3600, 0xEE1F9603},
    {50, 39151585, 7600, 0x294D16AC},  {406, 83839, 7000000, 0xF3816D12},
    {407, 82031, 7000000, 0xD102B9B5}, {486, 15311, 28000000, 0xDB715E07},
    {487, 15169, 28000000, 0xB7945996},
};

struct Options {
    std::vector<const Row*> rows;
    int threads = 1;
    int jobs = 1;
    uint32_t flags = 0;  // 0: the kit's own
};

struct Outcome {
    bool ok = false;
    std::string text;
};

// Levels are reached by masking bits out of the detected feature word, so apart from the SSE2 bit
// a name never adds a feature the CPU lacks. Zero means an unknown name; main must reject it,
// because RunRow reads zero flags as no override.
uint32_t FlagsForLevel(const char* name) {
    uint32_t all = gwcpu().featureWord;
    const uint32_t avxFamily = GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F;
    if (!std::strcmp(name, "sse2")) return (all & ~avxFamily) | GW_CPU_SSE2;
    if (!std::strcmp(name, "avx")) return all & ~uint32_t(GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F);
    if (!std::strcmp(name, "fma3")) return all & ~uint32_t(GW_CPU_AVX512F);
    if (!std::strcmp(name, "avx512")) return all;
    return 0;
}

std::string LengthText(uint32_t len) {
    char b[32];
    // Whole multiples of 1024 are shortened: 4718592 prints as 4608K, while 1000 stays 1000.
    if (len % 1024 == 0) std::snprintf(b, sizeof b, "%uK", len / 1024);
    else std::snprintf(b, sizeof b, "%u", len);
    return b;
}

Outcome RunRow(const Row& row, const Options& opt) {
    char buf[512];
    auto t0 = std::chrono::steady_clock::now();
    Gwhandle h;
    gwinit(&h, sizeof h, GWNUM_VERSION);
    // Overrides go between the two calls: gwinit initialises the handle and would wipe earlier
    // values, and gwsetup works from what it finds there.
    if (opt.flags) h.cpuFlags = opt.flags;
    h.useBenchStore = 0;
    h.threads = opt.threads;
    // The arguments stand for 1.0 * 2^exponent - 1, the Mersenne number the row is reduced by.
    int rc = gwsetup(&h, 1.0, 2, row.exponent, -1);
    if (rc != 0) {
        std::snprintf(buf, sizeof buf, "row %3d  p=%-9u  FAIL: set-up refused (code %d)", row.index, row.exponent, rc);
        gwdone(&h);
        return {false, buf};
    }
    h.sumTolerance *= 2;
    gwnum s = gwalloc(&h);
    if (!s) {
        gwdone(&h);
        std::snprintf(buf, sizeof buf, "row %3d  p=%-9u  FAIL: no memory", row.index, row.exponent);
        return {false, buf};
    }
    gwset_double(&h, 4.0, s);
    for (uint32_t j = 0; j < row.iterations; ++j) {
        h.normalizeMode = 1;
        // True on every pass but the last (for 100 iterations, j = 0 to 98). The final result must
        // not be left partly transformed, since gwto_giant reads it next.
        gwstart_next_fft(&h, j + 1 != row.iterations);
        gwset_addin(&h, -2);
        gwsquare(&h, s, s);
    }
    // One word per 32 bits plus spare: exponent 83839 gives 2619 + 5 = 2624 words, where the
    // residue itself needs 2620.
    Gwgiant* g = gwgiant_borrow(&h, row.exponent / 32 + 5);
    int n = g ? gwto_giant(&h, s, g) : -1;
    // Word 1 holds bits 32..63. A result shorter than two words has zeros there, and the value is
    // copied out before the giant goes back.
    uint32_t high = (n >= 2) ? g->words[1] : 0;
    if (g) gwgiant_return(&h, g);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A matching residue is not enough: a conversion failure, a nonzero error word or a round-off
    // above 0.45 also fails the row.
    bool ok = n >= 0 && high == row.residueHigh && h.errorWord == 0 && h.maxRoundoff <= 0.45;
    std::snprintf(buf, sizeof buf,
                  "row %3d  p=%-9u  %8u squarings  FFT %7s  level %d  residue %08X  expected %08X  "
                  "round-off %.4f  errors %d  %8.1f s  %s",
                  row.index, row.exponent, row.iterations, LengthText(h.fftLength).c_str(), h.level, high,
                  row.residueHigh, h.maxRoundoff, h.errorWord, seconds, ok ? "pass" : "FAIL");
    gwfree(&h, s);
    gwdone(&h);
    return {ok, buf};
}

void Usage() {
    std::fprintf(stderr,
                 "usage: kit-verify [--rows 0,1,8,...] [--threads N] [--jobs N] [--level sse2|avx|fma3|avx512] [--list]\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the following argument by advancing the loop's own i, and ends the program with
        // 2 if there is none.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) { Usage(); std::exit(2); }
            return argv[++i];
        };
        if (a == "--rows") {
            std::string list = value();
            size_t pos = 0;
            // For "0,50" the items start at 0 and 2; pos then becomes 5, past the size of 4, and
            // the loop ends. A row named twice runs twice.
            while (pos <= list.size()) {
                size_t end = list.find(',', pos);
                if (end == std::string::npos) end = list.size();
                int idx = std::atoi(list.substr(pos, end - pos).c_str());
                const Row* found = nullptr;
                for (const Row& r : kRows)
                    if (r.index == idx) found = &r;
                if (!found) {
                    std::fprintf(stderr, "kit-verify: no row %d (rows: 0 1 8 10 50 406 407 486 487)\n", idx);
                    return 2;
                }
                opt.rows.push_back(found);
                pos = end + 1;
            }
        } else if (a == "--threads") {
            opt.threads = std::atoi(value());
        } else if (a == "--jobs") {
            opt.jobs = std::max(1, std::atoi(value()));
        } else if (a == "--level") {
            const char* name = value();
            opt.flags = FlagsForLevel(name);
            if (!opt.flags) { Usage(); return 2; }
        } else if (a == "--list") {
            for (const Row& r : kRows)
                std::printf("row %3d  p=%-9u  %8u squarings  residue bits 32..63 %08X\n", r.index, r.exponent,
                            r.iterations, r.residueHigh);
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    if (opt.rows.empty())
        for (const Row& r : kRows) opt.rows.push_back(&r);

    std::printf("kit %s on %s, %d thread(s) per squaring, %d job(s)\n", GWNUM_VERSION, gwcpu().brand, opt.threads,
                opt.jobs);
    std::fflush(stdout);
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    std::mutex printLock;
    auto worker = [&] {
        // fetch_add hands each index to exactly one worker, and the first index past the end stops
        // that worker.
        for (size_t k; (k = next.fetch_add(1)) < opt.rows.size();) {
            Outcome o = RunRow(*opt.rows[k], opt);
            if (!o.ok) failures.fetch_add(1);
            // The lock covers printing alone, so rows run in parallel and appear in the order they
            // finish.
            std::lock_guard<std::mutex> lock(printLock);
            std::printf("%s\n", o.text.c_str());
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the main thread is a worker too: 4 jobs mean 3 extra threads. Each job
    // also uses opt.threads per squaring, so the two settings multiply.
    for (int j = 1; j < opt.jobs; ++j) pool.emplace_back(worker);
    worker();
    // Joining first makes the failure count final before it is printed and returned.
    for (auto& t : pool) t.join();
    std::printf("%s: %zu row(s), %d failed\n", failures ? "FAIL" : "PASS", opt.rows.size(), failures.load());
    return failures ? 1 : 0;
}
