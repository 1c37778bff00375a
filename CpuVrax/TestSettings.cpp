#include "TestSettings.h"

#include "CpuTestContext.h"

namespace vrax {

int32_t AnswerTestSetting(const SettingKey& key, int32_t defaultValue, const SettingsInputs& in) {
    const uint64_t ds = in.dataSet;
    if (&key == &keys::MinTortureFFT) {
        static constexpr int32_t kMin[3] = {4, 2048, 8192};
        return ds <= 2 ? kMin[ds] : -1;
    }
    if (&key == &keys::MaxTortureFFT) {
        if (in.loadKind == 1) return AnswerTestSetting(keys::MinTortureFFT, defaultValue, in);
        static constexpr int32_t kMax[3] = {13, 8192, 16384};
        return ds <= 2 ? kMax[ds] : -1;
    }
    if (&key == &keys::TortureMem) {
        static constexpr uint32_t kSmall[3] = {0, 16, 28};
        static constexpr uint32_t kNormal[3] = {8, 128, 224};
        const uint32_t perWorker = ds > 2 ? 0 : (in.memoryMode == 1 ? kSmall[ds] : kNormal[ds]);
        return static_cast<int32_t>(perWorker * in.threadCount);
    }
    if (&key == &keys::TortureTime) return in.loadKind == 1 ? 9999999 : 5;
    if (&key == &keys::ForcedExponent) {
        static constexpr int32_t kForced[3] = {82031, 39151585, 140000001};
        return in.loadKind == 1 && ds <= 2 ? kForced[ds] : -1;
    }
    if (&key == &keys::TortureWeak) {
        switch (in.instructionSet) {
            case 1: return 0x128000;  // AVX: clear FMA3, AVX2, AVX-512F
            case 2: return 0x100000;  // AVX2 with FMA3: clear AVX-512F
            default: return 0x12C000;  // SSE2: clear AVX, FMA3, AVX2, AVX-512F
        }
    }
    return defaultValue;
}

SettingsInputs CurrentSettingsInputs() {
    const CpuTestContext& ctx = GetCpuTestContext();
    SettingsInputs in;
    in.dataSet = ctx.Get(CpuSharedBlock::kDataSet);
    in.instructionSet = ctx.Get(CpuSharedBlock::kInstructionSet);
    in.loadKind = ctx.Get(CpuSharedBlock::kLoadKind);
    in.memoryMode = ctx.Get(CpuSharedBlock::kMemoryMode);
    in.threadCount = static_cast<uint32_t>(ctx.Get(CpuSharedBlock::kThreadCount));
    return in;
}

int32_t GetTestSetting(const SettingKey& key, int32_t defaultValue) {
    return AnswerTestSetting(key, defaultValue, CurrentSettingsInputs());
}

bool GetTestSettingText(const SettingKey&, std::string*) { return false; }

}  // namespace vrax
