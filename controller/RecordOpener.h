// Opens a sealed result record with the private key that matches the
// engines' built-in public key, and takes the marker off its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vraxctl {

// Strict RFC 4648 decoding (standard alphabet, padding required, no
// whitespace); nothing on malformed input.
std::optional<std::string> Base64Decode(std::string_view text);

struct OpenedRecord {
    bool ok = false;
    std::string error;            // why opening failed; empty when ok
    std::string plain;            // the record text; kept when only parsing failed
    std::string tag;              // e.g. "VRAXCpu;", with its ";"
    std::vector<uint64_t> raw;    // every numeric field as written, d last
    uint64_t marker = 0;          // d
    // Fields before d with d taken off, wrapping at 64 bits; the same bits
    // read as signed for the time fields.
    std::vector<uint64_t> values;
    std::vector<int64_t> signedValues;
};

// Base64, RSA-OAEP (SHA-1) with the PEM private key at privateKeyPemPath,
// base64, AES-128-CBC with the build's key and vector, then parsing.
OpenedRecord OpenSealedRecord(const std::string& sealedText, const std::string& privateKeyPemPath);

// Parses a plain record (the last step of OpenSealedRecord).
OpenedRecord ParseRecord(const std::string& plain);

}  // namespace vraxctl
