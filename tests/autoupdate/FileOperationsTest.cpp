// File operations of the helper in-process: existence, removal, copying
// without overwriting, and the retry loops around them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "AutoUpdate.h"
#include "TestSupport.h"
#include "vrax/platform/Files.h"

namespace {

using namespace autoupdate_test;
using vrax::autoupdate::CopyFileWithRetries;
using vrax::autoupdate::DeleteFileWithRetries;
using vrax::autoupdate::ReplaceFileWithRetries;
using vrax::platform::CopyFileNew;
using vrax::platform::IsRegularFile;
using vrax::platform::PathPresence;
using vrax::platform::QueryPath;
using vrax::platform::RemoveFile;
using vrax::platform::ReplaceOutcome;
using vrax::platform::ReplaceWithCopy;
using vrax::platform::SameFile;
using vrax::platform::WriteNewFile;

// Runs `op` on a thread of its own for at most five seconds. A call stuck in
// opening the pipe `fifo` is then released by opening its other end, so a
// hang fails the test instead of stalling it.
template <class T>
std::optional<T> Bounded(const fs::path& fifo, std::function<T()> op) {
    std::packaged_task<T()> task(std::move(op));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    const bool done = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!done) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    runner.join();
    if (!done) return std::nullopt;
    return result.get();
}

// The names in a directory, to see that no temporary file stays behind.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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

    // A pipe has no writer: opening it for reading must not wait for one.
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
    const auto copied = Bounded<bool>(At("fifo"), [&] { return CopyFileNew(At("fifo"), At("t5")); });
    ASSERT_TRUE(copied) << "the copy blocked on the pipe";
    EXPECT_FALSE(*copied);
    EXPECT_FALSE(fs::exists(At("t5")));
}

TEST_F(FileOperations, KindAndIdentityOfPaths) {
    WriteFile(At("file"), "x");
    WriteFile(At("other"), "x");
    fs::create_directory(At("dir"));
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
    fs::create_symlink("file", At("soft"));
    fs::create_hard_link(At("file"), At("hard"));
    const struct {
        const char* path;
        bool regular;
        bool sameAsFile;
    } cases[] = {
        {"file", true, true},  {"soft", true, true},    {"hard", true, true},  {"other", true, false},
        {"dir", false, false}, {"fifo", false, false},  {"absent", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRegularFile(At(c.path)), c.regular) << c.path;
        EXPECT_EQ(SameFile(At(c.path), At("file")), c.sameAsFile) << c.path;
        EXPECT_EQ(SameFile(At("file"), At(c.path)), c.sameAsFile) << c.path;
    }
    // The same file reached by another spelling of its path.
    EXPECT_TRUE(SameFile((dir.path() / "dir" / ".." / "file").string(), At("file")));
}

// Set-user-id and set-group-id never pass to the copy; the other bits do.
TEST_F(FileOperations, CopiesDropSetIdBits) {
    const std::pair<unsigned, unsigned> modes[] = {
        {06755, 0755}, {04711, 0711}, {02775, 0775}, {01755, 01755}, {0640, 0640}};
    for (auto [from, to] : modes) {
        SCOPED_TRACE(testing::Message() << std::oct << from);
        WriteFile(At("src"), "program", fs::perms(from));
        ASSERT_EQ(ModeOf(At("src")), from);
        ASSERT_TRUE(CopyFileNew(At("src"), At("copy")));
        EXPECT_EQ(ModeOf(At("copy")), to);
        WriteFile(At("old"), "old program", fs::perms(0755));
        ASSERT_EQ(ReplaceWithCopy(At("src"), At("old")), ReplaceOutcome::Replaced);
        EXPECT_EQ(ModeOf(At("old")), to);
        EXPECT_EQ(ReadFile(At("old")), "program");
        fs::remove(At("copy"));
        fs::remove(At("old"));
        fs::remove(At("src"));
    }
}

TEST_F(FileOperations, ReplaceSwapsInOneStep) {
    std::string bytes(3 << 20 | 77, '\0');
    std::mt19937 gen(11);
    for (char& c : bytes) c = static_cast<char>(gen());
    WriteFile(At("new"), bytes, fs::perms(0775));
    WriteFile(At("old"), "old", fs::perms(0700));
    fs::create_hard_link(At("old"), At("old-kept"));
    const mode_t mask = ::umask(077);
    const ReplaceOutcome outcome = ReplaceWithCopy(At("new"), At("old"));
    ::umask(mask);
    ASSERT_EQ(outcome, ReplaceOutcome::Replaced);
    EXPECT_EQ(ReadFile(At("old")), bytes);
    EXPECT_EQ(ModeOf(At("old")), 0775u);
    // A new file took the name: the old one was never written to.
    EXPECT_EQ(ReadFile(At("old-kept")), "old");
    EXPECT_EQ(ReadFile(At("new")), bytes);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"new", "old", "old-kept"}));
    // A target that is not there yet is simply created.
    ASSERT_EQ(ReplaceWithCopy(At("new"), At("fresh")), ReplaceOutcome::Replaced);
    EXPECT_EQ(ReadFile(At("fresh")), bytes);
}

