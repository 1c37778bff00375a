// The parts every vraxctl subcommand shares.
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "vrax/platform/Clock.h"

namespace vraxctl {

bool OptionReader::Next() {
    if (at_ + 1 >= argc_) return false;
    name_ = argv_[++at_];
    return true;
}

std::string OptionReader::Value() {
    if (at_ + 1 >= argc_) {
        std::fprintf(stderr, "vraxctl: %s needs a value\n", name_.c_str());
        std::exit(2);
    }
    return argv_[++at_];
}

namespace {

[[noreturn]] void NotANumber(const std::string& option, const std::string& value) {
    std::fprintf(stderr, "vraxctl: %s: not a number: %s\n", option.c_str(), value.c_str());
    std::exit(2);
}

}  // namespace

uint64_t OptionReader::Number() {
    const std::string v = Value();
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (v.empty() || *end != '\0') NotANumber(name_, v);
    return n;
}

int64_t OptionReader::SignedNumber() {
    const std::string v = Value();
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 0);
    if (v.empty() || *end != '\0') NotANumber(name_, v);
    return n;
}

RunPlan PlanFor(const EngineKind& kind, long seconds) {
    RunPlan plan;
    plan.kind = &kind;
    plan.seconds = seconds;
    plan.engine = DefaultEnginePath(kind.engineName);
    plan.key = DefaultPrivateKey();
    return plan;
}

bool TakeCommonOption(OptionReader& opt, RunPlan& plan) {
    const std::string& a = opt.Name();
    if (a == "--seconds") plan.seconds = static_cast<long>(opt.Number());
    else if (a == "--no-result") plan.withResult = false;
    else if (a == "--engine") plan.engine = opt.Value();
    else if (a == "--key") plan.key = opt.Value();
    else return false;
    return true;
}

int RunEngine(const RunPlan& plan) {
    const EngineKind& kind = *plan.kind;
    const std::string runId = NewRunId("demo");
    ControllerBlock block;
    if (!block.Create(kind.namePattern, runId, kind.blockBytes)) {
        std::fprintf(stderr, "vraxctl: cannot create block %s%s\n", kind.namePattern, runId.c_str());
        return 1;
    }
    block.WriteHeader(OwnProcessId(), plan.runKind, 0, 0);
    if (plan.writeSettings) plan.writeSettings(block);

    EngineProcess proc;
    if (!proc.Start(plan.engine, {runId})) {
        std::fprintf(stderr, "vraxctl: cannot start %s\n", plan.engine.c_str());
        return 1;
    }
    std::printf("started %s (pid %lld) on block %s\n", plan.engine.c_str(), static_cast<long long>(proc.Pid()),
                block.Name().c_str());
    for (long t = 1; t <= plan.seconds && proc.Running(); ++t) {
        vrax::platform::SleepMs(1000);
        plan.showProgress(block, t);
        std::fflush(stdout);
    }
    if (proc.Running()) {
        std::printf("requesting stop %s result\n", plan.withResult ? "with" : "without");
        block.RequestStop(plan.withResult);
    }
    auto end = proc.Wait(20000);
    if (!end) {
        std::fprintf(stderr, "vraxctl: the engine did not end; killing it\n");
        proc.Kill();
        end = proc.Wait(-1);
    }
    const int64_t blockCode = block.ExitCodeField(kind.statusOffset);
    end->code = MapExitStatus(end->status, blockCode);
    std::printf("engine ended: exit status %d%s, code %lld, block exitCode %lld\n", end->status,
                end->exited ? "" : " (signal)", (long long)end->code, (long long)blockCode);
    if (plan.afterEnd) plan.afterEnd(block);

    const std::string sealed = block.ResultText(kind.statusOffset);
    if (sealed.empty()) {
        std::printf("no result record\n");
        return 0;
    }
    std::printf("sealed record: %zu characters\n", sealed.size());
    if (plan.key.empty()) {
        std::printf("no private key given (--key): record left sealed\n");
        return 0;
    }
    const OpenedRecord rec = OpenSealedRecord(sealed, plan.key);
    if (!rec.ok) {
        std::printf("record does not open: %s\n", rec.error.c_str());
        return 1;
    }
    std::printf("record: %s\n", rec.plain.c_str());
    if (plan.showRecord) plan.showRecord(rec);
    return 0;
}

}  // namespace vraxctl
