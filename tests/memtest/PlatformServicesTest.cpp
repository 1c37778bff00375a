// The platform services the memory engine brought: memory status and pages,
// processor groups and affinity, priorities, the command line.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MemTestPlatform.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/CommandLine.h"
#include "vrax/platform/LargePages.h"
#include "vrax/platform/Memory.h"
#include "vrax/platform/Priority.h"
#include "vrax/platform/Text.h"
#include "vrax/platform/Thread.h"

namespace {

using namespace vrax::platform;

template <class F>
void OnThread(F body) {
    Thread t;
    ASSERT_TRUE(t.Start(body));
    t.Join();
}

TEST(MemoryServices, AvailableMemoryAndCommittedPages) {
    const auto avail = AvailablePhysicalBytes();
    ASSERT_TRUE(avail.has_value());
    EXPECT_GT(*avail, 0u);
    EXPECT_EQ(*avail % 1024, 0u);
    EXPECT_EQ(CommitPages(0), nullptr);
    auto* p = static_cast<unsigned char*>(CommitPages(3 * 4096 + 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    for (size_t i = 0; i < 4 * 4096; i += 512) EXPECT_EQ(p[i], 0);
    p[4 * 4096 - 1] = 1;  // the last partial page is whole
    ReleasePages(p, 3 * 4096 + 1);
}

// Huge pages of the default size; where none are configured (as on most
// machines) every request is refused and the right counts as not held.
TEST(LargePageServices, DefaultHugePagesOrRefusal) {
    const long long kib = memtest::MemInfo("Hugepagesize");
    EXPECT_EQ(LargePageMinimum(), kib > 0 ? static_cast<size_t>(kib) * 1024 : 0u);
    if (memtest::NoLargePagesConfigured()) {
        EXPECT_FALSE(EnableLockMemoryRight());
    }
    const size_t page = LargePageMinimum();
    if (page == 0) GTEST_SKIP() << "no huge pages";
    EXPECT_EQ(CommitLargePages(0), nullptr);
    EXPECT_EQ(CommitLargePages(page + 4096), nullptr);
    void* p = CommitLargePages(page);
    if (memtest::NoFreeLargePages()) {
        EXPECT_EQ(p, nullptr);
        GTEST_SKIP() << "no free huge pages: only the refusal is shown";
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    static_cast<unsigned char*>(p)[page - 1] = 1;
    ReleaseLargePages(p, page);
}

TEST(AffinityServices, GroupsCoverTheProcessors) {
    const int groups = ActiveProcessorGroupCount();
    ASSERT_GE(groups, 1);
    int total = 0;
    for (int g = 0; g < groups; ++g) {
        EXPECT_GE(ActiveProcessorCount(g), 1);
        EXPECT_LE(ActiveProcessorCount(g), kGroupWidth);
        total += ActiveProcessorCount(g);
    }
    EXPECT_EQ(ActiveProcessorCount(groups), 0);
    EXPECT_EQ(ActiveProcessorCount(-1), 0);
    EXPECT_EQ(total, ActiveProcessorTotal());
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(getpid(), sizeof set, &set), 0);
    EXPECT_EQ(total, CPU_COUNT(&set));
}

TEST(AffinityServices, MaskRoundTripOnAThread) {
    const int inGroup0 = ActiveProcessorCount(0);
    if (inGroup0 < 2) GTEST_SKIP() << "one processor";
    OnThread([&] {
        GroupAffinity start;
        ASSERT_TRUE(GetThreadGroupAffinity(start));
        EXPECT_EQ(start.group, 0);
        const uint64_t mask = uint64_t{1} << (inGroup0 - 1) | 1;
        ASSERT_TRUE(SetThreadAffinityMask(mask));
        GroupAffinity now;
        ASSERT_TRUE(GetThreadGroupAffinity(now));
        EXPECT_EQ(now.mask, mask);
        EXPECT_EQ(sched_getcpu() == 0 || sched_getcpu() == inGroup0 - 1, true);
        // A mask naming no processor of the group is refused and changes nothing.
        if (inGroup0 < kGroupWidth) {
            EXPECT_FALSE(SetThreadAffinityMask(uint64_t{1} << inGroup0));
        }
        EXPECT_FALSE(SetThreadAffinityMask(0));
        EXPECT_FALSE(SetThreadGroupAffinity({1, static_cast<uint16_t>(ActiveProcessorGroupCount())}));
        ASSERT_TRUE(GetThreadGroupAffinity(now));
        EXPECT_EQ(now.mask, mask);
        // Bits beyond the group's processors drop out of a mask that names some.
        ASSERT_TRUE(SetThreadGroupAffinity({~uint64_t{0}, 0}));
        ASSERT_TRUE(GetThreadGroupAffinity(now));
        EXPECT_EQ(now.mask, inGroup0 == kGroupWidth ? ~uint64_t{0} : (uint64_t{1} << inGroup0) - 1);
    });
}

int NiceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

TEST(PriorityServices, BelowNormalAndIdleAffectOnlyTheCallingThread) {
    const int processNice = NiceOfThisThread();
    OnThread([&] {
        const int before = NiceOfThisThread();
        ASSERT_TRUE(SetThreadPriorityBelowNormal());
        EXPECT_EQ(NiceOfThisThread(), before + 1);
    });
    OnThread([&] {
        ASSERT_TRUE(SetThreadPriorityIdle());
        EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
    });
    EXPECT_EQ(NiceOfThisThread(), processNice);
    EXPECT_NE(sched_getscheduler(0), SCHED_IDLE);
    EXPECT_TRUE(SetProcessPriorityNormal());
    EXPECT_TRUE(DisableThreadPriorityBoost());
}

TEST(CommandLineServices, TheProcessesOwnArguments) {
    const auto args = CommandLineArguments();
    ASSERT_GE(args.size(), 1u);
    const std::string self = Utf16ToUtf8(args[0]);
    EXPECT_NE(self.find("memtest_unit_tests"), std::string::npos) << self;
}

}  // namespace
