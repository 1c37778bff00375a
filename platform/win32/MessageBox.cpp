#include "vrax/platform/MessageBox.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "Wide.h"
#include "vrax/platform/win32/Rules.h"

namespace vrax::platform {
namespace {

int SystemMessageBox(void* owner, const wchar_t* text, const wchar_t* title, unsigned style) {
    return MessageBoxW(static_cast<HWND>(owner), text, title, style);
}

std::atomic<win32::MessageBoxCall> messageBoxCall{&SystemMessageBox};

}  // namespace

win32::MessageBoxCall win32::SetMessageBoxCall(MessageBoxCall call) {
    return messageBoxCall.exchange(call ? call : &SystemMessageBox);
}

void ShowMessageBox(std::string_view title, std::string_view text) {
    const std::wstring wideTitle = win32::Widen(title, CP_UTF8);
    const std::wstring wideText = win32::Widen(text, CP_UTF8);
    if (messageBoxCall.load()(nullptr, wideText.c_str(), wideTitle.c_str(), MB_OK) != 0) return;
    // No desktop to show it on: the line goes where a console user sees it.
    std::string line;
    line.append(title).append(": ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vrax::platform
