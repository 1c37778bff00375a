// vram-bench: bytes written and checked per second during a pass of the GPU
// memory engine, against the device's plain buffer fill and read bandwidth
// measured with OpenCL in the same run.
//   vram-bench [--mb N] [--passes N] [--platform N] [--any-device]
// Without --any-device it takes the first GPU device, as the engine does;
// with it, the first device of any type (pocl's processor device).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OpenCl.h"
#include "VramChecker.h"
#include "vrax/platform/Clock.h"

namespace {

using vrax::platform::MonotonicNs;

// Launches per step over one unit: each writes or checks the whole buffer.
constexpr uint32_t kStepLaunches[14] = {0, 4, 4, 32, 16, 16, 64, 64, 2, 80, 2, 2, 2, 2};

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
    uint32_t mb = 256, passes = 1;
    uint32_t platformIndex = 0;
    bool anyDevice = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mb" && i + 1 < argc) mb = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--passes" && i + 1 < argc) passes = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--platform" && i + 1 < argc)
            platformIndex = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--any-device") anyDevice = true;
        else {
            std::fprintf(stderr, "usage: vram-bench [--mb N] [--passes N] [--platform N] [--any-device]\n");
            return 2;
        }
    }
    namespace ocl = vrax::ocl;
    if (!ocl::LoadLoaderLibrary()) {
        std::fprintf(stderr, "vram-bench: cannot load %s\n", ocl::LoaderLibraryName());
        return 1;
    }
    cl_uint platformCount = 0;
    if (ocl::GetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformIndex >= platformCount) {
        std::fprintf(stderr, "vram-bench: no platform %u\n", platformIndex);
        return 1;
    }
    std::vector<cl_platform_id> platforms(platformCount);
    ocl::GetPlatformIDs(platformCount, platforms.data(), nullptr);
    cl_device_id device = nullptr;
    if (ocl::GetDeviceIDs(platforms[platformIndex], anyDevice ? CL_DEVICE_TYPE_ALL : CL_DEVICE_TYPE_GPU, 1, &device,
                          nullptr) != CL_SUCCESS) {
        std::fprintf(stderr, "vram-bench: no %s device (try --any-device)\n", anyDevice ? "" : "GPU");
        return 1;
    }
    char name[256] = {};
    ocl::GetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
    cl_int status = CL_SUCCESS;
    cl_context context = ocl::CreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (status != CL_SUCCESS) {
        std::fprintf(stderr, "vram-bench: no context (%d)\n", status);
        return 1;
    }

    // The engine's own tester: the first allocation also builds the kernels.
    vrax::vramChecker checker(context, device);
    checker.chunkMb = mb;  // one unit, so the pass and the plain figures cover the same buffer
    const uint32_t got = checker.allocate(mb);
    if (got != mb || checker.units.size() != 1) {
        std::fprintf(stderr, "vram-bench: could not allocate %u MiB\n", mb);
        return 1;
    }
    vrax::gpuTestBlock& unit = *checker.units[0];
    ocl::Finish(unit.queue);
    const double bytes = static_cast<double>(unit.sizeMb) * (1 << 20);
    std::printf("device: %s\nunit: %u MiB, groupCount %u, groupSize %u, wordsPerItem %u\n", name, unit.sizeMb,
                unit.groupCount, unit.groupSize, unit.wordsPerItem);

    // Plain fill and read of a second buffer of the same size.
    cl_mem plain = ocl::CreateBuffer(context, CL_MEM_READ_WRITE, unit.sizeMb * size_t{1 << 20}, nullptr, &status);
    std::unique_ptr<unsigned char[]> host(new unsigned char[unit.sizeMb * size_t{1 << 20}]);
    std::memset(host.get(), 1, unit.sizeMb * size_t{1 << 20});
    const uint32_t pattern = 0xA5A5A5A5u;
    const int reps = 5;
    ocl::EnqueueFillBuffer(unit.queue, plain, &pattern, 4, 0, unit.sizeMb * size_t{1 << 20}, 0, nullptr, nullptr);
    ocl::Finish(unit.queue);
    int64_t t0 = MonotonicNs();
    for (int r = 0; r < reps; ++r)
        ocl::EnqueueFillBuffer(unit.queue, plain, &pattern, 4, 0, unit.sizeMb * size_t{1 << 20}, 0, nullptr,
                               nullptr);
    ocl::Finish(unit.queue);
    const double fillBps = reps * bytes / Seconds(MonotonicNs() - t0);
    t0 = MonotonicNs();
    for (int r = 0; r < reps; ++r)
        ocl::EnqueueReadBuffer(unit.queue, plain, CL_TRUE, 0, unit.sizeMb * size_t{1 << 20}, host.get(), 0, nullptr,
                               nullptr);
    const double readBps = reps * bytes / Seconds(MonotonicNs() - t0);
    ocl::ReleaseMemObject(plain);

    // One write and one check of the buffer at the plain rates.
    const double plainPairBps = 2.0 / (1.0 / fillBps + 1.0 / readBps);
    std::printf("plain fill %.2f GB/s, plain read %.2f GB/s, write+read pair %.2f GB/s\n", fillBps / 1e9,
                readBps / 1e9, plainPairBps / 1e9);

    double passSeconds = 0;
    uint32_t errors = 0;
    std::vector<double> stepSeconds(14, 0.0);
    for (uint32_t p = 0; p < passes; ++p) {
        for (uint32_t step = 1; step <= vrax::kStepCount; ++step) {
            t0 = MonotonicNs();
            errors += checker.runStep(step);
            const double s = Seconds(MonotonicNs() - t0);
            stepSeconds[step] += s;
            passSeconds += s;
        }
    }
    std::printf("step  launches  seconds  GB/s\n");
    for (uint32_t step = 1; step <= vrax::kStepCount; ++step) {
        const double s = stepSeconds[step] / passes;
        std::printf("%4u  %8u  %7.3f  %5.2f\n", step, kStepLaunches[step], s, kStepLaunches[step] * bytes / s / 1e9);
    }
    const double passBps = 290.0 * bytes * passes / passSeconds;
    std::printf("pass: %.3f s, %u errors, written and checked %.2f GB/s, ratio to plain %.3f\n",
                passSeconds / passes, errors, passBps / 1e9, passBps / plainPairBps);
    return errors == 0 ? 0 : 1;
}
