#include "LucasTest.h"

#include <ctime>
#include <exception>
#include <mutex>
#include <new>

#include "CpuTestContext.h"
#include "TestSettings.h"

namespace vrax {

namespace {
// A row whose residue is not yet known is run for the load but not judged.
bool RowHasResidue(uint32_t row);
}  // namespace

#ifdef VRAX_TEST_HOOKS
namespace {
SquaringHook g_squaringHook = nullptr;
const SelfTestRow* g_table = nullptr;
}  // namespace
void SetSquaringHookForTest(SquaringHook hook) { g_squaringHook = hook; }
void SetSelfTestTableForTest(const SelfTestRow* table) { g_table = table; }
#define VRAX_TABLE (g_table ? g_table : SelfTestTable)
namespace {
bool RowHasResidue(uint32_t row) { return g_table || SelfTestRowConfirmed[row]; }
}  // namespace
#else
#define VRAX_TABLE SelfTestTable
namespace {
bool RowHasResidue(uint32_t row) { return SelfTestRowConfirmed[row]; }
}  // namespace
#endif

void CountError(int32_t logicalCpu) {
    CpuTestContext& ctx = GetCpuTestContext();
    ctx.totalErrors.fetch_add(1, std::memory_order_relaxed);
    if (logicalCpu >= 0 && logicalCpu < static_cast<int32_t>(CpuSharedBlock::kCpuErrorCountEntries))
        AddSlot(ctx.mirror, CpuSharedBlock::CpuErrorCount(static_cast<size_t>(logicalCpu)), 1);
}

uint32_t FindSelfTestRow(uint32_t start, uint32_t maxExponent, uint32_t fftLength, int32_t forcedExponent,
                         const SelfTestRow* table) {
    uint32_t row = start >= kSelfTestRows ? 0 : start;
    for (uint32_t tried = 0; tried < kSelfTestRows; ++tried) {
        const SelfTestRow& r = table[row];
        if (r.exponent <= maxExponent && fftLength != 0 && r.exponent / fftLength >= 10 &&
            (forcedExponent == -1 || r.exponent == static_cast<uint32_t>(forcedExponent)))
            return row;
        row = row + 1 == kSelfTestRows ? 0 : row + 1;
    }
    return kSelfTestRows;
}

bool RunsInPlace(bool fitsInCache, uint32_t memoryShareMb, int32_t alternateInPlace, uint32_t t, uint64_t memoryMode) {
    if (fitsInCache || memoryShareMb <= 8) return true;
    if (alternateInPlace == 0) return false;
    const bool odd = (t % 2) == 1;
    return memoryMode == 1 ? odd : !odd;
}

uint64_t NumberListLength(uint32_t memoryShareMb, uint32_t memoryUsed, uint32_t numberSize, uint64_t squarings) {
    if (numberSize == 0) return 1;
    const double estimate =
        (static_cast<double>(memoryShareMb) * 1048576.0 - 1000000.0 - static_cast<double>(memoryUsed)) / numberSize;
    if (!(estimate >= 1.0)) return 1;
    const double truncated = static_cast<double>(static_cast<uint64_t>(estimate));
    return truncated > static_cast<double>(squarings) ? squarings : static_cast<uint64_t>(truncated);
}

void KitThreadCallback(int helperNumber, int action, void* data) {
    if (action != 0 && action != 10) return;
    PriorityInfo copy = *static_cast<const PriorityInfo*>(data);
    copy.helperNumber = helperNumber;
    SetWorkerPriority(copy);
}

GwThread* StartKitThread(GwThreadEntry entry, void* arg) noexcept {
    try {
        return gwthread_start(entry, arg);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void InitKitHandle(Gwhandle& handle) {
    std::lock_guard<std::mutex> lock(gwkit_mutex());
    GwCpuDescription& cpu = gwcpu();
    const bool substitute = cpu.architecture == GW_ARCH_AMD_ZEN;
    if (substitute) cpu.architecture = GW_ARCH_AMD_ZEN3_PLUS;
    gwinit(&handle, sizeof handle, GWNUM_VERSION);
    if (substitute) cpu.architecture = GW_ARCH_AMD_ZEN;
}

int32_t SetupLucasTest(uint32_t exponent, uint32_t fftLength, LucasTestState& state) {
    state.s = nullptr;
    state.handle.safetyMargin = gwsetting_float("", "ExtraSafetyMargin", 0.0);
    state.handle.minFftLength = fftLength & ~1u;
    // The kit builds its tables with the library's allocator: memory that runs
    // out there is a refused set-up like its own shortage.
    int status = 0;
    try {
        status = gwsetup(&state.handle, 1.0, 2, exponent, (fftLength & 1) ? 1 : -1);
    } catch (const std::exception&) {
        gwdone(&state.handle);
        return kLucasSetupRefused;
    }
    if (status != 0) return kLucasSetupRefused;
    state.s = gwalloc(&state.handle);
    if (!state.s) {
        gwdone(&state.handle);
        return kLucasNoMemoryForNumber;
    }
    return kLucasDone;
}

int32_t TestFftLength(int32_t workerIndex, const PriorityInfo& priorityInfo, uint32_t fftLength, bool fitsInCache,
                      uint32_t tortureMinutes, uint32_t* resumeRow, uint32_t memoryShareMb, void* testMemory,
                      uint32_t weakMask) {
    CpuTestContext& ctx = GetCpuTestContext();
    WorkerPlacement placement(ctx, workerIndex);
    const int32_t threadsPerTest = GetTestSetting(keys::TortureThreadsPerTest, 1);
    const int32_t alternateInPlace = GetTestSetting(keys::TortureAlternateInPlace, 1);
    const int32_t forced = GetTestSetting(keys::ForcedExponent, -1);

    const uint32_t features = gwcpu().featureWord & ~weakMask;
    const uint32_t maxExponent = gwfft_max_exponent(features, fftLength);

    const uint32_t startSeconds = static_cast<uint32_t>(std::time(nullptr));
    uint32_t row = resumeRow ? *resumeRow : 0;
    std::atomic<uint64_t>& iterations = ctx.workerIterations[workerIndex];

    for (uint32_t t = 1;; ++t) {
        row = FindSelfTestRow(row, maxExponent, fftLength, forced, VRAX_TABLE);
        // No row qualifies: nothing can be tested at this length.
        if (row == kSelfTestRows) return kLucasSetupRefused;
        const SelfTestRow& test = VRAX_TABLE[row];

        LucasTestState state;
        InitKitHandle(state.handle);
        Gwhandle& h = state.handle;
        h.cpuFlags &= ~weakMask;
        h.useBenchStore = 0;
        h.alternateImpl = (t % 2) == 1 ? 1 : 0;
        h.threads = threadsPerTest;
        h.helperCallback = &KitThreadCallback;
        h.helperData = const_cast<PriorityInfo*>(&priorityInfo);
        h.memoryBlock = testMemory;
        h.memoryBlockBytes = testMemory ? uint64_t{memoryShareMb} * 1048576 : 0;

        const int32_t setup = SetupLucasTest(test.exponent, fftLength, state);
        if (setup != kLucasDone) return setup;
        h.sumTolerance *= 2;

        const uint64_t squarings = forced != -1 ? kForcedSquarings : test.iterations;
        const bool inPlace =
            RunsInPlace(fitsInCache, memoryShareMb, alternateInPlace, t, ctx.Get(CpuSharedBlock::kMemoryMode));
        uint64_t listLength =
            inPlace ? 1 : NumberListLength(memoryShareMb, gwmemory_used(&h), gwnum_size(&h), squarings);
        gwnum* list = new (std::nothrow) gwnum[listLength];
        if (!list) {
            gwfree(&h, state.s);
            gwdone(&h);
            return kLucasNoMemoryForList;
        }
        list[0] = state.s;
        for (uint64_t i = 1; i < listLength; ++i) {
            list[i] = gwalloc(&h);
            if (!list[i]) {
                listLength = i;
                break;
            }
        }

        gwset_double(&h, 4.0, state.s);
        gwnum src = state.s;
        gwnum dst = state.s;
        const bool cycling = placement.cyclingOn();
        uint64_t done = iterations.load(std::memory_order_relaxed);
        for (uint64_t j = 0; j < squarings; ++j) {
            if (cycling) placement.CycleCoreIfDue();
            dst = listLength >= 2 ? list[j % listLength] : src;
            h.normalizeMode = 1;
            gwstart_next_fft(&h, j + 1 < squarings);
            gwset_addin(&h, -2);
            gwsquare(&h, src, dst);
#ifdef VRAX_TEST_HOOKS
            if (g_squaringHook) g_squaringHook(h, dst, j);
#endif
            const int32_t err = gwerror_word(&h);
            if (err & GW_ERROR_NONFINITE) CountError(placement.logicalCpu());
            if (err & GW_ERROR_SUMCHECK) CountError(placement.logicalCpu());
            // One writer: a plain relaxed store, no locked instruction.
            iterations.store(++done, std::memory_order_relaxed);
            if (gwmax_roundoff(&h) > kRoundoffLimit) CountError(placement.logicalCpu());
            src = dst;
        }

        uint32_t compared = 0;
        Gwgiant* g = gwgiant_borrow(&h, test.exponent / 32 + 5);
        bool residueRead = g != nullptr;
        if (g) {
            try {
                const int n = gwto_giant(&h, dst, g);
                if (n > 1) compared = g->words[1];
            } catch (const std::exception&) {
                residueRead = false;  // no memory for the conversion
            }
            gwgiant_return(&h, g);
        }
        for (uint64_t i = 0; i < listLength; ++i) gwfree(&h, list[i]);
        gwdone(&h);
        delete[] list;
        // Exhausted memory stops the worker; it is no fault of the processor.
        if (!residueRead) return kLucasNoMemoryForList;

        if (forced == -1 && compared != test.residueHigh && RowHasResidue(row)) CountError(placement.logicalCpu());

        row = row + 1;
        const uint32_t elapsed = static_cast<uint32_t>(std::time(nullptr)) - startSeconds;
        if (elapsed >= tortureMinutes * 60u) {
            if (resumeRow) *resumeRow = row;
            return kLucasDone;
        }
    }
}

}  // namespace vrax
