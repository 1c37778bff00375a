// Text conversions and number parsing that follow the C runtime's rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vrax::platform {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// atol's rules written out: leading blanks, optional sign, digits, stop at
// the first non-digit, clamped to the 32-bit range; 0 when nothing parses.
int32_t ParseLong(std::string_view text);

}  // namespace vrax::platform
