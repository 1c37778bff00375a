#include "vrax/platform/Process.h"

#include <windows.h>

#include "Wide.h"
#include "vrax/platform/win32/Rules.h"

namespace vrax::platform {

namespace win32 {

std::wstring QuoteArgument(const std::wstring& arg) {
    // Backslashes are literal unless a quote follows them: before a quote
    // (the argument's own or the closing one) each one is doubled.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring BuildCommandLine(const std::wstring& path, const std::vector<std::wstring>& args) {
    // The program name is read up to the next quote, with no escapes.
    std::wstring line = L"\"" + path + L"\"";
    for (const auto& a : args) line.append(L" ").append(QuoteArgument(a));
    return line;
}

}  // namespace win32

bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
    // No file name holds a quote; such a path would split differently.
    if (path.empty() || path.find('"') != std::string::npos) return false;
    const std::wstring widePath = win32::Widen(path, CP_ACP);
    std::vector<std::wstring> wideArgs;
    for (const auto& a : args) wideArgs.push_back(win32::Widen(a, CP_ACP));
    std::wstring line = win32::BuildCommandLine(widePath, wideArgs);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The path as the application name: no search along PATH, no extension
    // added, no command interpreter.
    if (!CreateProcessW(widePath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace vrax::platform
