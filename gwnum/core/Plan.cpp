// Table construction and the layout-dependent conversions. Compiled for the
// base instruction set: it runs before any level is chosen.
#include "Plan.h"
#include "System.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace gwcore {

namespace {

// Lays out a number of N digits as C rows of R complex points and builds the tables for
// transforming it: roots of unity, index maps, digit weights and carry thresholds. BuildPlan picks
// the shape, fills the tables in one aligned block and fixes the offsets within a number.
// DigitOffset applies those offsets, and PlanSetSmall and PlanToWords reach digits through it, so
// they need a finished plan. Stored digits may be negative or too wide; PlanToWords carries them
// into a proper integer below 2^p - 1.
constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;

// e^(-2 pi i num/den), reduced exactly before the trigonometry.
void Root(uint64_t num, uint64_t den, double* re, double* im) {
    num %= den;
    // Fold into the first octant for the best accuracy of sinl/cosl.
    long double a = kTwoPi * (long double)num / (long double)den;
    *re = (double)cosl(a);
    *im = (double)-sinl(a);
    // Exact values where they exist.
    if (num == 0) { *re = 1; *im = 0; }
    else if (4 * num == den) { *re = 0; *im = -1; }
    else if (2 * num == den) { *re = -1; *im = 0; }
    else if (4 * num == 3 * den) { *re = 0; *im = 1; }
}

// Bump allocator over a single block. It has no destructor on purpose of ownership: the block
// outlives the Arena object and belongs to the plan, which frees it in FreePlan.
class Arena {
public:
    explicit Arena(size_t bytes) : base_(static_cast<char*>(AlignedAlloc(bytes))), size_(bytes) {}
    char* base() const { return base_; }
    template <class T> T* take(size_t n) {
        // Rounding each request up to 64 bytes keeps the next table on a 64-byte boundary too,
        // since the base is aligned that way.
        size_t bytes = (n * sizeof(T) + 63) & ~size_t(63);
        if (!base_ || used_ + bytes > size_) return nullptr;
        T* p = reinterpret_cast<T*>(base_ + used_);
        used_ += bytes;
        return p;
    }
private:
    char* base_;
    size_t size_;
    size_t used_ = 0;
};

// n must not be zero, or the loop would not end.
uint32_t OddPart(uint32_t n) {
    while (n % 2 == 0) n /= 2;
    return n;
}

// Stage radices, largest span first: the odd factor, then fours, then a two.
// (Radix 8 measured both slower, from register pressure, and less accurate.)
std::vector<uint32_t> Radices(uint32_t L) {
    // Example: L = 96 has odd part 3 and power 32, giving 3, 4, 4, 2. L = 1 gives an empty list, a
    // transform without stages.
    std::vector<uint32_t> r;
    uint32_t m = OddPart(L);
    if (m > 1) r.push_back(m);
    uint32_t pw = L / m;
    while (pw >= 4) { r.push_back(4); pw /= 4; }
    if (pw == 2) r.push_back(2);
    return r;
}

// Counts what BuildFft takes for its twiddles, stage by stage, including the 8 spare doubles. The
// two must change together, because BuildPlan sizes the arena from this count.
size_t TwiddleDoubles(uint32_t L) {
    size_t n = 0;
    uint32_t cur = L;
    for (uint32_t r : Radices(L)) {
        uint32_t span = cur / r;
        n += (size_t)span * (r - 1) * 2 + 8;
        cur = span;
    }
    return n;
}

// Fills one transform descriptor and its map from output position to frequency. The stages leave
// results in digit-reversed order, and perm records that order so that other tables can be indexed
// by position.
void BuildFft(FftDesc& f, uint32_t L, Arena& arena, uint32_t* perm) {
    f.length = L;
    std::vector<uint32_t> rad = Radices(L);
    f.stageCount = (uint32_t)rad.size();
    uint32_t cur = L;
    for (size_t i = 0; i < rad.size(); ++i) {
        uint32_t r = rad[i], span = cur / r;
        double* tw = arena.take<double>((size_t)span * (r - 1) * 2 + 8);
        for (uint32_t k = 0; k < span; ++k)
            for (uint32_t q = 1; q < r; ++q) {
                // For each k the r - 1 factors lie side by side as real, imaginary pairs; q = 0 is
                // left out because its factor is 1.
                size_t at = ((size_t)k * (r - 1) + (q - 1)) * 2;
                Root((uint64_t)k * q, cur, &tw[at], &tw[at + 1]);
            }
        f.stages[i] = FftStage{r, span, tw};
        cur = span;
    }
    uint32_t m = OddPart(L);
    std::memset(f.oddCos, 0, sizeof f.oddCos);
    std::memset(f.oddSin, 0, sizeof f.oddSin);
    if (m > 1) {
        // By symmetry an odd radix needs only h = (m - 1) / 2 cosines and sines each way, stored
        // as an h by h matrix; radix 7 uses 3 by 3.
        uint32_t h = (m - 1) / 2;
        for (uint32_t u = 1; u <= h; ++u)
            for (uint32_t k = 1; k <= h; ++k) {
                long double a = kTwoPi * (long double)((u * k) % m) / (long double)m;
                f.oddCos[(u - 1) * h + k - 1] = (double)cosl(a);
                f.oddSin[(u - 1) * h + k - 1] = (double)sinl(a);
            }
    }
    // Position -> frequency: position = sum q_i*span_i, frequency = q1 + r1*q2 + r1*r2*q3 ...
    for (uint32_t pos = 0; pos < L; ++pos) {
        // Example: L = 8 has radices 4, 2 and spans 2, 1. Position 3 splits into digits 1 and 1,
        // so its frequency is 1 + 4 * 1 = 5.
        uint32_t rest = pos, freq = 0, mul = 1, c2 = L;
        for (uint32_t r : rad) {
            uint32_t span = c2 / r;
            uint32_t qd = rest / span;
            rest %= span;
            freq += qd * mul;
            mul *= r;
            c2 = span;
        }
        perm[pos] = freq;
    }
}

}  // namespace

