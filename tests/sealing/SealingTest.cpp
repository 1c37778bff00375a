#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordOpener.h"
#include "ResultRecord.h"
#include "VraxEncrypt.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrivateKey = VRAX_TEST_PRIVATE_KEY;

std::string Encode(const std::string& s)
{
    return vrax::Base64Encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Record-like filler of any length, so every length 0..127 can be sealed.
std::string TextOfLength(std::size_t n)
{
    std::string s = "VRAXCpu;";
    s.resize(std::min(n, s.size()));
    while (s.size() < n)
        s += static_cast<char>('0' + (s.size() * 7) % 10);
    return s;
}

#define REQUIRE_PRIVATE_KEY()                                                  \
    do {                                                                       \
        if (kPrivateKey.empty())                                               \
            GTEST_SKIP() << "VRAX_RECORD_PRIVATE_KEY is not set in this build"; \
    } while (0)

struct Base64Case {
    std::string bytes;
    const char* text;
};

// RFC 4648 section 10, plus bytes that reach both ends of the alphabet.
const Base64Case kBase64Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string(1, '\0'), "AA=="},
    {std::string("\0\0", 2), "AAA="},
    {"\xfb\xef\xbe", "++++"},
    {"\xff\xff\xff", "////"},
};

TEST(Base64, KnownVectorsBothWays)
{
    for (const Base64Case& c : kBase64Cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Encode(c.bytes), c.text);
        std::optional<std::string> back = vraxctl::Base64Decode(c.text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.bytes);
    }
}

TEST(Base64, MatchesOpenSslForEveryLength)
{
    std::mt19937 gen(7);
    for (std::size_t n = 0; n <= 600; ++n) {
        std::vector<unsigned char> bytes(n);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(gen());
        std::string ref(4 * ((n + 2) / 3) + 1, '\0');
        int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()), bytes.data(),
                                  static_cast<int>(n));
        ref.resize(static_cast<std::size_t>(len));
        std::string got = vrax::Base64Encode(bytes.data(), n);
        ASSERT_EQ(got, ref) << "length " << n;
        std::optional<std::string> back = vraxctl::Base64Decode(got);
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, std::string(bytes.begin(), bytes.end()));
    }
}

TEST(Base64, DecodeRefusesMalformedText)
{
    for (const char* bad : {"Zg=", "Z===", "Zh==", "Zm9=", "Zm9v!A==", "=AAA", "Zg==Zg==", "Zm 9v",
                            "Zm9v\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(vraxctl::Base64Decode(bad));
    }
}

TEST(Sealing, AesLayerLength)
{
    // 16 * (n / 16 + 1) bytes of ciphertext, then base64.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 24}, {1, 24}, {15, 24}, {16, 44}, {31, 44}, {32, 64}, {111, 152}, {112, 172}, {127, 172},
    };
    for (auto [n, expected] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(vrax::AesEncryptToBase64(TextOfLength(n)).size(), expected);
    }
}

TEST(Sealing, RecordOver127BytesIsRefused)
{
    for (std::size_t n : {128, 129, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(vrax::AesEncryptToBase64(TextOfLength(n)), "");
        EXPECT_EQ(vrax::SealRecord(TextOfLength(n)), "");
    }
}

TEST(Sealing, EveryLengthSealsTo684AndOpensAgain)
{
    REQUIRE_PRIVATE_KEY();
    for (std::size_t n = 0; n <= vrax::kMaxRecordLength; ++n) {
        SCOPED_TRACE(n);
        std::string text = TextOfLength(n);
        std::string sealed = vrax::SealRecord(text);
        ASSERT_EQ(sealed.size(), vrax::kSealedTextLength);
        vraxctl::OpenedRecord r = vraxctl::OpenSealedRecord(sealed, kPrivateKey);
        EXPECT_EQ(r.plain, text);
    }
}

TEST(Sealing, SameRecordSealsDifferentlyEachTime)
{
    // OAEP is randomised: equal sealed texts would betray equal records.
    std::string text = TextOfLength(60);
    EXPECT_NE(vrax::SealRecord(text), vrax::SealRecord(text));
}

TEST(Sealing, ConcurrentSealsOnSeveralThreads)
{
    REQUIRE_PRIVATE_KEY();
    std::vector<std::string> sealed(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&, i] { sealed[i] = vrax::SealRecord(TextOfLength(20 + i)); });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < sealed.size(); ++i)
        EXPECT_EQ(vraxctl::OpenSealedRecord(sealed[i], kPrivateKey).plain, TextOfLength(20 + i));
}

