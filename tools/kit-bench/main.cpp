// The kit's squaring beside FFTW's real-to-complex plus complex-to-real pair
// (and GMP's squaring with reduction) at the same length: on one core, and
// with one process per core all at one length, every process pinned.
//
//   kit-bench [--lengths 4K,64K,1M,2M,4M,8M] [--rounds N] [--seconds S]
//             [--levels sse2,avx,fma3,avx512] [--cores N]
//             [--no-one-core] [--no-all-cores] [--no-fftw] [--no-gmp] [--cpu-time]
//
// Every figure comes from --rounds fresh processes (this program run again
// in a child mode), each timing about S seconds after its set-up and two
// unmeasured calls: the table gives their median, lowest, highest and the
// spread (highest / lowest). A time that depends on where a process's pages
// happen to land shows up as spread instead of hiding behind the fastest
// round. Within a length, the kit's levels, FFTW and GMP take turns round by
// round, so load from elsewhere falls on all of them alike.
#include "gwnum.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <fftw3.h>
#include <gmp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The squaring reads and writes the whole number twice: the row pass, and the
// column pass that ends one squaring and begins the next (see the outline at
// the top of gwnum/core/Kernel.h). Tables add a few per cent, not counted.
constexpr int kPassesOverMemory = 2;
// Per process in the bandwidth measurement: far beyond every cache.
constexpr uint32_t kBandwidthMiB = 128;

struct Options {
    std::vector<uint32_t> lengths{4u << 10, 64u << 10, 1u << 20, 2u << 20, 4u << 20, 8u << 20};
    std::vector<int> levels;  // empty: every level the processor runs
    int rounds = 5;
    double seconds = 0.4;
    int cores = 0;  // 0: every core this process may run on
    bool oneCore = true, allCores = true, fftw = true, gmp = true, cpuTime = false;
};

