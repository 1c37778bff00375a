// Precomputed tables of one modulus, shared by every instruction level.
//
// Plain data only: the per-level translation units include this header, and
// an inline function here could be merged across levels by the linker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gwcore {

// One in-place stage of a mixed-radix transform over `span`-strided points.
struct FftStage {
    uint32_t radix;
    uint32_t span;
    const double* tw;  // w^(k*q) for k < span, 1 <= q < radix, as (re, im) pairs
};

struct FftDesc {
    uint32_t length;
    uint32_t stageCount;
    uint32_t wide;  // 0: twiddles as (re, im); W: each already spread over W lanes
    FftStage stages[24];
    // cos and sin of 2*pi*u*k/m for the odd radix m, [(u-1)*h + k-1], h = (m-1)/2
    double oddCos[9];
    double oddSin[9];
};

// The number holds N digits as an R x C matrix of complex pairs
// z_j = x_2j + i x_2j+1, j = j1 + R*j2, row j2 of 2R doubles (rowStride apart)
// cut into chunks of CW real parts followed by CW imaginary parts. After the digits come the
// carries that the last squaring left at the edge of each column block
// (pending[block*C + row]); the next squaring folds them in. Last comes the
// sum of the stored digits and carries (checkSlot), which the next squaring
// compares with what it reads: a number changed in memory between squarings
// fails the sum check.
//
// A number whose next forward column pass was done early (by the squaring that
// produced it) holds the transformed data in place of the digits; its pending
// carries are already folded in, and the slots after checkSlot hold what the
// next squaring needs of that pass.
enum NumberSlot : uint32_t {
    kSlotDigitSum = 0,   // digits: the exact sum of digits and carries
    kSlotStarted = 1,    // 1 when transformed
    kSlotSumIn = 2,      // transformed: sum of the weighted inputs
    kSlotSumSq = 3,      //   and of their squares
    kSlotBits = 4,       //   and the XOR of the bit patterns stored
    kNumberSlots = 5,
};

struct PlanData {
    uint32_t p, N, M, R, C, CW, blocks;
    uint32_t q, r;  // p = q*N + r: digits have q or q+1 bits
    // Short lengths carry along whole rows, block after block, on one thread;
    // only the row ends wrap, and they are folded in at once. (Longer lengths
    // carry per block so that the blocks spread over threads.)
    uint32_t longCarry;
    uint32_t rowStride;  // doubles from one row of the matrix to the next: 2R and padding
    size_t pendOff;      // where the carries left at the block edges begin
    size_t numberDoubles;
    size_t checkSlot;

    FftDesc fftC, fftR;
    const uint32_t* permC;  // position -> frequency after the forward column transform
    const uint32_t* permR;

    // Four-step twiddles w_M^(j1*k2) = blk[b][s] * lane[s][l], j1 = b*CW + l
    const double* twBlk;     // (re, im) at [(b*C + s)*2]
    const double* twLaneRe;  // [s*CW + l]
    const double* twLaneIm;

    // Real-data split: w_M^(k2 + C*k1) = row[s] * pos[t]
    const double* w2RowRe;  // [s]
    const double* w2RowIm;
    const double* w2Pos;  // (re, im) at [t*2]
    const uint32_t* pairPos;   // t -> partner position for rows with k2 != 0
    const uint32_t* pairPos0;  // t -> partner position within the row k2 == 0
    const uint32_t* pairA;     // storage rows paired with pairB (k2 + k2' = C)
    const uint32_t* pairB;
    uint32_t pairCount;
    uint32_t selfRows[2];  // rows paired with themselves
    uint32_t selfKind[2];  // 0: k2 == 0, 1: k2 == C/2
    uint32_t selfCount;

    // Weights w_d = 2^(f_d/N), f_d = (fa + fb) mod N, split by column and row.
    const double* waRe;  // [j1]: digit 2*j1 of a row
    const double* waIm;  // [j1]: digit 2*j1+1
    const double* wb;    // [j2]
    const double* iwaRe;
    const double* iwaIm;
    const double* iwb;        // includes the 1/(4M) of the inverse
    const uint32_t* faInt;    // [2*j1 + e]
    const uint32_t* fbInt;    // [j2]
    double halfT;    // wa*wb >= halfT: the pair of fractions wrapped, halve
    double halfTi;   // iwa*iwb <= halfTi: double
    double bigTi;    // inverse weight above: the digit has q+1 bits
    double baseSmall, baseBig, ibaseSmall, ibaseBig;
    double outScale;  // 1/(4M)
};

// Builds the tables for 2^p - 1 at N digits; null when out of memory.
PlanData* BuildPlan(uint32_t p, uint32_t N);
void FreePlan(PlanData* plan);

void* AlignedAlloc(size_t bytes);
void AlignedFree(void* block);

// Layout helpers, out of line on purpose (see above).
size_t DigitOffset(const PlanData& plan, uint32_t digit);
bool PlanToWords(const PlanData& plan, const double* number, uint32_t* words, size_t count);
void PlanSetSmall(const PlanData& plan, double* number, double value);

// Helper threads: fn(ctx, thread, phase) runs on every thread for each phase,
// with a barrier after each phase. Thread 0 is the caller.
struct Pool;
Pool* PoolCreate(int threads, void (*callback)(int, int, void*), void* data);
void PoolDestroy(Pool* pool);
void PoolRun(Pool* pool, void (*fn)(void*, int, int), void* ctx, int phases);

}  // namespace gwcore
