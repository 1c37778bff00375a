// Starting an engine and collecting how it ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vraxctl {

struct ProcessEnd {
    bool exited = false;    // normal exit (else killed: a signal, or Kill())
    int status = 0;         // POSIX: the 8-bit exit status or the signal number;
                            // Windows: the whole 32-bit exit code
    int64_t code = 0;       // the engine's code as far as it can be known
};

// The engine's code from its exit status. A POSIX exit status carries the
// code modulo 256: the block's exitCode holds the full value when the engine
// reached it, otherwise the codes the engines use are looked up by their low
// 8 bits. A Windows exit code is whole and is returned as it is.
int64_t MapExitStatus(int status, std::optional<int64_t> blockExitCode);

// The exit status a parent of this system sees for an engine's `code`: the
// low 8 bits on POSIX, the whole code on Windows.
int ExitStatusFor(int32_t code);

// This process's id, as an engine's watcher looks it up.
uint32_t OwnProcessId();

// The 16-bit text an engine that splits its wide command line receives for
// the 8-bit argument `text` (the conversion Start makes).
std::u16string EngineArgumentText(std::string_view text);

class EngineProcess {
public:
    EngineProcess() = default;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;
    ~EngineProcess();

    // Starts `path` with `args` (argv[0] is added), no shell involved. With
    // `stdoutPath` (`stderrPath`) the engine's standard output (error) goes
    // to that file (created or emptied).
    bool Start(const std::string& path, const std::vector<std::string>& args, const std::string& stdoutPath = {},
               const std::string& stderrPath = {});
    pid_t Pid() const { return pid_; }
    bool Running();
    // Waits up to timeoutMs (negative: for ever); nullopt on timeout.
    std::optional<ProcessEnd> Wait(int64_t timeoutMs, std::optional<int64_t> blockExitCode = std::nullopt);
    void Kill();

private:
    pid_t pid_ = -1;
    void* handle_ = nullptr;  // Windows: the process handle
    bool killed_ = false;
    std::optional<int> rawStatus_;
};

// Where the build put an engine's executable (next to the controller, or
// the build tree's engine directory).
std::string DefaultEnginePath(const std::string& engineName);

}  // namespace vraxctl
