#include "EngineProcess.h"

#include <windows.h>

#include <filesystem>

#include "vrax/platform/win32/Rules.h"

namespace vraxctl {

namespace {

// What a process ended by Kill() reports, as a POSIX one reports SIGKILL.
constexpr int kKilledStatus = 9;
constexpr UINT kKilledExitCode = 0xC000013A;  // the code of a console process ended by its user

// 8-bit text is in the process's code page, as the 8-bit argument vector
// gives it to the engines.
std::wstring Wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

int64_t MapExitStatus(int status, std::optional<int64_t>) {
    // The whole 32-bit code reaches the parent: -333 is 0xFFFFFEB3.
    return static_cast<int32_t>(status);
}

int ExitStatusFor(int32_t code) { return code; }

uint32_t OwnProcessId() { return GetCurrentProcessId(); }

std::u16string EngineArgumentText(std::string_view text) {
    const std::wstring w = Wide(text);
    return std::u16string(reinterpret_cast<const char16_t*>(w.data()), w.size());
}

EngineProcess::~EngineProcess() {
    if (handle_ && !rawStatus_) {
        Kill();
        Wait(5000);
    }
    if (handle_) CloseHandle(handle_);
}

bool EngineProcess::Start(const std::string& path, const std::vector<std::string>& args,
                          const std::string& stdoutPath, const std::string& stderrPath) {
    if (handle_) {
        if (!rawStatus_) return false;  // one process per object at a time
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    // No file name holds a quote; such a path would split differently.
    if (path.empty() || path.find('"') != std::string::npos) return false;
    const std::wstring widePath = Wide(path);
    std::vector<std::wstring> wideArgs;
    for (const auto& a : args) wideArgs.push_back(Wide(a));
    std::wstring line = vrax::platform::win32::BuildCommandLine(widePath, wideArgs);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const auto create = [](const std::string& file) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        return CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = stdoutPath.empty() ? INVALID_HANDLE_VALUE : create(stdoutPath);
    HANDLE err = stderrPath.empty() ? INVALID_HANDLE_VALUE : create(stderrPath);
    const bool redirected = out != INVALID_HANDLE_VALUE || err != INVALID_HANDLE_VALUE;
    const auto closeFiles = [&] {
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    };
    if ((!stdoutPath.empty() && out == INVALID_HANDLE_VALUE) || (!stderrPath.empty() && err == INVALID_HANDLE_VALUE)) {
        closeFiles();
        return false;
    }
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out != INVALID_HANDLE_VALUE ? out : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = err != INVALID_HANDLE_VALUE ? err : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION started{};
    // The path as the application name: no search, no extension added, no
    // command interpreter. Handles are inherited only to pass the output.
    const BOOL ok = CreateProcessW(widePath.c_str(), line.data(), nullptr, nullptr, redirected, 0, nullptr, nullptr,
                                   &startup, &started);
    closeFiles();
    if (!ok) return false;
    CloseHandle(started.hThread);
    handle_ = started.hProcess;
    pid_ = static_cast<pid_t>(started.dwProcessId);
    killed_ = false;
    rawStatus_.reset();
    return true;
}

bool EngineProcess::Running() {
    if (!handle_ || rawStatus_) return false;
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return true;
    DWORD code = 0;
    if (GetExitCodeProcess(handle_, &code)) rawStatus_ = static_cast<int>(code);
    return false;
}

std::optional<ProcessEnd> EngineProcess::Wait(int64_t timeoutMs, std::optional<int64_t> blockExitCode) {
    if (!handle_) return std::nullopt;
    if (!rawStatus_) {
        const DWORD wait = timeoutMs < 0 ? INFINITE
                                         : static_cast<DWORD>(std::min<int64_t>(timeoutMs, INFINITE - 1));
        if (WaitForSingleObject(handle_, wait) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        if (!GetExitCodeProcess(handle_, &code)) return std::nullopt;
        rawStatus_ = static_cast<int>(code);
    }
    ProcessEnd end;
    if (killed_ && static_cast<UINT>(*rawStatus_) == kKilledExitCode) {
        end.status = kKilledStatus;
        end.code = -kKilledStatus;
        return end;
    }
    end.exited = true;
    end.status = *rawStatus_;
    end.code = MapExitStatus(end.status, blockExitCode);
    return end;
}

void EngineProcess::Kill() {
    if (!handle_ || rawStatus_) return;
    if (TerminateProcess(handle_, kKilledExitCode)) killed_ = true;
}

std::string DefaultEnginePath(const std::string& engineName) {
    namespace fs = std::filesystem;
    std::error_code ec;
    wchar_t self[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (n > 0 && n < std::size(self)) {
        const fs::path dir = fs::path(std::wstring(self, n)).parent_path();
        const std::string exe = engineName + ".exe";
        for (const fs::path& candidate : {dir / exe, dir / ".." / engineName / exe, dir / ".." / ".." / engineName / exe}) {
            if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
        }
    }
    return engineName + ".exe";
}

}  // namespace vraxctl
