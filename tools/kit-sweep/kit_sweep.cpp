// Finds, per length and per kind of arithmetic, the largest exponent whose
// maximum round-off over 10,000 squarings (1,000 above 4M words) from a random
// start stays at or below 0.40, and writes the table the kit compiles in.
//
//   kit-sweep [--results FILE] [--jobs J] [--min N] [--max N] [--lengths a,b,...]
//   kit-sweep --emit FILE [--results FILE]
//   kit-sweep --verify N:P[,N:P...]   one full-count probe each (checks the model)
//
// Every probe is appended to the results file as it finishes, so a stopped
// sweep resumes where it was. SSE2 and AVX do the same arithmetic (no fused
// multiply-add), as do FMA3 and AVX-512F, so each pair shares one search, run
// on the wider level of the pair.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../tests/gwcore/KitTestSupport.h"
#include "Modulus.h"
#include "Unlimited.h"

using namespace gwcore;

namespace {

constexpr double kBudget = 0.40;

struct Kind {
    const char* name;
    Level run;
};

Kind Kinds[2] = {{"nofma", Level::Avx}, {"fma", Level::Avx512}};

struct Key {
    uint32_t n;
    int kind;
    uint32_t p;
    uint32_t iters;
    bool operator<(const Key& o) const { return std::tie(n, kind, p, iters) < std::tie(o.n, o.kind, o.p, o.iters); }
};

std::mutex gMutex;
std::map<Key, bool> gProbes;                    // (n, kind, p, iters) -> passed
std::map<std::pair<uint32_t, int>, uint32_t> gDone;  // (n, kind) -> limit
std::string gResults = "kit-sweep-results.txt";

void Load() {
    FILE* f = std::fopen(gResults.c_str(), "r");
    if (!f) return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char tag[16], kind[16];
        unsigned n, p, iters, pass;
        double err;
        if (std::sscanf(line, "%15s %u %15s %u %u %u %lf", tag, &n, kind, &p, &iters, &pass, &err) >= 4) {
            int k = std::strcmp(kind, "fma") == 0 ? 1 : 0;
            if (!std::strcmp(tag, "probe")) gProbes[{n, k, p, iters}] = pass != 0;
            if (!std::strcmp(tag, "done")) gDone[{n, k}] = p;
        }
    }
    std::fclose(f);
}

void Append(const char* text) {
    FILE* f = std::fopen(gResults.c_str(), "a");
    if (!f) return;
    std::fputs(text, f);
    std::fclose(f);
}

// Max round-off of `iters` squarings from a random start; stops early past the budget.
bool Probe(uint32_t n, int kind, uint32_t p, uint32_t iters, double* worst) {
    // Several probes run side by side: threads only for the longest lengths.
    int threads = n > (2u << 20) ? 2 : 1;
    CreateError err;
    auto m = CreateUnlimited(Kinds[kind].run, p, n, threads, &err);
    if (!m) return false;
    double* x = static_cast<double*>(std::aligned_alloc(64, m->NumberBytes()));
    m->SetSmall(x, 0);
    size_t count = 0;
    double* raw = m->RawData(x, &count);
    std::mt19937_64 rng(p * 1000003ull + n);
    const uint32_t q = p / n;
    const double half = std::ldexp(1.0, (int)q - 1);
    for (size_t i = 0; i < count; ++i) raw[i] = std::floor((double)(rng() >> 11) * 0x1p-53 * 2 * half - half);
    SquareStatus st;
    *worst = 0;
    bool ok = true;
    for (uint32_t i = 0; i < iters && ok; ++i) {
        m->Square(x, x, -2, true, 0, st);
        if (st.roundoff > *worst) *worst = st.roundoff;
        ok = !st.nonFinite && st.roundoff <= kBudget;
    }
    std::free(x);
    return ok;
}

bool Passes(uint32_t n, int kind, uint32_t p, uint32_t iters) {
    {
        std::lock_guard<std::mutex> g(gMutex);
        auto it = gProbes.find({n, kind, p, iters});
        if (it != gProbes.end()) return it->second;
    }
    double worst = 0;
    bool ok = Probe(n, kind, p, iters, &worst);
    char line[160];
    std::snprintf(line, sizeof line, "probe %u %s %u %u %d %.5f\n", n, Kinds[kind].name, p, iters, ok ? 1 : 0, worst);
    std::lock_guard<std::mutex> g(gMutex);
    gProbes[{n, kind, p, iters}] = ok;
    Append(line);
    std::fputs(line, stdout);
    std::fflush(stdout);
    return ok;
}

double GuessBits(uint32_t n) { return 21.2 - 0.25 * (std::log2((double)n) - 12.0); }

