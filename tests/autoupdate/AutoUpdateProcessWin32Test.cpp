// The helper as a Windows process, started and waited for through the test
// controller: its exit codes whole, the flag file, the swap and the restart
// of exactly the swapped file, never through a command interpreter. The
// POSIX-only cases (pipes, set-id bits, planted links) stay in
// AutoUpdateProcessTest.cpp; their Windows counterparts are here.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "EngineProcess.h"
#include "vrax/platform/Clock.h"

namespace {

namespace fs = std::filesystem;
using vrax::platform::MonotonicNs;
using vrax::platform::SleepMs;

constexpr const char* kUsage = "Usage : VraxAutoUpdate <PID> <OriginalPath> <NewExe>\n";
constexpr const char* kDone = "Update done !\n";

// Text mode: the helper's "\r\n" reads as "\n".
std::optional<std::string> ReadText(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file held open by this test with the given sharing, closed at the end.
class Held {
public:
    Held(const fs::path& path, DWORD access, DWORD share)
        : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~Held() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

struct HelperEnd {
    std::optional<vraxctl::ProcessEnd> end;
    std::string out;
    int64_t elapsedMs = 0;
};

class AutoUpdateProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        scratch = fs::temp_directory_path() / ("vraxau-" + std::to_string(GetCurrentProcessId()) + "-" +
                                               std::to_string(rd()));
        work = scratch / "work";
        fs::create_directories(work);
        // The helper writes its flag into its working directory, which it
        // gets from this process.
        fs::current_path(work);
        original = work / "vraxctl.exe";
        update = work / "vraxctl.new.exe";
        marker = ReadBytes(MARKER_PATH).value_or("");
        ASSERT_FALSE(marker.empty());
    }
    void TearDown() override {
        fs::current_path(fs::temp_directory_path());
        std::error_code ec;
        for (int i = 0; i < 50 && fs::remove_all(scratch, ec) == static_cast<std::uintmax_t>(-1); ++i) SleepMs(100);
    }

    void PlaceBoth() {
        WriteBytes(original, "old controller");
        WriteBytes(update, marker);
    }

    HelperEnd RunHelper(const std::vector<std::string>& args, int64_t timeoutMs = 20000) {
        HelperEnd h;
        const fs::path out = scratch / "helper.out";
        vraxctl::EngineProcess helper;
        const int64_t t0 = MonotonicNs();
        if (!helper.Start(VRAXAUTOUPDATE_PATH, args, out.string())) {
            ADD_FAILURE() << "helper did not start";
            return h;
        }
        h.end = helper.Wait(timeoutMs);
        h.elapsedMs = (MonotonicNs() - t0) / 1000000;
        h.out = ReadText(out).value_or("");
        return h;
    }
    HelperEnd RunHelper(const std::string& pid) { return RunHelper({pid, original.string(), update.string()}); }

    // The restarted controller's record: its arguments, NUL-separated after
    // its pid.
    std::optional<std::vector<std::string>> WaitForMarker(int64_t timeoutMs = 5000) {
        const int64_t deadline = MonotonicNs() + timeoutMs * 1000000;
        std::optional<std::string> text;
        while (!(text = ReadBytes(work / "marker.txt")) && MonotonicNs() < deadline) SleepMs(5);
        if (!text) return std::nullopt;
        std::vector<std::string> fields;
        for (size_t at = 0; at < text->size();) {
            const size_t end = text->find('\0', at);
            if (end == std::string::npos) break;
            fields.push_back(text->substr(at, end - at));
            at = end + 1;
        }
        if (fields.empty()) return std::nullopt;
        return std::vector<std::string>(fields.begin() + 1, fields.end());
    }

    void ExpectSwappedAndRestarted(bool updateRemoved = true) {
        EXPECT_EQ(ReadBytes(original), marker);
        EXPECT_EQ(fs::exists(update), !updateRemoved);
        EXPECT_FALSE(fs::exists(work / "VraxAutoUpdate.flag"));
        const auto argv = WaitForMarker();
        ASSERT_TRUE(argv) << "the new controller did not run";
        EXPECT_EQ(*argv, std::vector<std::string>{original.string()});
    }

    static int Code(const HelperEnd& h) { return h.end && h.end->exited ? h.end->status : 0x7FFFFFFF; }

    fs::path scratch, work, original, update;
    std::string marker;
};

TEST_F(AutoUpdateProcess, WrongArgumentCountEndsWithMinusOneAndWritesNoFlag) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"1", "a"}, {"1", "a", "b", "c"}}) {
        const HelperEnd h = RunHelper(args);
        EXPECT_EQ(Code(h), -1);
        EXPECT_EQ(h.out, kUsage);
        EXPECT_TRUE(fs::is_empty(work));
    }
}

TEST_F(AutoUpdateProcess, SwapsAndRestartsTheNewController) {
    PlaceBoth();
    const HelperEnd h = RunHelper("0");
    EXPECT_EQ(Code(h), 0);
    EXPECT_EQ(h.out, kDone);
    EXPECT_LT(h.elapsedMs, 8000);
    ExpectSwappedAndRestarted();
}

