// vraxctl cpu: a run of the CPU engine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "ControllerBlock.h"
#include "CpuSharedBlock.h"
#include "EngineProcess.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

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
    long seconds = 5;
    std::map<size_t, uint64_t> settings;
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    settings[CpuSharedBlock::kThreadCount] = static_cast<uint64_t>(cpus);
    settings[CpuSharedBlock::kLogicalCpuCount] = static_cast<uint64_t>(cpus);
    settings[CpuSharedBlock::kPhysicalCoreCount] = static_cast<uint64_t>(cpus);
    settings[CpuSharedBlock::kInstructionSet] = 2;
    uint64_t runKind = 0;
    bool withResult = true;
    std::string engine = vraxctl::DefaultEnginePath(vraxctl::kCpuEngine.engineName);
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
        if (a == "--seconds") seconds = static_cast<long>(number());
        else if (a == "--threads") settings[CpuSharedBlock::kThreadCount] = number();
        else if (a == "--data-set") settings[CpuSharedBlock::kDataSet] = number();
        else if (a == "--instruction-set") settings[CpuSharedBlock::kInstructionSet] = number();
        else if (a == "--load-kind") settings[CpuSharedBlock::kLoadKind] = number();
        else if (a == "--memory-mode") settings[CpuSharedBlock::kMemoryMode] = number();
        else if (a == "--affinity-mode") settings[CpuSharedBlock::kAffinityMode] = number();
        else if (a == "--run-kind") runKind = number();
        else if (a == "--score-single") settings[CpuSharedBlock::kScoreSingleThread] = 1;
        else if (a == "--no-result") withResult = false;
        else if (a == "--engine") engine = next();
        else if (a == "--key") key = next();
        else if (a == "--set") {
            std::string v = next();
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
        } else {
            Usage();
            return 2;
        }
    }

    const auto& kind = vraxctl::kCpuEngine;
    const std::string runId = vraxctl::NewRunId("demo");
    vraxctl::ControllerBlock block;
    if (!block.Create(kind.namePattern, runId, kind.blockBytes)) {
        std::fprintf(stderr, "vraxctl: cannot create block %s%s\n", kind.namePattern, runId.c_str());
        return 1;
    }
    block.WriteHeader(static_cast<uint32_t>(getpid()), runKind, 0, 0);
    for (auto [off, val] : settings) block.Set(off, val);

    vraxctl::EngineProcess proc;
    if (!proc.Start(engine, {runId})) {
        std::fprintf(stderr, "vraxctl: cannot start %s\n", engine.c_str());
        return 1;
    }
    std::printf("started %s (pid %d) on block %s\n", engine.c_str(), proc.Pid(), block.Name().c_str());

    auto show = [&](long t) {
        uint64_t errors = 0;
        for (size_t c = 0; c < CpuSharedBlock::kCpuErrorCountEntries; ++c) errors += block.Get(CpuSharedBlock::CpuErrorCount(c));
        std::printf("t=%3lds  slot %llu  iterations %llu  errors %llu  memoryMb %llu  score %llu  exitCode %lld\n", t,
                    (unsigned long long)block.Get(CpuSharedBlock::kCurrentSlot),
                    (unsigned long long)block.Get(CpuSharedBlock::kTotalIterations), (unsigned long long)errors,
                    (unsigned long long)block.Get(CpuSharedBlock::kMemoryMb),
                    (unsigned long long)block.ScoreField(kind.statusOffset),
                    (long long)block.ExitCodeField(kind.statusOffset));
        std::fflush(stdout);
    };
    for (long t = 1; t <= seconds && proc.Running(); ++t) {
        vrax::platform::SleepMs(1000);
        show(t);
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
    for (size_t i = 0; i < rec.values.size(); ++i)
        std::printf(" %lld", (long long)(i < 2 && rec.tag == "VRAXCpu;" && rec.values.size() == 5
                                             ? rec.signedValues[i]
                                             : static_cast<long long>(rec.values[i])));
    std::printf("\n");
    return 0;
}

const vraxctl::CommandRegistration kCpu("cpu", "a run of the CPU engine", &RunCpu);

}  // namespace
