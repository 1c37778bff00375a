// vraxctl's subcommands: each engine's file registers its own, and they share
// the option reading and the course of a run below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "RecordOpener.h"

namespace vraxctl {

using CommandFunction = int (*)(int argc, char** argv);  // argv[0] is the subcommand

struct CommandRegistration {
    CommandRegistration(const char* name, const char* summary, CommandFunction function);
};

// The private key that opens records, from the build unless --key says otherwise.
std::string DefaultPrivateKey();

// A subcommand's options one by one. A missing or malformed value ends the
// program with 2 and a message naming the option.
class OptionReader {
public:
    OptionReader(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool Next();  // moves to the next option; false after the last
    const std::string& Name() const { return name_; }
    std::string Value();
    uint64_t Number();
    int64_t SignedNumber();

private:
    int argc_;
    char** argv_;
    int at_ = 0;
    std::string name_;
};

// The common course of a run: a fresh block, the engine started on it, a
// line of progress each second for `seconds` while it runs, the stop request,
// the end (killed after 20 s), and the sealed record opened with `key`.
struct RunPlan {
    const EngineKind* kind = nullptr;
    std::string engine;
    std::string key;
    uint64_t runKind = 0;
    long seconds = 5;
    bool withResult = true;
    std::function<void(ControllerBlock&)> writeSettings;
    std::function<void(ControllerBlock&, long t)> showProgress;
    std::function<void(ControllerBlock&)> afterEnd;                  // may be empty
    std::function<void(const OpenedRecord&)> showRecord;            // may be empty
};

// A plan for `kind` with the default engine path and key.
RunPlan PlanFor(const EngineKind& kind, long seconds);

// Takes the options every subcommand has (--seconds, --no-result, --engine,
// --key); false for any other.
bool TakeCommonOption(OptionReader& opt, RunPlan& plan);

// The subcommand's exit status: 0, or 1 when the run could not be made or
// its record does not open.
int RunEngine(const RunPlan& plan);

}  // namespace vraxctl
