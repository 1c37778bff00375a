// The handle: set-up, numbers, squaring, conversion and big-integer loans.
#include "gwnum.h"

#include "core/Modulus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct GiantLoan {
    Gwgiant giant;
    std::vector<uint32_t> storage;
};

struct KitState {
    std::unique_ptr<gwcore::Modulus> modulus;
    std::vector<void*> freeList;
    std::vector<void*> heapNumbers;  // released at tear-down, wherever they are
    uintptr_t carveNext = 0, carveEnd = 0;
    std::vector<std::unique_ptr<GiantLoan>> giants;  // the loan stack, latest last
};

KitState* State(Gwhandle* h) { return static_cast<KitState*>(h->state); }

KitState* EnsureState(Gwhandle* h) {
    if (!h->state) h->state = new (std::nothrow) KitState;
    return State(h);
}

gwcore::Modulus* ModulusOf(Gwhandle* h) {
    KitState* s = State(h);
    return s ? s->modulus.get() : nullptr;
}

uint32_t EffectiveFlags(uint32_t cpuFlags) { return cpuFlags ? cpuFlags : gwcpu().featureWord; }

// Smallest offered length >= minLength that handles n with `margin` bits
// per word given up; 0 when none.
uint32_t PickLength(gwcore::Level level, uint32_t n, uint32_t minLength, double margin) {
    if (!(margin > 0.0)) margin = 0.0;  // also NaN: a margin never widens a length's range
    for (uint32_t len : gwcore::SupportedLengths()) {
        if (len < minLength) continue;
        double limit = double(gwcore::MaxExponent(level, len)) - margin * double(len);
        if (double(n) <= limit) return len;
    }
    return 0;
}

bool IsMersenne(double k, uint32_t b, int32_t c) { return k == 1.0 && b == 2 && c == -1; }

