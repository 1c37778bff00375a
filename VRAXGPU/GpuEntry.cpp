#include "GpuEntry.h"

#include <cstring>
#include <exception>

#include "DeviceSetup.h"
#include "FrameLoop.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "SceneGlobals.h"
#include "ShaderSet.h"
#include "vrax/platform/CommandLine.h"
#include "vrax/platform/MessageBox.h"
#include "vrax/platform/ProcessExit.h"
#include "vrax/platform/QuitMessage.h"
#include "vrax/platform/Text.h"

namespace vrax {

namespace {

// Where the entry is, for the code an exception (memory exhausted) ends it with.
int exceptionCode = kGpuExitSplitFailed;

// The watcher: an exception (memory exhausted while synchronising or sealing
// the record) ends the run as an unpostable record does.
void Watch(GpuTestContext& ctx) {
    try {
        GpuHost::WatchController(ctx);
    } catch (const std::exception&) {
    }
    try {
        GpuHost::ExitWithCode(ctx, 500);
    } catch (const std::exception&) {
        platform::EndProcess(500);
    }
}

int RunUnguarded() {
    exceptionCode = kGpuExitSplitFailed;
    const std::vector<std::u16string> args = platform::CommandLineArguments();
    if (args.empty()) return kGpuExitSplitFailed;
    if (args.size() != 2) return kGpuExitWrongArguments;
    if (platform::ParseLong(platform::Utf16ToUtf8(args[1])) < 0) return kGpuExitNegativeId;

    exceptionCode = kGpuExitDeviceFailed;
    GpuTestContext& ctx = GetGpuTestContext();
    // A name that does not fit would be some other block: treated as no
    // block at all, so the run ends with 400 like one without a controller.
    if (!FormatBlockName(ctx, args[1])) std::memset(ctx.blockName, 0, sizeof ctx.blockName);
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);
    (void)SyncSharedBlock(ctx);
    (void)platform::InstallQuitMessage();
    // Without a watcher nothing would ever end the run.
    if (!ctx.watcherThread.Start([&ctx] { Watch(ctx); })) return kGpuExitDeviceFailed;

    if (!InitDirect3D()) {
        platform::ShowMessageBox("Error", "Direct3D Initialization - Failed");
        return kGpuExitDeviceFailed;
    }
    exceptionCode = kGpuExitSceneFailed;
    if (!InitScene()) {
        platform::ShowMessageBox("Error", "Scene Initialization - Failed");
        return kGpuExitSceneFailed;
    }
    // The loop allocates nothing; should the driver's layer throw, the
    // device is taken as failed.
    exceptionCode = kGpuExitDeviceFailed;
    for (;;) {
        if (platform::PeekQuitMessage()) break;
        const double t = g_frameCounter->timer.Seconds();
        if (AnimatesScene(ctx.Get(GpuSharedBlock::kRenderMode))) AnimateFurMesh(*g_furMesh, t);
        RenderFrame();
    }
    ReleaseScene();
    return kGpuExitQuit;
}

}  // namespace

int RunGpuEngine() {
    try {
        return RunUnguarded();
    } catch (const std::exception&) {
        return exceptionCode;
    }
}

}  // namespace vrax
