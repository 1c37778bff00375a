#include "GpuEntry.h"

#include <cstring>

#include "DeviceSetup.h"
#include "FrameLoop.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "SceneGlobals.h"
#include "ShaderSet.h"
#include "vrax/platform/CommandLine.h"
#include "vrax/platform/MessageBox.h"
#include "vrax/platform/QuitMessage.h"
#include "vrax/platform/Text.h"

namespace vrax {

int RunGpuEngine() {
    const std::vector<std::u16string> args = platform::CommandLineArguments();
    if (args.empty()) return kGpuExitSplitFailed;
    if (args.size() != 2) return kGpuExitWrongArguments;
    if (platform::ParseLong(platform::Utf16ToUtf8(args[1])) < 0) return kGpuExitNegativeId;

    GpuTestContext& ctx = GetGpuTestContext();
    // A name that does not fit would be some other block: treated as no
    // block at all, so the run ends with 400 like one without a controller.
    if (!FormatBlockName(ctx, args[1])) std::memset(ctx.blockName, 0, sizeof ctx.blockName);
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);
    (void)SyncSharedBlock(ctx);
    (void)platform::InstallQuitMessage();
    // Without a watcher nothing would ever end the run.
    if (!ctx.watcherThread.Start([&ctx] { GpuHost::WatchController(ctx); })) return kGpuExitDeviceFailed;

    if (!InitDirect3D()) {
        platform::ShowMessageBox("Error", "Direct3D Initialization - Failed");
        return kGpuExitDeviceFailed;
    }
    if (!InitScene()) {
        platform::ShowMessageBox("Error", "Scene Initialization - Failed");
        return kGpuExitSceneFailed;
    }
    for (;;) {
        if (platform::PeekQuitMessage()) break;
        const double t = g_frameCounter->timer.Seconds();
        if (ctx.Get(GpuSharedBlock::kRenderMode) == 0) AnimateFurMesh(*g_furMesh, t);
        RenderFrame();
    }
    ReleaseScene();
    return kGpuExitQuit;
}

}  // namespace vrax
