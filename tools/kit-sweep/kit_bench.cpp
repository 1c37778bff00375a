// Time per squaring of the numeric core, per level, beside FFTW's bare
// real-to-complex plus complex-to-real pair at the same length.
//   kit-core-bench [--fftw] [--threads T] [--levels sse2,avx,fma3,avx512] [lengths...]
// FFTW wisdom is kept in ./kit-core-bench.wisdom so MEASURE planning is paid once.
#include <fftw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../tests/gwcore/KitTestSupport.h"
#include "Modulus.h"

using namespace gwcore;

// Prints one table row per transform length, with the best time and worst round-off of each chosen
// level and, on request, the time of an FFTW pair. main parses the arguments, then calls TimeKit
// and TimeFftw for each length. Both take their counts from Reps and Rounds, so their figures are
// averaged alike. Both time with Now, a monotonic clock whose readings mean something only as
// differences.
static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Longer transforms get fewer repetitions to bound the run: 4096 gets 200 per round over 40
// rounds, 8000 in all, while 2097152 gets 2 over 15 rounds, 30 in all.
static int Reps(uint32_t n) { return n <= 8192 ? 200 : n <= 65536 ? 20 : n <= 1048576 ? 4 : 2; }
static int Rounds(uint32_t n) { return n <= 1048576 ? 40 : 15; }

static double TimeKit(Level lv, uint32_t n, int threads, double* roundoff) {
    // Gives the largest odd number not above the limit: 101 stays 101 and 100 becomes 99.
    uint32_t p = (MaxExponent(lv, n) - 1) | 1u;
    CreateError err;
    auto m = Modulus::Create(lv, p, n, threads, nullptr, nullptr, &err);
    if (!m) return -1;
    double* x = static_cast<double*>(std::aligned_alloc(64, m->NumberBytes()));
    m->SetSmall(x, 4);
    SquareStatus st;
    *roundoff = 0;
    // Untimed squarings carry the small start value up to a full-size one: 4, 14, 194 and so on,
    // about twice the digits each step. The timed rounds go on from there, in place.
    for (int i = 0; i < 40; ++i) {
        m->Square(x, x, -2, true, m->DefaultSumTolerance(), st);
        if (st.roundoff > *roundoff) *roundoff = st.roundoff;
    }
    double best = 1e9;
    // Best of many short rounds: the machine is shared, and the best round is
    // the one least disturbed.
    const int reps = Reps(n), rounds = Rounds(n);
    for (int round = 0; round < rounds; ++round) {
        double t0 = Now();
        for (int i = 0; i < reps; ++i) m->Square(x, x, -2, true, m->DefaultSumTolerance(), st);
        double t = (Now() - t0) / reps;
        if (t < best) best = t;
        if (st.roundoff > *roundoff) *roundoff = st.roundoff;
    }
    std::free(x);
    return best;
}

static double TimeFftw(uint32_t n) {
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan f = fftw_plan_dft_r2c_1d((int)n, in, out, FFTW_MEASURE);
    fftw_plan b = fftw_plan_dft_c2r_1d((int)n, out, in, FFTW_MEASURE);
    // Writes out all wisdom gathered so far, including what main imported, so an interrupted run
    // keeps the lengths it has already planned.
    fftw_export_wisdom_to_filename("kit-core-bench.wisdom");
    // FFTW_MEASURE overwrites both arrays while planning, so the input is filled only after both
    // plans exist.
    for (uint32_t i = 0; i < n; ++i) in[i] = (double)(i % 1000) - 500;
    const int reps = Reps(n), rounds = Rounds(n);
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        double t0 = Now();
        for (int i = 0; i < reps; ++i) {
            fftw_execute(f);
            fftw_execute(b);
        }
        double t = (Now() - t0) / reps;
        if (t < best) best = t;
    }
    fftw_destroy_plan(f);
    fftw_destroy_plan(b);
    fftw_free(in);
    fftw_free(out);
    return best;
}

int main(int argc, char** argv) {
    bool fftw = false;
    int threads = 1;
    std::vector<Level> levels = kittest::RunnableLevels();
    std::vector<uint32_t> lengths;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fftw") fftw = true;
        else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "--levels" && i + 1 < argc) {
            std::string s = argv[++i];
            levels.clear();
            // Columns come out in enum order, whatever order was typed, and levels this machine
            // cannot run are dropped.
            for (int lv = 0; lv < 4; ++lv)
                if (s.find(kittest::LevelName((Level)lv)) != std::string::npos && kittest::LevelRuns((Level)lv))
                    levels.push_back((Level)lv);
        } else lengths.push_back((uint32_t)std::strtoul(a.c_str(), nullptr, 0));
    }
    if (lengths.empty()) lengths = {4096, 32768, 262144, 1048576, 2097152, 4194304};
    if (fftw) fftw_import_wisdom_from_filename("kit-core-bench.wisdom");
    std::printf("%10s", "length");
    for (Level lv : levels) std::printf(" %16s", kittest::LevelName(lv));
    if (fftw) std::printf(" %10s", "fftw-pair");
    std::printf("   (ms per squaring, max round-off)\n");
    for (uint32_t n : lengths) {
        std::printf("%10u", n);
        std::fflush(stdout);
        for (Level lv : levels) {
            double ro = 0;
            double t = TimeKit(lv, n, threads, &ro);
            // TimeKit returns -1 when no modulus could be created, which shows here as -1000.0000.
            std::printf(" %9.4f (%.3f)", t * 1e3, ro);
            std::fflush(stdout);
        }
        if (fftw) std::printf(" %10.4f", TimeFftw(n) * 1e3);
        std::printf("\n");
    }
    return 0;
}
