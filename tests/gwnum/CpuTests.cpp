// CPU identification, the architecture-102 rule and feature-word dispatch.
#include "CpuInternal.h"
#include "KitTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Feeds made-up CPUID words, signatures and feature words to the identification code, then follows
// the result through gwinit into a handle's cpuFlags and through gwlevel_for into a level. gwcpu()
// gives one description shared by the whole process; one test overwrites it under gwkit_mutex()
// and puts it back. The last two tests use the real processor, first from eight threads at once
// and then field by field.
constexpr uint32_t kAvxFamily = GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F;

struct CpuidCase {
    const char* what;
    gwkit::CpuidWords words;
    uint64_t xcr0;
    uint32_t expected;
};

TEST(CpuFeatures, FeatureWordFromCpuidHonoursOsState) {
    // Leaf 1: EDX RDTSC(4) CMOV(15) SSE(25) SSE2(26); ECX SSE4.1(19) FMA(12) OSXSAVE(27) AVX(28).
    const uint32_t edx1 = (1u << 4) | (1u << 15) | (1u << 25) | (1u << 26);
    const uint32_t ecx1 = (1u << 19) | (1u << 12) | (1u << 27) | (1u << 28);
    const uint32_t ebx7 = (1u << 5) | (1u << 16);  // AVX2, AVX-512F
    // Expected in every row with these leaf 1 words, whatever the AVX state. PREFETCH has no bit
    // of its own in the input and follows from the others.
    const uint32_t base = GW_CPU_RDTSC | GW_CPU_CMOV | GW_CPU_SSE | GW_CPU_PREFETCH | GW_CPU_SSE2 | GW_CPU_SSE4;
    // The last three words are leaf 7 ECX, then ECX and EDX of the extended feature leaf. In XCR0,
    // 0xE7 enables everything, 0x07 drops the opmask and ZMM state, 0x27 adds back only the
    // opmask, and 0xE3 lacks the YMM bit, which takes away AVX, FMA3, AVX2 and AVX-512F together.
    const CpuidCase cases[] = {
        {"all state enabled", {ecx1, edx1, ebx7, 0, 0, 0}, 0xE7, base | kAvxFamily},
        {"no ZMM state", {ecx1, edx1, ebx7, 0, 0, 0}, 0x07, base | GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX2},
        {"opmask only", {ecx1, edx1, ebx7, 0, 0, 0}, 0x27, base | GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX2},
        {"no YMM state", {ecx1, edx1, ebx7, 0, 0, 0}, 0xE3, base},
        {"no OSXSAVE", {ecx1 & ~(1u << 27), edx1, ebx7, 0, 0, 0}, 0xE7, base},
        {"no AVX bit", {ecx1 & ~(1u << 28), edx1, ebx7, 0, 0, 0}, 0xE7, base},
        {"no leaf 7", {ecx1, edx1, 0, 0, 0, 0}, 0xE7, base | GW_CPU_AVX | GW_CPU_FMA3},
        {"3DNow, PREFETCHW, FMA4, PREFETCHWT1",
         {ecx1, edx1, 0, 1u, (1u << 8) | (1u << 16), 1u << 31},
         0x07,
         base | GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_3DNOW | GW_CPU_PREFETCHW | GW_CPU_FMA4 | GW_CPU_PREFETCHWT1},
        {"nothing", {}, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(gwkit::FeaturesFromCpuid(c.words, c.xcr0), c.expected) << c.what;
}

TEST(CpuFeatures, ArchitectureCodes) {
    struct Case {
        const char* vendor;
        uint32_t signature;
        int expected;
    };
    // When the base family is 15, the extended family in bits 20 to 27 is added to it. 0x00800F11
    // gives 8 + 15 = 23 (17h) and 0x00A00F11 gives 10 + 15 = 25 (19h), which is what separates Zen
    // from Zen 3 and later.
    const Case cases[] = {
        {"GenuineIntel", 0x000906EA, GW_ARCH_INTEL},
        {"AuthenticAMD", 0x00100F22, GW_ARCH_AMD_PRE_ZEN},  // family 10h
        {"AuthenticAMD", 0x00600F12, GW_ARCH_AMD_PRE_ZEN},  // family 15h
        {"AuthenticAMD", 0x00800F11, GW_ARCH_AMD_ZEN},      // Zen
        {"AuthenticAMD", 0x00800F82, GW_ARCH_AMD_ZEN},      // Zen+
        {"AuthenticAMD", 0x00830F10, GW_ARCH_AMD_ZEN},      // Zen 2
        {"AuthenticAMD", 0x00A00F11, GW_ARCH_AMD_ZEN3_PLUS},  // Zen 3
        {"AuthenticAMD", 0x00A10F11, GW_ARCH_AMD_ZEN3_PLUS},  // Zen 4
        {"HygonGenuine", 0x00900F01, GW_ARCH_AMD_ZEN},
        {"CentaurHauls", 0x000006F2, GW_ARCH_UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gwkit::ArchitectureFor(c.vendor, c.signature), c.expected) << c.vendor << std::hex << c.signature;
}

TEST(CpuFeatures, ArchitectureRuleAsAFunction) {
    const uint32_t all = 0x1FF3CD;
    struct Case {
        int arch;
        uint32_t signature;
        uint32_t expected;
    };
    // The extended model is bits 16 to 19, so 0x00820F01 has 2 and 0x00830F10 has 3. Architecture
    // 102 loses the three flags below 3 and keeps them from 3 up; other architectures keep them
    // whatever the signature. AVX2 is not among the flags removed.
    const Case cases[] = {
        {102, 0x00800F11, all & ~uint32_t(GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX512F)},  // ext. model 0
        {102, 0x00820F01, all & ~uint32_t(GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX512F)},  // ext. model 2
        {102, 0x00830F10, all},  // ext. model 3: Zen 2 keeps everything
        {102, 0x00870F10, all},
        {103, 0x00800F11, all},  // what the engine substitutes to keep AVX
        {100, 0x00000000, all},
        {0, 0x00000000, all},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gwinit_features(c.arch, c.signature, all), c.expected) << c.arch << " " << std::hex << c.signature;
    // SSE2 and the rest are never touched.
    EXPECT_EQ(gwinit_features(102, 0, GW_CPU_SSE2 | GW_CPU_AVX2), uint32_t(GW_CPU_SSE2 | GW_CPU_AVX2));
}

TEST(CpuFeatures, ArchitectureRuleThroughGwinit) {
    GwCpuDescription& cpu = gwcpu();
    // Held to the end of the test, so gwinit runs below with the lock taken. std::mutex is not
    // recursive: gwinit must not lock it again on this path.
    std::lock_guard<std::mutex> lock(gwkit_mutex());
    const GwCpuDescription saved = cpu;
    // Forces the flags on so that the result depends on the rule and not on the machine running
    // the test.
    cpu.featureWord = saved.featureWord | GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX512F | GW_CPU_SSE2;
    struct Case {
        int arch;
        uint32_t signature;
        bool keepsAvx;
    };
    const Case cases[] = {{102, 0x00800F11, false}, {102, 0x00830F10, true}, {103, 0x00800F11, true}};
    for (const auto& c : cases) {
        cpu.architecture = c.arch;
        cpu.signature = c.signature;
        Gwhandle h;
        gwinit(&h, sizeof h, GWNUM_VERSION);
        EXPECT_EQ((h.cpuFlags & (GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX512F)) != 0, c.keepsAvx) << c.arch;
        // The flags must go or stay as a group; the check above would also pass if just one of
        // them survived.
        EXPECT_EQ(h.cpuFlags & (GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX512F),
                  c.keepsAvx ? uint32_t(GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX512F) : 0u);
        EXPECT_TRUE(h.cpuFlags & GW_CPU_SSE2);
    }
    // The checks above are EXPECTs, which do not return early, so a failure still reaches this
    // restore.
    cpu = saved;
}

TEST(CpuDispatch, LevelFromFeatureWord) {
    const uint32_t all = GW_CPU_SSE2 | kAvxFamily;
    struct Case {
        uint32_t word, detected;
        int expected;
    };
    // FMA3 level needs both the FMA3 and AVX2 flags, and any level above SSE2 needs AVX itself,
    // even when the wider flags are set. An empty word still gives SSE2, the lowest level.
    const Case cases[] = {
        {all, all, GW_LEVEL_AVX512},
        {all & ~uint32_t(GW_CPU_AVX512F), all, GW_LEVEL_FMA3},
        {GW_CPU_SSE2 | GW_CPU_AVX | GW_CPU_AVX2, all, GW_LEVEL_AVX},   // no FMA3
        {GW_CPU_SSE2 | GW_CPU_AVX | GW_CPU_FMA3, all, GW_LEVEL_AVX},   // no AVX2
        {GW_CPU_SSE2 | GW_CPU_AVX, all, GW_LEVEL_AVX},
        {GW_CPU_SSE2, all, GW_LEVEL_SSE2},
        {0, all, GW_LEVEL_SSE2},
        {all & ~uint32_t(GW_CPU_AVX), all, GW_LEVEL_SSE2},  // the 102 rule's leftovers
        // The processor's own features cap the word.
        {all, all & ~uint32_t(GW_CPU_AVX512F), GW_LEVEL_FMA3},
        {all, GW_CPU_SSE2 | GW_CPU_AVX, GW_LEVEL_AVX},
        {all, GW_CPU_SSE2, GW_LEVEL_SSE2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gwlevel_for(c.word, c.detected), c.expected) << std::hex << c.word << " " << c.detected;
}

// Each CTest case is a process of its own, so this is the first identification.
TEST(CpuIdentification, ConcurrentFirstUseSeesOneDescription) {
    // Sized before the threads start, so each thread writes only its own elements and nothing
    // reallocates under them.
    std::vector<uint32_t> words(8);
    std::vector<Gwhandle> handles(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < words.size(); ++i)
        threads.emplace_back([&, i] {
            gwinit(&handles[i], sizeof(Gwhandle), GWNUM_VERSION);
            words[i] = gwcpu().featureWord;
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i], gwcpu().featureWord);
        EXPECT_EQ(handles[i].errorWord, 0);
        // cpuFlags is the detected word after the architecture rule, so it may differ from
        // featureWord on a 102 processor.
        EXPECT_EQ(handles[i].cpuFlags, gwinit_features(gwcpu().architecture, gwcpu().signature, gwcpu().featureWord));
    }
}

TEST(CpuIdentification, ThisMachine) {
    const GwCpuDescription& cpu = gwcpu();
    EXPECT_TRUE(cpu.featureWord & GW_CPU_SSE2);
    EXPECT_TRUE(cpu.featureWord & GW_CPU_RDTSC);
    __builtin_cpu_init();
    struct Bit {
        uint32_t bit;
        bool has;
    };
    const Bit bits[] = {
        {GW_CPU_AVX, bool(__builtin_cpu_supports("avx"))},
        {GW_CPU_FMA3, bool(__builtin_cpu_supports("fma"))},
        {GW_CPU_AVX2, bool(__builtin_cpu_supports("avx2"))},
        {GW_CPU_AVX512F, bool(__builtin_cpu_supports("avx512f"))},
        {GW_CPU_SSE4, bool(__builtin_cpu_supports("sse4.1"))},
    };
    // Compares both ways: a flag the processor lacks fails just as a missing one does.
    for (const auto& b : bits) EXPECT_EQ((cpu.featureWord & b.bit) != 0, b.has) << std::hex << b.bit;
    EXPECT_EQ(gwcpu_detected_features(), cpu.featureWord);
    EXPECT_GT(std::strlen(cpu.brand), 0u);
    // Some processors pad the brand string with leading spaces, which must be trimmed.
    EXPECT_NE(cpu.brand[0], ' ');
    EXPECT_NE(cpu.signature, 0u);
    EXPECT_EQ(cpu.architecture, gwkit::ArchitectureFor(cpu.vendor, cpu.signature));
    EXPECT_GE(cpu.logicalPerCore, 1);
    EXPECT_GT(cpu.l1CacheKb, 0);
    EXPECT_GT(cpu.l2CacheKb, 0);
    EXPECT_GT(cpu.l3CacheKb, 0);
    EXPECT_LE(cpu.l1CacheKb, cpu.l2CacheKb);
    double mhz = gwcpu_measure_speed();
    EXPECT_GT(mhz, 500.0);
    EXPECT_LT(mhz, 10000.0);
    // The measurement also stores its result in the shared description, so the same double is
    // expected back exactly.
    EXPECT_EQ(gwcpu().speedMhz, mhz);
}

}  // namespace
