// The helper as a real process in a scratch directory: every outcome it can
// end with, the restart of the swapped file, and paths no shell should see.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "vrax/platform/Clock.h"

extern char** environ;

namespace {

using namespace autoupdate_test;
using vrax::platform::MonotonicNs;
using vrax::platform::SleepMs;

constexpr const char* kUsage = "Usage : VraxAutoUpdate <PID> <OriginalPath> <NewExe>\n";
constexpr const char* kDone = "Update done !\n";

// A child process of the test, killed and reaped when it goes out of scope.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            Wait(5000);
        }
    }
    bool Start(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        started_ = MonotonicNs();
        return rc == 0;
    }
    // The 8-bit exit status, or nullopt when it did not exit normally in time.
    std::optional<int> Wait(int64_t timeoutMs) {
        const int64_t deadline = MonotonicNs() + timeoutMs * 1000000;
        while (!status_) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = st;
                ended_ = MonotonicNs();
            } else if (MonotonicNs() > deadline) {
                return std::nullopt;
            } else {
                SleepMs(2);
            }
        }
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    pid_t pid() const { return pid_; }
    int64_t ElapsedMs() const { return (ended_ - started_) / 1000000; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int64_t started_ = 0, ended_ = 0;
};

struct HelperEnd {
    std::optional<int> status;  // 8-bit exit status
    std::string out;
    int64_t elapsedMs = 0;
};

struct Marker {
    pid_t pid = 0;
    std::vector<std::string> argv;
};

class AutoUpdateProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        work = scratch.path() / "work";
        fs::create_directory(work);
        original = work / "vraxctl";
        update = work / "vraxctl.new";
        marker = ReadFile(MARKER_PATH).value_or("");
        ASSERT_FALSE(marker.empty());
    }

    // The controller as it stands, and the download that replaces it.
    void PlaceBoth() {
        WriteFile(original, "old controller", fs::perms(0755));
        PlaceUpdate(update);
    }
    void PlaceUpdate(const fs::path& at) { WriteFile(at, marker, fs::perms(0775)); }

    HelperEnd RunHelper(const std::vector<std::string>& args, int64_t timeoutMs = 20000) {
        std::vector<std::string> argv{VRAXAUTOUPDATE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path out = scratch.path() / "helper.out";
        Child helper;
        HelperEnd end;
        if (!helper.Start(argv, work, out)) {
            ADD_FAILURE() << "helper did not start";
            return end;
        }
        end.status = helper.Wait(timeoutMs);
        end.elapsedMs = helper.ElapsedMs();
        end.out = ReadFile(out).value_or("");
        return end;
    }
    HelperEnd RunHelper(const std::string& pid) { return RunHelper({pid, original.string(), update.string()}); }

    // The record of the restarted controller, waited for a while: the helper
    // does not wait for its start to be written.
    std::optional<Marker> WaitForMarker(int64_t timeoutMs = 5000) {
        const int64_t deadline = MonotonicNs() + timeoutMs * 1000000;
        std::optional<std::string> text;
        while (!(text = ReadFile(work / "marker.txt")) && MonotonicNs() < deadline) SleepMs(5);
        if (!text) return std::nullopt;
        Marker m;
        std::vector<std::string> fields;
        for (size_t at = 0; at < text->size();) {
            size_t end = text->find('\0', at);
            if (end == std::string::npos) break;
            fields.push_back(text->substr(at, end - at));
            at = end + 1;
        }
        if (fields.empty()) return std::nullopt;
        m.pid = static_cast<pid_t>(std::stol(fields[0]));
        m.argv.assign(fields.begin() + 1, fields.end());
        return m;
    }

    // A controller that lives for `ms` milliseconds.
    void StartController(Child& c, int64_t ms) {
        ASSERT_TRUE(c.Start({MARKER_PATH, "--sleep", std::to_string(ms)}, scratch.path()));
    }

    // What a finished swap leaves: the download in the controller's place
    // with its permissions, no flag, and that very file started on its own.
    void ExpectSwappedAndRestarted(bool updateRemoved = true) {
        EXPECT_EQ(ReadFile(original), marker);
        EXPECT_EQ(ModeOf(original), 0775u);
        EXPECT_EQ(fs::exists(update), !updateRemoved);
        EXPECT_FALSE(fs::exists(work / "VraxAutoUpdate.flag"));
        auto m = WaitForMarker();
        ASSERT_TRUE(m) << "the new controller did not run";
        EXPECT_EQ(m->argv, std::vector<std::string>{original.string()});
    }

    TempDir scratch;
    fs::path work, original, update;
    std::string marker;
};

