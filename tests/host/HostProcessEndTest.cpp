// The real end of a process, in children made by fork: the watcher and the
// main thread may end it at the same moment. POSIX only.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "HostProtocol.h"

namespace {

using vrax::SharedBlockStatus;

struct EndContext {
    alignas(64) uint64_t mirror[(96 + SharedBlockStatus::kBytes) / 8] = {};
};

// The block must show the code the process ends with, and no static
// destructor may run under threads that still use the statics.
struct EndWitness {
    std::atomic<int64_t> published{0};
    std::atomic<int> destructorRan{0};
};
EndWitness* gWitness = nullptr;

struct PublishingEngine {
    using Context = EndContext;
    static constexpr size_t kStatusOffset = 96;
    static constexpr bool kRetryingPost = false;
    static void* Mirror(Context& c) { return c.mirror; }
    // Slow enough that two unguarded ends would interleave their copies.
    static bool SyncSharedBlock(Context& c) {
        const auto code = static_cast<int64_t>(vrax::LoadSlot(c.mirror, kStatusOffset));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        gWitness->published.store(code);
        return true;
    }
    static bool WriteFinalRecord(Context&) { return true; }
};
using RealHost = vrax::Host<PublishingEngine>;

struct DestructorWitness {
    ~DestructorWitness() { gWitness->destructorRan.store(1); }
};

[[noreturn]] void EndFromTwoThreadsAtOnce() {
    static DestructorWitness witness;
    static EndContext context;
    std::atomic<bool> go{false};
    std::thread watcher([&] {
        while (!go.load()) {
        }
        RealHost::ExitWithCode(context, 11);
    });
    std::thread main([&] {
        while (!go.load()) {
        }
        RealHost::ExitWithCode(context, 22);
    });
    go.store(true);
    watcher.join();  // never returns: one of the two ends the process
    main.join();
    _exit(99);
}

TEST(ProcessEnd, TwoThreadsEndingAtOnceGiveOneCleanEnd) {
    void* page = mmap(nullptr, sizeof(EndWitness), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    gWitness = new (page) EndWitness();
    for (int run = 0; run < 40; ++run) {
        gWitness->published.store(0);
        gWitness->destructorRan.store(0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) EndFromTwoThreadsAtOnce();
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st)) << "run " << run << " ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        const int code = WEXITSTATUS(st);
        ASSERT_TRUE(code == 11 || code == 22) << "run " << run << ": " << code;
        EXPECT_EQ(gWitness->published.load(), code) << "run " << run;
        EXPECT_EQ(gWitness->destructorRan.load(), 0) << "run " << run;
    }
    munmap(page, sizeof(EndWitness));
    gWitness = nullptr;
}

}  // namespace
