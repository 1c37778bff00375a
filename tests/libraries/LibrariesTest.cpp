#include <gtest/gtest.h>
#include <hwloc.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "vrax/platform/Affinity.h"

namespace {

TEST(Libcrypto, Aes128CbcMatchesTheKnownVector) {
    // SP 800-38A, F.2.1, first block.
    const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i);
    const unsigned char plain[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                     0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
    const unsigned char expected[16] = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46,
                                        0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    unsigned char out[16];
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, plain, sizeof plain), 1);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 16), std::vector<unsigned char>(expected, expected + 16));
}

TEST(Libcrypto, RsaOaepSha1RoundTripsWithTheSystemRandomSource) {
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Ctx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
    Key key(EVP_RSA_gen(2048), EVP_PKEY_free);
    ASSERT_TRUE(key);
    const unsigned char message[] = "VRAXCpu;1;2;3;4;5;6";
    Ctx enc(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_PKCS1_OAEP_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(enc.get(), EVP_sha1()), 1);
    std::vector<unsigned char> sealed(256);
    size_t sealedSize = sealed.size();
    ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), sealed.data(), &sealedSize, message, sizeof message), 1);
    EXPECT_EQ(sealedSize, 256u);

    Ctx dec(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_PKCS1_OAEP_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(dec.get(), EVP_sha1()), 1);
    std::vector<unsigned char> opened(256);
    size_t openedSize = opened.size();
    ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), opened.data(), &openedSize, sealed.data(), sealedSize), 1);
    EXPECT_EQ(std::vector<unsigned char>(opened.begin(), opened.begin() + openedSize),
              std::vector<unsigned char>(message, message + sizeof message));
}

TEST(Hwloc, TopologyCountsTheProcessorsAndBindsToACore) {
    hwloc_topology_t topology;
    ASSERT_EQ(hwloc_topology_init(&topology), 0);
    ASSERT_EQ(hwloc_topology_load(topology), 0);
    const int pus = hwloc_get_nbobjs_by_type(topology, HWLOC_OBJ_PU);
    const int cores = hwloc_get_nbobjs_by_type(topology, HWLOC_OBJ_CORE);
    EXPECT_EQ(pus, vrax::platform::ActiveProcessorTotal());
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, pus);
    const int last = cores - 1;
    hwloc_obj_t core = hwloc_get_obj_by_type(topology, HWLOC_OBJ_CORE, static_cast<unsigned>(last));
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(hwloc_set_cpubind(topology, core->cpuset, HWLOC_CPUBIND_THREAD), 0);
    hwloc_bitmap_t now = hwloc_bitmap_alloc();
    ASSERT_EQ(hwloc_get_cpubind(topology, now, HWLOC_CPUBIND_THREAD), 0);
    EXPECT_TRUE(hwloc_bitmap_isequal(now, core->cpuset));
    hwloc_bitmap_free(now);
    hwloc_topology_destroy(topology);
}

}  // namespace
