#include "RecordOpener.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <charconv>

#include <vrax/RecordKeys.h>

namespace vraxctl {

namespace {

constexpr std::array<std::string_view, 4> kTags{"VRAXCpu;", "VRAXMem;", "VRAXVram;", "VRAXGpu;"};

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

OpenedRecord Fail(std::string why)
{
    OpenedRecord r;
    r.error = std::move(why);
    return r;
}

std::optional<std::string> RsaDecrypt(const std::string& cipher, const std::string& keyPath,
                                      std::string& error)
{
    BIO* bio = BIO_new_file(keyPath.c_str(), "r");
    if (!bio) {
        error = "cannot read private key '" + keyPath + "'";
        return std::nullopt;
    }
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) {
        error = "no PEM private key in '" + keyPath + "'";
        return std::nullopt;
    }
    std::optional<std::string> plain;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    std::size_t outLen = 0;
    if (ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &outLen, in, cipher.size()) == 1) {
        std::string out(outLen, '\0');
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &outLen, in,
                             cipher.size()) == 1) {
            out.resize(outLen);
            plain = std::move(out);
        }
    }
    if (!plain)
        error = "RSA-OAEP decryption failed (wrong key or damaged record)";
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return plain;
}

std::optional<std::string> AesDecrypt(const std::string& cipher)
{
    unsigned char key[16];
    unsigned char iv[16];
    vrax::record_keys::AssembleAesKey(key, iv);
    std::optional<std::string> plain;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(cipher.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int n = 0;
    int fin = 0;
    if (ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
        EVP_DecryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, o + n, &fin) == 1) {
        out.resize(static_cast<std::size_t>(n + fin));
        plain = std::move(out);
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return plain;
}

}  // namespace

std::optional<std::string> Base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            if (text[i + 3] == '=')
                pad = text[i + 2] == '=' ? 2 : 1;
        }
        uint32_t v = 0;
        for (int j = 0; j < 4; ++j) {
            int d = 0;
            if (j < 4 - pad) {
                d = Base64Value(text[i + j]);
                if (d < 0)
                    return std::nullopt;
            }
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // Bits below the last character's share must be zero (canonical form).
        if ((pad == 1 && (v & 0xff)) || (pad == 2 && (v & 0xffff)))
            return std::nullopt;
        out += static_cast<char>(v >> 16);
        if (pad < 2)
            out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1)
            out += static_cast<char>(v & 0xff);
    }
    return out;
}

OpenedRecord ParseRecord(const std::string& plain)
{
    std::size_t tagEnd = plain.find(';');
    if (tagEnd == std::string::npos)
        return Fail("record has no tag");
    std::string_view tag(plain.data(), tagEnd + 1);
    bool known = false;
    for (std::string_view t : kTags)
        known = known || t == tag;
    if (!known)
        return Fail("unknown record tag '" + std::string(tag) + "'");

    OpenedRecord r;
    r.plain = plain;
    r.tag = std::string(tag);
    std::size_t pos = tagEnd + 1;
    while (true) {
        std::size_t end = plain.find(';', pos);
        std::string_view field(plain.data() + pos,
                               (end == std::string::npos ? plain.size() : end) - pos);
        bool negative = !field.empty() && field[0] == '-';
        std::string_view digits = negative ? field.substr(1) : field;
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0') ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return Fail("malformed field '" + std::string(field) + "'");
        uint64_t value = 0;
        const char* first = field.data();
        const char* last = field.data() + field.size();
        std::from_chars_result res;
        if (negative) {
            int64_t s = 0;
            res = std::from_chars(first, last, s);
            value = static_cast<uint64_t>(s);
        } else {
            res = std::from_chars(first, last, value);
        }
        if (res.ec != std::errc{} || res.ptr != last)
            return Fail("field out of range '" + std::string(field) + "'");
        r.raw.push_back(value);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }

    r.marker = r.raw.back();
    for (std::size_t i = 0; i + 1 < r.raw.size(); ++i) {
        r.values.push_back(r.raw[i] - r.marker);
        r.signedValues.push_back(static_cast<int64_t>(r.raw[i] - r.marker));
    }
    r.ok = true;
    return r;
}

OpenedRecord OpenSealedRecord(const std::string& sealedText, const std::string& privateKeyPemPath)
{
    std::optional<std::string> rsaCipher = Base64Decode(sealedText);
    if (!rsaCipher)
        return Fail("sealed text is not base64");
    std::string error;
    std::optional<std::string> inner = RsaDecrypt(*rsaCipher, privateKeyPemPath, error);
    if (!inner)
        return Fail(error);
    std::optional<std::string> aesCipher = Base64Decode(*inner);
    if (!aesCipher)
        return Fail("inner layer is not base64");
    std::optional<std::string> plain = AesDecrypt(*aesCipher);
    if (!plain)
        return Fail("AES decryption failed (key or vector differ from the engine's)");
    OpenedRecord r = ParseRecord(*plain);
    // Keep the text of a record that opened but does not parse, to show it.
    r.plain = std::move(*plain);
    return r;
}

}  // namespace vraxctl
