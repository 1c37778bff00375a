// vraxctl gpu: a run of the GPU 3D engine.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "GpuEngine.h"
#include "RecordOpener.h"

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
    vraxctl::GpuSettings settings;
    vraxctl::RunPlan plan = vraxctl::PlanFor(vraxctl::kGpuEngine, 10);

    vraxctl::OptionReader opt(argc, argv);
    while (opt.Next()) {
        const std::string& a = opt.Name();
        if (a == "--mode") settings.renderMode = static_cast<uint64_t>(opt.SignedNumber());
        else if (a == "--level") settings.shaderLevel = static_cast<int32_t>(opt.SignedNumber());
        else if (a == "--load") settings.loadPercent = static_cast<int32_t>(opt.SignedNumber());
        else if (a == "--device-id") settings.adapterDeviceId = static_cast<uint32_t>(opt.SignedNumber());
        else if (a == "--luid-low") settings.adapterLuidLow = static_cast<uint32_t>(opt.SignedNumber());
        else if (a == "--luid-high") settings.adapterLuidHigh = static_cast<int32_t>(opt.SignedNumber());
        else if (!vraxctl::TakeCommonOption(opt, plan)) {
            Usage();
            return 2;
        }
    }

    plan.writeSettings = [&](vraxctl::ControllerBlock& block) { vraxctl::WriteGpuSettings(block, settings); };
    plan.showProgress = [](vraxctl::ControllerBlock& block, long t) {
        const vraxctl::GpuProgress p = vraxctl::ReadGpuProgress(block);
        std::printf("t=%3lds  first fps %.2f  latest fps %.2f  differing pixels %lld\n", t, p.firstFpsX100 / 100.0,
                    p.latestFpsX100 / 100.0, (long long)p.differingPixelCount);
    };
    plan.showRecord = [](const vraxctl::OpenedRecord& rec) {
        if (rec.values.size() == 4)
            std::printf("start %lld  end %lld  progress %llu  highest differing pixels %llu\n",
                        (long long)rec.signedValues[0], (long long)rec.signedValues[1],
                        (unsigned long long)rec.values[2], (unsigned long long)rec.values[3]);
    };
    return vraxctl::RunEngine(plan);
}

const vraxctl::CommandRegistration kGpu("gpu", "a run of the GPU 3D engine", &RunGpu);

}  // namespace