TEST_F(AutoUpdateProcess, WrongArgumentCountWritesNoFlag) {
    const std::vector<std::vector<std::string>> cases = {{}, {"1", "a"}, {"1", "a", "b", "c"}};
    for (const auto& args : cases) {
        HelperEnd end = RunHelper(args);
        EXPECT_EQ(end.status, 255);  // -1
        EXPECT_EQ(end.out, kUsage);
        EXPECT_TRUE(fs::is_empty(work));
    }
}

TEST_F(AutoUpdateProcess, SwapsRestartsAndReturnsWhileTheNewControllerRuns) {
    PlaceBoth();
    // The restarted controller stays for 20 s; the helper must not wait.
    WriteFile(work / "linger_ms", "20000");
    HelperEnd end = RunHelper("0");
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, kDone);
    ExpectSwappedAndRestarted();
    auto m = WaitForMarker();
    ASSERT_TRUE(m);
    EXPECT_EQ(::kill(m->pid, 0), 0) << "the restarted controller should still run";
    ::kill(m->pid, SIGKILL);
}

// Ids naming no process: the swap starts once the 300 ms pause is over.
class IdWithoutProcess : public AutoUpdateProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(IdWithoutProcess, SwapStartsAtOnce) {
    PlaceBoth();
    HelperEnd end = RunHelper(GetParam());
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, kDone);
    EXPECT_LT(end.elapsedMs, 5000);
    ExpectSwappedAndRestarted();
}

INSTANTIATE_TEST_SUITE_P(Ids, IdWithoutProcess, ::testing::Values("abc", "-1", "99999999999"));

// The id is read the way atol reads it: a helper that misread it would not
// wait for the controller.
class IdOfARunningController : public AutoUpdateProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(IdOfARunningController, WaitsUntilItHasGone) {
    PlaceBoth();
    Child controller;
    StartController(controller, 1500);
    char id[64];
    std::snprintf(id, sizeof id, GetParam(), static_cast<int>(controller.pid()));
    HelperEnd end = RunHelper(id);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, kDone);
    EXPECT_GE(end.elapsedMs, 1500 + 1300 - 150);
    ExpectSwappedAndRestarted();
}

INSTANTIATE_TEST_SUITE_P(Forms, IdOfARunningController, ::testing::Values("%d", " \t+%d", "%dxyz"));

TEST_F(AutoUpdateProcess, ControllerThatKeepsRunningEndsTheWait) {
    PlaceBoth();
    Child controller;
    StartController(controller, 60000);
    HelperEnd end = RunHelper(std::to_string(controller.pid()));
    EXPECT_EQ(end.status, 254);  // -2
    EXPECT_EQ(end.out, "Gui process didn't exit properly !\n");
    EXPECT_GE(end.elapsedMs, 10000);
    EXPECT_LT(end.elapsedMs, 15000);
    EXPECT_EQ(ReadFile(work / "VraxAutoUpdate.flag"), "ready");
    EXPECT_EQ(ReadFile(original), "old controller");
    EXPECT_EQ(ReadFile(update), marker);
}

