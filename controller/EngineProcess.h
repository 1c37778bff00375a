// Starting an engine and collecting how it ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vraxctl {

struct ProcessEnd {
    bool exited = false;    // normal exit (else killed by a signal)
    int status = 0;         // the 8-bit exit status, or the signal number
    int64_t code = 0;       // the engine's code as far as it can be known
};

// A POSIX exit status carries the code modulo 256. The block's exitCode
// holds the full value when the engine reached it; otherwise the codes the
// engines use are looked up by their low 8 bits.
int64_t MapExitStatus(int status8, std::optional<int64_t> blockExitCode);

class EngineProcess {
public:
    EngineProcess() = default;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;
    ~EngineProcess();

    // Starts `path` with `args` (argv[0] is added), no shell involved.
    bool Start(const std::string& path, const std::vector<std::string>& args);
    pid_t Pid() const { return pid_; }
    bool Running();
    // Waits up to timeoutMs (negative: for ever); nullopt on timeout.
    std::optional<ProcessEnd> Wait(int64_t timeoutMs, std::optional<int64_t> blockExitCode = std::nullopt);
    void Kill();

private:
    pid_t pid_ = -1;
    std::optional<int> rawStatus_;
};

// Where the build put an engine's executable (next to the controller, or
// the build tree's engine directory).
std::string DefaultEnginePath(const std::string& engineName);

}  // namespace vraxctl
