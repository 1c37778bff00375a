// vraxctl vram: a run of the GPU memory engine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "RecordOpener.h"
#include "VramEngine.h"
#include "vrax/platform/Clock.h"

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
    long seconds = 10;
    vraxctl::VramSettings settings;
    settings.testMb = 256;
    bool withResult = true;
    const auto& kind = vraxctl::kVramEngine;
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
        auto number = [&]() -> uint64_t {
            const std::string v = next();
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
            if (v.empty() || *end != '\0') {
                std::fprintf(stderr, "vraxctl: %s: not a number: %s\n", a.c_str(), v.c_str());
                std::exit(2);
            }
            return n;
        };
        if (a == "--seconds") seconds = static_cast<long>(number());
        else if (a == "--platform") settings.platformIndex = number();
        else if (a == "--device") settings.deviceIndex = number();
        else if (a == "--test-mb") settings.testMb = number();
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
    vraxctl::WriteVramSettings(block, settings);

    vraxctl::EngineProcess proc;
    if (!proc.Start(engine, {runId})) {
        std::fprintf(stderr, "vraxctl: cannot start %s\n", engine.c_str());
        return 1;
    }
    std::printf("started %s (pid %d) on block %s\n", engine.c_str(), proc.Pid(), block.Name().c_str());
    for (long t = 1; t <= seconds && proc.Running(); ++t) {
        vrax::platform::SleepMs(1000);
        const vraxctl::VramProgress p = vraxctl::ReadVramProgress(block);
        std::printf("t=%3lds  pass %llu  errors %llu  testedMb %llu\n", t, (unsigned long long)p.passNumber,
                    (unsigned long long)p.vramErrors, (unsigned long long)p.testedMb);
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
        std::printf("start %lld  end %lld  pass %llu  errors %llu\n", (long long)rec.signedValues[0],
                    (long long)rec.signedValues[1], (unsigned long long)rec.values[2],
                    (unsigned long long)rec.values[3]);
    return 0;
}

const vraxctl::CommandRegistration kVram("vram", "a run of the GPU memory engine", &RunVram);

}  // namespace
