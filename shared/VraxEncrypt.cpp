#include "VraxEncrypt.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <vrax/RecordKeys.h>

#include "ResultRecord.h"

namespace vrax {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One record of up to 127 bytes pads to at most 128 bytes.
constexpr int kCipherBufferSize = 128;

// Clears key material on every way out of AesEncryptToBase64.
struct KeyOnStack {
    unsigned char key[16];
    unsigned char iv[16];
    KeyOnStack() { record_keys::AssembleAesKey(key, iv); }
    ~KeyOnStack()
    {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
    KeyOnStack(const KeyOnStack&) = delete;
    KeyOnStack& operator=(const KeyOnStack&) = delete;
};

// Sealing runs in a library context of its own that holds the default
// provider and reads no configuration file: a configuration installed for
// another program (OPENSSL_CONF, or the OPENSSLDIR compiled into a static
// libcrypto) must not take the record's ciphers away. Never freed: a seal
// may be made on any thread until the process ends.
OSSL_LIB_CTX* SealingLibrary()
{
    static OSSL_LIB_CTX* const library = [] {
        // Keeps the default context unconfigured too, should anything use it.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (ctx && !OSSL_PROVIDER_load(ctx, "default")) {
            OSSL_LIB_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    return library;
}

}  // namespace

std::string Base64Encode(const unsigned char* bytes, std::size_t count)
{
    std::string out;
    out.reserve(4 * ((count + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    std::size_t rest = count - i;
    if (rest == 1) {
        uint32_t v = uint32_t{bytes[i]} << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string AesEncryptToBase64(const std::string& record)
{
    if (record.size() > kMaxRecordLength)
        return {};

    OSSL_LIB_CTX* library = SealingLibrary();
    EVP_CIPHER* aes = library ? EVP_CIPHER_fetch(library, "AES-128-CBC", nullptr) : nullptr;
    EVP_CIPHER_CTX* ctx = aes ? EVP_CIPHER_CTX_new() : nullptr;
    if (!ctx) {
        EVP_CIPHER_free(aes);
        return {};
    }
    KeyOnStack k;
    unsigned char cipher[kCipherBufferSize];
    int written = 0;
    int finalLen = 0;
    bool ok = EVP_EncryptInit_ex2(ctx, aes, k.key, k.iv, nullptr) == 1 &&
              EVP_EncryptUpdate(ctx, cipher, &written,
                                reinterpret_cast<const unsigned char*>(record.data()),
                                static_cast<int>(record.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, cipher + written, &finalLen) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(aes);
    if (!ok)
        return {};
    return Base64Encode(cipher, static_cast<std::size_t>(written + finalLen));
}

std::string RsaEncryptToBase64(const std::string& text)
{
    OSSL_LIB_CTX* library = SealingLibrary();
    BIO* bio = library ? BIO_new_mem_buf(record_keys::kPublicKeyPem,
                                         static_cast<int>(record_keys::kPublicKeyPemLength))
                       : nullptr;
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY_ex(bio, nullptr, nullptr, nullptr, library, nullptr)
                        : nullptr;
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new_from_pkey(library, key, nullptr) : nullptr;
    unsigned char* out = nullptr;
    std::size_t outLen = 0;
    std::string cipher;

    // Digest and label stay at OpenSSL's defaults: SHA-1, MGF1-SHA-1, empty.
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        if (EVP_PKEY_encrypt(ctx, nullptr, &outLen, in, text.size()) == 1 && outLen > 0) {
            out = static_cast<unsigned char*>(CRYPTO_malloc(outLen, "VraxEncrypt", __LINE__));
            if (out && EVP_PKEY_encrypt(ctx, out, &outLen, in, text.size()) == 1)
                cipher.assign(reinterpret_cast<const char*>(out), outLen);
        }
    }

    CRYPTO_free(out, "VraxEncrypt", __LINE__);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    BIO_free(bio);
    if (cipher.empty())
        return {};
    return Base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
}

std::string SealRecord(const std::string& record)
{
    std::string inner = AesEncryptToBase64(record);
    if (inner.empty())
        return {};
    return RsaEncryptToBase64(inner);
}

}  // namespace vrax
