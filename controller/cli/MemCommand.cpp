// vraxctl mem: a run of the memory engine.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "MemEngine.h"
#include "RecordOpener.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: vraxctl mem [options]\n"
                 "  --seconds N         run time before the stop request (default 5; measuring\n"
                 "                      runs wait for their own end unless it is given)\n"
                 "  --threads N         test threads (default: logical processors)\n"
                 "  --cpus N            processors the threads are spread over (default: logical processors)\n"
                 "  --mb N              MiB per thread (default 64)\n"
                 "  --avx               256-bit kernels (where the processor has AVX2)\n"
                 "  --run-kind N        1 measuring run, else stress test (default 0)\n"
                 "  --benchmark-type N  with --run-kind 1: 0 read, 1 write, 2 mixed, 3 suite\n"
                 "  --benchmark N       the benchmark of type N (--run-kind 1 --benchmark-type N)\n"
                 "  --latency KIB[,line]             a suite entry (implies the suite)\n"
                 "  --read KIB[,shared]              a suite entry: read bandwidth\n"
                 "  --write KIB[,nt][,shared]        a suite entry: write bandwidth\n"
                 "  --no-result         stop without asking for the record\n"
                 "  --engine PATH       engine executable\n"
                 "  --key PATH          private key that opens the record\n");
}

int RunMem(int argc, char** argv) {
    bool secondsGiven = false;
    std::vector<vraxctl::MemSuiteEntry> suite;
    const long cpus = static_cast<long>(std::thread::hardware_concurrency());
    vraxctl::MemSettings settings;
    settings.threadCount = static_cast<uint64_t>(cpus);
    settings.cpuCount = static_cast<uint64_t>(cpus);
    vraxctl::RunPlan plan = vraxctl::PlanFor(vraxctl::kMemEngine, 5);

    vraxctl::OptionReader opt(argc, argv);
    // KIB followed by ",word" flags.
    auto entry = [&](uint64_t kind) {
        std::string v = opt.Value();
        vraxctl::MemSuiteEntry e;
        e.kind = kind;
        const size_t comma = v.find(',');
        e.sizeKib = std::strtoull(v.substr(0, comma).c_str(), nullptr, 0);
        std::string flags = comma == std::string::npos ? "" : v.substr(comma) + ",";
        e.perLine = flags.find(",line,") != std::string::npos;
        e.nonTemporal = flags.find(",nt,") != std::string::npos;
        e.sharedBuffer = flags.find(",shared,") != std::string::npos;
        suite.push_back(e);
        plan.runKind = 1;
        settings.benchmarkType = 3;
    };
    while (opt.Next()) {
        const std::string& a = opt.Name();
        if (a == "--seconds") secondsGiven = true;  // and taken below
        if (a == "--benchmark") {
            plan.runKind = 1;
            settings.benchmarkType = opt.Number();
        } else if (a == "--latency") entry(0);
        else if (a == "--read") entry(1);
        else if (a == "--write") entry(2);
        else if (a == "--threads") settings.threadCount = opt.Number();
        else if (a == "--cpus") settings.cpuCount = opt.Number();
        else if (a == "--mb") settings.mbPerThread = opt.Number();
        else if (a == "--avx") settings.useAvx = 1;
        else if (a == "--run-kind") plan.runKind = opt.Number();
        else if (a == "--benchmark-type") settings.benchmarkType = opt.Number();
        else if (!vraxctl::TakeCommonOption(opt, plan)) {
            Usage();
            return 2;
        }
    }
    if (plan.runKind == 1 && !secondsGiven) plan.seconds = 1L << 30;

    plan.writeSettings = [&](vraxctl::ControllerBlock& block) {
        vraxctl::WriteMemSettings(block, settings);
        vraxctl::WriteMemSuite(block, suite);
    };
    plan.showProgress = [](vraxctl::ControllerBlock& block, long t) {
        const auto f = vraxctl::ReadMemFigures(block);
        std::printf("t=%3lds  poolMb %lld  cycles %llu  errors %llu  suite done %llu  score %llu  exitCode %lld\n", t,
                    (long long)f.poolMb, (unsigned long long)f.stressCycles, (unsigned long long)f.stressErrors,
                    (unsigned long long)f.suiteEntriesDone, (unsigned long long)f.score, (long long)f.exitCode);
    };
    plan.afterEnd = [&](vraxctl::ControllerBlock& block) {
        const auto figures = vraxctl::ReadMemFigures(block);
        for (size_t i = 0; i < suite.size() && i < figures.suiteResults.size(); ++i) {
            static const char* const kKinds[] = {"latency", "read", "write"};
            const auto& e = suite[i];
            std::printf("suite %2zu: %-7s %8llu KiB%s%s%s  result x 100 = %lld (%s)\n", i,
                        e.kind < 3 ? kKinds[e.kind] : "?", (unsigned long long)e.sizeKib,
                        e.perLine && e.kind == 0 ? " line" : "", e.nonTemporal && e.kind == 2 ? " nt" : "",
                        e.sharedBuffer && e.kind != 0 ? " shared" : "", (long long)figures.suiteResults[i],
                        e.kind == 0 ? "ns per load" : "GB/s");
        }
        if (plan.runKind == 1 && settings.benchmarkType != 3)
            std::printf("score %llu\n", (unsigned long long)figures.score);
    };
    plan.showRecord = [](const vraxctl::OpenedRecord& rec) {
        std::printf("fields (marker %llu removed):", (unsigned long long)rec.marker);
        for (uint64_t v : rec.values) std::printf(" %llu", (unsigned long long)v);
        std::printf("\n");
    };
    return vraxctl::RunEngine(plan);
}

const vraxctl::CommandRegistration kMem("mem", "a run of the memory engine", &RunMem);

}  // namespace
