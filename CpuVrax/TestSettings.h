// The settings view: every tunable value the torture test, the score run and
// the CPU discovery ask for, answered from the controller's block or with the
// caller's default. Keys are compared by identity, so callers must use these
// constants.
#pragma once

#include <cstdint>
#include <string>

namespace vrax {

struct SettingKey {
    const char* name;
};

namespace keys {
// Derived from the block.
inline constexpr SettingKey MinTortureFFT{"MinTortureFFT"};
inline constexpr SettingKey MaxTortureFFT{"MaxTortureFFT"};
inline constexpr SettingKey TortureMem{"TortureMem"};
inline constexpr SettingKey TortureTime{"TortureTime"};
inline constexpr SettingKey ForcedExponent{"ForcedExponent"};
inline constexpr SettingKey TortureWeak{"TortureWeak"};
// Answered with the caller's default.
inline constexpr SettingKey TortureThreadsPerTest{"TortureThreadsPerTest"};
inline constexpr SettingKey TortureAlternateInPlace{"TortureAlternateInPlace"};
inline constexpr SettingKey TortureTestThreads{"TortureTestThreads"};
inline constexpr SettingKey CpuSupportsRDTSC{"CpuSupportsRDTSC"};
inline constexpr SettingKey CpuSupportsCMOV{"CpuSupportsCMOV"};
inline constexpr SettingKey CpuSupportsPrefetch{"CpuSupportsPrefetch"};
inline constexpr SettingKey CpuSupportsPrefetchw{"CpuSupportsPrefetchw"};
inline constexpr SettingKey CpuSupportsPrefetchwt1{"CpuSupportsPrefetchwt1"};
inline constexpr SettingKey CpuSupportsSSE{"CpuSupportsSSE"};
inline constexpr SettingKey CpuSupportsSSE2{"CpuSupportsSSE2"};
inline constexpr SettingKey CpuSupportsSSE4{"CpuSupportsSSE4"};
inline constexpr SettingKey CpuSupports3DNow{"CpuSupports3DNow"};
inline constexpr SettingKey CpuSupportsAVX{"CpuSupportsAVX"};
inline constexpr SettingKey CpuSupportsFMA3{"CpuSupportsFMA3"};
inline constexpr SettingKey CpuSupportsFMA4{"CpuSupportsFMA4"};
inline constexpr SettingKey CpuSupportsAVX2{"CpuSupportsAVX2"};
inline constexpr SettingKey CpuSupportsAVX512F{"CpuSupportsAVX512F"};
inline constexpr SettingKey CpuSpeed{"CpuSpeed"};
inline constexpr SettingKey CpuL1TotalCacheSize{"CpuL1TotalCacheSize"};
inline constexpr SettingKey CpuL2TotalCacheSize{"CpuL2TotalCacheSize"};
inline constexpr SettingKey CpuL3TotalCacheSize{"CpuL3TotalCacheSize"};
inline constexpr SettingKey CpuL4TotalCacheSize{"CpuL4TotalCacheSize"};
inline constexpr SettingKey CpuL2CacheSize{"CpuL2CacheSize"};
inline constexpr SettingKey NumCPUs{"NumCPUs"};
inline constexpr SettingKey CpuNumHyperthreads{"CpuNumHyperthreads"};
inline constexpr SettingKey CpuArchitecture{"CpuArchitecture"};
// Text settings.
inline constexpr SettingKey CpuBrand{"CpuBrand"};
}  // namespace keys

// The block values the view reads, taken at the moment of a call.
struct SettingsInputs {
    uint64_t dataSet = 0;
    uint64_t instructionSet = 0;
    uint64_t loadKind = 0;
    uint64_t memoryMode = 0;
    uint32_t threadCount = 0;  // low 32 bits of the block's slot
};

// The view as a pure function of its inputs.
int32_t AnswerTestSetting(const SettingKey& key, int32_t defaultValue, const SettingsInputs& in);

// The view's inputs as the engine context's mirror holds them now.
SettingsInputs CurrentSettingsInputs();

// The view over the engine context's mirror.
int32_t GetTestSetting(const SettingKey& key, int32_t defaultValue);

// No text setting is ever stored: always false, `value` untouched.
bool GetTestSettingText(const SettingKey& key, std::string* value);

}  // namespace vrax