// Seconds on the wall clock, or of processor time used by this process.
double Now(bool cpuTime) {
    if (cpuTime) {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
    }
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

const char* kLevelNames[] = {"SSE2", "AVX", "FMA3", "AVX-512"};
const char* kLevelKeys[] = {"sse2", "avx", "fma3", "avx512"};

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

// The exponent every column of a length works on: the largest any level takes.
uint32_t ExponentFor(uint32_t length) {
    uint32_t p = 0;
    for (int l = GW_LEVEL_SSE2; l <= GW_LEVEL_AVX512; ++l)
        if (uint32_t f = FlagsForLevel(l)) p = std::max(p, gwfft_max_exponent(f, length));
    return p;
}

// ---- child mode: one measured process ----
//
// Protocol on the pipes the parent gives as standard input and output: the
// child sets up, prints "ready" (or "none" when the work cannot be set up) and
// waits for its standard input to close, which the parent does for a whole
// group at once; then it times its calls for `seconds` and prints "result
// <calls> <seconds> <bytes>", and keeps working until the parent kills it, so
// that the slowest of a group is timed under the same load as the others.

struct Work {
    virtual ~Work() = default;
    virtual void Step() = 0;
    size_t bytes = 0;  // kit: bytes of one number; bandwidth: bytes moved per step
};

struct KitWork : Work {
    Gwhandle h;
    gwnum x = nullptr;
    bool ok = false;
    KitWork(uint32_t flags, uint32_t length) {
        uint32_t p = gwfft_max_exponent(flags, length);
        gwinit(&h, sizeof h, GWNUM_VERSION);
        if (p == 0) return;
        h.cpuFlags = flags;
        h.useBenchStore = 0;
        h.minFftLength = length;
        if (gwsetup(&h, 1.0, 2, p, -1) != 0 || h.fftLength != length) return;
        x = gwalloc(&h);
        if (!x) return;
        gwset_double(&h, 4.0, x);
        gwset_addin(&h, -2);
        gwstart_next_fft(&h, true);
        bytes = gwnum_size(&h);
        ok = true;
    }
    ~KitWork() override { gwdone(&h); }
    void Step() override {
        h.normalizeMode = 1;
        gwsquare(&h, x, x);
    }
};

struct FftwPair {
    double* in;
    double* back;
    fftw_complex* mid;
    fftw_plan fwd, inv;
    explicit FftwPair(uint32_t length)
        : in(fftw_alloc_real(length)), back(fftw_alloc_real(length)), mid(fftw_alloc_complex(length / 2 + 1)) {
        fwd = fftw_plan_dft_r2c_1d(int(length), in, mid, FFTW_MEASURE);
        inv = fftw_plan_dft_c2r_1d(int(length), mid, back, FFTW_MEASURE);
        // Planning scribbles over the arrays; the input is never written after this.
        for (uint32_t i = 0; i < length; ++i) in[i] = double(int(i * 2654435761u % 2001u) - 1000);
    }
    ~FftwPair() {
        fftw_destroy_plan(fwd);
        fftw_destroy_plan(inv);
        fftw_free(in);
        fftw_free(back);
        fftw_free(mid);
    }
};

struct FftwWork : Work {
    FftwPair pair;
    explicit FftwWork(uint32_t length) : pair(length) {}
    void Step() override {
        fftw_execute(pair.fwd);
        fftw_execute(pair.inv);
    }
};

struct GmpWork : Work {
    mpz_t s, t, hi, m;
    uint32_t p;
    explicit GmpWork(uint32_t exponent) : p(exponent) {
        mpz_inits(s, t, hi, m, nullptr);
        mpz_ui_pow_ui(m, 2, p);
        mpz_sub_ui(m, m, 1);
        gmp_randstate_t rs;
        gmp_randinit_default(rs);
        mpz_urandomm(s, rs, m);
        gmp_randclear(rs);
    }
    ~GmpWork() override { mpz_clears(s, t, hi, m, nullptr); }
    void Step() override {
        mpz_mul(t, s, s);
        mpz_sub_ui(t, t, 2);
        mpz_tdiv_q_2exp(hi, t, p);
        mpz_tdiv_r_2exp(s, t, p);
        mpz_add(s, s, hi);
        if (mpz_cmp(s, m) >= 0) mpz_sub(s, s, m);
    }
};

// Streaming passes over a buffer of its own: "read" sums it, "write" fills it
// with non-temporal stores, "rw" adds to every element in place (the
// squaring's own pattern: each line read, then written back).
struct BandwidthWork : Work {
    enum Kind { Read, Write, ReadWrite } kind;
    double* buf = nullptr;
    size_t count;
    volatile double sink = 0;
    BandwidthWork(Kind k, size_t mib) : kind(k), count(mib << 17) {
        const size_t size = count * sizeof(double);
        buf = static_cast<double*>(std::aligned_alloc(2u << 20, size));
        if (!buf) return;
        madvise(buf, size, MADV_HUGEPAGE);
        // Untouched pages would all read as the one zero page.
        for (size_t i = 0; i < count; ++i) buf[i] = double(i & 1023);
        bytes = k == ReadWrite ? 2 * size : size;
    }
    ~BandwidthWork() override { std::free(buf); }
    void Step() override {
        const __m128d one = _mm_set1_pd(1.0);
        if (kind == Read) {
            __m128d a = _mm_setzero_pd(), b = a, c = a, d = a;
            for (size_t i = 0; i < count; i += 8) {
                a = _mm_add_pd(a, _mm_load_pd(buf + i));
                b = _mm_add_pd(b, _mm_load_pd(buf + i + 2));
                c = _mm_add_pd(c, _mm_load_pd(buf + i + 4));
                d = _mm_add_pd(d, _mm_load_pd(buf + i + 6));
            }
            double out[2];
            _mm_storeu_pd(out, _mm_add_pd(_mm_add_pd(a, b), _mm_add_pd(c, d)));
            sink = out[0] + out[1];
        } else if (kind == Write) {
            for (size_t i = 0; i < count; i += 8) {
                _mm_stream_pd(buf + i, one);
                _mm_stream_pd(buf + i + 2, one);
                _mm_stream_pd(buf + i + 4, one);
                _mm_stream_pd(buf + i + 6, one);
            }
            _mm_sfence();
        } else {
            for (size_t i = 0; i < count; i += 8)
                for (size_t j = 0; j < 8; j += 2) _mm_store_pd(buf + i + j, _mm_add_pd(_mm_load_pd(buf + i + j), one));
        }
    }
};

int ChildMain(const std::string& what, int level, uint32_t length, double seconds, int cpu, bool cpuTime) {
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::printf("none\n");
            return 0;
        }
    }
    Work* work = nullptr;
    if (what == "kit") {
        uint32_t flags = level >= 0 && level <= GW_LEVEL_AVX512 ? FlagsForLevel(level) : 0;
        auto* k = flags ? new KitWork(flags, length) : nullptr;
        if (k && !k->ok) {
            delete k;
            k = nullptr;
        }
        work = k;
    } else if (what == "fftw") {
        fftw_import_wisdom_from_filename(KIT_BENCH_WISDOM);
        work = new FftwWork(length);
    } else if (what == "gmp") {
        if (uint32_t p = ExponentFor(length)) work = new GmpWork(p);
    } else if (what == "read" || what == "write" || what == "rw") {
        auto kind = what == "read" ? BandwidthWork::Read : what == "write" ? BandwidthWork::Write : BandwidthWork::ReadWrite;
        auto* b = new BandwidthWork(kind, length);
        if (!b->buf) {
            delete b;
            b = nullptr;
        }
        work = b;
    }
    if (!work) {
        std::printf("none\n");
        return 0;
    }
    work->Step();
    work->Step();
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    // A tenth of the time unmeasured, so that every process of a group is past
    // its start when the timing begins.
    auto t0 = Clock::now();
    do work->Step();
    while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds / 10);
    long n = 0;
    double elapsed = 0.0;
    const double start = Now(cpuTime);
    while (n < 2 || elapsed < seconds) {
        work->Step();
        ++n;
        elapsed = Now(cpuTime) - start;
    }
    std::printf("result %ld %.9f %zu\n", n, elapsed, work->bytes);
    std::fflush(stdout);
    t0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - t0).count() < 10 * seconds + 60) work->Step();
    return 0;
}

