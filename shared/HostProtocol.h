// The channel every engine shares with its controller: the common head and
// status area of the block, the watcher, the exit routine and the posting of
// the sealed result text. Written once; each engine binds it at build time to
// its own context, block layout, synchronisation and final-record writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vrax/platform/Clock.h"
#include "vrax/platform/ProcessExit.h"
#include "vrax/platform/ProcessQuery.h"

namespace vrax {

// SharedBlockHeader: block offsets 0 to 31, controller-written.
struct SharedBlockHeader {
    static constexpr size_t kControllerPid = 0;
    static constexpr size_t kRunKind = 8;
    static constexpr size_t kResultWanted = 16;
    static constexpr size_t kStopRequest = 24;
    static constexpr size_t kBytes = 32;
};

// SharedBlockStatus: offsets relative to the engine's status area.
struct SharedBlockStatus {
    static constexpr size_t kExitCode = 0;
    static constexpr size_t kScore = 8;
    static constexpr size_t kResultTextLength = 16;
    static constexpr size_t kResultText = 24;
    static constexpr size_t kResultTextBytes = 2048;
    static constexpr size_t kBytes = 2072;
};

// Whole, naturally aligned 64-bit slots of a mirror or a mapped block: every
// store and load is one relaxed atomic access, so a concurrent copy sees each
// value either before or after an update.
inline uint64_t LoadSlot(const void* base, size_t offset) {
    auto* p = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(const_cast<void*>(base)) + offset);
    return std::atomic_ref<uint64_t>(*p).load(std::memory_order_relaxed);
}
inline void StoreSlot(void* base, size_t offset, uint64_t value) {
    auto* p = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(base) + offset);
    std::atomic_ref<uint64_t>(*p).store(value, std::memory_order_relaxed);
}
inline uint64_t AddSlot(void* base, size_t offset, uint64_t delta) {
    auto* p = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(base) + offset);
    return std::atomic_ref<uint64_t>(*p).fetch_add(delta, std::memory_order_relaxed) + delta;
}
// Copies [begin, end) slot by slot; both ends are multiples of 8.
inline void CopySlots(void* dst, const void* src, size_t begin, size_t end) {
    for (size_t off = begin; off < end; off += 8) StoreSlot(dst, off, LoadSlot(src, off));
}

// What the host routines need of the operating system; tests replace it.
struct PlatformHostServices {
    static bool IsControllerAlive(uint32_t pid) { return platform::IsProcessRunning(pid); }
    static void Sleep(uint32_t ms) { platform::SleepMs(ms); }
    // Workers, a driver or the kit may still use statics when a thread
    // ends the process: no static destructors, and one thread ends it.
    static void ClaimEnd() { platform::ClaimProcessEnd(); }
    [[noreturn]] static void Terminate(int32_t code) { platform::EndProcess(code); }
    static void Report(const char* line) { std::fprintf(stderr, "%s\n", line); }
};

// Engine must provide:
//   using Context;                         the engine context
//   static void* Mirror(Context&);         the block mirror at the context's start
//   static constexpr size_t kStatusOffset; where SharedBlockStatus begins
//   static constexpr bool kRetryingPost;   memory and GPU 3D engines retry posts
//   static bool SyncSharedBlock(Context&);
//   static bool WriteFinalRecord(Context&);  false: no sealed text to post
template <class Engine, class Services = PlatformHostServices>
struct Host {
    using Context = typename Engine::Context;

    static constexpr uint32_t kWatchPeriodMs = 1000;
    static constexpr int kMaxFailedLivenessTests = 10;
    static constexpr int kPostRetries = 10;
    static constexpr uint32_t kPostRetryPauseMs = 200;
    static constexpr const char* kSealFailedLine = "the result record could not be sealed: stopped without result";

    static uint64_t Header(Context& ctx, size_t offset) { return LoadSlot(Engine::Mirror(ctx), offset); }
    static void SetStatus(Context& ctx, size_t offset, uint64_t v) {
        StoreSlot(Engine::Mirror(ctx), Engine::kStatusOffset + offset, v);
    }

    [[noreturn]] static void ExitWithCode(Context& ctx, int32_t code) {
        // Claimed first: a second thread ending at the same time must not
        // overwrite the code in the block with one the process never ends with.
        Services::ClaimEnd();
        SetStatus(ctx, SharedBlockStatus::kExitCode, static_cast<uint64_t>(static_cast<int64_t>(code)));
        (void)Engine::SyncSharedBlock(ctx);
        Services::Terminate(code);
    }

    // Returns the result of the post's synchronisation (one-attempt engines);
    // the retrying engines either publish the text or end with 500.
    static bool PostResultText(Context& ctx, std::string_view text) {
        // A text longer than the field would overrun the status area: keep
        // what fits and report that length.
        const size_t length = text.size() < SharedBlockStatus::kResultTextBytes ? text.size()
                                                                                 : SharedBlockStatus::kResultTextBytes;
        unsigned char buffer[SharedBlockStatus::kResultTextBytes] = {};
        std::memcpy(buffer, text.data(), length);
        void* mirror = Engine::Mirror(ctx);
        const size_t base = Engine::kStatusOffset + SharedBlockStatus::kResultText;
        for (size_t i = 0; i < SharedBlockStatus::kResultTextBytes; i += 8) {
            uint64_t slot;
            std::memcpy(&slot, buffer + i, 8);
            StoreSlot(mirror, base + i, slot);
        }
        SetStatus(ctx, SharedBlockStatus::kResultTextLength, length);
        bool ok = Engine::SyncSharedBlock(ctx);
        if (ok || !Engine::kRetryingPost) return ok;
        for (int retry = 0; retry < kPostRetries; ++retry) {
            Services::Sleep(kPostRetryPauseMs);
            if (Engine::SyncSharedBlock(ctx)) return true;
        }
        ExitWithCode(ctx, 500);
    }

    // 300 tells the controller a record was posted: without a sealed text
    // the run ends as a stop without result.
    [[noreturn]] static void EndUnsealed(Context& ctx) {
        Services::Report(kSealFailedLine);
        ExitWithCode(ctx, 200);
    }

    static bool PostScore(Context& ctx, uint64_t score, std::string_view text) {
        SetStatus(ctx, SharedBlockStatus::kScore, score);
        return PostResultText(ctx, text);
    }

    // The watcher thread's body.
    [[noreturn]] static void WatchController(Context& ctx) {
        int failedTests = 0;
        for (;;) {
            (void)Engine::SyncSharedBlock(ctx);
            const auto pid = static_cast<uint32_t>(Header(ctx, SharedBlockHeader::kControllerPid));
            if (Services::IsControllerAlive(pid))
                failedTests = 0;
            else
                ++failedTests;
            // Liveness before the stop test: a pass that sees both ends with 400.
            if (failedTests > kMaxFailedLivenessTests) ExitWithCode(ctx, 400);
            if (Header(ctx, SharedBlockHeader::kStopRequest) == 1) break;
            Services::Sleep(kWatchPeriodMs);
        }
        if (Header(ctx, SharedBlockHeader::kResultWanted) != 1) ExitWithCode(ctx, 200);
        // 300 tells the controller a record was posted: without a sealed
        // text the run ends as a stop without result.
        if (!Engine::WriteFinalRecord(ctx)) EndUnsealed(ctx);
        ExitWithCode(ctx, 300);
    }
};

}  // namespace vrax
