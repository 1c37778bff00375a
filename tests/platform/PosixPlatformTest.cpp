#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "vrax/platform/Clock.h"
#include "vrax/platform/ProcessQuery.h"
#include "vrax/platform/SharedMapping.h"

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

}  // namespace
