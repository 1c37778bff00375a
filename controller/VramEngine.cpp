#include "VramEngine.h"

namespace vraxctl {

void WriteVramSettings(ControllerBlock& block, const VramSettings& settings) {
    using vrax::VramSharedBlock;
    block.Set(VramSharedBlock::kPlatformIndex, settings.platformIndex);
    block.Set(VramSharedBlock::kDeviceIndex, settings.deviceIndex);
    block.Set(VramSharedBlock::kTestMb, settings.testMb);
}

VramProgress ReadVramProgress(const ControllerBlock& block) {
    using vrax::VramSharedBlock;
    return {block.Get(VramSharedBlock::kPassNumber), block.Get(VramSharedBlock::kVramErrors),
            block.Get(VramSharedBlock::kTestedMb)};
}

}  // namespace vraxctl
