// Time per squaring of the numeric core, per level, beside FFTW's bare
// real-to-complex plus complex-to-real pair at the same length.
//   kit-core-bench [--fftw] [--threads T] [--levels sse2,avx,fma3,avx512] [lengths...]
// FFTW wisdom is kept in ./kit-core-bench.wisdom so MEASURE planning is paid once.
//
// Every contestant of a length is set up first and then timed round by
// round, in turn, so that a disturbance of the shared machine falls on all
// of them alike; each figure is the median of its rounds, with the lowest
// and highest beside it.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// One thing to time: a squaring of the kit at one level, or FFTW's pair.
class Contestant {
public:
    virtual ~Contestant() = default;
    virtual void Run() = 0;
    std::vector<double> times;  // seconds per step, one per round
};

class KitContestant final : public Contestant {
public:
    static std::unique_ptr<KitContestant> Make(Level lv, uint32_t n, int threads) {
        uint32_t p = (MaxExponent(lv, n) - 1) | 1u;
        CreateError err;
        auto m = Modulus::Create(lv, p, n, threads, nullptr, nullptr, &err);
        if (!m) return nullptr;
        auto c = std::unique_ptr<KitContestant>(new KitContestant(std::move(m)));
        if (!c->x_) return nullptr;
        c->m_->SetSmall(c->x_, 4);
        for (int i = 0; i < 40; ++i) c->Run();
        return c;
    }
    ~KitContestant() override { std::free(x_); }
    void Run() override {
        SquareStatus st;
        m_->Square(x_, x_, -2, true, m_->DefaultSumTolerance(), st);
        if (st.roundoff > roundoff) roundoff = st.roundoff;
    }
    double roundoff = 0;

private:
    explicit KitContestant(std::unique_ptr<Modulus> m)
        : m_(std::move(m)), x_(static_cast<double*>(std::aligned_alloc(64, (m_->NumberBytes() + 63) & ~size_t(63)))) {}
    std::unique_ptr<Modulus> m_;
    double* x_;
};

class FftwContestant final : public Contestant {
public:
    explicit FftwContestant(uint32_t n) : in_(fftw_alloc_real(n)), out_(fftw_alloc_complex(n / 2 + 1)) {
        f_ = fftw_plan_dft_r2c_1d((int)n, in_, out_, FFTW_MEASURE);
        b_ = fftw_plan_dft_c2r_1d((int)n, out_, in_, FFTW_MEASURE);
        fftw_export_wisdom_to_filename("kit-core-bench.wisdom");
        for (uint32_t i = 0; i < n; ++i) in_[i] = (double)(i % 1000) - 500;
    }
    ~FftwContestant() override {
        fftw_destroy_plan(f_);
        fftw_destroy_plan(b_);
        fftw_free(in_);
        fftw_free(out_);
    }
    void Run() override {
        fftw_execute(f_);
        fftw_execute(b_);
    }

private:
    double* in_;
    fftw_complex* out_;
    fftw_plan f_, b_;
};

static void PrintTimes(std::vector<double> t) {
    if (t.empty()) {
        std::printf(" %26s", "-");
        return;
    }
    std::sort(t.begin(), t.end());
    std::printf(" %9.4f [%6.4g-%6.4g]", t[t.size() / 2] * 1e3, t.front() * 1e3, t.back() * 1e3);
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
            // Whole names between commas: "avx" is part of "avx512".
            const std::string s = "," + std::string(argv[++i]) + ",";
            levels.clear();
            for (int lv = 0; lv < 4; ++lv)
                if (s.find("," + std::string(kittest::LevelName((Level)lv)) + ",") != std::string::npos &&
                    kittest::LevelRuns((Level)lv))
                    levels.push_back((Level)lv);
        } else lengths.push_back((uint32_t)std::strtoul(a.c_str(), nullptr, 0));
    }
    if (lengths.empty()) lengths = {4096, 32768, 262144, 1048576, 2097152, 4194304};
    if (fftw) fftw_import_wisdom_from_filename("kit-core-bench.wisdom");
    std::printf("%10s", "length");
    for (Level lv : levels) std::printf(" %26s", kittest::LevelName(lv));
    if (fftw) std::printf(" %26s", "fftw-pair");
    std::printf("   (ms per squaring: median [lowest-highest] of the rounds)\n");
    for (uint32_t n : lengths) {
        std::vector<std::unique_ptr<KitContestant>> kits;
        std::vector<Contestant*> all;
        for (Level lv : levels) {
            kits.push_back(KitContestant::Make(lv, n, threads));
            if (kits.back()) all.push_back(kits.back().get());
        }
        std::unique_ptr<FftwContestant> pair;
        if (fftw) {
            pair = std::make_unique<FftwContestant>(n);
            all.push_back(pair.get());
        }
        const int reps = Reps(n), rounds = Rounds(n);
        for (int round = 0; round < rounds; ++round)
            for (Contestant* c : all) {
                double t0 = Now();
                for (int i = 0; i < reps; ++i) c->Run();
                c->times.push_back((Now() - t0) / reps);
            }
        std::printf("%10u", n);
        for (auto& k : kits) PrintTimes(k ? k->times : std::vector<double>());
        if (pair) PrintTimes(pair->times);
        std::printf("   round-off");
        for (auto& k : kits) std::printf(" %.3f", k ? k->roundoff : 0.0);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