void* AlignedAlloc(size_t bytes) {
    bytes = (bytes + 63) & ~size_t(63);
    if (bytes == 0) bytes = 64;
    return SystemAlignedAlloc(bytes, 64);
}

void AlignedFree(void* block) { SystemAlignedFree(block); }

PlanData* BuildPlan(uint32_t p, uint32_t N) {
    const uint32_t M = N / 2;
    // Chunk width: up to 8 complex, and a divisor of M.
    uint32_t CW = 1;
    while (CW < 8 && M % (CW * 2) == 0) CW *= 2;
    uint32_t pow2 = M / OddPart(M);
    uint32_t avail = pow2 / CW;  // powers of two that may go to C
    // C: a power of two near sqrt(M), no larger than R.
    uint32_t C = 1;
    while (C * 2 <= avail && (uint64_t)(C * 2) * (C * 2) <= M) C *= 2;
    // C = R, an odd power of two, gives both transforms a radix-2 stage. Past
    // the second-level cache, half as many columns measured faster (512K and
    // 8M words: 2% and 5%); with another shape it was level or slower.
    if (M == C * C && M >= (1u << 18) && (C & 0xAAAAAAAAu)) C /= 2;
    const uint32_t R = M / C;
    const uint32_t blocks = R / CW;

    size_t bytes = 1 << 16;
    bytes += TwiddleDoubles(C) * 8 + TwiddleDoubles(R) * 8;
    bytes += (size_t)(C + R) * 4 * 4;           // perms, pair maps
    bytes += (size_t)blocks * C * 16;           // twBlk
    bytes += (size_t)C * CW * 16;               // twLane
    bytes += (size_t)C * 16 + (size_t)R * 16;   // w2
    bytes += (size_t)C * 8 + 64 * 8;            // pairs
    bytes += (size_t)R * 32 + (size_t)C * 16 + (size_t)R * 8 + (size_t)C * 4;  // weights
    bytes += 40 * 64;
    void* raw = std::malloc(sizeof(PlanData));
    if (!raw) return nullptr;
    PlanData* pl = new (raw) PlanData{};
    Arena arena(bytes);
    if (!arena.base()) { std::free(raw); return nullptr; }
    // The arena's block is released through pl->permC (its first allocation).
    pl->p = p; pl->N = N; pl->M = M; pl->R = R; pl->C = C; pl->CW = CW; pl->blocks = blocks;
    pl->q = p / N; pl->r = p % N;
    pl->longCarry = N <= 32768;
    // Rows a multiple of 1 KiB apart would share a few cache sets, and a
    // column block (one line or two from each row) would not stay in the
    // cache between the passes that use it: one line of padding per row.
    pl->rowStride = 2 * R + ((2 * (size_t)R * sizeof(double)) % 1024 == 0 ? 8 : 0);
    pl->pendOff = (size_t)C * pl->rowStride;
    pl->checkSlot = pl->pendOff + (size_t)blocks * C;
    pl->numberDoubles = (pl->checkSlot + kNumberSlots + 7) & ~size_t(7);

    uint32_t* permC = arena.take<uint32_t>(C);
    uint32_t* permR = arena.take<uint32_t>(R);
    BuildFft(pl->fftC, C, arena, permC);
    BuildFft(pl->fftR, R, arena, permR);
    pl->permC = permC; pl->permR = permR;
    std::vector<uint32_t> invR(R), invC(C);
    for (uint32_t t = 0; t < R; ++t) invR[permR[t]] = t;
    for (uint32_t s = 0; s < C; ++s) invC[permC[s]] = s;

    double* twBlk = arena.take<double>((size_t)blocks * C * 2);
    double* twLaneRe = arena.take<double>((size_t)C * CW);
    double* twLaneIm = arena.take<double>((size_t)C * CW);
    for (uint32_t b = 0; b < blocks; ++b)
        for (uint32_t s = 0; s < C; ++s) {
            size_t at = ((size_t)b * C + s) * 2;
            Root((uint64_t)b * CW * permC[s], M, &twBlk[at], &twBlk[at + 1]);
        }
    for (uint32_t s = 0; s < C; ++s)
        for (uint32_t l = 0; l < CW; ++l)
            Root((uint64_t)l * permC[s], M, &twLaneRe[s * CW + l], &twLaneIm[s * CW + l]);
    pl->twBlk = twBlk; pl->twLaneRe = twLaneRe; pl->twLaneIm = twLaneIm;

    double* w2RowRe = arena.take<double>(C);
    double* w2RowIm = arena.take<double>(C);
    double* w2Pos = arena.take<double>((size_t)R * 2);
    for (uint32_t s = 0; s < C; ++s) Root(permC[s], M, &w2RowRe[s], &w2RowIm[s]);
    for (uint32_t t = 0; t < R; ++t) Root((uint64_t)C * permR[t], M, &w2Pos[2 * t], &w2Pos[2 * t + 1]);
    pl->w2RowRe = w2RowRe; pl->w2RowIm = w2RowIm; pl->w2Pos = w2Pos;

    uint32_t* pairPos = arena.take<uint32_t>(R);
    uint32_t* pairPos0 = arena.take<uint32_t>(R);
    for (uint32_t t = 0; t < R; ++t) {
        uint32_t k1 = permR[t];
        pairPos[t] = invR[R - 1 - k1];
        pairPos0[t] = invR[(R - k1) % R];
    }
    pl->pairPos = pairPos; pl->pairPos0 = pairPos0;
    uint32_t* pairA = arena.take<uint32_t>(C / 2 + 1);
    uint32_t* pairB = arena.take<uint32_t>(C / 2 + 1);
    uint32_t np = 0;
    pl->selfCount = 0;
    for (uint32_t k2 = 0; k2 < C; ++k2) {
        uint32_t partner = (C - k2) % C;
        if (partner == k2) {
            pl->selfRows[pl->selfCount] = invC[k2];
            pl->selfKind[pl->selfCount] = k2 == 0 ? 0 : 1;
            ++pl->selfCount;
        } else if (k2 < partner) {
            pairA[np] = invC[k2];
            pairB[np] = invC[partner];
            ++np;
        }
    }
    pl->pairA = pairA; pl->pairB = pairB; pl->pairCount = np;

    double* waRe = arena.take<double>(R);
    double* waIm = arena.take<double>(R);
    double* iwaRe = arena.take<double>(R);
    double* iwaIm = arena.take<double>(R);
    double* wb = arena.take<double>(C);
    double* iwb = arena.take<double>(C);
    uint32_t* faInt = arena.take<uint32_t>((size_t)R * 2);
    uint32_t* fbInt = arena.take<uint32_t>(C);
    const long double scale = 1.0L / (4.0L * M);
    for (uint32_t a = 0; a < 2 * R; ++a) {
        uint64_t A = ((uint64_t)p * a) % N;
        uint32_t fa = (uint32_t)((N - A) % N);
        faInt[a] = fa;
        double w = (double)exp2l((long double)fa / N);
        double iw = (double)exp2l(-(long double)fa / N);
        if (a % 2 == 0) { waRe[a / 2] = w; iwaRe[a / 2] = iw; }
        else { waIm[a / 2] = w; iwaIm[a / 2] = iw; }
    }
    for (uint32_t j2 = 0; j2 < C; ++j2) {
        uint64_t B = ((uint64_t)p * 2 * R % N) * j2 % N;
        uint32_t fb = (uint32_t)((N - B) % N);
        fbInt[j2] = fb;
        wb[j2] = (double)exp2l((long double)fb / N);
        iwb[j2] = (double)(exp2l(-(long double)fb / N) * scale);
    }
    pl->waRe = waRe; pl->waIm = waIm; pl->iwaRe = iwaRe; pl->iwaIm = iwaIm;
    pl->wb = wb; pl->iwb = iwb; pl->faInt = faInt; pl->fbInt = fbInt;
    pl->halfT = (double)exp2l(1.0L - 0.5L / N);
    pl->halfTi = (double)(exp2l(-1.0L + 0.5L / N) * scale);
    pl->bigTi = (double)(exp2l(-((long double)pl->r - 0.5L) / N) * scale);
    pl->baseSmall = std::ldexp(1.0, (int)pl->q);
    pl->baseBig = std::ldexp(1.0, (int)pl->q + 1);
    pl->ibaseSmall = std::ldexp(1.0, -(int)pl->q);
    pl->ibaseBig = std::ldexp(1.0, -(int)pl->q - 1);
    pl->outScale = (double)scale;
    if (!permC || !fbInt) {  // the arena ran short: a sizing bug, not a user error
        AlignedFree(arena.base());
        std::free(raw);
        return nullptr;
    }
    return pl;
}