void Search(uint32_t n, int kind) {
    {
        // Another sweep may share the file: take up what it has found.
        std::lock_guard<std::mutex> g(gMutex);
        Load();
        if (gDone.count({n, kind})) return;
    }
    const uint32_t full = n > (4u << 20) ? 1000 : 10000;
    const uint32_t quick = n > (4u << 20) ? 300 : 2000;
    const double c = GuessBits(n);
    auto at = [&](double bits) { return (uint32_t)std::min<double>(bits * n, 30.0 * n) | 1u; };
    const uint32_t step = n / 2, res = std::max<uint32_t>(2, n / 200);
    uint32_t lo = at(c - 0.5), hi = at(c + 0.6);
    while (!Passes(n, kind, lo, quick)) {
        hi = lo;
        lo -= step;
    }
    while (Passes(n, kind, hi, quick)) {
        lo = hi;
        hi += step;
    }
    while (hi - lo > res) {
        uint32_t mid = ((lo + hi) / 2) | 1u;
        if (mid >= hi || mid <= lo) break;
        if (Passes(n, kind, mid, quick)) lo = mid;
        else hi = mid;
    }
    // The full count decides; a failure steps down.
    while (!Passes(n, kind, lo, full)) lo = (lo - std::max<uint32_t>(2, n / 50)) | 1u;
    char line[96];
    std::snprintf(line, sizeof line, "done %u %s %u\n", n, Kinds[kind].name, lo);
    std::lock_guard<std::mutex> g(gMutex);
    gDone[{n, kind}] = lo;
    Append(line);
    std::fputs(line, stdout);
    std::fflush(stdout);
}

int Emit(const char* path) {
    FILE* f = std::fopen(path, "w");
    if (!f) return 1;
    std::fprintf(f, "// Largest exponent per length and level: {length, {sse2, avx, fma3, avx512}}.\n");
    std::fprintf(f, "// Written by tools/kit-sweep (kit-sweep --emit): the largest exponent whose\n");
    std::fprintf(f, "// maximum round-off over 10,000 squarings (1,000 above 4M words) from a random\n");
    std::fprintf(f, "// start stayed at or below %.2f. Lengths missing here use the model in Modulus.cpp.\n", kBudget);
    std::vector<uint32_t> ns;
    for (auto& d : gDone) ns.push_back(d.first.first);
    std::sort(ns.begin(), ns.end());
    ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
    for (uint32_t n : ns) {
        uint32_t a = gDone.count({n, 0}) ? gDone[{n, 0}] : 0;
        uint32_t b = gDone.count({n, 1}) ? gDone[{n, 1}] : 0;
        std::fprintf(f, "    {%u, {%u, %u, %u, %u}},\n", n, a, a, b, b);
    }
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 4;
    uint32_t minLen = 32, maxLen = 8u << 20;
    std::vector<uint32_t> only;
    const char* emit = nullptr;
    std::string verify;
    std::vector<int> kinds = {0, 1};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? argv[++i] : (char*)""; };
        if (a == "--results") gResults = next();
        else if (a == "--jobs") jobs = std::atoi(next());
        else if (a == "--min") minLen = (uint32_t)std::strtoul(next(), nullptr, 0);
        else if (a == "--max") maxLen = (uint32_t)std::strtoul(next(), nullptr, 0);
        else if (a == "--emit") emit = next();
        else if (a == "--verify") verify = next();
        else if (a == "--kinds") {
            std::string k = next();
            kinds.clear();
            if (k.find("nofma") != std::string::npos) kinds.push_back(0);
            if (k == "fma" || k.find(",fma") != std::string::npos || k.rfind("fma,", 0) == 0) kinds.push_back(1);
        } else if (a == "--lengths") {
            std::string s = next();
            for (size_t pos = 0; pos < s.size();) {
                size_t e = s.find(',', pos);
                only.push_back((uint32_t)std::strtoul(s.substr(pos, e - pos).c_str(), nullptr, 0));
                pos = e == std::string::npos ? s.size() : e + 1;
            }
        }
    }
    Load();
    if (emit) return Emit(emit);
    if (!kittest::LevelRuns(Level::Avx512)) Kinds[1].run = Level::Fma3;
    if (!kittest::LevelRuns(Level::Avx)) Kinds[0].run = Level::Sse2;
    if (!kittest::LevelRuns(Kinds[1].run)) kinds.erase(std::remove(kinds.begin(), kinds.end(), 1), kinds.end());
    if (!verify.empty()) {
        std::vector<std::thread> probes;
        for (size_t pos = 0; pos < verify.size();) {
            size_t e = verify.find(',', pos);
            std::string item = verify.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            pos = e == std::string::npos ? verify.size() : e + 1;
            uint32_t n = (uint32_t)std::strtoul(item.c_str(), nullptr, 0);
            uint32_t p = (uint32_t)std::strtoul(item.substr(item.find(':') + 1).c_str(), nullptr, 0);
            for (int k : kinds)
                probes.emplace_back([n, p, k] { Passes(n, k, p, n > (4u << 20) ? 1000 : 10000); });
        }
        for (auto& t : probes) t.join();
        return 0;
    }
    std::vector<std::pair<uint32_t, int>> work;
    for (uint32_t n : SupportedLengths())
        if ((only.empty() && n >= minLen && n <= maxLen) || std::count(only.begin(), only.end(), n))
            for (int k : kinds) work.push_back({n, k});
    // Largest first: they bound the wall time.
    std::sort(work.begin(), work.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::atomic<size_t> nextJob{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j)
        pool.emplace_back([&] {
            for (size_t i; (i = nextJob++) < work.size();) Search(work[i].first, work[i].second);
        });
    for (auto& t : pool) t.join();
    return 0;
}
