// CPU identification, clock measurement and feature-word dispatch rules.
#include "gwnum.h"
#include "CpuInternal.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <ctime>
#include <x86intrin.h>

namespace gwkit {
namespace {

struct Regs {
    uint32_t a = 0, b = 0, c = 0, d = 0;
};

// Does not check that the leaf exists. Apart from the two calls that ask for the maximums,
// Identify compares the leaf with the highest basic or extended one first, since some processors
// answer an out-of-range leaf with the data of another.
Regs Cpuid(uint32_t leaf, uint32_t sub = 0) {
    Regs r;
    __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
    return r;
}

// The instruction faults unless the OS has set OSXSAVE (leaf 1 ECX bit 27), so that bit must be
// tested before calling this.
uint64_t Xgetbv0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

constexpr uint64_t kXcrSse = 0x2, kXcrAvx = 0x4;
constexpr uint64_t kXcrAvx512 = 0xE0;  // opmask, upper ZMM0-15, ZMM16-31

GwCpuDescription g_cpu;
std::once_flag g_identified;
// Snapshot of the detected features, kept apart from g_cpu.featureWord because gwcpu() hands that
// out by a writable reference.
std::atomic<uint32_t> g_detected{0};
std::atomic<uint32_t> g_testLimit{~0u};

// Cache sizes from a deterministic cache leaf (4 on Intel, 0x8000001D on AMD).
void WalkCacheLeaf(uint32_t leaf, GwCpuDescription& d) {
    // The list normally ends at type 0; the bound of 16 stops the walk if a processor never
    // reports one.
    for (uint32_t i = 0; i < 16; ++i) {
        Regs r = Cpuid(leaf, i);
        uint32_t type = r.a & 0x1F;
        if (type == 0) break;
        if (type == 2) continue;  // instruction cache
        uint32_t level = (r.a >> 5) & 7;
        // Ways, partitions, line size and sets are each stored minus one. Fields 7, 0, 63 and 63
        // give 8 * 1 * 64 * 64 = 32768 bytes, that is 32 KB.
        uint64_t bytes = uint64_t((r.b >> 22) + 1) * (((r.b >> 12) & 0x3FF) + 1) *
                         ((r.b & 0xFFF) + 1) * (uint64_t(r.c) + 1);
        int kb = int(bytes / 1024);
        if (level == 1) d.l1CacheKb = kb;
        else if (level == 2) d.l2CacheKb = kb;
        else if (level == 3) d.l3CacheKb = kb;
    }
}

// Runs once, under g_identified. The raw words are collected first because the feature word, the
// architecture code and the choice of cache leaves are all derived from them.
void Identify() {
    GwCpuDescription& d = g_cpu;
    Regs v = Cpuid(0);
    uint32_t maxLeaf = v.a;
    // CPUID returns the vendor text in the order EBX, EDX, ECX, hence d before c.
    std::memcpy(d.vendor + 0, &v.b, 4);
    std::memcpy(d.vendor + 4, &v.d, 4);
    std::memcpy(d.vendor + 8, &v.c, 4);
    d.vendor[12] = 0;
    uint32_t maxExt = Cpuid(0x80000000).a;

    // Words of leaves the processor does not report stay zero, so their features read as absent.
    CpuidWords w;
    if (maxLeaf >= 1) {
        Regs r = Cpuid(1);
        d.signature = r.a;
        w.leaf1Ecx = r.c;
        w.leaf1Edx = r.d;
    }
    if (maxLeaf >= 7) {
        Regs r = Cpuid(7, 0);
        w.leaf7Ebx = r.b;
        w.leaf7Ecx = r.c;
    }
    if (maxExt >= 0x80000001) {
        Regs r = Cpuid(0x80000001);
        w.ext1Ecx = r.c;
        w.ext1Edx = r.d;
    }
    uint64_t xcr0 = (w.leaf1Ecx & (1u << 27)) ? Xgetbv0() : 0;
    d.featureWord = FeaturesFromCpuid(w, xcr0);

    uint32_t baseFamily = (d.signature >> 8) & 0xF;
    // The extended family counts only when the base family is 0xF. Signature 0x00870F10 gives
    // family 0xF + 8 = 0x17 and, below, model 0x1 | 0x7 << 4 = 0x71.
    d.family = baseFamily == 0xF ? baseFamily + ((d.signature >> 20) & 0xFF) : baseFamily;
    d.model = (d.signature >> 4) & 0xF;
    if (baseFamily == 6 || baseFamily == 0xF) d.model |= ((d.signature >> 16) & 0xF) << 4;
    d.stepping = d.signature & 0xF;
    d.architecture = ArchitectureFor(d.vendor, d.signature);

    if (maxExt >= 0x80000004) {
        // Three leaves of 16 bytes fill 48; the last byte stays zero, so strlen ends even when the
        // text uses all of them.
        char text[49] = {};
        for (uint32_t i = 0; i < 3; ++i) {
            Regs r = Cpuid(0x80000002 + i);
            std::memcpy(text + 16 * i + 0, &r.a, 4);
            std::memcpy(text + 16 * i + 4, &r.b, 4);
            std::memcpy(text + 16 * i + 8, &r.c, 4);
            std::memcpy(text + 16 * i + 12, &r.d, 4);
        }
        const char* p = text;
        while (*p == ' ') ++p;
        std::memcpy(d.brand, p, std::strlen(p) + 1);
        for (size_t n = std::strlen(d.brand); n > 0 && d.brand[n - 1] == ' '; --n) d.brand[n - 1] = 0;
    }

    bool amd = std::strcmp(d.vendor, "AuthenticAMD") == 0 || std::strcmp(d.vendor, "HygonGenuine") == 0;
    // Extended leaf 1 ECX bit 22 announces the topology leaves 0x8000001D and 0x8000001E.
    bool topoExt = amd && maxExt >= 0x8000001E && (w.ext1Ecx & (1u << 22));

    // Caches: the deterministic leaves when there are any, else AMD's old ones.
    if (!amd && maxLeaf >= 4) WalkCacheLeaf(4, d);
    if (topoExt && maxExt >= 0x8000001D) WalkCacheLeaf(0x8000001D, d);
    // The older leaves fill only sizes still at -1, so a value from the deterministic leaf wins. A
    // zero field leaves the size unknown.
    if (amd && d.l1CacheKb < 0 && maxExt >= 0x80000005) {
        uint32_t kb = Cpuid(0x80000005).c >> 24;
        if (kb) d.l1CacheKb = int(kb);
    }
    if (amd && maxExt >= 0x80000006) {
        Regs r = Cpuid(0x80000006);
        if (d.l2CacheKb < 0 && (r.c >> 16)) d.l2CacheKb = int(r.c >> 16);
        // The L3 field counts units of 512 KB: 64 means 32768 KB.
        if (d.l3CacheKb < 0 && (r.d >> 18)) d.l3CacheKb = int((r.d >> 18) * 512);
    }

    // Logical processors per core.
    d.logicalPerCore = 1;
    if (topoExt) {
        // Bits 8 to 15 hold threads per core minus one, so 1 means two threads.
        d.logicalPerCore = int(((Cpuid(0x8000001E).b >> 8) & 0xFF) + 1);
    } else if (!amd && maxLeaf >= 0xB) {
        Regs r = Cpuid(0xB, 0);
        // Level type 1 is the SMT level, whose EBX count is the logical processors of one core.
        // With another type or a zero count the default of 1 stands.
        if (((r.c >> 8) & 0xFF) == 1 && (r.b & 0xFFFF)) d.logicalPerCore = int(r.b & 0xFFFF);
    }

    // Stored last with release order, pairing with the acquire load in gwcpu_detected_features.
    g_detected.store(d.featureWord, std::memory_order_release);
}

}  // namespace

// Works only on its arguments and executes no CPUID itself, so any combination of words can be fed
// in.
uint32_t FeaturesFromCpuid(const CpuidWords& w, uint64_t xcr0) {
    uint32_t f = 0;
    if (w.leaf1Edx & (1u << 4)) f |= GW_CPU_RDTSC;
    if (w.leaf1Edx & (1u << 15)) f |= GW_CPU_CMOV;
    if (w.leaf1Edx & (1u << 25)) f |= GW_CPU_SSE | GW_CPU_PREFETCH;
    if (w.leaf1Edx & (1u << 26)) f |= GW_CPU_SSE2;
    if (w.leaf1Ecx & (1u << 19)) f |= GW_CPU_SSE4;
    if (w.ext1Edx & (1u << 31)) f |= GW_CPU_3DNOW | GW_CPU_PREFETCH;
    if (w.ext1Ecx & (1u << 8)) f |= GW_CPU_PREFETCHW | GW_CPU_PREFETCH;
    if (w.leaf7Ecx & (1u << 0)) f |= GW_CPU_PREFETCHWT1;

    bool osxsave = w.leaf1Ecx & (1u << 27);
    // Both the SSE and the AVX state bits are required. An xcr0 of 0x7 allows 256-bit code but not
    // 512-bit, as 0x7 & 0xE0 is 0; 0xE7 allows both.
    bool ymmState = osxsave && (xcr0 & (kXcrSse | kXcrAvx)) == (kXcrSse | kXcrAvx);
    bool zmmState = ymmState && (xcr0 & kXcrAvx512) == kXcrAvx512;
    // FMA3, FMA4, AVX2 and AVX-512F are nested here, so none is ever reported without AVX.
    if (ymmState && (w.leaf1Ecx & (1u << 28))) {
        f |= GW_CPU_AVX;
        if (w.leaf1Ecx & (1u << 12)) f |= GW_CPU_FMA3;
        if (w.ext1Ecx & (1u << 16)) f |= GW_CPU_FMA4;
        if (w.leaf7Ebx & (1u << 5)) f |= GW_CPU_AVX2;
        if (zmmState && (w.leaf7Ebx & (1u << 16))) f |= GW_CPU_AVX512F;
    }
    return f;
}

// The vendor is compared as a zero-terminated string. For Intel and Hygon the signature plays no
// part; for AMD the full family decides, so 0x15 is pre-Zen and 0x19 is Zen 3 or later.
int ArchitectureFor(const char* vendor, uint32_t signature) {
    uint32_t baseFamily = (signature >> 8) & 0xF;
    uint32_t family = baseFamily == 0xF ? baseFamily + ((signature >> 20) & 0xFF) : baseFamily;
    if (std::strcmp(vendor, "GenuineIntel") == 0) return GW_ARCH_INTEL;
    if (std::strcmp(vendor, "HygonGenuine") == 0) return GW_ARCH_AMD_ZEN;
    if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        if (family < 0x17) return GW_ARCH_AMD_PRE_ZEN;
        if (family == 0x17) return GW_ARCH_AMD_ZEN;
        return GW_ARCH_AMD_ZEN3_PLUS;
    }
    return GW_ARCH_UNKNOWN;
}

}  // namespace gwkit