// ---- parent: groups of children and their figures ----

struct Sample {
    bool ok = false;
    double perSecond = 0.0;  // calls per second of the whole group
    size_t bytes = 0;        // as the first child reported it
};

// Runs one child per entry of `cpus` (-1: not pinned), all timed at once.
Sample RunGroup(const std::string& what, int level, uint32_t length, const Options& opt, const std::vector<int>& cpus) {
    struct Child {
        pid_t pid = -1;
        std::FILE* out = nullptr;
        bool ready = false;
    };
    Sample sample;
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) return sample;
    std::vector<Child> children(cpus.size());
    const std::string levelText = std::to_string(level), lengthText = std::to_string(length);
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.6f", opt.seconds);
    for (size_t i = 0; i < cpus.size(); ++i) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) break;
        const std::string cpuText = std::to_string(cpus[i]);
        pid_t pid = fork();
        if (pid == 0) {
            // A child never outlives an interrupted benchmark.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(go[0], 0);
            dup2(out[1], 1);
            const char* args[] = {"kit-bench", "--child", what.c_str(), levelText.c_str(), lengthText.c_str(),
                                  secondsText, cpuText.c_str(), opt.cpuTime ? "cpu" : "wall", nullptr};
            execv("/proc/self/exe", const_cast<char**>(args));
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            break;
        }
        children[i].pid = pid;
        children[i].out = fdopen(out[0], "r");
    }
    close(go[0]);
    char line[256];
    bool all = true;
    for (Child& c : children) {
        c.ready = c.out && std::fgets(line, sizeof line, c.out) && std::strncmp(line, "ready", 5) == 0;
        all = all && c.ready;
    }
    close(go[1]);
    double rate = 0.0;
    for (Child& c : children) {
        long n = 0;
        double s = 0.0;
        size_t bytes = 0;
        if (c.ready && std::fgets(line, sizeof line, c.out) && std::sscanf(line, "result %ld %lf %zu", &n, &s, &bytes) == 3 &&
            s > 0) {
            rate += double(n) / s;
            if (!sample.bytes) sample.bytes = bytes;
        } else {
            all = false;
        }
    }
    for (Child& c : children) {
        if (c.pid > 0) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
        }
        if (c.out) std::fclose(c.out);
    }
    sample.ok = all && !children.empty() && rate > 0;
    sample.perSecond = rate;
    return sample;
}