TEST_F(AutoUpdateProcess, ControllerThatEndsLateInTheWaitStillGetsUpdated) {
    PlaceBoth();
    Child controller;
    StartController(controller, 9000);
    HelperEnd end = RunHelper(std::to_string(controller.pid()));
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, kDone);
    EXPECT_GE(end.elapsedMs, 9000 + 1300 - 150);
    ExpectSwappedAndRestarted();
}

TEST_F(AutoUpdateProcess, MissingOriginalStopsAfterTheFlagIsGone) {
    PlaceUpdate(update);
    HelperEnd end = RunHelper("0");
    EXPECT_EQ(end.status, 246);  // -10
    EXPECT_EQ(end.out, "Original file does not exists !\n");
    EXPECT_FALSE(fs::exists(work / "VraxAutoUpdate.flag"));
    EXPECT_EQ(ReadFile(update), marker);
}

TEST_F(AutoUpdateProcess, MissingNewFileLeavesTheOriginal) {
    WriteFile(original, "old controller", fs::perms(0755));
    HelperEnd end = RunHelper("0");
    EXPECT_EQ(end.status, 245);  // -11
    EXPECT_EQ(end.out, "New file does not exists !\n");
    EXPECT_FALSE(fs::exists(work / "VraxAutoUpdate.flag"));
    EXPECT_EQ(ReadFile(original), "old controller");
}

TEST_F(AutoUpdateProcess, OriginalThatCannotBeDeleted) {
    PlaceUpdate(update);
    // A process's own executable link can be read but never removed.
    Child holder;
    StartController(holder, 60000);
    const std::string held = "/proc/" + std::to_string(holder.pid()) + "/exe";
    HelperEnd end = RunHelper({"0", held, update.string()});
    EXPECT_EQ(end.status, 254);  // -2
    EXPECT_EQ(end.out, "could not delete original file !\n");
    EXPECT_GE(end.elapsedMs, 300 + 10 * 100 - 50);  // ten retries, a little slack for the clocks
    EXPECT_EQ(ReadFile(update), marker);
}

// A NewExe that cannot stand in for the original is refused as a missing
// one, before the original is touched, and a pipe never holds the helper up.
enum class BadNew { Directory, SamePath, HardLinkToOriginal, SymlinkToOriginal, Pipe };

void PrintTo(BadNew bad, std::ostream* os) {
    switch (bad) {
        case BadNew::Directory: *os << "directory"; break;
        case BadNew::SamePath: *os << "the original's own path"; break;
        case BadNew::HardLinkToOriginal: *os << "hard link to the original"; break;
        case BadNew::SymlinkToOriginal: *os << "symbolic link to the original"; break;
        case BadNew::Pipe: *os << "named pipe"; break;
    }
}

class BadNewExe : public AutoUpdateProcess, public ::testing::WithParamInterface<BadNew> {};

