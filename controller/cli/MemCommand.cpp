// vraxctl mem: a run of the memory engine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Command.h"
#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "MemEngine.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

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
    long seconds = 5;
    bool secondsGiven = false;
    std::vector<vraxctl::MemSuiteEntry> suite;
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    vraxctl::MemSettings settings;
    settings.threadCount = static_cast<uint64_t>(cpus);
    settings.cpuCount = static_cast<uint64_t>(cpus);
    uint64_t runKind = 0;
    bool withResult = true;
    std::string engine = vraxctl::DefaultEnginePath(vraxctl::kMemEngine.engineName);
    std::string key = vraxctl::DefaultPrivateKey();

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vraxctl: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&]() -> uint64_t {
            std::string v = next();
            char* end = nullptr;
            unsigned long long n = std::strtoull(v.c_str(), &end, 0);
            if (v.empty() || *end != '\0') {
                std::fprintf(stderr, "vraxctl: %s: not a number: %s\n", a.c_str(), v.c_str());
                std::exit(2);
            }
            return n;
        };
        // KIB followed by ",word" flags.
        auto entry = [&](uint64_t kind) {
            std::string v = next();
            vraxctl::MemSuiteEntry e;
            e.kind = kind;
            const size_t comma = v.find(',');
            e.sizeKib = std::strtoull(v.substr(0, comma).c_str(), nullptr, 0);
            std::string flags = comma == std::string::npos ? "" : v.substr(comma) + ",";
            e.perLine = flags.find(",line,") != std::string::npos;
            e.nonTemporal = flags.find(",nt,") != std::string::npos;
            e.sharedBuffer = flags.find(",shared,") != std::string::npos;
            suite.push_back(e);
            runKind = 1;
            settings.benchmarkType = 3;
        };
        if (a == "--seconds") {
            seconds = static_cast<long>(number());
            secondsGiven = true;
        } else if (a == "--benchmark") {
            runKind = 1;
            settings.benchmarkType = number();
        } else if (a == "--latency") entry(0);
        else if (a == "--read") entry(1);
        else if (a == "--write") entry(2);
        else if (a == "--threads") settings.threadCount = number();
        else if (a == "--cpus") settings.cpuCount = number();
        else if (a == "--mb") settings.mbPerThread = number();
        else if (a == "--avx") settings.useAvx = 1;
        else if (a == "--run-kind") runKind = number();
        else if (a == "--benchmark-type") settings.benchmarkType = number();
        else if (a == "--no-result") withResult = false;
        else if (a == "--engine") engine = next();
        else if (a == "--key") key = next();
        else {
            Usage();
            return 2;
        }
    }

    const auto& kind = vraxctl::kMemEngine;
    const std::string runId = vraxctl::NewRunId("demo");
    vraxctl::ControllerBlock block;
    if (!block.Create(kind.namePattern, runId, kind.blockBytes)) {
        std::fprintf(stderr, "vraxctl: cannot create block %s%s\n", kind.namePattern, runId.c_str());
        return 1;
    }
    block.WriteHeader(static_cast<uint32_t>(getpid()), runKind, 0, 0);
    vraxctl::WriteMemSettings(block, settings);
    vraxctl::WriteMemSuite(block, suite);
    if (runKind == 1 && !secondsGiven) seconds = 1L << 30;

    vraxctl::EngineProcess proc;
    if (!proc.Start(engine, {runId})) {
        std::fprintf(stderr, "vraxctl: cannot start %s\n", engine.c_str());
        return 1;
    }
    std::printf("started %s (pid %d) on block %s\n", engine.c_str(), proc.Pid(), block.Name().c_str());
    for (long t = 1; t <= seconds && proc.Running(); ++t) {
        vrax::platform::SleepMs(1000);
        const auto f = vraxctl::ReadMemFigures(block);
        std::printf("t=%3lds  poolMb %lld  cycles %llu  errors %llu  suite done %llu  score %llu  exitCode %lld\n", t,
                    (long long)f.poolMb, (unsigned long long)f.stressCycles, (unsigned long long)f.stressErrors,
                    (unsigned long long)f.suiteEntriesDone, (unsigned long long)f.score, (long long)f.exitCode);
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

    const auto figures = vraxctl::ReadMemFigures(block);
    for (size_t i = 0; i < suite.size() && i < figures.suiteResults.size(); ++i) {
        static const char* const kKinds[] = {"latency", "read", "write"};
        const auto& e = suite[i];
        std::printf("suite %2zu: %-7s %8llu KiB%s%s%s  result x 100 = %lld (%s)\n", i,
                    e.kind < 3 ? kKinds[e.kind] : "?", (unsigned long long)e.sizeKib, e.perLine && e.kind == 0 ? " line" : "",
                    e.nonTemporal && e.kind == 2 ? " nt" : "", e.sharedBuffer && e.kind != 0 ? " shared" : "",
                    (long long)figures.suiteResults[i], e.kind == 0 ? "ns per load" : "GB/s");
    }
    if (runKind == 1 && settings.benchmarkType != 3) std::printf("score %llu\n", (unsigned long long)figures.score);
    const std::string sealed = block.ResultText(kind.statusOffset);
    if (sealed.empty()) {
        std::printf("no result record\n");
        return 0;
    }
    std::printf("sealed record: %zu characters\n", sealed.size());
    if (key.empty()) {
        std::printf("no private key given (--key): record left sealed\n");
        return 0;
    }
    vraxctl::OpenedRecord rec = vraxctl::OpenSealedRecord(sealed, key);
    if (!rec.ok) {
        std::printf("record does not open: %s\n", rec.error.c_str());
        return 1;
    }
    std::printf("record: %s\n", rec.plain.c_str());
    std::printf("fields (marker %llu removed):", (unsigned long long)rec.marker);
    for (uint64_t v : rec.values) std::printf(" %llu", (unsigned long long)v);
    std::printf("\n");
    return 0;
}

const vraxctl::CommandRegistration kMem("mem", "a run of the memory engine", &RunMem);

}  // namespace
