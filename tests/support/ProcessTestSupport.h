// What the engines' process tests share: starting an engine with variables
// of its own, the OpenSSL configurations a user's machine may hold, which
// must change nothing in a seal, and what an engine whose seal is refused
// leaves behind (the engines built by vrax_add_seal_refusing_engine, whose
// public key does not decode). One implementation of the start per system
// (ProcessTestSupportPosix.cpp, ProcessTestSupportWin32.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

namespace process_test {

// A configuration another program may have installed, named by OPENSSL_CONF.
struct ForeignConfig {
    const char* what;
    std::string path;
};
// Written once into the test's temporary directory: one that allows FIPS
// ciphers only (and no FIPS provider is there), one that does not parse, and
// a path that cannot be read as a file.
const std::vector<ForeignConfig>& ForeignOpenSslConfigs();

// Sets (or with nullopt removes) a variable of this process's environment,
// which the engines it starts inherit.
void SetEnvironment(const char* name, const std::optional<std::string>& value);

// Starts `program` with `args` and the variables `env` ("NAME=value") for it
// alone. Under Wine only the engine's Windows code sees them: the Linux
// libraries inside it read what the test itself started with.
bool StartWithEnvironment(vraxctl::EngineProcess& engine, const std::string& program,
                          const std::vector<std::string>& env, const std::vector<std::string>& args);

// How a started engine ended, its code read with the block's exit code; a
// failure, and the engine killed, when it did not end within timeoutMs.
vraxctl::ProcessEnd EndOf(vraxctl::EngineProcess& engine, const vraxctl::ControllerBlock& block, size_t statusOffset,
                          int64_t timeoutMs);

// Polls every pollMs until `done` holds, the engine has ended or the time is
// up; what `done` says last.
template <class Done>
bool WaitWhileRunning(vraxctl::EngineProcess& engine, int64_t timeoutMs, int pollMs, Done done) {
    const int64_t deadline = vrax::platform::MonotonicNs() + timeoutMs * 1000000;
    while (vrax::platform::MonotonicNs() < deadline) {
        if (done()) return true;
        if (!engine.Running()) break;
        vrax::platform::SleepMs(pollMs);
    }
    return done();
}

// One run of an engine: the block the test writes and the engine's process.
struct EngineRun {
    EngineRun(const vraxctl::EngineKind& kind, const char* idPrefix, int pollMs)
        : kind(kind), runId(vraxctl::NewRunId(idPrefix)), pollMs(pollMs) {}

    const vraxctl::EngineKind& kind;
    std::string runId;
    vraxctl::ControllerBlock block;
    vraxctl::EngineProcess engine;
    int pollMs;

    // The run's block, its header naming `controllerPid` as the controller.
    bool CreateBlockWithHeader(uint32_t controllerPid) {
        if (!block.Create(kind.namePattern, runId, kind.blockBytes)) return false;
        block.WriteHeader(controllerPid, 0, 0, 0);
        return true;
    }
    vraxctl::ProcessEnd End(int64_t timeoutMs) { return EndOf(engine, block, kind.statusOffset, timeoutMs); }
    template <class Done>
    bool WaitFor(int64_t timeoutMs, Done done) {
        return WaitWhileRunning(engine, timeoutMs, pollMs, done);
    }
};

// OPENSSL_CONF for the engines started while it lives.
class OpenSslConfScope {
public:
    explicit OpenSslConfScope(const std::string& path) { SetEnvironment("OPENSSL_CONF", path); }
    ~OpenSslConfScope() { SetEnvironment("OPENSSL_CONF", std::nullopt); }
    OpenSslConfScope(const OpenSslConfScope&) = delete;
    OpenSslConfScope& operator=(const OpenSslConfScope&) = delete;
};

// A stop with result that posted 300 and a sealed text that opens; the
// record, for the caller's own checks of its fields.
vraxctl::OpenedRecord ExpectPostedRecord(const vraxctl::ControllerBlock& block, size_t statusOffset,
                                         const vraxctl::ProcessEnd& end);

// The first two fields of an opened record, the run's start and end in ms
// since 1970, lie in order between the test's clock readings around the run
// (the start a second earlier at most: the engine reads the time itself).
void ExpectRunTimes(const vraxctl::OpenedRecord& rec, int64_t before, int64_t after);

// A stop with result whose record could not be sealed: 200 in the block and
// as the end, no result text, and (with stderrPath) the engine's message.
void ExpectRefusedSeal(const vraxctl::ControllerBlock& block, size_t statusOffset, const vraxctl::ProcessEnd& end,
                       const std::string& stderrPath = {});

}  // namespace process_test
