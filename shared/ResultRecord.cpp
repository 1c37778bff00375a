#include "ResultRecord.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "CrtRand.h"

namespace vrax {

namespace {

constexpr std::size_t DecimalDigits(uint64_t v)
{
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Widest field text: "18446744073709551615" and "-9223372036854775808".
constexpr std::size_t kMaxFieldChars = 20;
static_assert(DecimalDigits(std::numeric_limits<uint64_t>::max()) == kMaxFieldChars);
static_assert(DecimalDigits(uint64_t{1} << 63) + 1 == kMaxFieldChars);

constexpr uint64_t kMaxMarker =
    2 * std::min<uint64_t>(kRecordMarkerBound - 1, static_cast<uint64_t>(kCrtRandMax));

struct RecordShape {
    std::string_view tag;
    std::size_t fieldsBeforeMarker;
};

// Every record the engines write: torture and score (CPU), stress and
// benchmark or suite (memory), pass totals (video memory), 3D run.
constexpr std::array<RecordShape, 6> kRecordShapes{{
    {kCpuRecordTag, 5},
    {kCpuRecordTag, 1},
    {kMemRecordTag, 4},
    {kMemRecordTag, 1},
    {kVramRecordTag, 4},
    {kGpuRecordTag, 4},
}};

constexpr std::size_t LongestRecord()
{
    std::size_t longest = 0;
    for (const RecordShape& s : kRecordShapes) {
        std::size_t n = s.tag.size() + s.fieldsBeforeMarker * (kMaxFieldChars + 1) +
                        DecimalDigits(kMaxMarker);
        if (n > longest)
            longest = n;
    }
    return longest;
}

static_assert(kRecordMarkerBound > 0);
static_assert(LongestRecord() <= kMaxRecordLength,
              "marker bound lets a record outgrow the 128-byte cipher buffer");

template <typename T>
void AppendNumber(std::string& out, T value)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace

uint64_t RecordMarker()
{
    return 2 * static_cast<uint64_t>(static_cast<uint32_t>(CrtRand()) % kRecordMarkerBound);
}

ResultRecord::ResultRecord(std::string_view tag, uint64_t marker) : body_(tag), marker_(marker)
{
    body_.reserve(kMaxRecordLength + 1);
}

ResultRecord& ResultRecord::AddUnsigned(uint64_t value)
{
    AppendNumber(body_, value + marker_);
    body_ += ';';
    return *this;
}

ResultRecord& ResultRecord::AddSigned(int64_t value)
{
    // Add in unsigned arithmetic: the sum wraps instead of overflowing.
    AppendNumber(body_, static_cast<int64_t>(static_cast<uint64_t>(value) + marker_));
    body_ += ';';
    return *this;
}

std::string ResultRecord::Text() const
{
    std::string text = body_;
    AppendNumber(text, marker_);
    return text;
}

}  // namespace vrax
