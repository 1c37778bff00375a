// Time per squaring of every instruction level the processor runs, beside
// FFTW's real-to-complex plus complex-to-real pair and GMP's squaring with
// reduction at the same size, one thread; then the kit with all cores.
//
//   kit-bench [--lengths 4K,32K,256K,1M,2M,4M] [--seconds S] [--threads N,M,...] [--no-fftw] [--no-gmp]
//
// --threads lists the thread counts of the multi-thread tables (default: one
// per core).
#include "gwnum.h"

#include <fftw3.h>
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<uint32_t> lengths{4u << 10, 32u << 10, 256u << 10, 1u << 20, 2u << 20, 4u << 20};
    // Applies to each figure separately: every FFTW, GMP and kit cell takes about this long, plus
    // set-up and planning.
    double seconds = 1.0;
    std::vector<uint32_t> threads;  // empty: one per core
    bool fftw = true, gmp = true;
};

// Indexed by the GW_LEVEL_ value, so the order has to follow those constants.
const char* kLevelNames[] = {"SSE2", "AVX", "FMA3", "AVX-512"};

// Finds processor flags that make the kit choose the given level, or 0 if it cannot run here. It
// masks off the features above the level, then asks gwlevel_for what it would pick; any other
// answer means that the processor lacks the level. Main uses the 0 to leave out the column.
uint32_t FlagsForLevel(int level) {
    uint32_t all = gwcpu_detected_features();
    uint32_t f;
    switch (level) {
    case GW_LEVEL_SSE2: f = all & ~uint32_t(GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F); break;
    case GW_LEVEL_AVX: f = all & ~uint32_t(GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F); break;
    case GW_LEVEL_FMA3: f = all & ~uint32_t(GW_CPU_AVX512F); break;
    default: f = all; break;
    }
    return gwlevel_for(f | GW_CPU_SSE2, all) == level ? (f | GW_CPU_SSE2) : 0;
}