// Threads that arrive during the first call wait until Identify has finished, so nobody sees a
// half-filled description.
void gwcpu_identify() { std::call_once(gwkit::g_identified, gwkit::Identify); }

GwCpuDescription& gwcpu() {
    gwcpu_identify();
    return gwkit::g_cpu;
}

std::mutex& gwkit_mutex() {
    static std::mutex m;
    return m;
}

// The test limit can only remove features, since it is ANDed with what was really found.
uint32_t gwcpu_detected_features() {
    gwcpu_identify();
    return gwkit::g_detected.load(std::memory_order_acquire) &
           gwkit::g_testLimit.load(std::memory_order_relaxed);
}

void gwcpu_limit_detected_features_for_test(uint32_t features) {
    gwkit::g_testLimit.store(features, std::memory_order_relaxed);
}

double gwcpu_measure_speed() {
    GwCpuDescription& d = gwcpu();
    // Reads the snapshot without the test limit, so a limited feature set does not switch off the
    // measurement.
    if (!(gwkit::g_detected.load() & GW_CPU_RDTSC)) {
        d.speedMhz = 0.0;
        return 0.0;
    }
    auto nowNs = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    // The TSC runs at a constant rate on everything with AVX, so one window
    // suffices and preemption during it does no harm.
    int64_t t0 = nowNs();
    uint64_t c0 = __rdtsc();
    int64_t t1;
    do t1 = nowNs(); while (t1 - t0 < 50000000);
    uint64_t c1 = __rdtsc();
    // Ticks per nanosecond times 1000 is MHz: 150000000 ticks in 50000000 ns give 3000.
    double best = double(c1 - c0) / double(t1 - t0) * 1000.0;
    d.speedMhz = best;
    return best;
}

