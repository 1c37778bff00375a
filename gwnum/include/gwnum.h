// The arithmetic kit: squaring modulo 2^n - 1 on a floating-point FFT, with
// the CPU identification, threads and aligned memory the engine takes from it.
//
// Use:
//   Gwhandle h;
//   gwinit(&h, sizeof(Gwhandle), GWNUM_VERSION);
//   ... write settings (safetyMargin, minFftLength, threads, cpuFlags, ...) ...
//   if (gwsetup(&h, 1.0, 2, p, -1) == 0) {
//       gwnum x = gwalloc(&h);
//       gwset_double(&h, 4.0, x);
//       gwset_addin(&h, -2);
//       gwstart_next_fft(&h, true);
//       gwsquare(&h, x, x);
//       ...
//   }
//   gwdone(&h);
//
// A handle belongs to one thread at a time. The process-wide CPU description
// is filled once (gwcpu_identify) and then read without a lock, except for the
// architecture code, which callers change only while holding gwkit_mutex().
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#define GWNUM_VERSION "29.8"

// ---------------------------------------------------------------------------
// CPU feature word

enum : uint32_t {
    GW_CPU_RDTSC = 0x1,
    GW_CPU_CMOV = 0x4,
    GW_CPU_PREFETCH = 0x8,
    GW_CPU_3DNOW = 0xC0,  // both bits together
    GW_CPU_SSE = 0x100,
    GW_CPU_SSE2 = 0x200,
    GW_CPU_SSE4 = 0x1000,
    GW_CPU_AVX = 0x4000,
    GW_CPU_FMA3 = 0x8000,
    GW_CPU_FMA4 = 0x10000,
    GW_CPU_AVX2 = 0x20000,
    GW_CPU_PREFETCHW = 0x40000,
    GW_CPU_PREFETCHWT1 = 0x80000,
    GW_CPU_AVX512F = 0x100000,
};

// Architecture codes of the CPU description.
enum : int {
    GW_ARCH_UNKNOWN = 0,        // another vendor, or no CPUID
    GW_ARCH_INTEL = 100,        // any Intel processor
    GW_ARCH_AMD_PRE_ZEN = 101,  // AMD families before 17h (K8 to Bulldozer)
    // AMD family 17h (Zen, Zen+, Zen 2) and Hygon family 18h. The first
    // models (extended model below 3: Zen and Zen+) execute each 256-bit
    // operation as two 128-bit halves, so gwinit keeps them on SSE2 code.
    GW_ARCH_AMD_ZEN = 102,
    GW_ARCH_AMD_ZEN3_PLUS = 103,  // AMD family 19h and later: full-width 256-bit units
};

// Instruction levels, as gwcore::Level.
enum : int { GW_LEVEL_SSE2 = 0, GW_LEVEL_AVX = 1, GW_LEVEL_FMA3 = 2, GW_LEVEL_AVX512 = 3 };

// The process-wide CPU description. The engine overwrites logicalPerCore and
// l2CacheKb after identification, and architecture under gwkit_mutex().
struct GwCpuDescription {
    uint32_t featureWord = 0;  // GW_CPU_* bits
    int architecture = GW_ARCH_UNKNOWN;
    char brand[49] = {};       // CPUID 0x80000002-4, leading blanks removed
    char vendor[13] = {};
    uint32_t signature = 0;    // CPUID leaf 1 EAX
    uint32_t family = 0;       // family and model with their extended fields added
    uint32_t model = 0;
    uint32_t stepping = 0;
    int logicalPerCore = 1;
    int l1CacheKb = -1;        // one L1 data cache; -1 = unknown
    int l2CacheKb = -1;        // one L2 cache
    int l3CacheKb = -1;        // one L3 cache
    double speedMhz = 0.0;     // set by gwcpu_measure_speed
};

// Fills the description on the first call (thread-safe; later calls return
// at once). gwinit and the length queries call it themselves.
void gwcpu_identify();
// The description; identifies the CPU first when that has not happened.
GwCpuDescription& gwcpu();
// Measures the TSC against CLOCK_MONOTONIC over about 50 ms, stores the result
// in gwcpu().speedMhz and returns it (0 when the processor has no TSC).
// Unclamped: a virtual machine may report nonsense.
double gwcpu_measure_speed();
// The kit lock: held by callers around the read-change-restore of the
// architecture code that brackets gwinit.
std::mutex& gwkit_mutex();

