#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "CrtRand.h"
#include "ResultRecord.h"
#include "VraxEncrypt.h"

namespace {

using vrax::ResultRecord;

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

TEST(ResultRecord, TortureRecordText)
{
    const int64_t start = 1766329007123;      // 2025-12-21 UTC, in ms
    const int64_t end = start + 3600000;
    const uint64_t d = 1234;
    std::string text = ResultRecord(vrax::kCpuRecordTag, d)
                           .AddSigned(start)
                           .AddSigned(end)
                           .AddUnsigned(3)
                           .AddUnsigned(0)
                           .AddUnsigned(1000)
                           .Text();
    EXPECT_EQ(text, "VRAXCpu;1766329008357;1766332608357;1237;1234;2234;1234");
}

struct FormatCase {
    const char* what;
    std::function<std::string()> build;
    const char* expected;
};

const FormatCase kFormatCases[] = {
    {"unsigned sum wraps at 2^64",
     [] { return ResultRecord(vrax::kMemRecordTag, 10).AddUnsigned(kU64Max - 3).Text(); },
     "VRAXMem;6;10"},
    {"negative time stays signed",
     [] { return ResultRecord(vrax::kVramRecordTag, 10).AddSigned(-5000).Text(); },
     "VRAXVram;-4990;10"},
    {"signed sum wraps past INT64_MAX",
     [] { return ResultRecord(vrax::kGpuRecordTag, 2).AddSigned(kI64Max).Text(); },
     "VRAXGpu;-9223372036854775807;2"},
    {"unsigned field above INT64_MAX is not signed",
     [] { return ResultRecord(vrax::kCpuRecordTag, 0).AddUnsigned(kU64Max).Text(); },
     "VRAXCpu;18446744073709551615;0"},
    {"suite record: a score of 0",
     [] { return ResultRecord(vrax::kMemRecordTag, 42).AddUnsigned(0).Text(); },
     "VRAXMem;42;42"},
    {"no fields: tag and d only",
     [] { return ResultRecord(vrax::kCpuRecordTag, 0).Text(); },
     "VRAXCpu;0"},
};

TEST(ResultRecord, Formatting)
{
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.build(), c.expected);
    }
}

TEST(RecordMarker, UnseededThreadDrawsFromStateOne)
{
    // The final-record writers run on a watcher thread nothing seeds.
    uint64_t d = 1;
    std::thread([&] { d = vrax::RecordMarker(); }).join();
    EXPECT_EQ(d, 2u * (41u % vrax::kRecordMarkerBound));
}

TEST(RecordMarker, EvenAndWithinBound)
{
    vrax::CrtSrand(4242);
    for (int i = 0; i < 100000; ++i) {
        uint64_t d = vrax::RecordMarker();
        ASSERT_EQ(d % 2, 0u);
        ASSERT_LT(d, 2u * vrax::kRecordMarkerBound);
    }
}

struct Shape {
    std::string_view tag;
    int signedFields;    // leading time fields
    int unsignedFields;  // the rest before d
};

// Every record the engines write, each with its widest field texts.
const Shape kShapes[] = {
    {vrax::kCpuRecordTag, 2, 3},  // torture
    {vrax::kCpuRecordTag, 0, 1},  // score
    {vrax::kMemRecordTag, 2, 2},  // stress
    {vrax::kMemRecordTag, 0, 1},  // benchmark, suite
    {vrax::kVramRecordTag, 2, 2},
    {vrax::kGpuRecordTag, 2, 2},
};

TEST(ResultRecord, LongestRecordOfEachShapeFitsAndSeals)
{
    // The widest marker CrtRand can give under the bound.
    const uint64_t d = 2 * std::min<uint64_t>(vrax::kRecordMarkerBound - 1, vrax::kCrtRandMax);
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::string(s.tag));
        ResultRecord r(s.tag, d);
        // Chosen so that value + d lands on the 20-character extremes.
        for (int i = 0; i < s.signedFields; ++i)
            r.AddSigned(static_cast<int64_t>(static_cast<uint64_t>(kI64Min) - d));
        for (int i = 0; i < s.unsignedFields; ++i)
            r.AddUnsigned(kU64Max - d);
        std::string text = r.Text();
        EXPECT_EQ(text.size(), s.tag.size() + 21u * (s.signedFields + s.unsignedFields) +
                                   std::to_string(d).size());
        EXPECT_LE(text.size(), vrax::kMaxRecordLength);
        EXPECT_EQ(vrax::SealRecord(text).size(), vrax::kSealedTextLength);
    }
}

}  // namespace
