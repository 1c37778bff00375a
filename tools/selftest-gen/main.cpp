// selftest-gen: computes the residues of the self-test table with the kit,
// each row twice at two different FFT lengths (or once more with GMP when the
// exponent has no second length), and appends every row whose two results
// agree to the confirmed-rows file. Resumable: single results are kept in a
// side file, so a stopped run loses only the work in progress.
//
//   selftest-gen --rows CpuVrax/selftest/rows.txt [--jobs N] [--threads-big N]
//   selftest-gen --rows ... --emit CpuVrax/SelfTestTable.inc
#include <gmp.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SelfTestTable.h"
#include "gwnum.h"

namespace {

struct Result {
    uint32_t length = 0;   // 0 = computed with GMP
    uint64_t low64 = 0;    // bits 0 to 63 of the residue
    uint64_t digest = 0;   // of every residue word, to compare whole residues
    double roundoff = 0;
    bool ok = false;
};

uint64_t Digest(const uint32_t* w, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= w[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Lucas-Lehmer with the kit, the way the engine runs it: add-in -2, the next
// transform started early except before the last squaring.
// Lengths in `avoid` are skipped: a second result is only independent at
// another length.
Result RunKit(uint32_t p, uint32_t iterations, uint32_t minLength, uint32_t featureMask, int threads,
              const std::set<uint32_t>& avoid) {
    Result r;
    Gwhandle h;
    for (;;) {
        gwinit(&h, sizeof h, GWNUM_VERSION);
        h.minFftLength = minLength;
        h.threads = threads;
        h.cpuFlags &= featureMask;
        if (gwsetup(&h, 1.0, 2, p, -1) != 0) {
            gwdone(&h);
            return r;
        }
        if (!avoid.count(h.fftLength)) break;
        minLength = h.fftLength + 2;
        gwdone(&h);
    }
    r.length = h.fftLength;
    gwnum s = gwalloc(&h);
    gwset_double(&h, 4.0, s);
    for (uint32_t j = 0; j < iterations; ++j) {
        gwset_addin(&h, -2);
        gwstart_next_fft(&h, j + 1 < iterations);
        h.normalizeMode = 1;
        gwsquare(&h, s, s);
    }
    r.roundoff = gwmax_roundoff(&h);
    Gwgiant* g = gwgiant_borrow(&h, p / 32 + 5);
    const int n = g ? gwto_giant(&h, s, g) : -1;
    if (n >= 0 && gwerror_word(&h) == 0) {
        r.low64 = (n > 0 ? g->words[0] : 0) | (n > 1 ? uint64_t(g->words[1]) << 32 : 0);
        r.digest = Digest(g->words, static_cast<size_t>(n));
        r.ok = true;
    }
    if (g) gwgiant_return(&h, g);
    gwfree(&h, s);
    gwdone(&h);
    return r;
}

Result RunGmp(uint32_t p, uint32_t iterations) {
    Result r;
    mpz_t s, m, hi;
    mpz_init_set_ui(s, 4);
    mpz_init(m);
    mpz_init(hi);
    mpz_ui_pow_ui(m, 2, p);
    mpz_sub_ui(m, m, 1);
    for (uint32_t j = 0; j < iterations; ++j) {
        mpz_mul(s, s, s);
        mpz_sub_ui(s, s, 2);
        // Fold: x mod 2^p - 1 = (x >> p) + (x & (2^p - 1)), twice suffices.
        for (int k = 0; k < 2; ++k) {
            mpz_tdiv_q_2exp(hi, s, p);
            mpz_tdiv_r_2exp(s, s, p);
            mpz_add(s, s, hi);
        }
        if (mpz_cmp(s, m) >= 0) mpz_sub(s, s, m);
    }
    const size_t words = (p + 31) / 32;
    std::vector<uint32_t> w(words + 1, 0);
    size_t count = 0;
    mpz_export(w.data(), &count, -1, sizeof(uint32_t), 0, 0, s);
    r.low64 = w[0] | (uint64_t(w[1]) << 32);
    r.digest = Digest(w.data(), count);
    r.ok = true;
    mpz_clears(s, m, hi, nullptr);
    return r;
}

struct Store {
    std::string rowsPath;
    std::string partialPath;
    std::mutex mu;
    std::set<uint32_t> confirmed;
    std::map<uint32_t, std::vector<Result>> partial;

    void Load() {
        std::ifstream in(rowsPath);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            uint32_t row;
            if (std::sscanf(line.c_str(), "%u", &row) == 1) confirmed.insert(row);
        }
        std::ifstream pin(partialPath);
        while (std::getline(pin, line)) {
            unsigned row, length;
            unsigned long long low, digest;
            double roundoff;
            if (std::sscanf(line.c_str(), "%u %u %llx %llx %lf", &row, &length, &low, &digest, &roundoff) == 5)
                partial[row].push_back(Result{length, low, digest, roundoff, true});
        }
    }
    void AddPartial(uint32_t row, const Result& r) {
        std::lock_guard<std::mutex> lock(mu);
        partial[row].push_back(r);
        FILE* f = std::fopen(partialPath.c_str(), "a");
        if (f) {
            std::fprintf(f, "%u %u %016" PRIx64 " %016" PRIx64 " %.4f\n", row, r.length, r.low64, r.digest, r.roundoff);
            std::fclose(f);
        }
    }
    void Confirm(uint32_t row, const Result& a, const Result& b) {
        std::lock_guard<std::mutex> lock(mu);
        confirmed.insert(row);
        FILE* f = std::fopen(rowsPath.c_str(), "a");
        if (f) {
            std::fprintf(f, "%u %u %u %016" PRIX64 " %u %s %.4f %.4f\n", row, vrax::SelfTestPlanExponent(row),
                         vrax::SelfTestPlanIterations(row), a.low64, a.length,
                         b.length ? std::to_string(b.length).c_str() : "gmp", a.roundoff, b.roundoff);
            std::fclose(f);
        }
    }
};

// Two results agree when their whole residues do.
bool Agree(const Result& a, const Result& b) { return a.ok && b.ok && a.low64 == b.low64 && a.digest == b.digest; }

// Confirms a row on the first two results of different lengths that agree.
void ConfirmIfAgreed(Store& store, uint32_t row) {
    Result a, b;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(store.mu);
        if (store.confirmed.count(row)) return;
        const auto& results = store.partial[row];
        for (size_t x = 0; x < results.size() && !found; ++x)
            for (size_t y = x + 1; y < results.size() && !found; ++y)
                if (results[x].length != results[y].length && Agree(results[x], results[y])) {
                    a = results[x];
                    b = results[y];
                    found = true;
                }
        for (size_t x = 1; x < results.size() && !found; ++x)
            if (!Agree(results[0], results[x])) {
                std::printf("row %u: results differ, needs another run\n", row);
                break;
            }
    }
    if (found) store.Confirm(row, a, b);
}

int Emit(const std::string& rowsPath, const std::string& out) {
    std::map<uint32_t, uint32_t> high;
    std::ifstream in(rowsPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned row, exponent, iterations;
        unsigned long long low;
        if (std::sscanf(line.c_str(), "%u %u %u %llx", &row, &exponent, &iterations, &low) != 4) continue;
        if (row >= vrax::kSelfTestRows || exponent != vrax::SelfTestPlanExponent(row) ||
            iterations != vrax::SelfTestPlanIterations(row)) {
            std::fprintf(stderr, "row %u does not match the plan\n", row);
            return 1;
        }
        high[row] = static_cast<uint32_t>(low >> 32);
    }
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "// Generated by tools/selftest-gen from CpuVrax/selftest/rows.txt; do not edit.\n");
    std::fprintf(f, "// {exponent, iterations, residueHigh}; a row not yet confirmed holds residue 0.\n");
    std::fprintf(f, "#define VRAX_SELFTEST_CONFIRMED_ROWS %zu\n", high.size());
    for (uint32_t row = 0; row < vrax::kSelfTestRows; ++row) {
        auto it = high.find(row);
        std::fprintf(f, "{%u, %u, 0x%08X},  // %u\n", vrax::SelfTestPlanExponent(row), vrax::SelfTestPlanIterations(row),
                     it == high.end() ? 0u : it->second, row);
    }
    std::fclose(f);
    // Which rows hold a confirmed residue, beside the table.
    std::string flags = out;
    const size_t slash = flags.find_last_of('/');
    flags = (slash == std::string::npos ? std::string() : flags.substr(0, slash + 1)) + "SelfTestConfirmed.inc";
    FILE* g = std::fopen(flags.c_str(), "w");
    if (!g) return 1;
    std::fprintf(g, "// Generated by tools/selftest-gen with SelfTestTable.inc; do not edit.\n");
    for (uint32_t row = 0; row < vrax::kSelfTestRows; ++row)
        std::fprintf(g, "%d,%s", high.count(row) ? 1 : 0, row % 32 == 31 ? "\n" : "");
    std::fprintf(g, "\n");
    std::fclose(g);
    std::printf("%zu of %u rows confirmed\n", high.size(), vrax::kSelfTestRows);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rowsPath = "CpuVrax/selftest/rows.txt";
    std::string emit;
    int jobs = static_cast<int>(std::thread::hardware_concurrency());
    int bigThreads = 4;
    std::vector<uint32_t> only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--rows") rowsPath = next();
        else if (a == "--emit") emit = next();
        else if (a == "--jobs") jobs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--threads-big") bigThreads = std::max(1, std::atoi(next().c_str()));
        else if (a == "--only") {
            std::stringstream ss(next());
            std::string tok;
            while (std::getline(ss, tok, ',')) only.push_back(static_cast<uint32_t>(std::atoi(tok.c_str())));
        } else {
            std::fprintf(stderr,
                         "usage: selftest-gen [--rows FILE] [--jobs N] [--threads-big N] [--only r,r,...]\n"
                         "       selftest-gen [--rows FILE] --emit FILE.inc\n");
            return 2;
        }
    }
    if (!emit.empty()) return Emit(rowsPath, emit);

    Store store;
    store.rowsPath = rowsPath;
    store.partialPath = rowsPath + ".partial";
    store.Load();

    // Two different implementations where the processor has them: the first
    // run on the 256-bit FMA code, the second on AVX-512 when present.
    const uint32_t detected = gwcpu_detected_features();
    const uint32_t maskA = ~uint32_t(GW_CPU_AVX512F);
    const uint32_t maskB = (detected & GW_CPU_AVX512F) ? ~0u : maskA;

    struct Job {
        uint32_t row;
        int variant;  // 0: shortest length, 1: a longer length (or GMP)
        double cost;
        std::set<uint32_t> avoid;  // lengths that already hold a result
    };
    std::vector<Job> queue;
    for (uint32_t row = 0; row < vrax::kSelfTestRows; ++row) {
        if (!only.empty() && std::find(only.begin(), only.end(), row) == only.end()) continue;
        if (store.confirmed.count(row)) continue;
        const double p = vrax::SelfTestPlanExponent(row);
        const double cost = vrax::SelfTestPlanIterations(row) * p * std::log2(p);
        std::set<uint32_t> lengths;
        if (store.partial.count(row))
            for (const Result& r : store.partial[row]) lengths.insert(r.length);
        if (lengths.empty()) {
            queue.push_back(Job{row, 0, cost, {}});
            queue.push_back(Job{row, 1, cost, {}});
        } else {
            // One more result at a length not yet used: it agrees with one
            // of the earlier ones or, where they differ, decides between them.
            queue.push_back(Job{row, 1, cost, lengths});
        }
    }
    // Dearest first, so the last jobs of a run are short ones.
    std::stable_sort(queue.begin(), queue.end(), [](const Job& a, const Job& b) { return a.cost > b.cost; });
    std::printf("%zu jobs on %d workers\n", queue.size(), jobs);
    std::fflush(stdout);

    std::atomic<size_t> nextJob{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        for (;;) {
            const size_t i = nextJob++;
            if (i >= queue.size()) return;
            const Job job = queue[i];
            const uint32_t p = vrax::SelfTestPlanExponent(job.row);
            const uint32_t its = vrax::SelfTestPlanIterations(job.row);
            const int threads = p > 20000000 ? bigThreads : 1;
            // The first run's length: the shortest the 256-bit code takes,
            // so that the second, longer one never coincides with it.
            const uint32_t lenA = gwfft_length(detected & maskA, 1.0, 2, p, -1);
            Result r;
            if (job.variant == 0) {
                r = RunKit(p, its, lenA, maskA, threads, job.avoid);
            } else {
                r = RunKit(p, its, lenA + 2, maskB, threads, job.avoid);
                if (!r.ok && r.length == 0) r = RunGmp(p, its);
            }
            if (!r.ok) {
                std::printf("row %u variant %d failed\n", job.row, job.variant);
                ++failures;
                continue;
            }
            std::printf("row %u (%u, %u) length %u residue %016" PRIX64 " roundoff %.4f\n", job.row, p, its, r.length,
                        r.low64, r.roundoff);
            std::fflush(stdout);
            store.AddPartial(job.row, r);
            ConfirmIfAgreed(store, job.row);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < jobs; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    return failures ? 1 : 0;
}