// The features the kit found, after the operating-system checks. Unlike the
// description's feature word it is never written by callers: gwsetup and the
// length queries intersect every feature word with it.
uint32_t gwcpu_detected_features();
// Test hook: pretend the processor has only `features` (they are still
// intersected with the real ones). Pass ~0u to undo.
void gwcpu_limit_detected_features_for_test(uint32_t features);

// The rule gwinit applies: features kept in a fresh handle, from the
// architecture code, the CPUID signature and the description's feature word.
uint32_t gwinit_features(int architecture, uint32_t signature, uint32_t featureWord);

// The instruction level a feature word selects on this processor: AVX-512F (with AVX) ->
// 512-bit, AVX2 and FMA3 -> FMA, AVX -> AVX, else SSE2, never above what
// gwcpu_detected_features() supports. `detected` is normally that value.
int gwlevel_for(uint32_t featureWord, uint32_t detected);

// ---------------------------------------------------------------------------
// Numbers, big integers, handle

// A number: a 64-byte aligned block of gwnum_size() bytes owned by a handle.
using gwnum = double*;

// A big integer: `count` words in use (negative = negative value; the kit only
// produces count >= 0), least significant first, room for `capacity` words.
struct Gwgiant {
    int32_t count = 0;
    uint32_t capacity = 0;
    uint32_t* words = nullptr;
};

// Called on each helper thread of a squaring: action 0 when it starts, 1 when
// it ends; `data` is helperData of the handle.
using GwHelperCallback = void (*)(int helperNumber, int action, void* data);

struct GwhandleFields {
    // --- Settings written between gwinit and gwsetup ---
    // Bits per word given up for safety: an FFT length handles n only when
    // n <= its largest exponent - safetyMargin * length.
    double safetyMargin;
    uint32_t minFftLength;  // gwsetup picks no shorter length
    int32_t threads;        // threads per squaring, 1 = the caller's only (1 to GW_MAX_THREADS)
    uint32_t cpuFlags;      // feature word (GW_CPU_*), copied from the description by gwinit
    // Two switches kept for callers that write them. There is one implementation
    // per instruction level and no benchmark store (no gwnum.txt is read), so
    // neither selects anything.
    uint8_t alternateImpl;
    uint8_t useBenchStore;  // set by gwinit
    uint8_t pad0[6];
    GwHelperCallback helperCallback;
    void* helperData;
    void* memoryBlock;          // caller's memory for numbers, or null
    uint64_t memoryBlockBytes;  // its size

    // --- Written by gwsetup, may be changed after it ---
    double sumTolerance;    // sum-of-inputs check tolerance
    int32_t normalizeMode;  // callers set 1 before a squaring; there is one normalisation, any value selects it

    // --- Results ---
    int32_t errorWord;    // GW_ERROR_* bits, sticky until the next gwsetup; 1006/1007 from gwinit
    double maxRoundoff;   // largest round-off error of any squaring since gwsetup
    uint32_t exponent;    // n of the modulus, 0 before gwsetup
    uint32_t fftLength;   // the length gwsetup picked
    int32_t level;        // GW_LEVEL_* gwsetup picked, -1 before
    int32_t addIn;        // gwset_addin
    uint8_t startNextFft; // gwstart_next_fft
    uint8_t pad1[7];
    void* state;          // the kit's own, null until needed
};

inline constexpr int GW_MAX_THREADS = 512;
// Smallest n offered: residues are read as at least two 32-bit words.
inline constexpr uint32_t GW_MIN_EXPONENT = 64;

struct Gwhandle : GwhandleFields {
    uint8_t reserved[1024 - sizeof(GwhandleFields)];
};
static_assert(sizeof(Gwhandle) == 1024, "the handle is 1024 bytes");

enum : int32_t {
    GW_ERROR_NONFINITE = 0x1,  // a squaring produced a NaN or infinity
    GW_ERROR_SUMCHECK = 0x2,   // sum of inputs and outputs differed beyond sumTolerance
    GW_ERROR_BAD_VERSION = 1006,
    GW_ERROR_BAD_HANDLE_SIZE = 1007,
};

// gwsetup results other than 0.
enum : int {
    GW_SETUP_BAD_K = 1,
    GW_SETUP_BAD_B = 2,
    GW_SETUP_BAD_C = 3,
    GW_SETUP_TOO_LARGE = 4,     // no offered length (at or above minFftLength) handles n
    GW_SETUP_BAD_THREADS = 5,
    GW_SETUP_NO_MEMORY = 6,
    GW_SETUP_NO_CORE = 8,       // the kit was built without its numeric core
    GW_SETUP_BAD_EXPONENT = 9,  // n below GW_MIN_EXPONENT or too small for the chosen length
};