uint32_t Clamp32(size_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

void gwinit(Gwhandle* h, uint32_t handleSize, const char* version) {
    if (!version || std::strcmp(version, GWNUM_VERSION) != 0) {
        h->errorWord = GW_ERROR_BAD_VERSION;
        return;
    }
    if (handleSize != sizeof(Gwhandle)) {
        h->errorWord = GW_ERROR_BAD_HANDLE_SIZE;
        return;
    }
    std::memset(static_cast<void*>(h), 0, sizeof(Gwhandle));
    const GwCpuDescription& cpu = gwcpu();
    h->threads = 1;
    h->cpuFlags = gwinit_features(cpu.architecture, cpu.signature, cpu.featureWord);
    h->useBenchStore = 1;
    h->level = -1;
}

void gwdone(Gwhandle* h) {
    if (KitState* s = State(h)) {
        s->modulus.reset();  // joins the helper threads first
        for (void* p : s->heapNumbers) gwaligned_free(p);
        delete s;
    }
    h->state = nullptr;
    h->exponent = 0;
    h->fftLength = 0;
    h->level = -1;
}

int gwsetup(Gwhandle* h, double k, uint32_t b, uint32_t n, int32_t c) {
    if (h->state) gwdone(h);
    if (k != 1.0) return GW_SETUP_BAD_K;
    if (b != 2) return GW_SETUP_BAD_B;
    if (c != -1) return GW_SETUP_BAD_C;
    if (n < GW_MIN_EXPONENT) return GW_SETUP_BAD_EXPONENT;
    if (h->threads < 1 || h->threads > GW_MAX_THREADS) return GW_SETUP_BAD_THREADS;
    if (gwcore::SupportedLengths().empty()) return GW_SETUP_NO_CORE;

    int level = gwlevel_for(h->cpuFlags, gwcpu_detected_features());
    auto coreLevel = static_cast<gwcore::Level>(level);
    uint32_t length = PickLength(coreLevel, n, h->minFftLength, h->safetyMargin);
    if (length == 0) return GW_SETUP_TOO_LARGE;

    gwcore::CreateError error = gwcore::CreateError::None;
    std::unique_ptr<gwcore::Modulus> m = gwcore::Modulus::Create(
        coreLevel, n, length, h->threads, h->helperCallback, h->helperData, &error);
    if (!m) {
        switch (error) {
        case gwcore::CreateError::BadThreads: return GW_SETUP_BAD_THREADS;
        case gwcore::CreateError::NoMemory: return GW_SETUP_NO_MEMORY;
        case gwcore::CreateError::BadExponent: return GW_SETUP_BAD_EXPONENT;
        default: return GW_SETUP_TOO_LARGE;
        }
    }
    KitState* s = EnsureState(h);
    if (!s) return GW_SETUP_NO_MEMORY;
    s->modulus = std::move(m);
    if (h->memoryBlock && h->memoryBlockBytes) {
        uintptr_t start = reinterpret_cast<uintptr_t>(h->memoryBlock);
        s->carveNext = (start + 63) & ~uintptr_t(63);
        s->carveEnd = start + h->memoryBlockBytes;
    }
    h->exponent = n;
    h->fftLength = length;
    h->level = level;
    h->errorWord = 0;
    h->maxRoundoff = 0.0;
    h->sumTolerance = s->modulus->DefaultSumTolerance();
    h->addIn = 0;
    h->startNextFft = 0;
    return 0;
}

uint32_t gwfft_length(uint32_t cpuFlags, double k, uint32_t b, uint32_t n, int32_t c) {
    if (!IsMersenne(k, b, c) || n < GW_MIN_EXPONENT) return 0;
    int level = gwlevel_for(EffectiveFlags(cpuFlags), gwcpu_detected_features());
    return PickLength(static_cast<gwcore::Level>(level), n, 0, 0.0);
}

uint32_t gwfft_max_exponent(uint32_t cpuFlags, uint32_t fftLength) {
    int level = gwlevel_for(EffectiveFlags(cpuFlags), gwcpu_detected_features());
    return gwcore::MaxExponent(static_cast<gwcore::Level>(level), fftLength);
}

gwnum gwalloc(Gwhandle* h) {
    gwcore::Modulus* m = ModulusOf(h);
    if (!m) return nullptr;
    KitState* s = State(h);
    if (!s->freeList.empty()) {
        void* p = s->freeList.back();
        s->freeList.pop_back();
        return static_cast<gwnum>(p);
    }
    size_t bytes = m->NumberBytes();
    if (s->carveNext && s->carveNext <= s->carveEnd && s->carveEnd - s->carveNext >= bytes) {
        void* p = reinterpret_cast<void*>(s->carveNext);
        s->carveNext += bytes;
        return static_cast<gwnum>(p);
    }
    void* p = gwaligned_alloc(bytes, 64);
    if (!p) return nullptr;
    try {
        s->heapNumbers.push_back(p);
    } catch (const std::bad_alloc&) {
        gwaligned_free(p);
        return nullptr;
    }
    return static_cast<gwnum>(p);
}

void gwfree(Gwhandle* h, gwnum x) {
    KitState* s = State(h);
    if (!x || !s) return;
    try {
        s->freeList.push_back(x);
    } catch (const std::bad_alloc&) {
        // Heap numbers are still released at tear-down; a carved one is simply lost.
    }
}

void gwset_double(Gwhandle* h, double value, gwnum x) {
    if (gwcore::Modulus* m = ModulusOf(h)) m->SetSmall(x, value);
}

void gwset_addin(Gwhandle* h, int32_t value) { h->addIn = value; }

void gwstart_next_fft(Gwhandle* h, bool yes) { h->startNextFft = yes ? 1 : 0; }

void gwsquare(Gwhandle* h, gwnum src, gwnum dst) {
    gwcore::Modulus* m = ModulusOf(h);
    if (!m) return;
    gwcore::SquareStatus st;
    m->Square(src, dst, h->addIn, h->startNextFft != 0, h->sumTolerance, st);
    if (st.nonFinite || std::isnan(st.roundoff)) h->errorWord |= GW_ERROR_NONFINITE;
    if (st.sumMismatch) h->errorWord |= GW_ERROR_SUMCHECK;
    if (st.roundoff > h->maxRoundoff) h->maxRoundoff = st.roundoff;
}

int gwto_giant(Gwhandle* h, gwnum x, Gwgiant* g) {
    gwcore::Modulus* m = ModulusOf(h);
    if (!m || !g || !x) return -1;
    size_t count = (size_t(m->Exponent()) + 31) / 32;
    if (g->capacity < count || !g->words) return -2;
    if (!m->ToWords(x, g->words, count)) return -3;
    while (count > 0 && g->words[count - 1] == 0) --count;
    g->count = int32_t(count);
    return g->count;
}

Gwgiant* gwgiant_borrow(Gwhandle* h, uint32_t words) {
    KitState* s = EnsureState(h);
    if (!s) return nullptr;
    try {
        auto loan = std::make_unique<GiantLoan>();
        loan->storage.assign(std::max<uint32_t>(words, 1), 0);
        loan->giant.capacity = words;
        loan->giant.words = loan->storage.data();
        s->giants.push_back(std::move(loan));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &s->giants.back()->giant;
}

int gwgiant_return(Gwhandle* h, Gwgiant* g) {
    KitState* s = State(h);
    if (!s || s->giants.empty() || &s->giants.back()->giant != g) return -1;
    s->giants.pop_back();
    return 0;
}

uint32_t gwmemory_used(const Gwhandle* h) {
    gwcore::Modulus* m = ModulusOf(const_cast<Gwhandle*>(h));
    return m ? Clamp32(m->WorkBytes()) : 0;
}

uint32_t gwnum_size(const Gwhandle* h) {
    gwcore::Modulus* m = ModulusOf(const_cast<Gwhandle*>(h));
    return m ? Clamp32(m->NumberBytes()) : 0;
}

double* gwraw_data_for_test(Gwhandle* h, gwnum x, size_t* count) {
    *count = 0;
    gwcore::Modulus* m = ModulusOf(h);
    return m && x ? m->RawData(x, count) : nullptr;
}

double gwsetting_float(const char*, const char*, double defaultValue) { return defaultValue; }