TEST_F(AutoUpdateProcess, WaitsForARunningControllerToEnd) {
    PlaceBoth();
    vraxctl::EngineProcess controller;
    ASSERT_TRUE(controller.Start(MARKER_PATH, {"--sleep", "1500"}));
    const HelperEnd h = RunHelper(std::to_string(controller.Pid()));
    EXPECT_EQ(Code(h), 0);
    EXPECT_EQ(h.out, kDone);
    EXPECT_GE(h.elapsedMs, 1500 + 1300 - 150);
    ExpectSwappedAndRestarted();
}

// About ten seconds of waiting: the flag stays, holding "ready".
TEST_F(AutoUpdateProcess, ControllerThatKeepsRunningEndsWithMinusTwo) {
    PlaceBoth();
    vraxctl::EngineProcess controller;
    ASSERT_TRUE(controller.Start(MARKER_PATH, {"--sleep", "60000"}));
    const HelperEnd h = RunHelper(std::to_string(controller.Pid()));
    EXPECT_EQ(Code(h), -2);
    EXPECT_EQ(h.out, "Gui process didn't exit properly !\n");
    EXPECT_GE(h.elapsedMs, 10000);
    EXPECT_LT(h.elapsedMs, 20000);
    EXPECT_EQ(ReadBytes(work / "VraxAutoUpdate.flag"), "ready");
    EXPECT_EQ(ReadBytes(original), "old controller");
    controller.Kill();
}

TEST_F(AutoUpdateProcess, MissingFilesEndWithMinusTenAndMinusEleven) {
    WriteBytes(update, marker);
    HelperEnd h = RunHelper("0");
    EXPECT_EQ(Code(h), -10);
    EXPECT_EQ(h.out, "Original file does not exists !\n");
    EXPECT_FALSE(fs::exists(work / "VraxAutoUpdate.flag"));

    fs::remove(update);
    WriteBytes(original, "old controller");
    h = RunHelper("0");
    EXPECT_EQ(Code(h), -11);
    EXPECT_EQ(h.out, "New file does not exists !\n");
    EXPECT_EQ(ReadBytes(original), "old controller");

    // A directory has nothing to copy, nor does the original itself.
    for (const fs::path& bad : {update, original}) {
        SCOPED_TRACE(bad.string());
        if (bad == update) fs::create_directory(update);
        h = RunHelper({"0", original.string(), bad.string()});
        EXPECT_EQ(Code(h), -11);
        EXPECT_EQ(h.out, "New file does not exists !\n");
        EXPECT_EQ(ReadBytes(original), "old controller");
    }
    EXPECT_TRUE(fs::is_directory(update));
}

// The download still open for writing elsewhere (no read sharing): the copy
// fails after its retries and the original stays whole.
TEST_F(AutoUpdateProcess, CopyThatFailsLeavesTheOriginal) {
    PlaceBoth();
    Held writer(update, GENERIC_WRITE, 0);
    ASSERT_TRUE(writer.Valid());
    const HelperEnd h = RunHelper("0");
    EXPECT_EQ(Code(h), -2);
    EXPECT_EQ(h.out, "could not copy the new VRAX exe !\n");
    EXPECT_GE(h.elapsedMs, 300 + 10 * 100 - 50);
    EXPECT_EQ(ReadBytes(original), "old controller");
    EXPECT_EQ(Names(work), (std::vector<std::string>{"vraxctl.exe", "vraxctl.new.exe"}));
}

// An original still open without delete sharing (a controller that has not
// let go of its file) will not give way: -2, the original stays.
TEST_F(AutoUpdateProcess, OriginalThatCannotBeReplaced) {
    PlaceBoth();
    Held holder(original, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.Valid());
    const HelperEnd h = RunHelper("0");
    EXPECT_EQ(Code(h), -2);
    EXPECT_EQ(h.out, "could not delete original file !\n");
    EXPECT_GE(h.elapsedMs, 300 + 10 * 100 - 50);
    EXPECT_EQ(ReadBytes(original), "old controller");
    EXPECT_EQ(Names(work), (std::vector<std::string>{"vraxctl.exe", "vraxctl.new.exe"}));
}

// The download open elsewhere for reading only: it copies, but cannot be
// deleted afterwards; the update goes on.
TEST_F(AutoUpdateProcess, UndeletableUpdateIsReportedAndTheUpdateGoesOn) {
    PlaceBoth();
    Held reader(update, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.Valid());
    const HelperEnd h = RunHelper("0");
    EXPECT_EQ(Code(h), 0);
    EXPECT_EQ(h.out, std::string("could not delete update file !\n") + kDone);
    ExpectSwappedAndRestarted(false);
}

TEST_F(AutoUpdateProcess, PathWithInterpreterCharactersStartsExactlyThatFile) {
    // Through cmd.exe these would split the line or expand; decoys sit at
    // the names a split would start.
    const fs::path dir = work / "my apps";
    fs::create_directory(dir);
    original = dir / "a b&c;d'e(f)$g!h.exe";
    WriteBytes(dir / "a.exe", "decoy");
    WriteBytes(work / "my.exe", "decoy");
    PlaceBoth();
    const HelperEnd h = RunHelper("0");
    EXPECT_EQ(Code(h), 0);
    EXPECT_EQ(h.out, kDone);
    ExpectSwappedAndRestarted();
    SleepMs(200);
    EXPECT_EQ(Names(work), (std::vector<std::string>{"marker.txt", "my apps", "my.exe"}));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"a b&c;d'e(f)$g!h.exe", "a.exe"}));
}

}  // namespace
