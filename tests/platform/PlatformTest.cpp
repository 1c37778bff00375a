// The cases that hold on every system; PosixPlatformTest.cpp and
// WindowsPlatformTest.cpp hold those of one system.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "vrax/platform/Clock.h"
#include "vrax/platform/Text.h"

namespace {

using namespace vrax::platform;

TEST(Text, Utf16NamesBecomeUtf8AndBack) {
    const std::u16string wide = u"VRAXMEMTESTShMem\u00e9\u4e2d\U0001F600";
    const std::string utf8 = Utf16ToUtf8(wide);
    EXPECT_EQ(utf8, "VRAXMEMTESTShMem\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(Utf8ToUtf16(utf8), wide);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Text, ParseLongFollowsAtol) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"1234", 1234},         {"  -17x", -17},      {"+5", 5},         {"abc", 0},
        {"", 0},                {"\t\n 42", 42},      {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"12 34", 12},          {"- 5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseLong(c.text), c.value) << '"' << c.text << '"';
}

TEST(Clock, WallClockIsMillisecondsSince1970AndMonotonicAdvances) {
    const int64_t ms = SystemTimeMs();
    EXPECT_GT(ms, 1700000000000);  // after 2023
    EXPECT_LT(ms, 4102444800000);  // before 2100
    const int64_t t0 = MonotonicNs();
    SleepMs(20);
    EXPECT_GE(MonotonicNs() - t0, 20000000);
}

}  // namespace