TEST_P(BadNewExe, IsRefusedAndTheOriginalStays) {
    WriteFile(original, "old controller", fs::perms(0755));
    std::string newPath = update.string();
    switch (GetParam()) {
        case BadNew::Directory: fs::create_directory(update); break;
        case BadNew::SamePath: newPath = original.string(); break;
        case BadNew::HardLinkToOriginal: fs::create_hard_link(original, update); break;
        case BadNew::SymlinkToOriginal: fs::create_symlink(original, update); break;
        case BadNew::Pipe: ASSERT_EQ(::mkfifo(update.c_str(), 0644), 0); break;
    }
    // A normal refusal takes 0.3 s; a hang ends the helper at the bound.
    HelperEnd end = RunHelper({"0", original.string(), newPath}, 8000);
    ASSERT_TRUE(end.status) << "the helper did not end";
    EXPECT_EQ(*end.status, 245);  // -11
    EXPECT_EQ(end.out, "New file does not exists !\n");
    EXPECT_EQ(ReadFile(original), "old controller");
    EXPECT_EQ(ModeOf(original), 0755u);
    EXPECT_EQ(fs::symlink_status(newPath).type() != fs::file_type::not_found, true);
    EXPECT_FALSE(fs::exists(work / "VraxAutoUpdate.flag"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadNewExe,
                         ::testing::Values(BadNew::Directory, BadNew::SamePath, BadNew::HardLinkToOriginal,
                                           BadNew::SymlinkToOriginal, BadNew::Pipe));

// The copy fails after its retries (the contents of /proc/self/mem cannot be
// read): the original stays whole and no partial copy is left beside it.
TEST_F(AutoUpdateProcess, CopyThatFailsLeavesTheOriginal) {
    WriteFile(original, "old controller", fs::perms(0755));
    HelperEnd end = RunHelper({"0", original.string(), "/proc/self/mem"});
    EXPECT_EQ(end.status, 254);  // -2
    EXPECT_EQ(end.out, "could not copy the new VRAX exe !\n");
    EXPECT_GE(end.elapsedMs, 300 + 10 * 100 - 50);  // ten retries, a little slack for the clocks
    EXPECT_EQ(ReadFile(original), "old controller");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"vraxctl"});
}

// A download with set-user-id and set-group-id bits, swapped in by a helper
// that may run as root: the new controller gets neither.
TEST_F(AutoUpdateProcess, SetIdBitsAreNotCopied) {
    WriteFile(original, "old controller", fs::perms(0755));
    WriteFile(update, marker, fs::perms(06755));
    ASSERT_EQ(ModeOf(update), 06755u);
    HelperEnd end = RunHelper("0");
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, kDone);
    EXPECT_EQ(ReadFile(original), marker);
    EXPECT_EQ(ModeOf(original), 0755u);
    EXPECT_TRUE(WaitForMarker());
}

// A link planted under the flag's name: the file it names is never written,
// on the way to a -10 as on the way to a full update.
TEST_F(AutoUpdateProcess, PlantedFlagLinkIsReplacedNotFollowed) {
    const fs::path victim = scratch.path() / "victim";
    for (bool withOriginal : {false, true}) {
        SCOPED_TRACE(withOriginal ? "full update" : "missing original");
        WriteFile(victim, "precious", fs::perms(0644));
        fs::remove(work / "VraxAutoUpdate.flag");
        fs::create_symlink(victim, work / "VraxAutoUpdate.flag");
        if (withOriginal)
            PlaceBoth();
        else
            PlaceUpdate(update);
        HelperEnd end = RunHelper("0");
        EXPECT_EQ(end.status, withOriginal ? 0 : 246);
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_EQ(fs::symlink_status(work / "VraxAutoUpdate.flag").type(), fs::file_type::not_found);
        if (withOriginal) ExpectSwappedAndRestarted();
    }
}

// While the helper waits, the flag is a regular file of its own holding
// "ready", and the file a planted link named is untouched.
TEST_F(AutoUpdateProcess, FlagWrittenAsItsOwnFileWhileWaiting) {
    PlaceBoth();
    const fs::path victim = scratch.path() / "victim";
    WriteFile(victim, "precious", fs::perms(0644));
    fs::create_symlink(victim, work / "VraxAutoUpdate.flag");
    Child controller;
    StartController(controller, 1500);
    Child helper;
    ASSERT_TRUE(helper.Start({VRAXAUTOUPDATE_PATH, std::to_string(controller.pid()), original.string(),
                              update.string()},
                             work, scratch.path() / "helper.out"));
    const int64_t deadline = MonotonicNs() + 1000 * 1000000ll;
    while (fs::symlink_status(work / "VraxAutoUpdate.flag").type() != fs::file_type::regular && MonotonicNs() < deadline)
        SleepMs(5);
    EXPECT_EQ(fs::symlink_status(work / "VraxAutoUpdate.flag").type(), fs::file_type::regular);
    EXPECT_EQ(ReadFile(work / "VraxAutoUpdate.flag"), "ready");
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(helper.Wait(20000), 0);
    ExpectSwappedAndRestarted();
}