TEST(RecordOpener, TortureRecordFieldsComeBack)
{
    REQUIRE_PRIVATE_KEY();
    const uint64_t d = 65534;
    std::string text = vrax::ResultRecord(vrax::kCpuRecordTag, d)
                           .AddSigned(-1500)  // a clock before 1970
                           .AddSigned(1766329007123)
                           .AddUnsigned(3)
                           .AddUnsigned(0)
                           .AddUnsigned(~uint64_t{0})
                           .Text();
    vraxctl::OpenedRecord r = vraxctl::OpenSealedRecord(vrax::SealRecord(text), kPrivateKey);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.plain, text);
    EXPECT_EQ(r.tag, "VRAXCpu;");
    EXPECT_EQ(r.marker, d);
    ASSERT_EQ(r.raw.size(), 6u);
    EXPECT_EQ(r.raw[2], 3 + d);
    EXPECT_EQ(r.raw[5], d);
    EXPECT_EQ(r.signedValues, (std::vector<int64_t>{-1500, 1766329007123, 3, 0, -1}));
    EXPECT_EQ(r.values, (std::vector<uint64_t>{static_cast<uint64_t>(-1500), 1766329007123, 3, 0,
                                               ~uint64_t{0}}));
}

TEST(RecordOpener, ParsesEachTagAndRefusesBadRecords)
{
    EXPECT_TRUE(vraxctl::ParseRecord("VRAXMem;42;42").ok);
    EXPECT_TRUE(vraxctl::ParseRecord("VRAXVram;-4990;10").ok);
    EXPECT_TRUE(vraxctl::ParseRecord("VRAXGpu;0").ok);
    for (const char* bad : {"", "VRAXCpu", "VRAXCpu;", "VRAXFoo;1;1", "VRAXCpu;1;", "VRAXCpu;01;1",
                            "VRAXCpu;1;;1", "VRAXCpu;1x;1", "VRAXCpu;18446744073709551616;1",
                            "VRAXCpu;-;1"}) {
        SCOPED_TRACE(bad);
        vraxctl::OpenedRecord r = vraxctl::ParseRecord(bad);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(RecordOpener, DamagedTextOrWrongKeyFailsCleanly)
{
    REQUIRE_PRIVATE_KEY();
    std::string sealed = vrax::SealRecord("VRAXMem;42;42");
    ASSERT_EQ(sealed.size(), vrax::kSealedTextLength);

    std::string flipped = sealed;
    flipped[100] = flipped[100] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(vraxctl::OpenSealedRecord(flipped, kPrivateKey).ok);
    EXPECT_FALSE(vraxctl::OpenSealedRecord(sealed.substr(1), kPrivateKey).ok);
    EXPECT_FALSE(vraxctl::OpenSealedRecord("", kPrivateKey).ok);
    EXPECT_FALSE(vraxctl::OpenSealedRecord(sealed, "/nonexistent/key.pem").ok);

    // A key of the right kind that is not the build's.
    fs::path other = fs::temp_directory_path() / ("vrax-other-key-" + std::to_string(std::random_device{}()) + ".pem");
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    FILE* f = std::fopen(other.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY_free(key);
    vraxctl::OpenedRecord r = vraxctl::OpenSealedRecord(sealed, other.string());
    fs::remove(other);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}

}  // namespace
