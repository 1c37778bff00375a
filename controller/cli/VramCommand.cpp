// vraxctl vram: a run of the GPU memory engine.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "RecordOpener.h"
#include "VramEngine.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: vraxctl vram [options]\n"
                 "  --seconds N     run time before the stop request (default 10)\n"
                 "  --platform N    OpenCL platform index (default 0)\n"
                 "  --device N      GPU device index on that platform (default 0)\n"
                 "  --test-mb N     MiB of video memory to test (default 256)\n"
                 "  --no-result     stop without asking for the record\n"
                 "  --engine PATH   engine executable\n"
                 "  --key PATH      private key that opens the record\n");
}

int RunVram(int argc, char** argv) {
    vraxctl::VramSettings settings;
    settings.testMb = 256;
    vraxctl::RunPlan plan = vraxctl::PlanFor(vraxctl::kVramEngine, 10);

    vraxctl::OptionReader opt(argc, argv);
    while (opt.Next()) {
        const std::string& a = opt.Name();
        if (a == "--platform") settings.platformIndex = opt.Number();
        else if (a == "--device") settings.deviceIndex = opt.Number();
        else if (a == "--test-mb") settings.testMb = opt.Number();
        else if (!vraxctl::TakeCommonOption(opt, plan)) {
            Usage();
            return 2;
        }
    }

    plan.writeSettings = [&](vraxctl::ControllerBlock& block) { vraxctl::WriteVramSettings(block, settings); };
    plan.showProgress = [](vraxctl::ControllerBlock& block, long t) {
        const vraxctl::VramProgress p = vraxctl::ReadVramProgress(block);
        std::printf("t=%3lds  pass %llu  errors %llu  testedMb %llu\n", t, (unsigned long long)p.passNumber,
                    (unsigned long long)p.vramErrors, (unsigned long long)p.testedMb);
    };
    plan.showRecord = [](const vraxctl::OpenedRecord& rec) {
        if (rec.values.size() == 4)
            std::printf("start %lld  end %lld  pass %llu  errors %llu\n", (long long)rec.signedValues[0],
                        (long long)rec.signedValues[1], (unsigned long long)rec.values[2],
                        (unsigned long long)rec.values[3]);
    };
    return vraxctl::RunEngine(plan);
}

const vraxctl::CommandRegistration kVram("vram", "a run of the GPU memory engine", &RunVram);

}  // namespace
