#include "EngineProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "vrax/platform/Clock.h"
#include "vrax/platform/Text.h"

extern char** environ;

namespace vraxctl {

int64_t MapExitStatus(int status8, std::optional<int64_t> blockExitCode) {
    // Only the low 8 bits reach a POSIX parent.
    if (blockExitCode && *blockExitCode != 0 && (static_cast<uint64_t>(*blockExitCode) & 0xFF) ==
                                                     static_cast<uint64_t>(status8))
        return *blockExitCode;
    switch (status8) {
        case 179: return -333;
        case 34: return -222;
        case 44: return 300;
        case 144: return 400;
        case 244: return 500;
        case 77: return 333;
        default: return status8;
    }
}

int ExitStatusFor(int32_t code) { return static_cast<int>(static_cast<uint32_t>(code) & 0xFF); }

uint32_t OwnProcessId() { return static_cast<uint32_t>(getpid()); }

std::u16string EngineArgumentText(std::string_view text) { return vrax::platform::Utf8ToUtf16(text); }

EngineProcess::~EngineProcess() {
    if (pid_ > 0 && !rawStatus_) {
        Kill();
        Wait(5000);
    }
}

bool EngineProcess::Start(const std::string& path, const std::vector<std::string>& args,
                          const std::string& stdoutPath, const std::string& stderrPath) {
    std::vector<std::string> all;
    all.push_back(path);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    killed_ = false;
    rawStatus_.reset();
    return true;
}

bool EngineProcess::Running() {
    if (pid_ <= 0 || rawStatus_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        rawStatus_ = st;
        return false;
    }
    return r == 0;
}

std::optional<ProcessEnd> EngineProcess::Wait(int64_t timeoutMs, std::optional<int64_t> blockExitCode) {
    if (pid_ <= 0) return std::nullopt;
    const int64_t deadline = vrax::platform::MonotonicNs() + timeoutMs * 1000000;
    while (!rawStatus_) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            rawStatus_ = st;
            break;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (timeoutMs >= 0 && vrax::platform::MonotonicNs() > deadline) return std::nullopt;
        vrax::platform::SleepMs(5);
    }
    ProcessEnd end;
    if (WIFEXITED(*rawStatus_)) {
        end.exited = true;
        end.status = WEXITSTATUS(*rawStatus_);
        end.code = MapExitStatus(end.status, blockExitCode);
    } else if (WIFSIGNALED(*rawStatus_)) {
        end.status = WTERMSIG(*rawStatus_);
        end.code = -end.status;
    }
    return end;
}

void EngineProcess::Kill() {
    if (pid_ > 0 && !rawStatus_) kill(pid_, SIGKILL);
}

std::string DefaultEnginePath(const std::string& engineName) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path dir = self.parent_path();
        for (const fs::path& candidate : {dir / engineName, dir / ".." / engineName / engineName,
                                          dir / ".." / ".." / engineName / engineName}) {
            if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
        }
    }
    return engineName;
}

}  // namespace vraxctl
