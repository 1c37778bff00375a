// Plain result record: an engine tag, then every figure plus the record's
// marker d, then d itself.  Sealed afterwards by SealRecord (VraxEncrypt.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vrax {

inline constexpr std::string_view kCpuRecordTag = "VRAXCpu;";
inline constexpr std::string_view kMemRecordTag = "VRAXMem;";
inline constexpr std::string_view kVramRecordTag = "VRAXVram;";
inline constexpr std::string_view kGpuRecordTag = "VRAXGpu;";

// The AES step encrypts into a 128-byte buffer; PKCS#7 adds 1..16 bytes.
inline constexpr std::size_t kMaxRecordLength = 127;

// d = 2 * (CrtRand() % kRecordMarkerBound).  CrtRand() never exceeds 32767,
// so no bound can push d past 65534 (five digits); 32768 keeps the full
// range.  Longest record: "VRAXCpu;" (8) + five fields of 20 characters
// (UINT64_MAX or INT64_MIN) each followed by ";" (105) + five digits of d
// = 118 bytes.  The static_assert in ResultRecord.cpp checks every shape.
inline constexpr uint32_t kRecordMarkerBound = 32768;

// Draws a marker from the calling thread's generator (no seeding here).
uint64_t RecordMarker();

class ResultRecord {
public:
    // tag includes its trailing ";".
    ResultRecord(std::string_view tag, uint64_t marker);

    // value + d, wrapping at 64 bits, written as an unsigned number.
    ResultRecord& AddUnsigned(uint64_t value);
    // value + d, wrapping at 64 bits, written as a signed number (times).
    ResultRecord& AddSigned(int64_t value);

    uint64_t Marker() const { return marker_; }

    // The record with d appended as the last field.
    std::string Text() const;

private:
    std::string body_;
    uint64_t marker_;
};

}  // namespace vrax