// Ways to keep the new file from being deleted after it was copied.
enum class Hold { ImmutableFile, ReadOnlyDirectory, ProcessExecutableLink };

void PrintTo(Hold hold, std::ostream* os) {
    switch (hold) {
        case Hold::ImmutableFile: *os << "immutable file"; break;
        case Hold::ReadOnlyDirectory: *os << "read-only directory"; break;
        case Hold::ProcessExecutableLink: *os << "executable link of a running process"; break;
    }
}

class UndeletableUpdate : public AutoUpdateProcess, public ::testing::WithParamInterface<Hold> {};

TEST_P(UndeletableUpdate, IsReportedAndTheUpdateGoesOn) {
    WriteFile(original, "old controller", fs::perms(0755));
    std::string newPath;
    Child holder;
    switch (GetParam()) {
        case Hold::ImmutableFile:
            PlaceUpdate(update);
            if (!SetImmutable(update, true)) GTEST_SKIP() << "the immutable attribute cannot be set here";
            newPath = update.string();
            break;
        case Hold::ReadOnlyDirectory: {
            if (!ReadOnlyDirectoriesHold(scratch.path())) GTEST_SKIP() << "this process overrides permissions";
            const fs::path dir = scratch.path() / "download";
            fs::create_directory(dir);
            PlaceUpdate(dir / "vraxctl.new");
            fs::permissions(dir, fs::perms(0555));
            newPath = (dir / "vraxctl.new").string();
            break;
        }
        case Hold::ProcessExecutableLink:
            // A running copy of the new controller: its executable link reads
            // as the file but cannot be removed.
            PlaceUpdate(scratch.path() / "running.new");
            ASSERT_TRUE(holder.Start({(scratch.path() / "running.new").string(), "--sleep", "60000"}, scratch.path()));
            newPath = "/proc/" + std::to_string(holder.pid()) + "/exe";
            break;
    }
    HelperEnd end = RunHelper({"0", original.string(), newPath});
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, std::string("could not delete update file !\n") + kDone);
    EXPECT_TRUE(fs::exists(newPath));
    EXPECT_EQ(ReadFile(original), marker);
    EXPECT_EQ(ModeOf(original), 0775u);
    auto m = WaitForMarker();
    ASSERT_TRUE(m) << "the new controller did not run";
    EXPECT_EQ(m->argv, std::vector<std::string>{original.string()});
}

INSTANTIATE_TEST_SUITE_P(Holds, UndeletableUpdate,
                         ::testing::Values(Hold::ImmutableFile, Hold::ReadOnlyDirectory, Hold::ProcessExecutableLink));

TEST_F(AutoUpdateProcess, PathWithShellCharactersStartsExactlyThatFile) {
    // Were the path handed to a shell, it would run the decoy "<dir>/vrax"
    // and the touch commands, all of which leave files in the working
    // directory.
    const fs::path dir = scratch.path() / "my apps";
    fs::create_directory(dir);
    original = dir / "vrax ctl\"\"; touch pwned1 && echo $(touch pwned2) `touch pwned3` | 'q' & touch pwned4 #";
    WriteFile(dir / "vrax", "#!/bin/sh\necho decoy > decoy.txt\n", fs::perms(0755));
    WriteFile(scratch.path() / "my", "#!/bin/sh\necho decoy > decoy.txt\n", fs::perms(0755));
    PlaceBoth();
    HelperEnd end = RunHelper("0");
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, kDone);
    ExpectSwappedAndRestarted();
    SleepMs(200);  // room for anything else that might have been started
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<std::string>{"marker.txt"});
    EXPECT_FALSE(fs::exists(dir / "decoy.txt"));
    EXPECT_FALSE(fs::exists(scratch.path() / "decoy.txt"));
}

}  // namespace
