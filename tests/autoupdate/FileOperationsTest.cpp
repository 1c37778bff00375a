// File operations of the helper in-process: existence, removal, copying
// without overwriting, and the retry loops around them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "AutoUpdate.h"
#include "TestSupport.h"
#include "vrax/platform/Files.h"

namespace {

using namespace autoupdate_test;
using vrax::autoupdate::CopyFileWithRetries;
using vrax::autoupdate::DeleteFileWithRetries;
using vrax::platform::CopyFileNew;
using vrax::platform::PathPresence;
using vrax::platform::QueryPath;
using vrax::platform::RemoveFile;

class FileOperations : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    fs::path At(const char* name) const { return dir.path() / name; }
    TempDir dir;
};

TEST_F(FileOperations, PresenceTellsMissingFromCannotTell) {
    WriteFile(At("file"), "x");
    fs::create_directory(At("sub"));
    fs::create_symlink("loop-b", At("loop-a"));
    fs::create_symlink("loop-a", At("loop-b"));
    fs::create_symlink("nowhere", At("dangling"));
    const struct {
        std::string path;
        PathPresence expected;
    } cases[] = {
        {At("file").string(), PathPresence::Present},
        {At("sub").string(), PathPresence::Present},
        {At("absent").string(), PathPresence::Missing},
        {At("absent/deeper").string(), PathPresence::Missing},
        {(At("file") / "x").string(), PathPresence::Missing},  // a file on the way
        {At("dangling").string(), PathPresence::Missing},
        {"", PathPresence::Missing},
        {(dir.path() / std::string(300, 'n')).string(), PathPresence::Missing},  // invalid name
        {At("loop-a").string(), PathPresence::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(QueryPath(c.path), c.expected) << c.path;
}

TEST_F(FileOperations, RemoveTakesFilesOnlyAndAcceptsWhatIsGone) {
    WriteFile(At("file"), "x");
    fs::create_symlink("file", At("link"));
    EXPECT_TRUE(RemoveFile(At("link")));
    EXPECT_TRUE(fs::exists(At("file")));  // the link goes, not its target
    EXPECT_TRUE(RemoveFile(At("file")));
    EXPECT_FALSE(fs::exists(At("file")));
    EXPECT_TRUE(RemoveFile(At("file")));
    EXPECT_TRUE(RemoveFile(At("absent/deeper")));

    fs::create_directory(At("empty-dir"));
    EXPECT_FALSE(RemoveFile(At("empty-dir")));
    EXPECT_TRUE(fs::is_directory(At("empty-dir")));
    EXPECT_FALSE(RemoveFile("/proc/self/exe"));
}

TEST_F(FileOperations, CopyKeepsBytesAndPermissionsPastTheUmask) {
    std::string bytes(1 << 20 | 123, '\0');
    std::mt19937 gen(7);
    for (char& c : bytes) c = static_cast<char>(gen());
    WriteFile(At("src"), bytes, fs::perms(0775));
    const mode_t old = ::umask(077);
    const bool copied = CopyFileNew(At("src"), At("dst"));
    ::umask(old);
    ASSERT_TRUE(copied);
    EXPECT_EQ(ReadFile(At("dst")), bytes);
    EXPECT_EQ(ModeOf(At("dst")), 0775u);
}

TEST_F(FileOperations, CopyFailsWithoutLeavingATarget) {
    WriteFile(At("src"), "new");
    WriteFile(At("taken"), "old");
    fs::create_directory(At("dir"));
    fs::create_symlink("elsewhere", At("dangling"));
    const struct {
        std::string source, target;
        bool targetExistsAfter;
    } cases[] = {
        {At("src"), At("taken"), true},       // never overwrites
        {At("src"), At("dangling"), true},    // nor writes through a link
        {At("absent"), At("t1"), false},
        {At("dir"), At("t2"), false},         // not a regular file
        {"/proc/self/mem", At("t3"), false},  // fails while reading: the partial copy goes
        {At("src"), At("absent/t4"), false},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(CopyFileNew(c.source, c.target)) << c.source << " -> " << c.target;
        EXPECT_EQ(fs::symlink_status(c.target).type() != fs::file_type::not_found, c.targetExistsAfter) << c.target;
    }
    EXPECT_EQ(ReadFile(At("taken")), "old");
    EXPECT_FALSE(fs::exists(At("elsewhere")));
}

// Makes the file impossible to delete for a while; returns the undo, or an
// empty function when this machine offers no way.
std::function<void()> HoldInPlace(const fs::path& file) {
    if (SetImmutable(file, true)) return [file] { SetImmutable(file, false); };
    const fs::path parent = file.parent_path();
    if (!ReadOnlyDirectoriesHold(parent)) return {};
    fs::permissions(parent, fs::perms(0555));
    return [parent] { fs::permissions(parent, fs::perms(0755)); };
}

TEST_F(FileOperations, DeleteRetriesAsOftenAsAsked) {
    fs::create_directory(At("held"));
    const fs::path file = At("held") / "file";
    WriteFile(file, "x");
    auto release = HoldInPlace(file);
    if (!release) GTEST_SKIP() << "no way to keep a file from being deleted here";

    // Three retries are not enough for a file released after about 0.6 s;
    // ten are.
    EXPECT_FALSE(DeleteFileWithRetries(file, 3));
    EXPECT_TRUE(fs::exists(file));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        release();
    });
    EXPECT_TRUE(DeleteFileWithRetries(file, 10));
    releaser.join();
    EXPECT_FALSE(fs::exists(file));

    EXPECT_TRUE(DeleteFileWithRetries(file, 0));  // gone counts as deleted
    EXPECT_FALSE(DeleteFileWithRetries("/proc/self/exe", 0));
}

TEST_F(FileOperations, CopyRetriesUntilTheTargetIsFree) {
    WriteFile(At("src"), "new", fs::perms(0755));
    WriteFile(At("dst"), "old");
    std::thread freer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::remove(At("dst"));
    });
    EXPECT_TRUE(CopyFileWithRetries(At("src"), At("dst")));
    freer.join();
    EXPECT_EQ(ReadFile(At("dst")), "new");
    EXPECT_EQ(ModeOf(At("dst")), 0755u);

    // A target that stays is never overwritten, however often it is tried.
    EXPECT_FALSE(CopyFileWithRetries(At("src"), At("dst")));
    EXPECT_EQ(ReadFile(At("dst")), "new");
    WriteFile(At("other"), "other");
    EXPECT_FALSE(CopyFileWithRetries(At("src"), At("other")));
    EXPECT_EQ(ReadFile(At("other")), "other");
}

}  // namespace
