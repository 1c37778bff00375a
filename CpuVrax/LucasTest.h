// One FFT length of the torture test: Lucas-Lehmer tests from the self-test
// table, one after another, for the torture time; and the kit set-up that the
// score run shares.
#pragma once

#include <cstdint>

#include "SelfTestTable.h"
#include "WorkerPlacement.h"
#include "gwnum.h"

namespace vrax {

struct LucasTestState {
    Gwhandle handle;
    gwnum s = nullptr;
};

// Results of TestFftLength and SetupLucasTest.
inline constexpr int32_t kLucasDone = 0;
inline constexpr int32_t kLucasNoMemoryForNumber = 2;
inline constexpr int32_t kLucasSetupRefused = 4;
inline constexpr int32_t kLucasNoMemoryForList = -99;

inline constexpr uint32_t kForcedSquarings = 1410065407;
inline constexpr double kRoundoffLimit = 0.45;

int32_t SetupLucasTest(uint32_t exponent, uint32_t fftLength, LucasTestState& state);

// Installed in every handle: helper threads get the worker's priority and a
// core derived from the worker's and the helper's numbers.
void KitThreadCallback(int helperNumber, int action, void* data);

// The kit's thread start, with a failure to allocate the thread's state
// reported like a refused start: null.
GwThread* StartKitThread(GwThreadEntry entry, void* arg) noexcept;

// gwinit under the kit lock, with architecture code 102 shown as 103 for the
// call so that the handle keeps its AVX features.
void InitKitHandle(Gwhandle& handle);

int32_t TestFftLength(int32_t workerIndex, const PriorityInfo& priorityInfo, uint32_t fftLength, bool fitsInCache,
                      uint32_t tortureMinutes, uint32_t* resumeRow, uint32_t memoryShareMb, void* testMemory,
                      uint32_t weakMask);

// The row search from `start` (488 meaning 0), wrapping; kSelfTestRows when
// no row of the table qualifies.
uint32_t FindSelfTestRow(uint32_t start, uint32_t maxExponent, uint32_t fftLength, int32_t forcedExponent,
                         const SelfTestRow* table = SelfTestTable);

// Whether test number t runs in place (one number) rather than in memory.
bool RunsInPlace(bool fitsInCache, uint32_t memoryShareMb, int32_t alternateInPlace, uint32_t t, uint64_t memoryMode);

// Length of the in-memory number list, at least 1 and at most the squarings.
uint64_t NumberListLength(uint32_t memoryShareMb, uint32_t memoryUsed, uint32_t numberSize, uint64_t squarings);

// Adds one error to the run and, when the CPU is in range, to that CPU.
void CountError(int32_t logicalCpu);

#ifdef VRAX_TEST_HOOKS
// Called after every squaring of TestFftLength; tests corrupt numbers here.
using SquaringHook = void (*)(Gwhandle& handle, gwnum number, uint64_t squaring);
void SetSquaringHookForTest(SquaringHook hook);
// Runs TestFftLength on another table of kSelfTestRows rows (null: the real one).
void SetSelfTestTableForTest(const SelfTestRow* table);
#endif

}  // namespace vrax
