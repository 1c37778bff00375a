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
#include <exception>
#include <string_view>

#include "vrax/platform/Clock.h"
#include "vrax/platform/ProcessExit.h"
#include "vrax/platform/ProcessQuery.h"
#include "vrax/platform/SharedMapping.h"
#include "vrax/platform/Thread.h"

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

// Units of a block name, terminator included.
inline constexpr size_t kBlockNameUnits = 255;

// What every engine's context starts with. Layout is the engine's block; the
// context adds its name's prefix as kBlockPrefix.
template <class Layout, class Char>
struct EngineContext {
    using NameView = std::basic_string_view<Char>;

    // Byte-for-byte image of the block: a block offset is a mirror offset.
    alignas(64) uint64_t mirror[Layout::kBytes / 8];
    Char blockName[kBlockNameUnits + 1];
    platform::Thread watcherThread;
    int64_t startMs = 0;

    uint64_t Get(size_t offset) const { return LoadSlot(mirror, offset); }
    void Set(size_t offset, uint64_t value) { StoreSlot(mirror, offset, value); }
};

// The engine's prefix and the run id into ctx.blockName; false (name
// untouched) when they would not fit in kBlockNameUnits or the id holds a
// zero.
template <class Context>
    requires requires { Context::kBlockPrefix; }
bool FormatBlockName(Context& ctx, typename Context::NameView runId) {
    using Char = typename Context::NameView::value_type;
    constexpr typename Context::NameView prefix = Context::kBlockPrefix;
    if (prefix.size() + runId.size() + 1 > kBlockNameUnits) return false;
    if (runId.find(Char{}) != Context::NameView::npos) return false;
    std::memcpy(ctx.blockName, prefix.data(), prefix.size() * sizeof(Char));
    std::memcpy(ctx.blockName + prefix.size(), runId.data(), runId.size() * sizeof(Char));
    ctx.blockName[prefix.size() + runId.size()] = Char{};
    return true;
}

// The engine's context, created on the first call (by the main thread,
// before any other thread) and never freed: the watcher and the workers use
// it until the process ends.
template <class Context>
Context& ProcessContext() {
    static Context* context = [] {
        auto* ctx = new Context();
        std::memset(ctx->mirror, 0, sizeof ctx->mirror);
        std::memset(ctx->blockName, 0, sizeof ctx->blockName);
        ctx->startMs = platform::SystemTimeMs();
        return ctx;
    }();
    return *context;
}

// One synchronisation of the context's mirror with its block: `readIn`
// takes the controller's part from the mapped block, then the status area is
// published. A block smaller than the layout is refused rather than read past
// its end.
template <class Layout, class Char, class ReadIn>
bool ExchangeSharedBlock(EngineContext<Layout, Char>& ctx, ReadIn readIn) {
    platform::MappedView view;
    // The watcher synchronises on its own thread: no memory for the name's
    // conversion is one more failed synchronisation.
    try {
        view = platform::OpenSharedMapping(std::basic_string_view<Char>(ctx.blockName));
    } catch (const std::exception&) {
        return false;
    }
    if (!view.valid()) return false;
    if (view.size < Layout::kBytes) {
        platform::CloseSharedMapping(view);
        return false;
    }
    readIn(static_cast<const void*>(view.base));
    CopySlots(view.base, ctx.mirror, Layout::kStatus, Layout::kBytes);
    platform::CloseSharedMapping(view);
    return true;
}

// The same, taking the controller's part as it stands.
template <class Layout, class Char>
bool ExchangeSharedBlock(EngineContext<Layout, Char>& ctx) {
    return ExchangeSharedBlock(
        ctx, [&ctx](const void* block) { CopySlots(ctx.mirror, block, 0, Layout::kControllerWrittenEnd); });
}

// Names the block after the run id and takes the controller's part. An id
// that does not fit would name some other block: it is refused (false, said
// on standard error) before any block is touched.
template <class Context>
bool AttachRunBlock(Context& ctx, const char* engineName, typename Context::NameView runId) {
    if (!FormatBlockName(ctx, runId)) {
        std::fprintf(stderr, "%s: run identifier too long (at most %zu characters)\n", engineName,
                     kBlockNameUnits - 1 - Context::kBlockPrefix.size());
        return false;
    }
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);
    (void)SyncSharedBlock(ctx);
    return true;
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

// An Engine for Host: the context, where its status area begins, whether
// posts retry, and the engine's synchronisation and final-record writer.
template <class Ctx, size_t statusOffset, bool retryingPost, bool (*sync)(Ctx&), bool (*writeFinalRecord)(Ctx&)>
struct EngineBinding {
    using Context = Ctx;
    static constexpr size_t kStatusOffset = statusOffset;
    static constexpr bool kRetryingPost = retryingPost;
    static void* Mirror(Context& ctx) { return ctx.mirror; }
    static bool SyncSharedBlock(Context& ctx) { return sync(ctx); }
    static bool WriteFinalRecord(Context& ctx) { return writeFinalRecord(ctx); }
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
