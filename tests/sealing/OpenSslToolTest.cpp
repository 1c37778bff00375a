// The record format against the openssl command-line tool, run through the
// shell: a Linux program, so these run in the Linux build only.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RecordOpener.h"
#include "ResultRecord.h"
#include "VraxEncrypt.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrivateKey = VRAX_TEST_PRIVATE_KEY;

// The openssl command-line tool, run through the shell in a scratch folder.
class OpenSslTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kPrivateKey.empty())
            GTEST_SKIP() << "VRAX_RECORD_PRIVATE_KEY is not set in this build";
        if (std::string(VRAX_TEST_OPENSSL).empty())
            GTEST_SKIP() << "no openssl tool";
        std::string templ = (fs::temp_directory_path() / "vrax-sealing-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    void Run(const std::string& args)
    {
        std::string cmd = std::string("'") + VRAX_TEST_OPENSSL + "' " + args + " 2>'" +
                          (dir_ / "err").string() + "'";
        int rc = std::system(cmd.c_str());
        ASSERT_EQ(rc, 0) << cmd << "\n" << Read("err");
    }
    // Quoted for the shell.
    std::string Path(const char* name) const
    {
        std::string quoted(1, '\'');
        quoted += (dir_ / name).string();
        quoted += '\'';
        return quoted;
    }
    void Write(const char* name, const std::string& s) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << s;
    }
    std::string Read(const char* name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

TEST_F(OpenSslTool, OpensWhatTheEngineSeals)
{
    const std::string record = "VRAXCpu;1766329008357;1766332608357;1237;1234;2234;1234";
    Write("sealed.b64", vrax::SealRecord(record));
    ASSERT_NO_FATAL_FAILURE(Run("base64 -d -A -in " + Path("sealed.b64") + " -out " + Path("rsa.bin")));
    ASSERT_NO_FATAL_FAILURE(Run("pkeyutl -decrypt -inkey '" + kPrivateKey +
                                "' -pkeyopt rsa_padding_mode:oaep -in " + Path("rsa.bin") +
                                " -out " + Path("inner.b64")));
    ASSERT_NO_FATAL_FAILURE(Run(std::string("enc -d -aes-128-cbc -K ") + VRAX_TEST_AES_KEY_HEX +
                                " -iv " + VRAX_TEST_AES_IV_HEX + " -base64 -A -in " +
                                Path("inner.b64") + " -out " + Path("plain.txt")));
    EXPECT_EQ(Read("plain.txt"), record);
}

TEST_F(OpenSslTool, OpenerOpensWhatTheToolSeals)
{
    const std::string record = "VRAXGpu;1766329008357;1766332608357;98;1098;98";
    Write("plain.txt", record);
    ASSERT_NO_FATAL_FAILURE(Run("pkey -in '" + kPrivateKey + "' -pubout -out " + Path("pub.pem")));
    ASSERT_NO_FATAL_FAILURE(Run(std::string("enc -aes-128-cbc -K ") + VRAX_TEST_AES_KEY_HEX +
                                " -iv " + VRAX_TEST_AES_IV_HEX + " -base64 -A -in " +
                                Path("plain.txt") + " -out " + Path("inner.b64")));
    ASSERT_NO_FATAL_FAILURE(Run("pkeyutl -encrypt -pubin -inkey " + Path("pub.pem") +
                                " -pkeyopt rsa_padding_mode:oaep -in " + Path("inner.b64") +
                                " -out " + Path("rsa.bin")));
    ASSERT_NO_FATAL_FAILURE(Run("base64 -A -in " + Path("rsa.bin") + " -out " + Path("sealed.b64")));
    std::string sealed = Read("sealed.b64");
    while (!sealed.empty() && sealed.back() == '\n')
        sealed.pop_back();
    EXPECT_EQ(sealed.size(), vrax::kSealedTextLength);
    vraxctl::OpenedRecord r = vraxctl::OpenSealedRecord(sealed, kPrivateKey);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.plain, record);
    EXPECT_EQ(r.values, (std::vector<uint64_t>{1766329008259, 1766332608259, 0, 1000}));
}

}  // namespace
