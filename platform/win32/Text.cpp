#include "vrax/platform/Text.h"

#include <windows.h>

#include <limits>

#include "Wide.h"

namespace vrax::platform {

// Invalid input (a lone surrogate, a broken UTF-8 sequence) becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    const std::wstring wide = win32::Widen(text, CP_UTF8);
    return std::u16string(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
}

int32_t ParseLong(std::string_view text) {
    // atol's rules spelled out: the run-time's own atol does not clamp alike
    // in every version.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i++] - '0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) return value >= kLimit ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(-value);
    return value >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}

}  // namespace vrax::platform
