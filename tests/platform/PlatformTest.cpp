#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

#include "vrax/platform/Clock.h"
#include "vrax/platform/ProcessQuery.h"
#include "vrax/platform/SharedMapping.h"
#include "vrax/platform/Text.h"

namespace {

using namespace vrax::platform;

TEST(ProcessQuery, RunningOnlyWhileTheProcessLivesAndIsNoZombie) {
    EXPECT_TRUE(IsProcessRunning(static_cast<uint32_t>(getpid())));
    EXPECT_FALSE(IsProcessRunning(0));
    EXPECT_FALSE(IsProcessRunning(0xFFFFFFFFu));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    // Until it is reaped the child is a zombie: not running.
    for (int i = 0; i < 200 && IsProcessRunning(static_cast<uint32_t>(child)); ++i) SleepMs(5);
    EXPECT_FALSE(IsProcessRunning(static_cast<uint32_t>(child)));
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_FALSE(IsProcessRunning(static_cast<uint32_t>(child)));
}

// A controller of another user may not be signalled by the engine, but it
// runs all the same.
TEST(ProcessQuery, AProcessWeMayNotSignalStillRuns) {
    if (getuid() != 0) {
        // pid 1 is root's; an unprivileged test can ask about it directly.
        ASSERT_NE(kill(1, 0), 0);
        ASSERT_EQ(errno, EPERM);
        EXPECT_TRUE(IsProcessRunning(1));
        return;
    }
    const pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // The check needs the refusal, else it shows nothing.
        if (kill(parent, 0) == 0 || errno != EPERM) _exit(3);
        _exit(IsProcessRunning(static_cast<uint32_t>(parent)) ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "1: counted as gone, 2: could not drop to 65534, 3: not refused";
}

TEST(SharedMapping, OpensOnlyExistingBlocksAndSeesTheOwnersBytes) {
    const std::string name = "VraxPlatformTest" + std::to_string(getpid());
    EXPECT_FALSE(OpenSharedMapping(name).valid());

    MappedView owner = CreateSharedMapping(name, 4096);
    ASSERT_TRUE(owner.valid());
    EXPECT_FALSE(CreateSharedMapping(name, 4096).valid());  // never two owners
    struct stat st {};
    ASSERT_EQ(fstat(owner.handle, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    static_cast<char*>(owner.base)[4095] = 'z';

    MappedView view = OpenSharedMapping(std::u16string(name.begin(), name.end()));
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(view.size, 4096u);
    EXPECT_EQ(static_cast<char*>(view.base)[4095], 'z');
    CloseSharedMapping(view);
    EXPECT_FALSE(view.valid());

    EXPECT_FALSE(OpenSharedMapping("a/b").valid());
    EXPECT_TRUE(RemoveSharedMapping(name));
    EXPECT_FALSE(OpenSharedMapping(name).valid());
    CloseSharedMapping(owner);
}

TEST(Text, Utf16NamesBecomeUtf8AndBack) {
    const std::u16string wide = u"VRAXMEMTESTShMem\u00e9\u4e2d\U0001F600";
    const std::string utf8 = Utf16ToUtf8(wide);
    EXPECT_EQ(utf8, "VRAXMEMTESTShMem\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(Utf8ToUtf16(utf8), wide);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Text, ParseLongFollowsAtol) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"1234", 1234},         {"  -17x", -17},      {"+5", 5},         {"abc", 0},
        {"", 0},                {"\t\n 42", 42},      {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"12 34", 12},          {"- 5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseLong(c.text), c.value) << '"' << c.text << '"';
}

TEST(Clock, WallClockIsMillisecondsSince1970AndMonotonicAdvances) {
    const int64_t ms = SystemTimeMs();
    EXPECT_GT(ms, 1700000000000);  // after 2023
    EXPECT_LT(ms, 4102444800000);  // before 2100
    const int64_t t0 = MonotonicNs();
    SleepMs(20);
    EXPECT_GE(MonotonicNs() - t0, 20000000);
}

}  // namespace