// Signature 0x00800F11 has extended model 0 and loses the three bits; 0x00870F10 has 7 and keeps
// them. AVX2 may stay set, which is harmless because gwlevel_for picks nothing above SSE2 without
// AVX.
uint32_t gwinit_features(int architecture, uint32_t signature, uint32_t featureWord) {
    if (architecture == GW_ARCH_AMD_ZEN && ((signature >> 16) & 0xF) < 3)
        featureWord &= ~uint32_t(GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX512F);
    return featureWord;
}

int gwlevel_for(uint32_t featureWord, uint32_t detected) {
    uint32_t f = featureWord & detected;
    // Tested from widest to narrowest, so the first match is the highest level. Every level above
    // SSE2 needs the AVX bit; clearing that bit alone is enough to force SSE2.
    if ((f & GW_CPU_AVX512F) && (f & GW_CPU_AVX)) return GW_LEVEL_AVX512;
    if ((f & (GW_CPU_AVX | GW_CPU_AVX2 | GW_CPU_FMA3)) == (GW_CPU_AVX | GW_CPU_AVX2 | GW_CPU_FMA3))
        return GW_LEVEL_FMA3;
    if (f & GW_CPU_AVX) return GW_LEVEL_AVX;
    return GW_LEVEL_SSE2;
}
