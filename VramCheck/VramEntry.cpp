#include "VramEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "CrtRand.h"
#include "OpenCl.h"
#include "VramChecker.h"
#include "VramTestContext.h"
#include "vrax/platform/CommandLine.h"
#include "vrax/platform/ProcessExit.h"

namespace vrax {
namespace {

// Steps 7 and 8 of the start: the platform the controller named, and the
// GPU device on it. Returns a start-up code, or 0 with the device chosen.
int ChooseDevice(VramTestContext& ctx, cl_device_id& device) {
    cl_uint platformCount = 0;
    if (ocl::GetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS) return kExitPlatformCount;
    if (ctx.Get(VramSharedBlock::kPlatformIndex) >= platformCount) return kExitPlatformIndex;
    auto* platforms = new (std::nothrow) cl_platform_id[platformCount];
    if (platforms == nullptr) return kExitPlatformMemory;
    if (ocl::GetPlatformIDs(platformCount, platforms, nullptr) != CL_SUCCESS) return kExitPlatformList;
    // The watcher may have refreshed the settings meanwhile.
    const uint64_t platformIndex = ctx.Get(VramSharedBlock::kPlatformIndex);
    if (platformIndex >= platformCount) return kExitPlatformIndexChanged;
    cl_platform_id platform = platforms[platformIndex];

    cl_uint deviceCount = 0;
    if (ocl::GetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &deviceCount) != CL_SUCCESS)
        return kExitDeviceList;
    auto* devices = new (std::nothrow) cl_device_id[deviceCount];
    if (devices == nullptr) return kExitDeviceMemory;
    if (ocl::GetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, deviceCount, devices, nullptr) != CL_SUCCESS)
        return kExitDeviceList;
    // A device the list does not hold is refused like a list that cannot
    // be read.
    const uint64_t deviceIndex = ctx.Get(VramSharedBlock::kDeviceIndex);
    if (deviceIndex >= deviceCount) return kExitDeviceList;
    device = devices[deviceIndex];
    // The lists live until the process ends, like every OpenCL object here.
    return 0;
}

// No memory for a text or a list on either thread: say so and end, rather
// than leave it to std::terminate.
[[noreturn]] void EndOnException(const char* where, const std::exception& e) {
    std::fprintf(stderr, "VramCheck: %s: %s\n", where, e.what());
    platform::EndProcess(kExitException);
}

[[noreturn]] void WatchGuarded(VramTestContext& ctx) {
    try {
        VramHost::WatchController(ctx);
    } catch (const std::exception& e) {
        EndOnException("watcher", e);
    }
}

int Run() {
    const std::vector<std::u16string> args = platform::CommandLineArguments();
    if (args.size() != 2) return kExitWrongArguments;

    if (!ocl::LoadLoaderLibrary()) {
        std::printf("%s\n", kNoLoaderMessage);
        std::fflush(stdout);
        return kExitNoLoader;
    }

    VramTestContext& ctx = GetVramTestContext();
    if (!AttachRunBlock(ctx, "VramCheck", args[1])) return kExitWrongArguments;
    // Without a watcher nothing would ever end the passes.
    if (!ctx.watcherThread.Start([&ctx] { WatchGuarded(ctx); })) return kExitNoBlock;
    if (!SyncSharedBlock(ctx)) return kExitNoBlock;

    cl_device_id device = nullptr;
    if (const int code = ChooseDevice(ctx, device); code != 0) return code;

    // Not tested here: a missing context makes the first unit's program
    // creation fail, which ends the engine with 1.
    cl_int status = CL_SUCCESS;
    cl_context context = ocl::CreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    vramChecker checker(context, device);

    const uint32_t testedMb = checker.allocate(static_cast<uint32_t>(ctx.Get(VramSharedBlock::kTestMb)));
    ctx.Set(VramSharedBlock::kTestedMb, testedMb);
    ctx.highestPass.store(std::max<uint64_t>(ctx.highestPass.load(std::memory_order_relaxed), 1),
                          std::memory_order_relaxed);
    ctx.Set(VramSharedBlock::kPassNumber, 1);

    for (uint64_t pass = 1;;) {
        const uint32_t errors = checker.runPass();
        ++pass;
        ctx.highestPass.store(std::max(ctx.highestPass.load(std::memory_order_relaxed), pass),
                              std::memory_order_relaxed);
        ctx.Set(VramSharedBlock::kPassNumber, pass);
        ctx.totalErrors.fetch_add(errors, std::memory_order_relaxed);
        AddSlot(ctx.mirror, VramSharedBlock::kVramErrors, errors);
    }
}

}  // namespace

int VramCheckMain() {
    try {
        return Run();
    } catch (const std::exception& e) {
        EndOnException("main", e);
    }
}

}  // namespace vrax