// Clears the handle and fills defaults: one thread, the description's feature
// word (less AVX, FMA3 and AVX-512F by the architecture-102 rule), benchmark
// store switch on, no memory block. A version other than GWNUM_VERSION leaves
// the handle as it was but for errorWord = 1006; a size other than 1024, 1007.
// gwinit reads the architecture code but does not take gwkit_mutex(): callers
// that change the code around it hold the lock themselves.
void gwinit(Gwhandle* h, uint32_t handleSize, const char* version);

// Prepares arithmetic modulo k*b^n + c; only k = 1, b = 2, c = -1 are offered.
// 0 when ready, else a GW_SETUP_* code and the handle holds nothing. A handle
// already set up is torn down first. Clears errorWord and maxRoundoff.
int gwsetup(Gwhandle* h, double k, uint32_t b, uint32_t n, int32_t c);

// Releases everything the handle holds; it may be set up again afterwards.
// Safe on a handle that gwsetup refused.
void gwdone(Gwhandle* h);

// FFT length that gwsetup would pick for k*b^n + c under a feature word (0 =
// the description's) with no minimum length; 0 when none.
uint32_t gwfft_length(uint32_t cpuFlags, double k, uint32_t b, uint32_t n, int32_t c);
// Largest n of 2^n - 1 that `fftLength` handles under a feature word (0 = the
// description's); 0 when the length is not offered.
uint32_t gwfft_max_exponent(uint32_t cpuFlags, uint32_t fftLength);

// A number, or null when memory is exhausted or the handle is not set up.
// Taken from the free list, then carved from memoryBlock, then the heap.
gwnum gwalloc(Gwhandle* h);
void gwfree(Gwhandle* h, gwnum x);

// value: an integer below 2^16 in magnitude (it enters one digit as it is).
void gwset_double(Gwhandle* h, double value, gwnum x);
void gwset_addin(Gwhandle* h, int32_t value);
void gwstart_next_fft(Gwhandle* h, bool yes);
// dst = src^2 + addIn mod 2^n - 1; src and dst may be the same number.
void gwsquare(Gwhandle* h, gwnum src, gwnum dst);

inline int32_t gwerror_word(const Gwhandle* h) { return h->errorWord; }
inline double gwmax_roundoff(const Gwhandle* h) { return h->maxRoundoff; }

// x reduced into [0, 2^n - 1) as a big integer (2^n - 1 gives 0). Result: the
// word count (>= 0), or < 0 when the big integer is too small, x holds a
// non-finite value or the handle is not set up.
int gwto_giant(Gwhandle* h, gwnum x, Gwgiant* g);

// A big integer of `words` words, zero, lent from the handle's stack; give it
// back with gwgiant_return, the latest first. Null when out of memory.
Gwgiant* gwgiant_borrow(Gwhandle* h, uint32_t words);
// 0 when g was the latest loan; -1 (and nothing changes) otherwise.
int gwgiant_return(Gwhandle* h, Gwgiant* g);

// Bytes the prepared FFT needs beside its numbers / one number takes; 0
// before gwsetup. Clamped to 2^32 - 1.
uint32_t gwmemory_used(const Gwhandle* h);
uint32_t gwnum_size(const Gwhandle* h);

// Test hook: the doubles of x as the core keeps them (*count of them), for
// tests that corrupt a number on purpose. Null before gwsetup.
double* gwraw_data_for_test(Gwhandle* h, gwnum x, size_t* count);

// Float settings: the kit reads no settings file, so every key answers its
// default (gwsetting_float("", "ExtraSafetyMargin", 0.0) == 0.0).
double gwsetting_float(const char* fileName, const char* key, double defaultValue);

// ---------------------------------------------------------------------------
// Threads and aligned memory

struct GwThread;
using GwThreadEntry = void (*)(void* arg);
// Null when the thread could not be started.
GwThread* gwthread_start(GwThreadEntry entry, void* arg);
// Waits for the thread to end and releases it.
void gwthread_wait(GwThread* t);

// `alignment` a power of two (raised to at least sizeof(void*)); null on failure.
void* gwaligned_alloc(size_t size, size_t alignment);
void gwaligned_free(void* p);
