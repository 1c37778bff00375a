// 8-bit and 16-bit text as the Win32 wide calls take it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vrax::platform::win32 {

// `text` in `codePage` (CP_UTF8, or CP_ACP for paths and arguments that
// come from the 8-bit argument vector) as UTF-16.
inline std::wstring Widen(std::string_view text, UINT codePage) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::wstring AsWide(std::u16string_view text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

}  // namespace vrax::platform::win32