// Whatever fails, the target keeps its old file and no partial copy stays.
TEST_F(FileOperations, ReplaceThatFailsLeavesTheTarget) {
    fs::create_directory(At("work"));
    const fs::path target = At("work") / "vraxctl";
    WriteFile(target, "old controller", fs::perms(0755));
    WriteFile(At("new"), "new controller", fs::perms(0755));
    fs::create_directory(At("dir"));
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
    fs::create_directory(At("work") / "busy");
    WriteFile(At("work") / "busy" / "inside", "x");
    const struct {
        const char* name;
        std::string source, target;
        ReplaceOutcome outcome;
    } cases[] = {
        {"missing source", At("absent"), target, ReplaceOutcome::CopyFailed},
        {"directory source", At("dir"), target, ReplaceOutcome::CopyFailed},
        {"pipe source", At("fifo"), target, ReplaceOutcome::CopyFailed},
        {"unreadable contents", "/proc/self/mem", target, ReplaceOutcome::CopyFailed},
        {"no directory for the target", At("new"), At("work") / "absent" / "vraxctl", ReplaceOutcome::TargetKept},
        {"a directory in the target's place", At("new"), At("work") / "busy", ReplaceOutcome::TargetKept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = Bounded<ReplaceOutcome>(At("fifo"), [&] { return ReplaceWithCopy(c.source, c.target); });
        ASSERT_TRUE(outcome) << "blocked";
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_EQ(ReadFile(target), "old controller");
        EXPECT_EQ(ModeOf(target), 0755u);
        EXPECT_EQ(Names(At("work")), (std::vector<std::string>{"busy", "vraxctl"}));
        EXPECT_EQ(ReadFile(At("work") / "busy" / "inside"), "x");
    }
}

// A copy cut off part-way, here by a file-size limit after 100 KiB of a
// 1 MiB download: the original stays whole and the part goes.
TEST_F(FileOperations, ReplaceCutOffPartWayLeavesTheTarget) {
    WriteFile(At("old"), "old controller", fs::perms(0755));
    WriteFile(At("new"), std::string(1 << 20, 'n'), fs::perms(0755));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 100 << 10;
    auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending us
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ReplaceOutcome outcome = ReplaceWithCopy(At("new"), At("old"));
    const bool copied = CopyFileNew(At("new"), At("copy"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(outcome, ReplaceOutcome::CopyFailed);
    EXPECT_FALSE(copied);
    EXPECT_EQ(ReadFile(At("old")), "old controller");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"new", "old"}));
}

TEST_F(FileOperations, ReplaceRetriesUntilTheTargetGivesWay) {
    WriteFile(At("new"), "new", fs::perms(0755));
    fs::create_directory(At("old"));  // a directory will not give way to a file
    std::thread freer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::remove(At("old"));
    });
    EXPECT_EQ(ReplaceFileWithRetries(At("new"), At("old")), ReplaceOutcome::Replaced);
    freer.join();
    EXPECT_EQ(ReadFile(At("old")), "new");

    fs::remove(At("old"));
    fs::create_directory(At("old"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReplaceFileWithRetries(At("new"), At("old")), ReplaceOutcome::TargetKept);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10 * 100 - 50));
    EXPECT_EQ(ReplaceFileWithRetries(At("absent"), At("old")), ReplaceOutcome::CopyFailed);
    EXPECT_TRUE(fs::is_directory(At("old")));
}

// The flag file: a new regular file under the name, whatever was there.
TEST_F(FileOperations, NewFileReplacesALinkInsteadOfWritingThroughIt) {
    WriteFile(At("victim"), "precious");
    fs::create_symlink("victim", At("flag"));
    fs::create_symlink("not-there", At("dangling"));
    WriteFile(At("plain"), "something longer than five");
    for (const char* name : {"flag", "dangling", "plain", "fresh"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteNewFile(At(name), "ready"));
        EXPECT_EQ(fs::symlink_status(At(name)).type(), fs::file_type::regular);
        EXPECT_EQ(ReadFile(At(name)), "ready");
    }
    EXPECT_EQ(ReadFile(At("victim")), "precious");
    EXPECT_FALSE(fs::exists(At("not-there")));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dangling", "flag", "fresh", "plain", "victim"}));
    // A directory under the name is left alone.
    fs::create_directory(At("sub"));
    EXPECT_FALSE(WriteNewFile(At("sub"), "ready"));
    EXPECT_TRUE(fs::is_directory(At("sub")));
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