struct Figure {
    std::vector<double> values;
    size_t bytes = 0;
    bool failed = false;
    void Add(const Sample& s) {
        if (!s.ok) failed = true;
        else values.push_back(s.perSecond), bytes = s.bytes;
    }
    bool Valid() const { return !failed && !values.empty(); }
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Low() const { return *std::min_element(values.begin(), values.end()); }
    double High() const { return *std::max_element(values.begin(), values.end()); }
};

struct Column {
    std::string name, what;
    int level;
};

std::string LengthText(uint32_t len) {
    char b[32];
    // The largest unit that divides evenly wins: 1048576 prints as 1M, but 1572864 as 1536K.
    if (len % (1u << 20) == 0) std::snprintf(b, sizeof b, "%uM", len >> 20);
    else if (len % 1024 == 0) std::snprintf(b, sizeof b, "%uK", len >> 10);
    else std::snprintf(b, sizeof b, "%u", len);
    return b;
}

// Every column of one length, `rounds` times, the columns taking turns.
std::vector<Figure> MeasureLength(const std::vector<Column>& cols, uint32_t length, const Options& opt,
                                  const std::vector<int>& cpus) {
    std::vector<Figure> figs(cols.size());
    for (int r = 0; r < opt.rounds; ++r)
        for (size_t i = 0; i < cols.size(); ++i) {
            std::fprintf(stderr, "  %s: %s, round %d of %d   \r", LengthText(length).c_str(), cols[i].name.c_str(),
                         r + 1, opt.rounds);
            figs[i].Add(RunGroup(cols[i].what, cols[i].level, length, opt, cpus));
        }
    std::fprintf(stderr, "%60s\r", "");
    return figs;
}

// Plans every length once here, so that no measured child (least of all
// fifteen at once) spends minutes in FFTW_MEASURE.
void PlanFftw(const std::vector<uint32_t>& lengths) {
    fftw_import_wisdom_from_filename(KIT_BENCH_WISDOM);
    for (uint32_t len : lengths) {
        std::fprintf(stderr, "  planning FFTW pair at %s (once; kept in %s)...\r", LengthText(len).c_str(),
                     KIT_BENCH_WISDOM);
        { FftwPair pair(len); }
        fftw_export_wisdom_to_filename(KIT_BENCH_WISDOM);
    }
    std::fprintf(stderr, "%100s\r", "");
    fftw_forget_wisdom();
}

// One logical processor of each core this process may run on.
std::vector<int> OnePerCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    std::set<std::pair<long, long>> seen;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        long ids[2] = {-1, cpu};
        const char* names[2] = {"physical_package_id", "core_id"};
        for (int k = 0; k < 2; ++k) {
            char path[128];
            std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/%s", cpu, names[k]);
            if (std::FILE* f = std::fopen(path, "r")) {
                if (std::fscanf(f, "%ld", &ids[k]) != 1) ids[k] = k ? cpu : -1;
                std::fclose(f);
            }
        }
        if (seen.insert({ids[0], ids[1]}).second) out.push_back(cpu);
    }
    return out;
}

void PrintFigureHead(const char* unit, const char* ratio, bool memory) {
    std::printf("%-6s %-9s %-9s %10s %10s %10s %6s %9s", "length", "exponent", "what", unit, "lowest", "highest",
                "spread", ratio);
    if (memory) std::printf(" %9s %9s %6s", "MB/sq", "bound/s", "share");
    std::printf("\n");
}

void PrintFigure(const Figure& f, double scale, bool invert, int digits) {
    if (!f.Valid()) {
        std::printf(" %10s %10s %10s %6s", "-", "-", "-", "-");
        return;
    }
    auto v = [&](double x) { return invert ? scale / x : x * scale; };
    const double lo = v(f.Low()), hi = v(f.High());
    std::printf(" %10.*f %10.*f %10.*f %6.2f", digits, v(f.Median()), digits, std::min(lo, hi), digits,
                std::max(lo, hi), f.High() / f.Low());
}

