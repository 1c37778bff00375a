// Sealing of result records: AES-128-CBC under the built-in key, base64,
// then RSA-OAEP (SHA-1) under the built-in public key, base64 again.
// Only the holder of the matching private key can open a sealed record.
#pragma once

#include <cstddef>
#include <string>

namespace vrax {

// Length of every sealed text: base64 of a 512-byte RSA block.
inline constexpr std::size_t kSealedTextLength = 684;

// RFC 4648 base64, standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const unsigned char* bytes, std::size_t count);

// Base64 of the AES-128-CBC/PKCS#7 ciphertext of record (16 to 128 bytes).
// Empty when the record exceeds kMaxRecordLength or OpenSSL fails.
std::string AesEncryptToBase64(const std::string& record);

// Base64 of the RSA-OAEP ciphertext of text (684 characters).
// Empty when OpenSSL fails or text is too long for one RSA block.
std::string RsaEncryptToBase64(const std::string& text);

// RsaEncryptToBase64(AesEncryptToBase64(record)); empty on any failure.
std::string SealRecord(const std::string& record);

}  // namespace vrax