// Accepts null. The arena start is recovered from permC, so permC must remain the first table
// taken.
void FreePlan(PlanData* plan) {
    if (!plan) return;
    AlignedFree(const_cast<uint32_t*>(plan->permC));
    std::free(plan);
}

// Within a row, each chunk stores CW real parts followed by CW imaginary parts. With R = 32, CW =
// 8 and stride 64, digit 85 is the imaginary part of point 42, row 1, column 10: 64 + 16 + 8 + 2 =
// 90.
size_t DigitOffset(const PlanData& pl, uint32_t digit) {
    uint32_t j = digit / 2, e = digit % 2;
    uint32_t j1 = j % pl.R, j2 = j / pl.R;
    return (size_t)j2 * pl.rowStride + (size_t)(j1 / pl.CW) * 2 * pl.CW + e * pl.CW + j1 % pl.CW;
}

void PlanSetSmall(const PlanData& pl, double* number, double value) {
    // Clears pending carries and padding as well, so nothing from earlier use of the block is
    // added in later.
    std::memset(number, 0, pl.numberDoubles * sizeof(double));
    number[DigitOffset(pl, 0)] = value;
    // The check slot holds the sum of the digits, which is the single nonzero digit here.
    number[pl.checkSlot] = value;
}

namespace {

uint32_t DigitBits(const PlanData& pl, uint32_t d) {
    // Difference of two rounded-up bit positions, so the widths of digits 0 to N - 1 add up to
    // exactly p.
    uint64_t a = ((uint64_t)pl.p * d + pl.N - 1) / pl.N;
    uint64_t b = ((uint64_t)pl.p * (d + 1) + pl.N - 1) / pl.N;
    return (uint32_t)(b - a);
}

}  // namespace