void Usage() {
    std::fprintf(stderr,
                 "usage: kit-bench [--lengths 4K,64K,...] [--rounds N] [--seconds S] [--levels fma3,avx512,...]\n"
                 "                 [--cores N] [--no-one-core] [--no-all-cores] [--no-fftw] [--no-gmp] [--cpu-time]\n");
}

bool ParseLengths(const char* text, std::vector<uint32_t>& out) {
    out.clear();
    std::string s = text;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(pos, end - pos);
        char* tail = nullptr;
        unsigned long v = std::strtoul(item.c_str(), &tail, 10);
        if (*tail == 'K' || *tail == 'k') v <<= 10, ++tail;
        else if (*tail == 'M' || *tail == 'm') v <<= 20, ++tail;
        if (*tail || v == 0 || v > 0xFFFFFFFFul) return false;
        out.push_back(uint32_t(v));
        pos = end + 1;
    }
    return !out.empty();
}

bool ParseLevels(const std::string& s, std::vector<int>& out) {
    out.clear();
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos) end = s.size();
        const std::string item = s.substr(pos, end - pos);
        int found = -1;
        for (int l = GW_LEVEL_SSE2; l <= GW_LEVEL_AVX512; ++l)
            if (item == kLevelKeys[l]) found = l;
        if (found < 0) return false;
        out.push_back(found);
        pos = end + 1;
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argv[2], std::atoi(argv[3]), uint32_t(std::strtoul(argv[4], nullptr, 10)),
                         std::atof(argv[5]), std::atoi(argv[6]), std::strcmp(argv[7], "cpu") == 0);
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--lengths" && value) ok = ParseLengths(argv[++i], opt.lengths);
        else if (a == "--rounds" && value) ok = (opt.rounds = std::atoi(argv[++i])) >= 1;
        else if (a == "--seconds" && value) ok = (opt.seconds = std::atof(argv[++i])) > 0;
        else if (a == "--levels" && value) ok = ParseLevels(argv[++i], opt.levels);
        else if (a == "--cores" && value) ok = (opt.cores = std::atoi(argv[++i])) >= 1;
        else if (a == "--no-one-core") opt.oneCore = false;
        else if (a == "--no-all-cores") opt.allCores = false;
        else if (a == "--no-fftw") opt.fftw = false;
        else if (a == "--no-gmp") opt.gmp = false;
        else if (a == "--cpu-time") opt.cpuTime = true;
        else ok = false;
        if (!ok) {
            Usage();
            return 2;
        }
    }
    for (int l : opt.levels)
        if (!FlagsForLevel(l)) {
            std::fprintf(stderr, "kit-bench: this processor does not run the %s level\n", kLevelKeys[l]);
            return 2;
        }
    std::vector<int> levels;
    for (int l = GW_LEVEL_AVX512; l >= GW_LEVEL_SSE2; --l)
        if (FlagsForLevel(l) && (opt.levels.empty() || std::count(opt.levels.begin(), opt.levels.end(), l)))
            levels.push_back(l);
    std::vector<int> cpus = OnePerCore();
    if (opt.cores && size_t(opt.cores) < cpus.size()) cpus.resize(size_t(opt.cores));
    if (cpus.empty()) cpus.push_back(-1);
    if (opt.fftw) PlanFftw(opt.lengths);

    const GwCpuDescription& cpu = gwcpu();
    std::printf("kit %s on %s, about %.0f MHz; %d fresh processes per figure, %.2f s of %s timed in each:\n"
                "median, lowest and highest of them, spread = highest / lowest\n",
                GWNUM_VERSION, cpu.brand, gwcpu_measure_speed(), opt.rounds, opt.seconds,
                opt.cpuTime ? "processor time" : "wall clock");

    std::vector<Column> cols;
    for (int l : levels) cols.push_back({kLevelNames[l], "kit", l});
    if (opt.fftw) cols.push_back({"FFTW pair", "fftw", -1});

    if (opt.oneCore) {
        std::vector<Column> one = cols;
        if (opt.gmp) one.push_back({"GMP", "gmp", -1});
        // Pinned, as a torture run's workers are: a process the scheduler moves
        // between cores leaves its number in another core's caches.
        const int oneCpu = cpus.back();
        if (oneCpu >= 0) std::printf("\nOne core (pinned to processor %d)", oneCpu);
        else std::printf("\nOne core (not pinned)");
        std::printf(": ms per squaring; /FFTW = time over FFTW's pair time\n");
        PrintFigureHead("ms", "/FFTW", false);
        for (uint32_t len : opt.lengths) {
            std::vector<Figure> figs = MeasureLength(one, len, opt, {oneCpu});
            const double fftwMs = opt.fftw && figs[cols.size() - 1].Valid() ? 1e3 / figs[cols.size() - 1].Median() : 0;
            for (size_t i = 0; i < one.size(); ++i) {
                std::printf("%-6s %-9u %-9s", i ? "" : LengthText(len).c_str(), ExponentFor(len), one[i].name.c_str());
                PrintFigure(figs[i], 1e3, true, 4);
                if (figs[i].Valid() && fftwMs > 0) std::printf(" %9.2f", 1e3 / figs[i].Median() / fftwMs);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }

    if (opt.allCores) {
        std::printf("\nAll cores: %zu processes, one pinned to each core, all at one length\n", cpus.size());
        // The memory bound: the group's read+write bandwidth over the bytes one
        // squaring moves.
        const char* bwNames[] = {"read", "write (non-temporal)", "read+write in place"};
        const char* bwWhat[] = {"read", "write", "rw"};
        Figure bw[3];
        for (int r = 0; r < opt.rounds; ++r)
            for (int k = 0; k < 3; ++k) {
                std::fprintf(stderr, "  memory bandwidth: %s, round %d of %d   \r", bwNames[k], r + 1, opt.rounds);
                Sample s = RunGroup(bwWhat[k], -1, kBandwidthMiB, opt, cpus);
                s.perSecond *= double(s.bytes) / 1e9;
                bw[k].Add(s);
            }
        std::fprintf(stderr, "%60s\r", "");
        std::printf("memory, GB/s of the group (%u MiB per process):\n", kBandwidthMiB);
        for (int k = 0; k < 3; ++k) {
            std::printf("  %-22s", bwNames[k]);
            PrintFigure(bw[k], 1.0, false, 1);
            std::printf("\n");
        }
        const double rwBandwidth = bw[2].Valid() ? bw[2].Median() * 1e9 : 0.0;
        // Where the whole group's numbers fit in one last-level cache, memory
        // does not hold the group back, and a bound from its bandwidth would
        // be a figure without meaning (a share above 1, say).
        const int l3Kb = gwcpu().l3CacheKb;
        std::printf("squarings per second of the group; xFFTW = rate over FFTW's pair rate; MB/sq = %d passes\n"
                    "reading and writing the number; bound/s = read+write in place over MB/sq; share = median / bound;\n"
                    "in cache: the group's numbers fit in the last-level cache (%d KiB), no memory bound\n",
                    kPassesOverMemory, l3Kb);
        PrintFigureHead("per s", "xFFTW", true);
        for (uint32_t len : opt.lengths) {
            std::vector<Figure> figs = MeasureLength(cols, len, opt, cpus);
            const double fftwRate = opt.fftw && figs.back().Valid() ? figs.back().Median() : 0.0;
            for (size_t i = 0; i < cols.size(); ++i) {
                const Figure& f = figs[i];
                std::printf("%-6s %-9u %-9s", i ? "" : LengthText(len).c_str(), ExponentFor(len), cols[i].name.c_str());
                PrintFigure(f, 1.0, false, 0);
                if (f.Valid() && fftwRate > 0) std::printf(" %9.2f", f.Median() / fftwRate);
                else std::printf(" %9s", "-");
                if (cols[i].what == "kit" && f.Valid() && f.bytes && rwBandwidth > 0) {
                    const double perSquaring = 2.0 * kPassesOverMemory * double(f.bytes);
                    const double bound = rwBandwidth / perSquaring;
                    if (l3Kb > 0 && double(cpus.size()) * double(f.bytes) <= l3Kb * 1024.0)
                        std::printf(" %9.1f %16s", perSquaring / 1e6, "in cache");
                    else
                        std::printf(" %9.1f %9.0f %6.2f", perSquaring / 1e6, bound, f.Median() / bound);
                }
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
