// vraxctl gpu: a run of the GPU 3D engine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "GpuEngine.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: vraxctl gpu [options]\n"
                 "  --seconds N      run time before the stop request (default 10)\n"
                 "  --mode N         0 animated load, 1 artefact check, 2 static load (default 0)\n"
                 "  --level N        fur shader level 0 to 7 (default 0)\n"
                 "  --load N         frame-rate limit in percent of the first rate, 1 to 99 (default off)\n"
                 "  --device-id N    PCI device id of the adapter\n"
                 "  --luid-low N     adapter identifier, low part\n"
                 "  --luid-high N    adapter identifier, high part\n"
                 "  --no-result      stop without asking for the record\n"
                 "  --engine PATH    engine executable\n"
                 "  --key PATH       private key that opens the record\n");
}

int RunGpu(int argc, char** argv) {
    long seconds = 10;
    vraxctl::GpuSettings settings;
    bool withResult = true;
    const auto& kind = vraxctl::kGpuEngine;
    std::string engine = vraxctl::DefaultEnginePath(kind.engineName);
    std::string key = vraxctl::DefaultPrivateKey();

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vraxctl: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&]() -> long long {
            const std::string v = next();
            char* end = nullptr;
            const long long n = std::strtoll(v.c_str(), &end, 0);
            if (v.empty() || *end != '\0') {
                std::fprintf(stderr, "vraxctl: %s: not a number: %s\n", a.c_str(), v.c_str());
                std::exit(2);
            }
            return n;
        };
        if (a == "--seconds") seconds = static_cast<long>(number());
        else if (a == "--mode") settings.renderMode = static_cast<uint64_t>(number());
        else if (a == "--level") settings.shaderLevel = static_cast<int32_t>(number());
        else if (a == "--load") settings.loadPercent = static_cast<int32_t>(number());
        else if (a == "--device-id") settings.adapterDeviceId = static_cast<uint32_t>(number());
        else if (a == "--luid-low") settings.adapterLuidLow = static_cast<uint32_t>(number());
        else if (a == "--luid-high") settings.adapterLuidHigh = static_cast<int32_t>(number());
        else if (a == "--no-result") withResult = false;
        else if (a == "--engine") engine = next();
        else if (a == "--key") key = next();
        else {
            Usage();
            return 2;
        }
    }

    const std::string runId = vraxctl::NewRunId("demo");
    vraxctl::ControllerBlock block;
    if (!block.Create(kind.namePattern, runId, kind.blockBytes)) {
        std::fprintf(stderr, "vraxctl: cannot create block %s%s\n", kind.namePattern, runId.c_str());
        return 1;
    }
    block.WriteHeader(static_cast<uint32_t>(getpid()), 0, 0, 0);
    vraxctl::WriteGpuSettings(block, settings);

    vraxctl::EngineProcess proc;
    if (!proc.Start(engine, {runId})) {
        std::fprintf(stderr, "vraxctl: cannot start %s\n", engine.c_str());
        return 1;
    }
    std::printf("started %s (pid %d) on block %s\n", engine.c_str(), proc.Pid(), block.Name().c_str());
    for (long t = 1; t <= seconds && proc.Running(); ++t) {
        vrax::platform::SleepMs(1000);
        const vraxctl::GpuProgress p = vraxctl::ReadGpuProgress(block);
        std::printf("t=%3lds  first fps %.2f  latest fps %.2f  differing pixels %lld\n", t, p.firstFpsX100 / 100.0,
                    p.latestFpsX100 / 100.0, (long long)p.differingPixelCount);
        std::fflush(stdout);
    }
    if (proc.Running()) {
        std::printf("requesting stop %s result\n", withResult ? "with" : "without");
        block.RequestStop(withResult);
    }
    auto end = proc.Wait(20000);
    if (!end) {
        std::fprintf(stderr, "vraxctl: the engine did not end; killing it\n");
        proc.Kill();
        end = proc.Wait(-1);
    }
    const int64_t blockCode = block.ExitCodeField(kind.statusOffset);
    end->code = vraxctl::MapExitStatus(end->status, blockCode);
    std::printf("engine ended: exit status %d%s, code %lld, block exitCode %lld\n", end->status,
                end->exited ? "" : " (signal)", (long long)end->code, (long long)blockCode);

    const std::string sealed = block.ResultText(kind.statusOffset);
    if (sealed.empty()) {
        std::printf("no result record\n");
        return 0;
    }
    if (key.empty()) {
        std::printf("sealed record: %zu characters; no private key given (--key)\n", sealed.size());
        return 0;
    }
    const vraxctl::OpenedRecord rec = vraxctl::OpenSealedRecord(sealed, key);
    if (!rec.ok) {
        std::printf("record does not open: %s\n", rec.error.c_str());
        return 1;
    }
    std::printf("record: %s\n", rec.plain.c_str());
    if (rec.values.size() == 4)
        std::printf("start %lld  end %lld  progress %llu  highest differing pixels %llu\n",
                    (long long)rec.signedValues[0], (long long)rec.signedValues[1], (unsigned long long)rec.values[2],
                    (unsigned long long)rec.values[3]);
    return 0;
}

const vraxctl::CommandRegistration kGpu("gpu", "a run of the GPU 3D engine", &RunGpu);

}  // namespace