// Rounds the digits, adds pending carries, propagates carries into 32-bit words and folds the
// excess modulo 2^p - 1. Returns false for a short buffer or for a value that is not finite or
// exceeds 2^60 in size; words is untouched then.
bool PlanToWords(const PlanData& pl, const double* number, uint32_t* words, size_t count) {
    const uint32_t p = pl.p, N = pl.N;
    const size_t nw = (p + 31) / 32;
    if (count < nw) return false;
    std::vector<int64_t> dig(N);
    for (uint32_t d = 0; d < N; ++d) {
        double x = number[DigitOffset(pl, d)];
        if (!std::isfinite(x) || std::fabs(x) > 0x1p60) return false;
        dig[d] = (int64_t)std::llround(x);
    }
    // Carries left at the block edges belong to the first digit of the next
    // block (none are left in long-carry mode, and the area is not kept then).
    const double* pend = number + pl.pendOff;
    for (uint32_t b = 0; b < (pl.longCarry ? 0 : pl.blocks); ++b)
        for (uint32_t j2 = 0; j2 < pl.C; ++j2) {
            double c = pend[(size_t)b * pl.C + j2];
            if (!std::isfinite(c) || std::fabs(c) > 0x1p60) return false;
            // The last block's carry goes to the start of the next row, and from the last row
            // round to digit 0, because 2^p counts as 1.
            uint64_t j = b + 1 < pl.blocks ? (uint64_t)(b + 1) * pl.CW + (uint64_t)pl.R * j2
                                           : ((uint64_t)pl.R * (j2 + 1)) % pl.M;
            dig[2 * j] += (int64_t)std::llround(c);
        }
    // The spare words take the writes past the current word and any overflow above bit p during
    // folding.
    std::vector<uint32_t> w(nw + 4, 0);
    __int128 carry = 0;
    uint64_t pos = 0;
    for (uint32_t d = 0; d < N; ++d) {
        uint32_t bits = DigitBits(pl, d);
        carry += dig[d];
        // The mask and the arithmetic shift also work for negative values: with 16 bits, -1 leaves
        // 65535 and carries -1.
        uint64_t low = (uint64_t)(carry & (((__int128)1 << bits) - 1));
        carry >>= bits;
        size_t i = pos / 32;
        unsigned sh = pos % 32;
        unsigned __int128 v = (unsigned __int128)low << sh;
        w[i] |= (uint32_t)v;
        w[i + 1] |= (uint32_t)(v >> 32);
        w[i + 2] |= (uint32_t)(v >> 64);
        pos += bits;
    }
    // 2^p = 1: fold what is left, repeatedly, into the low end.
    const size_t top = p / 32;
    const uint32_t topBits = p % 32;
    auto foldHigh = [&]() -> int64_t {
        // value >> p, and clear those bits
        int64_t hi = 0;
        for (size_t i = w.size(); i-- > top;) {
            uint64_t part = i == top ? (w[i] >> topBits) : w[i];
            unsigned sh = (unsigned)((i - top) * 32 - (i == top ? 0 : topBits));
            if (part && sh < 63) hi += (int64_t)(part << sh);
            if (i == top) w[i] &= topBits ? ((1u << topBits) - 1) : 0u;
            else w[i] = 0;
        }
        return hi;
    };
    int64_t c = (int64_t)carry;
    for (int guard = 0; c != 0 && guard < 8; ++guard) {
        if (c > 0) {
            // Adding the excess at the bottom can spill past bit p again; the loop then folds that
            // too.
            unsigned __int128 acc = (uint64_t)c;
            for (size_t i = 0; i < w.size() && acc; ++i) {
                acc += w[i];
                w[i] = (uint32_t)acc;
                acc >>= 32;
            }
            c = foldHigh();
        } else {
            uint64_t sub = (uint64_t)(-c);
            bool borrow = false;
            for (size_t i = 0; i < w.size(); ++i) {
                uint64_t s = (uint64_t)(uint32_t)sub + (borrow ? 1 : 0);
                sub >>= 32;
                borrow = w[i] < s;
                w[i] = (uint32_t)(w[i] - s);
                if (!sub && !borrow) break;
            }
            // The result is dropped on purpose: after a borrow the high bits are only wraparound.
            // Cutting to p bits adds 2^p, which the -1 on the next line takes back. Example: 0
            // with c = -1 becomes 2^p - 1, then 2^p - 2.
            foldHigh();
            c = borrow ? -1 : 0;
        }
    }
    // 2^p - 1 itself is 0.
    bool allOnes = true;
    for (size_t i = 0; i < top && allOnes; ++i) allOnes = w[i] == 0xFFFFFFFFu;
    if (allOnes && topBits) allOnes = w[top] == (1u << topBits) - 1;
    if (allOnes) std::fill(w.begin(), w.end(), 0u);
    // Words beyond those needed for p bits are set to zero when the caller's buffer is larger.
    std::memset(words, 0, count * sizeof(uint32_t));
    std::memcpy(words, w.data(), nw * sizeof(uint32_t));
    return true;
}

}  // namespace gwcore
