// vraxctl cpu: a run of the CPU engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "ControllerBlock.h"
#include "CpuSharedBlock.h"
#include "EngineProcess.h"
#include "RecordOpener.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: vraxctl cpu [options]\n"
                 "  --seconds N          run time before the stop request (default 5)\n"
                 "  --threads N          torture workers (default: logical processors)\n"
                 "  --data-set N         0, 1 or 2 (default 0)\n"
                 "  --instruction-set N  0 SSE2, 1 AVX, 2 AVX2+FMA3, 3 AVX-512 (default 2)\n"
                 "  --load-kind N        1 steady load, else variable (default 0)\n"
                 "  --memory-mode N      1 small memory (default 0)\n"
                 "  --affinity-mode N    0 worker i on CPU i, 1 no pinning (default 0)\n"
                 "  --run-kind N         1 score run, else torture (default 0)\n"
                 "  --score-single       score run on one thread\n"
                 "  --set OFFSET=VALUE   write any 8-byte settings slot\n"
                 "  --no-result          stop without asking for the record\n"
                 "  --engine PATH        engine executable\n"
                 "  --key PATH           private key that opens the record\n");
}

int RunCpu(int argc, char** argv) {
    using vrax::CpuSharedBlock;
    std::map<size_t, uint64_t> settings;
    const long cpus = static_cast<long>(std::thread::hardware_concurrency());
    settings[CpuSharedBlock::kThreadCount] = static_cast<uint64_t>(cpus);
    settings[CpuSharedBlock::kLogicalCpuCount] = static_cast<uint64_t>(cpus);
    settings[CpuSharedBlock::kPhysicalCoreCount] = static_cast<uint64_t>(cpus);
    settings[CpuSharedBlock::kInstructionSet] = 2;
    vraxctl::RunPlan plan = vraxctl::PlanFor(vraxctl::kCpuEngine, 5);

    vraxctl::OptionReader opt(argc, argv);
    while (opt.Next()) {
        const std::string& a = opt.Name();
        if (a == "--threads") settings[CpuSharedBlock::kThreadCount] = opt.Number();
        else if (a == "--data-set") settings[CpuSharedBlock::kDataSet] = opt.Number();
        else if (a == "--instruction-set") settings[CpuSharedBlock::kInstructionSet] = opt.Number();
        else if (a == "--load-kind") settings[CpuSharedBlock::kLoadKind] = opt.Number();
        else if (a == "--memory-mode") settings[CpuSharedBlock::kMemoryMode] = opt.Number();
        else if (a == "--affinity-mode") settings[CpuSharedBlock::kAffinityMode] = opt.Number();
        else if (a == "--run-kind") plan.runKind = opt.Number();
        else if (a == "--score-single") settings[CpuSharedBlock::kScoreSingleThread] = 1;
        else if (a == "--set") {
            std::string v = opt.Value();
            auto eq = v.find('=');
            char* e1 = nullptr;
            char* e2 = nullptr;
            size_t off = eq == std::string::npos ? 0 : std::strtoull(v.substr(0, eq).c_str(), &e1, 0);
            uint64_t val = eq == std::string::npos ? 0 : std::strtoull(v.c_str() + eq + 1, &e2, 0);
            if (eq == std::string::npos || *e1 != '\0' || *e2 != '\0' || off % 8 != 0 || off < 32 ||
                off >= CpuSharedBlock::kControllerWrittenEnd) {
                std::fprintf(stderr, "vraxctl: --set wants OFFSET=VALUE with an 8-byte settings offset\n");
                return 2;
            }
            settings[off] = val;
        } else if (!vraxctl::TakeCommonOption(opt, plan)) {
            Usage();
            return 2;
        }
    }

    const size_t statusOffset = plan.kind->statusOffset;
    plan.writeSettings = [&](vraxctl::ControllerBlock& block) {
        for (auto [off, val] : settings) block.Set(off, val);
    };
    plan.showProgress = [statusOffset](vraxctl::ControllerBlock& block, long t) {
        uint64_t errors = 0;
        for (size_t c = 0; c < CpuSharedBlock::kCpuErrorCountEntries; ++c) errors += block.Get(CpuSharedBlock::CpuErrorCount(c));
        std::printf("t=%3lds  slot %llu  iterations %llu  errors %llu  memoryMb %llu  score %llu  exitCode %lld\n", t,
                    (unsigned long long)block.Get(CpuSharedBlock::kCurrentSlot),
                    (unsigned long long)block.Get(CpuSharedBlock::kTotalIterations), (unsigned long long)errors,
                    (unsigned long long)block.Get(CpuSharedBlock::kMemoryMb),
                    (unsigned long long)block.ScoreField(statusOffset), (long long)block.ExitCodeField(statusOffset));
    };
    plan.showRecord = [](const vraxctl::OpenedRecord& rec) {
        std::printf("fields (marker %llu removed):", (unsigned long long)rec.marker);
        for (size_t i = 0; i < rec.values.size(); ++i)
            std::printf(" %lld", (long long)(i < 2 && rec.tag == "VRAXCpu;" && rec.values.size() == 5
                                                 ? rec.signedValues[i]
                                                 : static_cast<long long>(rec.values[i])));
        std::printf("\n");
    };
    return vraxctl::RunEngine(plan);
}

const vraxctl::CommandRegistration kCpu("cpu", "a run of the CPU engine", &RunCpu);

}  // namespace