// Runs `step` for about `seconds` in ten rounds (each at least 3 calls, after
// 2 unmeasured) and returns the time per call of the fastest round: on a
// shared machine the fastest round is the one least disturbed, and every
// figure of a table (kit, FFTW, GMP) is taken the same way.
template <class F>
double SecondsPerCall(double seconds, F&& step) {
    step();
    step();
    double best = 0.0;
    for (int round = 0; round < 10; ++round) {
        long n = 0;
        auto t0 = Clock::now();
        double elapsed = 0.0;
        // Both conditions must be met. With 1 second asked, a round lasts 0.1 s; a call of 60 ms
        // passes that after two calls, yet a third is made, and 180 ms / 3 gives 60 ms.
        while (n < 3 || elapsed < seconds / 10) {
            step();
            ++n;
            elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        const double perCall = elapsed / double(n);
        // best starts at 0, which no round could beat, so the first round is taken as it is.
        if (round == 0 || perCall < best) best = perCall;
    }
    return best;
}

struct KitTime {
    double ms = 0.0;  // 0: not available
    uint32_t exponent = 0;
    double roundoff = 0.0;
};

// Times squarings modulo 2^p - 1, with p the largest exponent the kit allows for this length and
// these flags. When the length can't be had, ms stays 0 and PrintCell shows a dash.
KitTime TimeKit(uint32_t flags, uint32_t length, int threads, double seconds) {
    KitTime out;
    uint32_t p = gwfft_max_exponent(flags, length);
    if (p == 0) return out;
    Gwhandle h;
    gwinit(&h, sizeof h, GWNUM_VERSION);
    h.cpuFlags = flags;
    h.useBenchStore = 0;
    h.threads = threads;
    h.minFftLength = length;
    // The set-up may settle on another length than the one asked for; such a time would stand in
    // the wrong row, so it is dropped.
    if (gwsetup(&h, 1.0, 2, p, -1) != 0 || h.fftLength != length) {
        gwdone(&h);
        return out;
    }
    gwnum x = gwalloc(&h);
    if (!x) {
        gwdone(&h);
        return out;
    }
    // A start value of 4 and an added -2 make each squaring a Lucas-Lehmer step: 4, 14, 194 and so
    // on, modulo 2^p - 1.
    gwset_double(&h, 4.0, x);
    gwset_addin(&h, -2);
    gwstart_next_fft(&h, true);
    double s = SecondsPerCall(seconds, [&] {
        h.normalizeMode = 1;
        gwsquare(&h, x, x);
    });
    out.ms = s * 1e3;
    out.exponent = p;
    // Copied out before gwdone closes the handle.
    out.roundoff = h.maxRoundoff;
    gwdone(&h);
    return out;
}

// Times a forward and an inverse transform, out of place and without scaling. The inverse may
// overwrite mid, which does no harm as the forward transform refills it on each call.
double TimeFftw(uint32_t length, double seconds) {
    double* in = fftw_alloc_real(length);
    double* back = fftw_alloc_real(length);
    // A real transform of n values has n / 2 + 1 distinct complex results.
    fftw_complex* mid = fftw_alloc_complex(length / 2 + 1);
    std::fprintf(stderr, "  planning FFTW pair at %uK...\r", length / 1024);
    fftw_plan fwd = fftw_plan_dft_r2c_1d(int(length), in, mid, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(int(length), mid, back, FFTW_MEASURE);
    // Saves the plans found so far; main loads them at the next start, which shortens the
    // planning. Planning is not part of the timed span.
    fftw_export_wisdom_to_filename(KIT_BENCH_WISDOM);
    std::fprintf(stderr, "                                    \r");
    // Planning scribbles over the arrays; the input is never written after this.
    for (uint32_t i = 0; i < length; ++i) in[i] = double(int(i * 2654435761u % 2001u) - 1000);
    double s = SecondsPerCall(seconds, [&] {
        fftw_execute(fwd);
        fftw_execute(inv);
    });
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(in);
    fftw_free(back);
    fftw_free(mid);
    return s * 1e3;
}

// Times the same step as the kit, s * s - 2 modulo 2^p - 1, from a random residue, so the operands
// have full size from the first call.
double TimeGmp(uint32_t p, double seconds) {
    mpz_t s, t, hi, m;
    mpz_inits(s, t, hi, m, nullptr);
    mpz_ui_pow_ui(m, 2, p);
    mpz_sub_ui(m, m, 1);
    gmp_randstate_t rs;
    gmp_randinit_default(rs);
    mpz_urandomm(s, rs, m);
    double sec = SecondsPerCall(seconds, [&] {
        mpz_mul(t, s, s);
        mpz_sub_ui(t, t, 2);
        // As 2^p is 1 modulo m, the high part can be added to the low p bits in place of a
        // division. With p = 5 and s = 20, t is 398, hi 12 and the low part 14; their sum 26 is
        // 398 mod 31. Both parts are at most m, so one subtraction is enough.
        mpz_tdiv_q_2exp(hi, t, p);
        mpz_tdiv_r_2exp(s, t, p);
        mpz_add(s, s, hi);
        if (mpz_cmp(s, m) >= 0) mpz_sub(s, s, m);
    });
    gmp_randclear(rs);
    mpz_clears(s, t, hi, m, nullptr);
    return sec * 1e3;
}

std::string LengthText(uint32_t len) {
    char b[32];
    // The largest unit that divides evenly wins: 1048576 prints as 1M, but 1572864 as 1536K.
    if (len % (1u << 20) == 0) std::snprintf(b, sizeof b, "%uM", len >> 20);
    else if (len % 1024 == 0) std::snprintf(b, sizeof b, "%uK", len >> 10);
    else std::snprintf(b, sizeof b, "%u", len);
    return b;
}

// Replaces the list in out with the comma-separated counts, where K and M multiply by 2^10 and
// 2^20: "4K,32K" gives 4096 and 32768. A zero, a word or an empty item refuses the list, though
// one comma at the end is accepted. After a failure out may hold the items read so far.
bool ParseCounts(const char* text, std::vector<uint32_t>& out) {
    out.clear();
    std::string s = text;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(pos, end - pos);
        char* tail = nullptr;
        unsigned long v = std::strtoul(item.c_str(), &tail, 10);
        if (*tail == 'K' || *tail == 'k') v <<= 10;
        else if (*tail == 'M' || *tail == 'm') v <<= 20;
        if (v == 0 || v > 0xFFFFFFFFul) return false;
        out.push_back(uint32_t(v));
        pos = end + 1;
    }
    return !out.empty();
}

// All three forms fill 19 columns, so the table stays aligned. The ratio is ms over ref: 2 ms
// against 4 ms shows 0.50x, and below one means faster than the reference.
void PrintCell(double ms, double ref) {
    if (ms <= 0) std::printf(" %18s", "-");
    else if (ref > 0) std::printf(" %9.3f (%5.2fx)", ms, ms / ref);
    else std::printf(" %9.3f %8s", ms, "");
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--lengths" && hasValue) {
            if (!ParseCounts(argv[++i], opt.lengths)) {
                std::fprintf(stderr, "kit-bench: bad length list\n");
                return 2;
            }
        } else if (a == "--seconds" && hasValue) {
            opt.seconds = std::atof(argv[++i]);
        } else if (a == "--threads" && hasValue) {
            if (!ParseCounts(argv[++i], opt.threads)) {
                std::fprintf(stderr, "kit-bench: bad thread list\n");
                return 2;
            }
        } else if (a == "--no-fftw") {
            opt.fftw = false;
        } else if (a == "--no-gmp") {
            opt.gmp = false;
        } else {
            std::fprintf(stderr,
                         "usage: kit-bench [--lengths 4K,32K,...] [--seconds S] [--threads N,...] [--no-fftw] [--no-gmp]\n");
            return 2;
        }
    }
    const GwCpuDescription& cpu = gwcpu();
    double mhz = gwcpu_measure_speed();
    // 16 logical processors with two per core give 8. The max keeps the divisor from being zero,
    // and the one on the next line turns an unknown processor count into one thread.
    int cores = int(std::thread::hardware_concurrency()) / std::max(1, cpu.logicalPerCore);
    if (opt.threads.empty()) opt.threads.push_back(uint32_t(std::max(1, cores)));
    // The position in this list is the column number; kit and the rows of single use the same
    // index.
    std::vector<int> levels;
    for (int l = GW_LEVEL_SSE2; l <= GW_LEVEL_AVX512; ++l)
        if (FlagsForLevel(l)) levels.push_back(l);
    if (opt.fftw) fftw_import_wisdom_from_filename(KIT_BENCH_WISDOM);

    std::printf("kit %s on %s, about %.0f MHz; time per squaring in ms, (ratio to FFTW's pair)\n", GWNUM_VERSION,
                cpu.brand, mhz);
    std::printf("\nOne thread\n%-6s %10s", "length", "exponent");
    for (int l : levels) std::printf(" %18s", kLevelNames[l]);
    std::printf(" %10s %18s\n", "FFTW pair", "GMP (ratio to FMA3)");
    std::vector<std::vector<KitTime>> single;
    for (uint32_t len : opt.lengths) {
        // With FFTW off the reference is 0, and PrintCell then leaves out the ratio.
        double fftw = opt.fftw ? TimeFftw(len, opt.seconds) : 0.0;
        std::vector<KitTime> kit;
        for (int l : levels) kit.push_back(TimeKit(FlagsForLevel(l), len, 1, opt.seconds));
        uint32_t p = 0;
        double fmaMs = 0.0;
        for (size_t i = 0; i < levels.size(); ++i) {
            // Levels may allow different exponents at one length. The row shows the largest, and
            // GMP is timed at that one; 0 means that no level could run the length.
            if (kit[i].exponent) p = std::max(p, kit[i].exponent);
            if (levels[i] == GW_LEVEL_FMA3) fmaMs = kit[i].ms;
        }
        std::printf("%-6s %10u", LengthText(len).c_str(), p);
        for (const KitTime& k : kit) PrintCell(k.ms, fftw);
        if (fftw > 0) std::printf(" %10.3f", fftw);
        else std::printf(" %10s", "-");
        if (opt.gmp && p) {
            double g = TimeGmp(p, opt.seconds);
            if (fmaMs > 0) std::printf(" %9.3f (%5.1fx)", g, g / fmaMs);
            else std::printf(" %9.3f", g);
        }
        std::printf("\n");
        // A row can take many seconds, so it is pushed out at once even when the output goes to a
        // pipe or file.
        std::fflush(stdout);
        // Kept as the reference for the thread tables below: first index the length, second the
        // level.
        single.push_back(kit);
    }

    for (uint32_t threads : opt.threads) {
        std::printf("\n%u threads per squaring (ratio to one thread)\n%-6s", threads, "length");
        for (int l : levels) std::printf(" %18s", kLevelNames[l]);
        std::printf("\n");
        for (size_t i = 0; i < opt.lengths.size(); ++i) {
            std::printf("%-6s", LengthText(opt.lengths[i]).c_str());
            for (size_t j = 0; j < levels.size(); ++j) {
                KitTime all = TimeKit(FlagsForLevel(levels[j]), opt.lengths[i], int(threads), opt.seconds);
                // Here the ratio is to the one-thread time of the same cell, so four threads at
                // perfect scaling would show 0.25x.
                PrintCell(all.ms, single[i][j].ms);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
