// The squaring, written once over a vector type (Simd.h). Included by each
// level translation unit inside its own namespace; uses no std:: templates so
// that nothing here can be shared between levels by the linker.
//
// Outline (M = N/2 complex points as an R x C matrix, j = j1 + R*j2):
//   pass 1, per block of CW columns: fold in the carries the last squaring
//     left at the block edge, weight, length-C transforms down the columns,
//     four-step twiddle;
//   pass 2, per pair of rows k2, C-k2: length-R transforms along the rows,
//     the real-data split, the pointwise square, and back;
//   pass 3, per block: untwiddle, inverse column transforms, unweight, round,
//     carry along each row of the block; the carry out of the block's edge is
//     kept with the number for the next squaring.

static constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to integer
static constexpr double kHuge = 1125899906842624.0;   // 2^50: beyond it rounding is meaningless

template <class V> struct Cx { V re, im; };

template <class V> static inline Cx<V> LoadCx(const double* p) { return {V::load(p), V::load(p + V::W)}; }
template <class V> static inline void StoreCx(double* p, const Cx<V>& c) {
    c.re.store(p);
    c.im.store(p + V::W);
}
template <class V> static inline Cx<V> operator+(Cx<V> a, Cx<V> b) { return {a.re + b.re, a.im + b.im}; }
template <class V> static inline Cx<V> operator-(Cx<V> a, Cx<V> b) { return {a.re - b.re, a.im - b.im}; }
template <class V> static inline Cx<V> MulV(Cx<V> a, V wr, V wi) {
    return {V::fmsub(a.re, wr, a.im * wi), V::fmadd(a.re, wi, a.im * wr)};
}
template <class V> static inline Cx<V> MulVc(Cx<V> a, V wr, V wi) {
    return {V::fmadd(a.re, wr, a.im * wi), V::fmsub(a.im, wr, a.re * wi)};
}
template <class V> static inline Cx<V> MulW(Cx<V> a, const double* w) { return MulV(a, V::bcast(w), V::bcast(w + 1)); }
template <class V> static inline Cx<V> MulWc(Cx<V> a, const double* w) { return MulVc(a, V::bcast(w), V::bcast(w + 1)); }

// Stage twiddles either as scalars to broadcast, or spread over the lanes
// already (short transforms, whose tables stay in cache either way).
struct TwScalar {
    static constexpr int kStep = 2;
    template <class V> static Cx<V> Mul(Cx<V> a, const double* w) { return MulW(a, w); }
    template <class V> static Cx<V> MulC(Cx<V> a, const double* w) { return MulWc(a, w); }
};

template <int W> struct TwWide {
    static constexpr int kStep = 2 * W;
    template <class V> static Cx<V> Mul(Cx<V> a, const double* w) { return MulV(a, V::load(w), V::load(w + W)); }
    template <class V> static Cx<V> MulC(Cx<V> a, const double* w) { return MulVc(a, V::load(w), V::load(w + W)); }
};

// ---- in-cache transforms over points of 2*W doubles (W real parts, W imaginary) ----
// Forward: decimation in frequency, natural order in, digit-reversed order out.
// Inverse: the exact mirror, digit-reversed in, natural out, unscaled.

// Keeps a loaded value in its register: the compiler otherwise reads it from
// memory again for its second use, and the load ports, not the arithmetic,
// then set the pace of the butterflies.
#if defined(GWCORE_EIGHT_ON_AVX2)  // the halves' values take two registers each
static inline void Hold(Cx<Vec1>& x) { __asm__("" : "+v"(x.re.v), "+v"(x.im.v)); }
static inline void Hold(Cx<VecN>& x) { __asm__("" : "+v"(x.re.lo), "+v"(x.re.hi), "+v"(x.im.lo), "+v"(x.im.hi)); }
#else
template <class V> static inline void Hold(Cx<V>& x) { __asm__("" : "+v"(x.re.v), "+v"(x.im.v)); }
#endif

// One butterfly of a radix-4 stage at p, its points S apart. TWID: with the
// stage twiddles at w (the first butterfly of each group has none: they are 1).
template <class V, bool FWD, class TW, bool TWID>
__attribute__((always_inline)) static inline void Butterfly4(double* p, size_t S, const double* w) {
    Cx<V> x0 = LoadCx<V>(p), x1 = LoadCx<V>(p + S), x2 = LoadCx<V>(p + 2 * S), x3 = LoadCx<V>(p + 3 * S);
    Hold(x0);
    Hold(x1);
    Hold(x2);
    Hold(x3);
    if (!FWD && TWID) {
        x1 = TW::MulC(x1, w);
        x2 = TW::MulC(x2, w + TW::kStep);
        x3 = TW::MulC(x3, w + 2 * TW::kStep);
    }
    Cx<V> a = x0 + x2, b = x0 - x2, c = x1 + x3, d = x1 - x3;
    Cx<V> y0 = a + c, y2 = a - c, y1, y3;
    if (FWD) {
        y1 = {b.re + d.im, b.im - d.re};
        y3 = {b.re - d.im, b.im + d.re};
    } else {
        y1 = {b.re - d.im, b.im + d.re};
        y3 = {b.re + d.im, b.im - d.re};
    }
    if (FWD && TWID) {
        y1 = TW::Mul(y1, w);
        y2 = TW::Mul(y2, w + TW::kStep);
        y3 = TW::Mul(y3, w + 2 * TW::kStep);
    }
    StoreCx(p, y0);
    StoreCx(p + S, y1);
    StoreCx(p + 2 * S, y2);
    StoreCx(p + 3 * S, y3);
}

template <class V, bool FWD, class TW>
static void Radix4(double* buf, uint32_t L, uint32_t s, const double* tw) {
    constexpr size_t P = 2 * V::W;
    const size_t S = (size_t)s * P;
    for (uint32_t base = 0; base < L; base += 4 * s) {
        double* p = buf + (size_t)base * P;
        Butterfly4<V, FWD, TW, false>(p, S, tw);
        const double* w = tw + 3 * TW::kStep;
        for (uint32_t k = 1; k < s; ++k, w += 3 * TW::kStep) Butterfly4<V, FWD, TW, true>(p + k * P, S, w);
    }
}

template <class V, bool FWD, class TW>
static void Radix2(double* buf, uint32_t L, uint32_t s, const double* tw) {
    constexpr size_t P = 2 * V::W;
    const size_t S = (size_t)s * P;
    for (uint32_t base = 0; base < L; base += 2 * s) {
        double* p = buf + (size_t)base * P;
        const double* w = tw;
        for (uint32_t k = 0; k < s; ++k, p += P, w += TW::kStep) {
            Cx<V> x0 = LoadCx<V>(p), x1 = LoadCx<V>(p + S);
            if (!FWD && k > 0) x1 = TW::MulC(x1, w);
            Cx<V> y0 = x0 + x1, y1 = x0 - x1;
            if (FWD && k > 0) y1 = TW::Mul(y1, w);
            StoreCx(p, y0);
            StoreCx(p + S, y1);
        }
    }
}

template <class V, int RAD, bool FWD, class TW>
static void RadixOdd(double* buf, uint32_t L, uint32_t s, const double* tw, const double* cs, const double* sn) {
    constexpr int H = (RAD - 1) / 2;
    constexpr size_t P = 2 * V::W;
    const size_t S = (size_t)s * P;
    V vc[H * H], vs[H * H];
    for (int i = 0; i < H * H; ++i) {
        vc[i] = V::set1(cs[i]);
        vs[i] = V::set1(sn[i]);
    }
    for (uint32_t base = 0; base < L; base += RAD * s) {
        double* p = buf + (size_t)base * P;
        const double* w = tw;
        for (uint32_t k = 0; k < s; ++k, p += P, w += TW::kStep * (RAD - 1)) {
            Cx<V> x[RAD];
            for (int q = 0; q < RAD; ++q) x[q] = LoadCx<V>(p + q * S);
            if (!FWD && k > 0)
                for (int q = 1; q < RAD; ++q) x[q] = TW::MulC(x[q], w + TW::kStep * (q - 1));
            Cx<V> a[H + 1], b[H + 1];
            Cx<V> y0 = x[0];
            for (int u = 1; u <= H; ++u) {
                a[u] = x[u] + x[RAD - u];
                b[u] = x[u] - x[RAD - u];
                y0 = y0 + a[u];
            }
            Cx<V> y[RAD];
            y[0] = y0;
            for (int kk = 1; kk <= H; ++kk) {
                V rr = x[0].re, ri = x[0].im;
                V ir = b[1].re * vs[kk - 1], ii = b[1].im * vs[kk - 1];
                for (int u = 1; u <= H; ++u) {
                    rr = V::fmadd(a[u].re, vc[(u - 1) * H + kk - 1], rr);
                    ri = V::fmadd(a[u].im, vc[(u - 1) * H + kk - 1], ri);
                    if (u > 1) {
                        ir = V::fmadd(b[u].re, vs[(u - 1) * H + kk - 1], ir);
                        ii = V::fmadd(b[u].im, vs[(u - 1) * H + kk - 1], ii);
                    }
                }
                if (FWD) {
                    y[kk] = {rr + ii, ri - ir};
                    y[RAD - kk] = {rr - ii, ri + ir};
                } else {
                    y[kk] = {rr - ii, ri + ir};
                    y[RAD - kk] = {rr + ii, ri - ir};
                }
            }
            if (FWD && k > 0)
                for (int q = 1; q < RAD; ++q) y[q] = TW::Mul(y[q], w + TW::kStep * (q - 1));
            for (int q = 0; q < RAD; ++q) StoreCx(p + q * S, y[q]);
        }
    }
}

template <class V, bool FWD, class TW>
static void RunStageT(double* buf, uint32_t L, const FftDesc& f, const FftStage& st) {
    switch (st.radix) {
        case 4: Radix4<V, FWD, TW>(buf, L, st.span, st.tw); break;
        case 2: Radix2<V, FWD, TW>(buf, L, st.span, st.tw); break;
        case 3: RadixOdd<V, 3, FWD, TW>(buf, L, st.span, st.tw, f.oddCos, f.oddSin); break;
        case 5: RadixOdd<V, 5, FWD, TW>(buf, L, st.span, st.tw, f.oddCos, f.oddSin); break;
        case 7: RadixOdd<V, 7, FWD, TW>(buf, L, st.span, st.tw, f.oddCos, f.oddSin); break;
        default: break;
    }
}

template <class V, bool FWD>
static void RunStage(double* buf, uint32_t L, const FftDesc& f, const FftStage& st) {
    if (f.wide == (uint32_t)V::W && V::W > 1) RunStageT<V, FWD, TwWide<V::W>>(buf, L, f, st);
    else RunStageT<V, FWD, TwScalar>(buf, L, f, st);
}

// A stage of span s works on independent groups of radix*s points. Once a
// group fits in half the first-level cache, the stages after it run group by
// group: the same butterflies in the same order within each group, but the
// data stays in the first-level cache instead of going to the second for
// every stage.
static constexpr size_t kGroupBytes = 16384;

template <class V> static inline uint32_t FirstSmallStage(const FftDesc& f, uint32_t to) {
    uint32_t i = 0;
    while (i < to && (size_t)f.stages[i].radix * f.stages[i].span * 2 * V::W * sizeof(double) > kGroupBytes) ++i;
    return i;
}

// Forward stages [0, to).
template <class V> static void ForwardStages(double* buf, const FftDesc& f, uint32_t to) {
    const uint32_t k = FirstSmallStage<V>(f, to);
    for (uint32_t i = 0; i < k; ++i) RunStage<V, true>(buf, f.length, f, f.stages[i]);
    if (k >= to) return;
    const uint32_t group = f.stages[k].radix * f.stages[k].span;
    for (uint32_t at = 0; at < f.length; at += group)
        for (uint32_t i = k; i < to; ++i) RunStage<V, true>(buf + (size_t)at * 2 * V::W, group, f, f.stages[i]);
}

// The mirror: inverse stages from to-1 down to 0.
template <class V> static void InverseStages(double* buf, const FftDesc& f, uint32_t to) {
    const uint32_t k = FirstSmallStage<V>(f, to);
    if (k < to) {
        const uint32_t group = f.stages[k].radix * f.stages[k].span;
        for (uint32_t at = 0; at < f.length; at += group)
            for (uint32_t i = to; i-- > k;) RunStage<V, false>(buf + (size_t)at * 2 * V::W, group, f, f.stages[i]);
    }
    for (uint32_t i = k; i-- > 0;) RunStage<V, false>(buf, f.length, f, f.stages[i]);
}

template <class V> static void Forward(double* buf, const FftDesc& f) { ForwardStages<V>(buf, f, f.stageCount); }

template <class V> static void Inverse(double* buf, const FftDesc& f) { InverseStages<V>(buf, f, f.stageCount); }

// The last forward stage of the columns (span 1, radix 2 or 4) fused with the
// four-step twiddle and the store into the number, and its mirror: the same
// operations in the same order as the separate loops, one pass fewer.
template <class V> __attribute__((always_inline)) static inline void ButterflyLast(Cx<V>* x, uint32_t radix, bool fwd) {
    // radix and fwd are constants at every call
    if (radix == 2) {
        Cx<V> a = x[0] + x[1], b = x[0] - x[1];
        x[0] = a;
        x[1] = b;
        return;
    }
    Cx<V> a = x[0] + x[2], b = x[0] - x[2], c = x[1] + x[3], d = x[1] - x[3];
    x[0] = a + c;
    x[2] = a - c;
    if (fwd) {
        x[1] = {b.re + d.im, b.im - d.re};
        x[3] = {b.re - d.im, b.im + d.re};
    } else {
        x[1] = {b.re - d.im, b.im + d.re};
        x[3] = {b.re + d.im, b.im - d.re};
    }
}

template <class V> static inline bool Fusable(const FftDesc& f) {
    if (f.stageCount == 0) return false;
    const FftStage& st = f.stages[f.stageCount - 1];
    return st.span == 1 && (st.radix == 2 || st.radix == 4);
}

// ---- one squaring ----

struct Job {
    const PlanData* pl;
    const double* src;
    double* dst;
    bool started;       // src holds the transformed data already: no pass 1
    const double* mid;  // what pass 2 reads: dst after pass 1, or src when started
    const Job* next;    // pass 1 of the next squaring, done block by block after pass 3; or null
    double addIn;
    int threads;
    bool vector;
    double** scratch;   // per thread
    // [b*8]: sums of the weighted inputs, of their squares, of the outputs;
    // [4]: of the stored digits and carries read, [5]: of those written;
    // [6]: XOR of the bit patterns that pass 1 stored
    double* blockSums;
    double* threadErr;  // [t*8]: largest round-off, largest magnitude, XOR of the bits pass 2 read
    const FftDesc* fftC;
    const FftDesc* fftR;
    // Short lengths: weights, twiddles and digit scales read from tables
    // spread over the lanes instead of being formed on the fly (null otherwise).
    const double* wt;
    const double* tw;
    const double* ct;
    // Radix of the last row stage when it goes with the pointwise square
    // (0: separate loops).
    uint32_t squareRadix;
};

static inline void Split(uint32_t n, int threads, int t, uint32_t* lo, uint32_t* hi) {
    *lo = (uint32_t)((uint64_t)n * t / threads);
    *hi = (uint32_t)((uint64_t)n * (t + 1) / threads);
}

template <class V> static inline double HSum(V v) {
    alignas(64) double a[V::W];
    v.store(a);
    double s = 0;
    for (int i = 0; i < V::W; ++i) s += a[i];
    return s;
}

template <class V> static inline uint64_t HXor(V v) {
    alignas(64) double a[V::W];
    v.store(a);
    uint64_t x = 0;
    for (int i = 0; i < V::W; ++i) x ^= __builtin_bit_cast(uint64_t, a[i]);
    return x;
}

template <class V> static inline double HMax(V v) {
    alignas(64) double a[V::W];
    v.store(a);
    double m = a[0];
    for (int i = 1; i < V::W; ++i) m = a[i] > m ? a[i] : m;
    return m;
}

// Adds the carries c of rows j2 .. j2+W-1 (one a lane) to the first digits
// of those rows in block b, each propagated over three digits so that they
// stay balanced; the rest goes into the fourth. x[i] holds digit i of each
// lane's row. Returns what was stored before: the carries less by how much
// the digits changed.
//
// Every step is taken even where a carry has died out (a carry of zero
// leaves a balanced digit as it is): a branch on it was mispredicted about
// one row in two, and the rows go a vector at a time.
template <class V> static inline V FoldWith(V c, V* x, const V* base, const V* ib) {
    const V magic = V::set1(kMagic), carried = c;
    V changed = V::set1(0);
    for (uint32_t i = 0; i < 3; ++i) {
        const V before = x[i], t = before + c;
        const V hi = (t * ib[i] + magic) - magic;
        x[i] = t - hi * base[i];
        changed = changed + (x[i] - before);
        c = hi;
    }
    const V before = x[3];
    x[3] = before + c;
    changed = changed + (x[3] - before);
    return carried - changed;
}

// The same, the digits' bases found from their weight exponents.
template <class V> static inline double FoldVec(const PlanData& P, uint32_t b, uint32_t j2, V c, V* x) {
    constexpr uint32_t W = V::W;
    alignas(64) double fb[W];
    for (uint32_t l = 0; l < W; ++l) fb[l] = (double)P.fbInt[j2 + l];
    const V n = V::set1((double)P.N), r = V::set1((double)P.r), fbv = V::load(fb);
    V base[3], ib[3];
    for (uint32_t i = 0; i < 3; ++i) {
        // The column's part of digit i's exponent is faInt[2*(b*CW + i/2) + i%2];
        // a digit below r has q+1 bits.
        V f = V::set1((double)P.faInt[2 * (size_t)b * P.CW + i]) + fbv;
        f = V::selGe(f, n, f - n, f);
        V::selGt2(r, f, V::set1(P.baseBig), V::set1(P.baseSmall), V::set1(P.ibaseBig), V::set1(P.ibaseSmall), base[i],
                  ib[i]);
    }
    return HSum(FoldWith(c, x, base, ib));
}

// The same on digits in memory: digit i of the row in lane l is at
// d[l*laneStride + off[i]].
template <class V>
static double FoldCarries(const PlanData& P, uint32_t b, uint32_t j2, V c, double* d, size_t laneStride,
                          const size_t* off) {
    constexpr uint32_t W = V::W;
    alignas(64) double x[4][W];
    for (uint32_t l = 0; l < W; ++l)
        for (uint32_t i = 0; i < 4; ++i) x[i][l] = d[l * laneStride + off[i]];
    V v[4];
    for (uint32_t i = 0; i < 4; ++i) v[i] = V::load(x[i]);
    const double adj = FoldVec(P, b, j2, c, v);
    for (uint32_t i = 0; i < 4; ++i) v[i].store(x[i]);
    for (uint32_t l = 0; l < W; ++l)
        for (uint32_t i = 0; i < 4; ++i) d[l * laneStride + off[i]] = x[i][l];
    return adj;
}

// Weight of the digits of column block b, sub-batch u, row j2 (re: even
// digits, im: odd digits), with the wrap of the two fractions applied.
template <class V> static inline void Weights(const PlanData& P, uint32_t b, uint32_t u, uint32_t j2, V& wr, V& wi) {
    const uint32_t at = b * P.CW + u * V::W;
    const V wbv = V::bcast(P.wb + j2), halfT = V::set1(P.halfT), half = V::set1(0.5);
    wr = V::load(P.waRe + at) * wbv;
    wi = V::load(P.waIm + at) * wbv;
    wr = V::selGe(wr, halfT, wr * half, wr);
    wi = V::selGe(wi, halfT, wi * half, wi);
}

// The plan's digit-scale constants as vectors, taken once per run of digits:
// read in the loop, they came from memory again at every digit (the compiler
// cannot tell that the digits' stores leave the plan alone).
template <class V> struct ScaleConsts {
    V halfTi, bigTi, baseBig, baseSmall, ibaseBig, ibaseSmall;
    explicit ScaleConsts(const PlanData& P)
        : halfTi(V::set1(P.halfTi)), bigTi(V::set1(P.bigTi)), baseBig(V::set1(P.baseBig)),
          baseSmall(V::set1(P.baseSmall)), ibaseBig(V::set1(P.ibaseBig)), ibaseSmall(V::set1(P.ibaseSmall)) {}
};

// Inverse weight (with the 1/(4M)) and digit base of digit e of column j1 for
// the rows whose inverse row weights are iwbv.
template <class V>
static inline void DigitScale(const PlanData& P, const ScaleConsts<V>& k, uint32_t j1, int e, V iwbv, V& iw, V& base,
                              V& ib) {
    iw = V::bcast(e == 0 ? P.iwaRe + j1 : P.iwaIm + j1) * iwbv;
    iw = V::selLe(iw, k.halfTi, iw + iw, iw);
    V::selGt2(iw, k.bigTi, k.baseBig, k.baseSmall, k.ibaseBig, k.ibaseSmall, base, ib);
}

// The weights of row j2 of sub-batch u, from the table where the length has
// one.
template <class V, bool TABLE>
__attribute__((always_inline)) static inline void DigitWeights(const Job& job, uint32_t b, uint32_t u, uint32_t j2, size_t sub, V& wr, V& wi) {
    if (TABLE) {
        wr = V::load(job.wt + sub + (size_t)j2 * 2 * V::W);
        wi = V::load(job.wt + sub + (size_t)j2 * 2 * V::W + V::W);
    } else {
        Weights(*job.pl, b, u, j2, wr, wi);
    }
}

// How many rows ahead pass 3 asks for far-apart rows (best of 4 to 32 measured).
static constexpr uint32_t kPrefetchRows = 16;

// Rows a page or more apart: no hardware prefetcher follows them.
static inline bool FarRows(const PlanData& P) { return P.rowStride * sizeof(double) >= 4096; }

// Asks for the lines of rows [r0, r0+n) of block b of the number, into the
// cache level that LOCALITY names (3: first, 2: second). Inlined by force: a
// call that only prefetches looks free of effects, and the compiler drops it.
template <int LOCALITY> __attribute__((always_inline)) static inline void PrefetchRows(const Job& job, uint32_t b, uint32_t r0, uint32_t n) {
    const PlanData& P = *job.pl;
    const size_t rs = P.rowStride, lines = 2 * P.CW * sizeof(double);
    const char* m = reinterpret_cast<const char*>(job.dst + r0 * rs + (size_t)b * 2 * P.CW);
    for (uint32_t r = 0; r < n; ++r, m += rs * sizeof(double))
        for (size_t line = 0; line < lines; line += 64) __builtin_prefetch(m + line, 0, LOCALITY);
}

// The four-step twiddles w_M^(j1*k2) of column block b: from the table where
// the length has one (TABLE), else as the product of the block's and the
// lane's factors. Held in locals: the vector stores may alias anything, so
// fields read through the plan were read again after every store.
template <class V, bool TABLE> struct BlockTwiddles {
    const double* blk;  // the block's factors, or its sub-batches' table
    const double* laneRe;
    const double* laneIm;
    uint32_t cw;
    size_t subStride;
    BlockTwiddles(const PlanData& P, const double* table, uint32_t b)
        : blk(TABLE ? table + (size_t)b * (P.CW / V::W) * P.C * 2 * V::W : P.twBlk + (size_t)b * P.C * 2),
          laneRe(P.twLaneRe), laneIm(P.twLaneIm), cw(P.CW), subStride((size_t)P.C * 2 * V::W) {}
    // Row s of sub-batch u.
    __attribute__((always_inline)) void At(uint32_t u, uint32_t s, V& tr, V& ti) const {
        if (TABLE) {
            const double* t = blk + u * subStride + (size_t)s * 2 * V::W;
            tr = V::load(t);
            ti = V::load(t + V::W);
        } else {
            const double* tb = blk + (size_t)s * 2;
            const V br = V::bcast(tb), bi = V::bcast(tb + 1);
            const V lr = V::load(laneRe + (size_t)s * cw + u * V::W), li = V::load(laneIm + (size_t)s * cw + u * V::W);
            tr = V::fmsub(lr, br, li * bi);
            ti = V::fmadd(lr, bi, li * br);
        }
    }
};

// Pass 1's end and pass 3's start for block b: the last column stage (radix
// RAD, span 1; RAD = 1: none left to fuse) with the four-step twiddle, between
// the buffer (sub-batch u at sbuf + u*C*2W) and the number. Every sub-batch of
// a row is handled together, so each line of the number is read or written
// whole: rows lie far apart, and a half-used line would be gone from the
// cache before the next sub-batch came back for the rest. With `ahead`, the
// same rows of block b+1 are asked for on the way.
template <class V, uint32_t RAD, bool TABLE>
static void StoreColumns(const Job& job, uint32_t b, const double* sbuf, V& bitsOut, bool ahead) {
    constexpr uint32_t W = V::W;
    V bits = bitsOut;  // in a register, not behind the reference
    const PlanData& P = *job.pl;
    const uint32_t nsub = P.CW / W;
    const size_t rs = (size_t)P.rowStride, subStride = (size_t)P.C * 2 * W;
    const uint32_t C = P.C, CW = P.CW;
    double* const dst = job.dst;
    const BlockTwiddles<V, TABLE> tw(P, job.tw, b);
    // Far-apart rows are read a few groups before they are written: the
    // column stages have pushed them out of the cache since they were loaded,
    // and stores that miss stall once the store queue is full.
    const bool far = FarRows(P);
    for (uint32_t s0 = 0; s0 < C; s0 += RAD) {
        if (ahead) PrefetchRows<2>(job, b + 1, s0, RAD);
        if (far && s0 + kPrefetchRows < C) PrefetchRows<3>(job, b, s0 + kPrefetchRows, RAD);
        for (uint32_t u = 0; u < nsub; ++u) {
            const double* ub = sbuf + u * subStride;
            const size_t off = (size_t)b * 2 * CW + u * W;
            Cx<V> x[RAD > 1 ? RAD : 1];
            for (uint32_t q = 0; q < RAD; ++q) x[q] = LoadCx<V>(ub + (size_t)(s0 + q) * 2 * W);
            if (RAD > 1) ButterflyLast(x, RAD, true);
            for (uint32_t q = 0; q < RAD; ++q) {
                const uint32_t s = s0 + q;
                V tr, ti;
                tw.At(u, s, tr, ti);
                Cx<V> z = MulV(x[q], tr, ti);
                bits = V::bxor(bits, V::bxor(z.re, z.im));
                double* m = dst + s * rs + off;
                z.re.store(m);
                z.im.store(m + CW);
            }
        }
    }
    bitsOut = bits;
}

template <class V, uint32_t RAD, bool TABLE>
static void LoadColumns(const Job& job, uint32_t b, double* sbuf) {
    constexpr uint32_t W = V::W;
    const PlanData& P = *job.pl;
    const uint32_t nsub = P.CW / W;
    const size_t rs = (size_t)P.rowStride, subStride = (size_t)P.C * 2 * W;
    const uint32_t C = P.C, CW = P.CW;
    const double* const dst = job.dst;
    const BlockTwiddles<V, TABLE> tw(P, job.tw, b);
    // Far-apart rows are asked for a few groups ahead. Last row first: the
    // store of the block before asked for this block's rows in order, so the
    // last ones are the likeliest still in the second-level cache.
    const bool far = FarRows(P);
    for (uint32_t s0 = C; s0 >= RAD;) {
        s0 -= RAD;
        if (far && s0 >= kPrefetchRows) PrefetchRows<3>(job, b, s0 - kPrefetchRows, RAD);
        for (uint32_t u = 0; u < nsub; ++u) {
            double* ub = sbuf + u * subStride;
            const size_t off = (size_t)b * 2 * CW + u * W;
            Cx<V> x[RAD > 1 ? RAD : 1];
            for (uint32_t q = 0; q < RAD; ++q) {
                const uint32_t s = s0 + q;
                V tr, ti;
                tw.At(u, s, tr, ti);
                const double* m = dst + s * rs + off;
                Cx<V> z = {V::load(m), V::load(m + CW)};
                x[q] = MulVc(z, tr, ti);
            }
            if (RAD > 1) ButterflyLast(x, RAD, false);
            for (uint32_t q = 0; q < RAD; ++q) StoreCx(ub + (size_t)(s0 + q) * 2 * W, x[q]);
        }
    }
}

// The radix of the last column stage, fused with the twiddle (1: none).
template <class V> static inline uint32_t FusedRadix(const FftDesc& fc) {
    return Fusable<V>(fc) ? fc.stages[fc.stageCount - 1].radix : 1;
}

template <class V> static void StoreColumnsAny(const Job& job, uint32_t b, const double* sbuf, V& bits, bool ahead) {
    const uint32_t radix = FusedRadix<V>(*job.fftC);
    if (job.tw) {
        if (radix == 4) StoreColumns<V, 4, true>(job, b, sbuf, bits, ahead);
        else if (radix == 2) StoreColumns<V, 2, true>(job, b, sbuf, bits, ahead);
        else StoreColumns<V, 1, true>(job, b, sbuf, bits, ahead);
    } else {
        if (radix == 4) StoreColumns<V, 4, false>(job, b, sbuf, bits, ahead);
        else if (radix == 2) StoreColumns<V, 2, false>(job, b, sbuf, bits, ahead);
        else StoreColumns<V, 1, false>(job, b, sbuf, bits, ahead);
    }
}

template <class V> static void LoadColumnsAny(const Job& job, uint32_t b, double* sbuf) {
    const uint32_t radix = FusedRadix<V>(*job.fftC);
    if (job.tw) {
        if (radix == 4) LoadColumns<V, 4, true>(job, b, sbuf);
        else if (radix == 2) LoadColumns<V, 2, true>(job, b, sbuf);
        else LoadColumns<V, 1, true>(job, b, sbuf);
    } else {
        if (radix == 4) LoadColumns<V, 4, false>(job, b, sbuf);
        else if (radix == 2) LoadColumns<V, 2, false>(job, b, sbuf);
        else LoadColumns<V, 1, false>(job, b, sbuf);
    }
}

// Weighs the digits x of row j2 of sub-batch u (sub: its place in the
// tables) into the buffer at `at`, adding to the sums.
template <class V, bool TABLE>
__attribute__((always_inline)) static inline void WeighOne(const Job& job, uint32_t b, uint32_t u, uint32_t j2,
                                                           size_t sub, Cx<V> x, double* at, V& sum, V& sumsq, V& raw) {
    V wr, wi;
    DigitWeights<V, TABLE>(job, b, u, j2, sub, wr, wi);
    raw = raw + x.re + x.im;
    x.re = x.re * wr;
    x.im = x.im * wi;
    sum = sum + x.re + x.im;
    sumsq = V::fmadd(x.re, x.re, sumsq);
    sumsq = V::fmadd(x.im, x.im, sumsq);
    StoreCx(at, x);
}

// Pass 1's loads and weights of rows [j0, j1) of block b into the buffer,
// adding to the sums.
template <class V, bool TABLE>
static void WeighRows(const Job& job, uint32_t b, uint32_t j0, uint32_t j1, double* sbuf, const double* from,
                      size_t fromSub, size_t fromRow, size_t fromIm, V& sum, V& sumsq, V& raw) {
    constexpr uint32_t W = V::W;
    const uint32_t C = job.pl->C, nsub = job.pl->CW / W;
    for (uint32_t j2 = j0; j2 < j1; ++j2)
        for (uint32_t u = 0; u < nsub; ++u) {
            const size_t sub = (size_t)(b * nsub + u) * C * 2 * W;
            const double* m = from + u * fromSub + j2 * fromRow;
            WeighOne<V, TABLE>(job, b, u, j2, sub, {V::load(m), V::load(m + fromIm)},
                               sbuf + (size_t)u * C * 2 * W + (size_t)j2 * 2 * W, sum, sumsq, raw);
        }
}

// Pass 1 after the weighing: the column stages of block b in the buffer and
// the store into the number, with the block's sums.
template <class V>
static void Pass1Finish(const Job& job, uint32_t b, double* sbuf, V sum, V sumsq, V raw, double foldAdj, bool ahead) {
    const uint32_t C = job.pl->C, nsub = job.pl->CW / V::W;
    const FftDesc& fc = *job.fftC;
    const bool fuse = Fusable<V>(fc);
    for (uint32_t u = 0; u < nsub; ++u)
        ForwardStages<V>(sbuf + (size_t)u * C * 2 * V::W, fc, fc.stageCount - (fuse ? 1 : 0));
    V bits = V::set1(0);
    StoreColumnsAny<V>(job, b, sbuf, bits, ahead);
    job.blockSums[(size_t)b * 8 + 6] = __builtin_bit_cast(double, HXor(bits));
    job.blockSums[(size_t)b * 8 + 0] = HSum(sum);
    job.blockSums[(size_t)b * 8 + 1] = HSum(sumsq);
    job.blockSums[(size_t)b * 8 + 4] = HSum(raw) + foldAdj;
}

template <class V> static void Pass1(const Job& job, uint32_t b, double* sbuf) {
    constexpr uint32_t W = V::W;
    const PlanData& P = *job.pl;
    const uint32_t C = P.C, CW = P.CW, nsub = CW / W;
    const size_t rs = (size_t)P.rowStride, colOff = (size_t)b * 2 * CW;
    const double* src = job.src;
    double* dst = job.dst;
    // Digits come from the buffer after the carries are folded in, or straight
    // from the number when there is nothing to fold.
    const double* from = src + colOff;
    size_t fromRow = rs, fromSub = W, fromIm = CW;
    double foldAdj = 0;
    const double* pend = src + P.pendOff;
    // In place the carries go straight into the number; otherwise into a
    // copy of the block, the source staying as it was.
    const bool inPlace = src == dst;
    size_t off[4] = {0, 0, 0, 0};  // where the fold finds the first four digits of a row
    if (!P.longCarry) {
        if (!inPlace) {
            for (uint32_t j2 = 0; j2 < C; ++j2)
                for (uint32_t u = 0; u < nsub; ++u) {
                    const double* m = src + j2 * rs + colOff + u * W;
                    double* d = sbuf + ((size_t)u * C + j2) * 2 * W;
                    V::load(m).store(d);
                    V::load(m + CW).store(d + W);
                }
            from = sbuf;
            fromRow = 2 * W;
            fromSub = (size_t)C * 2 * W;
            fromIm = W;
        }
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t col = i / 2, e = i % 2;
            off[i] = inPlace ? e * CW + col : (size_t)(col / W) * C * 2 * W + e * W + col % W;
        }
    }
    // The carries are folded in and the rows weighed a vector of rows at a
    // time, the lines the fold touched still in the first-level cache.
    V sum = V::set1(0), sumsq = V::set1(0), raw = V::set1(0);
    for (uint32_t j2 = 0; j2 < C; j2 += W) {
        if (!P.longCarry) {
            V c;
            if (b > 0) {
                c = V::load(pend + (size_t)(b - 1) * C + j2);
            } else {
                alignas(64) double wrap[W];
                for (uint32_t l = 0; l < W; ++l) wrap[l] = pend[(size_t)(P.blocks - 1) * C + (j2 + l + C - 1) % C];
                c = V::load(wrap);
            }
            double* rows = inPlace ? dst + j2 * rs + colOff : sbuf + (size_t)j2 * 2 * W;
            foldAdj += FoldCarries(P, b, j2, c, rows, inPlace ? rs : 2 * W, off);
        }
        if (job.wt) WeighRows<V, true>(job, b, j2, j2 + W, sbuf, from, fromSub, fromRow, fromIm, sum, sumsq, raw);
        else WeighRows<V, false>(job, b, j2, j2 + W, sbuf, from, fromSub, fromRow, fromIm, sum, sumsq, raw);
    }
    Pass1Finish<V>(job, b, sbuf, sum, sumsq, raw, foldAdj, false);
}

// Rows past `valid` repeat earlier ones to fill the lanes; only the first
// `valid` go into the XOR of the bits read.
template <class V>
static void LoadRows(const PlanData& P, const double* base, const uint32_t* rows, uint32_t valid, double* buf,
                     V& bitsOut) {
    constexpr uint32_t W = V::W;
    V bits = bitsOut;
    const size_t rs = (size_t)P.rowStride;
    for (uint32_t t = 0; t < P.R; t += W) {
        const size_t off = (size_t)(t / P.CW) * 2 * P.CW + t % P.CW;
        V r[W], i[W];
        for (uint32_t l = 0; l < W; ++l) {
            r[l] = V::load(base + rows[l] * rs + off);
            i[l] = V::load(base + rows[l] * rs + off + P.CW);
            if (l < valid) bits = V::bxor(bits, V::bxor(r[l], i[l]));
        }
        V::transpose(r);
        V::transpose(i);
        for (uint32_t c = 0; c < W; ++c) {
            r[c].store(buf + (size_t)(t + c) * 2 * W);
            i[c].store(buf + (size_t)(t + c) * 2 * W + W);
        }
    }
    bitsOut = bits;
}

template <class V> static void StoreRows(const PlanData& P, double* base, const uint32_t* rows, const double* buf) {
    constexpr uint32_t W = V::W;
    const size_t rs = (size_t)P.rowStride;
    for (uint32_t t = 0; t < P.R; t += W) {
        const size_t off = (size_t)(t / P.CW) * 2 * P.CW + t % P.CW;
        V r[W], i[W];
        for (uint32_t c = 0; c < W; ++c) {
            r[c] = V::load(buf + (size_t)(t + c) * 2 * W);
            i[c] = V::load(buf + (size_t)(t + c) * 2 * W + W);
        }
        V::transpose(r);
        V::transpose(i);
        for (uint32_t l = 0; l < W; ++l) {
            r[l].store(base + rows[l] * rs + off);
            i[l].store(base + rows[l] * rs + off + P.CW);
        }
    }
}

// From Z_k (a) and Z_(M-k) (b) of the half-length transform, the same two
// entries of the transform of the squared data, times 4.
template <class V> static inline void SquarePair(Cx<V>& a, Cx<V>& b, V w2r, V w2i) {
    const V er = a.re + b.re, ei = a.im - b.im;
    const V orr = a.im + b.im, oi = b.re - a.re;
    const V e2r = V::fmsub(er, er, ei * ei), e2i = (er + er) * ei;
    const V o2r = V::fmsub(orr, orr, oi * oi), o2i = (orr + orr) * oi;
    const V tr = e2r + V::fmsub(w2r, o2r, w2i * o2i), ti = e2i + V::fmadd(w2r, o2i, w2i * o2r);
    const V pr = V::fmsub(er, orr, ei * oi), pi = V::fmadd(er, oi, ei * orr);
    const V pr2 = pr + pr, pi2 = pi + pi;
    a = {tr - pi2, ti + pr2};
    b = {tr + pi2, pr2 - ti};
}

// The pointwise square of a pair of rows with the last forward row stage
// (radix RAD, span 1) before it and its mirror after, in one pass over the
// rows instead of three. Position t of row A pairs with pairPos[t] of row B;
// the frequencies of a pair have every digit complemented, so the positions
// of one butterfly of A pair with those of one butterfly of B, in reverse.
template <class V, uint32_t RAD>
static void SquareGroups(const PlanData& P, double* bufA, double* bufB, V rowr, V rowi) {
    constexpr size_t P2 = 2 * V::W;
    for (uint32_t t0 = 0; t0 < P.R; t0 += RAD) {
        const uint32_t u0 = P.pairPos[t0] + 1 - RAD;
        Cx<V> x[RAD], y[RAD];
        for (uint32_t q = 0; q < RAD; ++q) {
            x[q] = LoadCx<V>(bufA + (t0 + q) * P2);
            y[q] = LoadCx<V>(bufB + (u0 + q) * P2);
        }
        ButterflyLast(x, RAD, true);
        ButterflyLast(y, RAD, true);
        for (uint32_t q = 0; q < RAD; ++q) {
            const double* w = P.w2Pos + 2 * (t0 + q);
            const V pr = V::bcast(w), pi = V::bcast(w + 1);
            SquarePair(x[q], y[RAD - 1 - q], V::fmsub(rowr, pr, rowi * pi), V::fmadd(rowr, pi, rowi * pr));
        }
        ButterflyLast(x, RAD, false);
        ButterflyLast(y, RAD, false);
        for (uint32_t q = 0; q < RAD; ++q) {
            StoreCx(bufA + (t0 + q) * P2, x[q]);
            StoreCx(bufB + (u0 + q) * P2, y[q]);
        }
    }
}

template <class V> static void Pass2(const Job& job, uint32_t batch, double* bufA, double* bufB, V& bits) {
    constexpr uint32_t W = V::W;
    const PlanData& P = *job.pl;
    uint32_t rowsA[W], rowsB[W];
    alignas(64) double wr[W], wi[W];
    for (uint32_t l = 0; l < W; ++l) {
        uint32_t i = batch * W + l;
        if (i >= P.pairCount) i = P.pairCount - 1;
        rowsA[l] = P.pairA[i];
        rowsB[l] = P.pairB[i];
        wr[l] = P.w2RowRe[rowsA[l]];
        wi[l] = P.w2RowIm[rowsA[l]];
    }
    const uint32_t valid = P.pairCount - batch * W < W ? P.pairCount - batch * W : W;
    LoadRows<V>(P, job.mid, rowsA, valid, bufA, bits);
    LoadRows<V>(P, job.mid, rowsB, valid, bufB, bits);
    const V rowr = V::load(wr), rowi = V::load(wi);
    const FftDesc& fr = *job.fftR;
    if (job.squareRadix) {
        ForwardStages<V>(bufA, fr, fr.stageCount - 1);
        ForwardStages<V>(bufB, fr, fr.stageCount - 1);
        if (job.squareRadix == 4) SquareGroups<V, 4>(P, bufA, bufB, rowr, rowi);
        else SquareGroups<V, 2>(P, bufA, bufB, rowr, rowi);
        InverseStages<V>(bufA, fr, fr.stageCount - 1);
        InverseStages<V>(bufB, fr, fr.stageCount - 1);
        StoreRows<V>(P, job.dst, rowsA, bufA);
        StoreRows<V>(P, job.dst, rowsB, bufB);
        return;
    }
    Forward<V>(bufA, fr);
    Forward<V>(bufB, fr);
    for (uint32_t t = 0; t < P.R; ++t) {
        const uint32_t tp = P.pairPos[t];
        Cx<V> a = LoadCx<V>(bufA + (size_t)t * 2 * W), bb = LoadCx<V>(bufB + (size_t)tp * 2 * W);
        const V pr = V::bcast(P.w2Pos + 2 * t), pi = V::bcast(P.w2Pos + 2 * t + 1);
        SquarePair(a, bb, V::fmsub(rowr, pr, rowi * pi), V::fmadd(rowr, pi, rowi * pr));
        StoreCx(bufA + (size_t)t * 2 * W, a);
        StoreCx(bufB + (size_t)tp * 2 * W, bb);
    }
    Inverse<V>(bufA, fr);
    Inverse<V>(bufB, fr);
    StoreRows<V>(P, job.dst, rowsA, bufA);
    StoreRows<V>(P, job.dst, rowsB, bufB);
}

// The rows whose partner is themselves (k2 = 0, and k2 = C/2): transformed
// together, one lane each (repeated to fill the vector), squared lane by lane.
template <class V> static void SelfRows(const Job& job, double* buf, V& bits) {
    constexpr uint32_t W = V::W;
    const PlanData& P = *job.pl;
    for (uint32_t first = 0; first < P.selfCount; first += W) {
        uint32_t rows[W], idx[W];
        for (uint32_t l = 0; l < W; ++l) {
            idx[l] = (first + l) % P.selfCount;
            rows[l] = P.selfRows[idx[l]];
        }
        const uint32_t distinct = P.selfCount - first < W ? P.selfCount - first : W;
        LoadRows<V>(P, job.mid, rows, distinct, buf, bits);
        Forward<V>(buf, *job.fftR);
        for (uint32_t l = 0; l < distinct; ++l) {
            const uint32_t* map = P.selfKind[idx[l]] == 0 ? P.pairPos0 : P.pairPos;
            const Vec1 rowr = Vec1::set1(P.w2RowRe[rows[l]]), rowi = Vec1::set1(P.w2RowIm[rows[l]]);
            for (uint32_t t = 0; t < P.R; ++t) {
                const uint32_t tp = map[t];
                if (tp < t) continue;
                double* at = buf + (size_t)t * 2 * W + l;
                double* bt = buf + (size_t)tp * 2 * W + l;
                Cx<Vec1> a = {{at[0]}, {at[W]}}, bb = {{bt[0]}, {bt[W]}};
                const Vec1 pr = Vec1::bcast(P.w2Pos + 2 * t), pi = Vec1::bcast(P.w2Pos + 2 * t + 1);
                SquarePair(a, bb, Vec1::fmsub(rowr, pr, rowi * pi), Vec1::fmadd(rowr, pi, rowi * pr));
                bt[0] = bb.re.v;
                bt[W] = bb.im.v;
                at[0] = a.re.v;
                at[W] = a.im.v;
            }
        }
        // Lanes that repeat a row take its result.
        for (uint32_t l = distinct; l < W; ++l)
            for (uint32_t t = 0; t < P.R; ++t) {
                buf[(size_t)t * 2 * W + l] = buf[(size_t)t * 2 * W + (l - distinct) % distinct];
                buf[(size_t)t * 2 * W + W + l] = buf[(size_t)t * 2 * W + W + (l - distinct) % distinct];
            }
        Inverse<V>(buf, *job.fftR);
        StoreRows<V>(P, job.dst, rows, buf);
    }
}

// Block b of the number, untwiddled and through the inverse column
// transforms, into the buffer (sub-batch u at sbuf + u*C*2W).
template <class V> static void InverseColumns(const Job& job, uint32_t b, double* sbuf) {
    const PlanData& P = *job.pl;
    const uint32_t nsub = P.CW / V::W;
    const size_t subStride = (size_t)P.C * 2 * V::W;
    const FftDesc& fc = *job.fftC;
    const bool fuse = Fusable<V>(fc);
    LoadColumnsAny<V>(job, b, sbuf);
    for (uint32_t u = 0; u < nsub; ++u) InverseStages<V>(sbuf + u * subStride, fc, fc.stageCount - (fuse ? 1 : 0));
}

// What pass 1 of the next squaring adds up of a block.
template <class V> struct NextSums {
    V sum, sumsq, raw, foldAdj;
};

// The carries out of the row groups g0, g0+W, ... of block b: to the next
// block in long-carry mode, else kept with the number for the next squaring.
template <class V, uint32_t K>
static inline void KeepCarries(const Job& job, uint32_t b, uint32_t g0, double* carries, const V* carry, V& stored) {
    const PlanData& P = *job.pl;
    for (uint32_t k = 0; k < K; ++k) {
        const uint32_t g = g0 + k * V::W;
        if (P.longCarry) {
            carry[k].store(carries + g);
        } else {
            carry[k].store(job.dst + P.pendOff + (size_t)b * P.C + g);
            stored = stored + carry[k];
        }
    }
}

// The W points at `at` (2W doubles apart), turned: re[c] and im[c] then hold
// lane c of every point.
template <class V> static inline void LoadTransposed(const double* at, V* re, V* im) {
    constexpr uint32_t W = V::W;
    for (uint32_t i = 0; i < W; ++i) {
        re[i] = V::load(at + i * 2 * W);
        im[i] = V::load(at + i * 2 * W + W);
    }
    V::transpose(re);
    V::transpose(im);
}

// One digit of pass 3: y, the squaring's output for it, unweighted (iw) and
// rounded, with the carry (and, for the number's first digit, the add-in)
// added and balanced to the digit's base; what is over goes on as the carry.
template <class V>
__attribute__((always_inline)) static inline V CarryDigit(V y, V iw, V base, V ib, bool first, V add, V& carry,
                                                          V& maxErr, V& maxAbs, V& sumOut, V& stored) {
    const V magic = V::set1(kMagic);
    sumOut = sumOut + y;
    const V r = V::fmadd(y, iw, magic) - magic;
    maxErr = V::max(maxErr, V::abs(V::fmsub(y, iw, r)));
    if (!V::kFused) maxAbs = V::max(maxAbs, V::abs(r));
    V t = r + carry;
    if (first) t = t + add;
    const V hi = V::fmadd(t, ib, magic) - magic;
    y = V::fnmadd(hi, base, t);
    stored = stored + y;
    carry = hi;
    return y;
}

// Pass 3's rounding and carry for the K row groups g, g+W, ... of block b, at
// the short lengths whose digit scales come from a table.
template <class V, uint32_t K>
static inline void CarryGroups(const Job& job, uint32_t b, uint32_t g0, const double* sbuf, double* carries, V addV,
                               V& maxErr, V& maxAbs, V& sumOut, V& stored) {
    constexpr uint32_t W = V::W;
    const PlanData& P = *job.pl;
    const uint32_t C = P.C, CW = P.CW, nsub = CW / W;
    const size_t rs = (size_t)P.rowStride, colOff = (size_t)b * 2 * CW, subStride = (size_t)C * 2 * W;
    double* dst = job.dst;
    const V zero = V::set1(0);
    V carry[K];
    for (uint32_t k = 0; k < K; ++k) carry[k] = b == 0 || !P.longCarry ? zero : V::load(carries + g0 + k * W);
    for (uint32_t u = 0; u < nsub; ++u) {
        const double* ub = sbuf + u * subStride;
        V re[K][W], im[K][W];
        for (uint32_t k = 0; k < K; ++k) LoadTransposed(ub + (size_t)(g0 + k * W) * 2 * W, re[k], im[k]);
        const V add0 = (b == 0 && u == 0 && g0 == 0) ? addV : zero;
        // The digit scales of this sub-batch's groups in the table: [c*2 + e]
        // entries of 3 vectors from there.
        const double* ct[K];
        for (uint32_t k = 0; k < K; ++k)
            ct[k] = job.ct + ((((size_t)b * nsub + u) * (C / W) + (g0 + k * W) / W) * W) * 2 * 3 * W;
#pragma GCC unroll 16
        for (uint32_t c = 0; c < W; ++c) {
#pragma GCC unroll 2
            for (int e = 0; e < 2; ++e)
#pragma GCC unroll 2
                for (uint32_t k = 0; k < K; ++k) {
                    V& y = e == 0 ? re[k][c] : im[k][c];
                    const double* ts = ct[k] + (c * 2 + e) * 3 * W;
                    y = CarryDigit(y, V::load(ts), V::load(ts + W), V::load(ts + 2 * W), k == 0 && c == 0 && e == 0,
                                   add0, carry[k], maxErr, maxAbs, sumOut, stored);
                }
        }
        for (uint32_t k = 0; k < K; ++k) {
            const uint32_t g = g0 + k * W;
            V::transpose(re[k]);
            V::transpose(im[k]);
            for (uint32_t i = 0; i < W; ++i) {
                double* m = dst + (g + i) * rs + colOff + u * W;
                re[k][i].store(m);
                im[k][i].store(m + CW);
            }
        }
    }
    KeepCarries<V, K>(job, b, g0, carries, carry, stored);
}

// The same for the lengths without tables, with the digits in the buffer
// instead of registers: each row group's block is transposed in place
// (lanes: rows), the carry chains run on it there, and it is transposed back.
// Measured faster than holding the digits in registers: the compiler then
// spills, and on the chains' path.
//
// With NEXT, pass 1 of the next squaring follows at once on the digits: the
// carries out of block b-1 folded in, the digits weighed back into the
// buffer; they are not stored.
template <class V, uint32_t K, bool NEXT>
static inline void CarryStaged(const Job& job, uint32_t b, uint32_t g0, double* sbuf, double* carries, V& maxErr,
                               V& maxAbs, V& sumOut, V& stored, V add0, const Job* next, NextSums<V>* ns) {
    constexpr uint32_t W = V::W;
    constexpr size_t P2 = 2 * W;
    const PlanData& P = *job.pl;
    const uint32_t C = P.C, CW = P.CW, nsub = CW / W;
    const size_t rs = (size_t)P.rowStride, colOff = (size_t)b * 2 * CW, subStride = (size_t)C * 2 * W;
    double* dst = job.dst;
    const V zero = V::set1(0);
    const ScaleConsts<V> consts(P);
    V carry[K], iwbv[K];
    for (uint32_t k = 0; k < K; ++k) {
        const uint32_t g = g0 + k * W;
        carry[k] = b == 0 || !P.longCarry ? zero : V::load(carries + g);
        iwbv[k] = V::load(P.iwb + g);
    }
    for (uint32_t u = 0; u < nsub; ++u) {
        double* ub = sbuf + u * subStride + (size_t)g0 * P2;  // group k at ub + k*W*P2
        for (uint32_t k = 0; k < K; ++k) {
            double* at = ub + k * W * P2;
            V re[W], im[W];
            LoadTransposed(at, re, im);
            for (uint32_t i = 0; i < W; ++i) {
                re[i].store(at + i * P2);
                im[i].store(at + i * P2 + W);
            }
        }
        const V add = u == 0 ? add0 : zero;
        V foldBase[K][3] = {}, foldIb[K][3] = {};
#pragma GCC unroll 16
        for (uint32_t c = 0; c < W; ++c) {
            const uint32_t j1 = b * CW + u * W + c;
#pragma GCC unroll 2
            for (int e = 0; e < 2; ++e)
#pragma GCC unroll 4
                for (uint32_t k = 0; k < K; ++k) {
                    double* at = ub + (k * W + c) * P2 + e * W;
                    V iw, base, ib;
                    DigitScale(P, consts, j1, e, iwbv[k], iw, base, ib);
                    CarryDigit(V::load(at), iw, base, ib, k == 0 && c == 0 && e == 0, add, carry[k], maxErr, maxAbs,
                               sumOut, stored)
                        .store(at);
                    if (NEXT && u == 0 && c * 2 + e < 3) {
                        foldBase[k][c * 2 + e] = base;
                        foldIb[k][c * 2 + e] = ib;
                    }
                }
        }
        if constexpr (NEXT && W >= 2) {
            if (u == 0) {
                for (uint32_t k = 0; k < K; ++k) {
                    double* at = ub + k * W * P2;
                    V x[4] = {V::load(at), V::load(at + W), V::load(at + P2), V::load(at + P2 + W)};
                    const V in = V::load(dst + P.pendOff + (size_t)(b - 1) * C + g0 + k * W);
                    ns->foldAdj = ns->foldAdj + FoldWith(in, x, foldBase[k], foldIb[k]);
                    x[0].store(at);
                    x[1].store(at + W);
                    x[2].store(at + P2);
                    x[3].store(at + P2 + W);
                }
            }
        }
        for (uint32_t k = 0; k < K; ++k) {
            const uint32_t g = g0 + k * W;
            double* at = ub + k * W * P2;
            V re[W], im[W];
            LoadTransposed(at, re, im);
            for (uint32_t i = 0; i < W; ++i) {
                if (NEXT) {
                    WeighOne<V, false>(*next, b, u, g + i, (size_t)(b * nsub + u) * subStride, {re[i], im[i]},
                                       at + i * P2, ns->sum, ns->sumsq, ns->raw);
                } else {
                    double* m = dst + (g + i) * rs + colOff + u * W;
                    re[i].store(m);
                    im[i].store(m + CW);
                }
            }
        }
    }
    KeepCarries<V, K>(job, b, g0, carries, carry, stored);
}

// With `ahead`, the rows of block b+1 are asked for into the second-level
// cache while block b's are finished, so that its column loads wait less.
// With `next`, pass 1 of the next squaring follows on the block (its carries
// in, from block b-1, are known), and the asking waits for its store: asked
// any earlier, those rows push this block's lines out before they are
// written.
template <class V>
static void Pass3(const Job& job, uint32_t b, double* sbuf, double* carries, V& maxErr, V& maxAbs, bool ahead,
                  const Job* next) {
    constexpr uint32_t W = V::W;
    const uint32_t C = job.pl->C;
    const V zero = V::set1(0);
    alignas(64) double addArr[W];
    for (uint32_t l = 0; l < W; ++l) addArr[l] = 0;
    addArr[0] = job.addIn;
    const V addV = V::load(addArr);
    V sumOut = zero, stored = zero;
    NextSums<V> ns = {zero, zero, zero, zero};
    InverseColumns<V>(job, b, sbuf);
    // Row group by row group, the carry running through the sub-batches; each
    // row's digits of the block are stored (or weighed) together. Two groups
    // at a time: each carry is one long chain of dependent steps, and two
    // independent chains keep the processor busy while one waits.
    uint32_t g = 0;
    if (job.ct) {
        for (; g + 2 * W <= C; g += 2 * W)
            CarryGroups<V, 2>(job, b, g, sbuf, carries, addV, maxErr, maxAbs, sumOut, stored);
        for (; g < C; g += W) CarryGroups<V, 1>(job, b, g, sbuf, carries, addV, maxErr, maxAbs, sumOut, stored);
    } else {
        ahead = ahead && FarRows(*job.pl);
        for (uint32_t step = 2 * W; g < C; g += step) {
            if (g + step > C) step = W;
            const V add0 = b == 0 && g == 0 ? addV : zero;
            if (ahead && !next) PrefetchRows<2>(job, b + 1, g, step);
            NextSums<V>* sums = next ? &ns : nullptr;
            if (step == W && next)
                CarryStaged<V, 1, true>(job, b, g, sbuf, carries, maxErr, maxAbs, sumOut, stored, add0, next, sums);
            else if (step == W)
                CarryStaged<V, 1, false>(job, b, g, sbuf, carries, maxErr, maxAbs, sumOut, stored, add0, next, sums);
            else if (next)
                CarryStaged<V, 2, true>(job, b, g, sbuf, carries, maxErr, maxAbs, sumOut, stored, add0, next, sums);
            else
                CarryStaged<V, 2, false>(job, b, g, sbuf, carries, maxErr, maxAbs, sumOut, stored, add0, next, sums);
        }
    }
    job.blockSums[(size_t)b * 8 + 2] = HSum(sumOut);
    job.blockSums[(size_t)b * 8 + 5] = HSum(stored);
    if (next) Pass1Finish<V>(*next, b, sbuf, ns.sum, ns.sumsq, ns.raw, HSum(ns.foldAdj), ahead);
}

// Long-carry mode: the carry out of the end of row j2 belongs to the first
// digit of row j2+1 (of row 0 for the last row: 2^p = 1).
static double FoldRowEnds(const PlanData& P, double* dst, const double* carries) {
    // Returns by how much the sum of the stored digits changed.
    const size_t rs = (size_t)P.rowStride;
    double delta = 0;
    for (uint32_t j2 = 0; j2 < P.C; ++j2) {
        double c = carries[j2];
        const uint32_t row = (j2 + 1) % P.C;
        double* base = dst + row * rs;
        for (uint32_t i = 0; i < 4 && c != 0; ++i) {
            const uint32_t col = i / 2, e = i % 2;
            double* loc = base + e * P.CW + col;
            const double before = *loc;
            if (i == 3) {
                *loc += c;
                delta += *loc - before;
                break;
            }
            uint32_t f = P.faInt[2 * col + e] + P.fbInt[row];
            if (f >= P.N) f -= P.N;
            const bool big = f < P.r;
            const double t = *loc + c;
            const double hi = (t * (big ? P.ibaseBig : P.ibaseSmall) + kMagic) - kMagic;
            *loc = t - hi * (big ? P.baseBig : P.baseSmall);
            delta += *loc - before;
            c = hi;
        }
    }
    return delta;
}

// Phases: 0 pass 1 (skipped when the source was transformed already), 1 pass
// 2, 2 pass 3 and, with a next squaring to start, its pass 1 for every block
// whose incoming carry is known by then; 3 pass 1 for the blocks left over
// (the first of each thread's share, whose carry came from another thread).
template <class V> static void PhaseT(const Job& job, int tid, int phase) {
    const PlanData& P = *job.pl;
    double* scratch = job.scratch[tid];
    uint32_t lo, hi;
    if (phase == 0) {
        if (job.started) return;
        Split(P.blocks, job.threads, tid, &lo, &hi);
        for (uint32_t b = lo; b < hi; ++b) Pass1<V>(job, b, scratch);
    } else if (phase == 1) {
        const uint32_t batches = (P.pairCount + V::W - 1) / V::W;
        Split(batches, job.threads, tid, &lo, &hi);
        double* bufA = scratch;
        double* bufB = scratch + (size_t)P.R * 2 * V::W;
        V bits = V::set1(0);
        for (uint32_t i = lo; i < hi; ++i) Pass2<V>(job, i, bufA, bufB, bits);
        if (tid == job.threads - 1 && P.selfCount) SelfRows<V>(job, scratch, bits);
        job.threadErr[tid * 8 + 2] = __builtin_bit_cast(double, HXor(bits));
    } else if (phase == 2) {
        Split(P.blocks, job.threads, tid, &lo, &hi);
        if (P.longCarry) {
            lo = 0;
            hi = tid == 0 ? P.blocks : 0;
        }
        V maxErr = V::set1(0), maxAbs = V::set1(0);
        double* carries = scratch + (size_t)P.C * 2 * P.CW;  // after the block's sub-batches
        for (uint32_t b = lo; b < hi; ++b) {
            // The carry into block b came from the block before, done just
            // now (in long-carry mode, block 0 waits for the row ends): the
            // next squaring's pass 1 follows while the block is in the cache,
            // within pass 3 on its digits where the carries fold there.
            const bool follow = job.next && b != lo;
            const bool inPass3 = follow && !P.longCarry && !job.ct && V::W >= 2;
            Pass3<V>(job, b, scratch, carries, maxErr, maxAbs, b + 1 < hi, inPass3 ? job.next : nullptr);
            if (follow && !inPass3) Pass1<V>(*job.next, b, scratch);
        }
        if (P.longCarry && tid == 0) {
            job.blockSums[(size_t)(P.blocks - 1) * 8 + 5] += FoldRowEnds(P, job.dst, carries);
            if (job.next) Pass1<V>(*job.next, 0, scratch);
        }
        job.threadErr[tid * 8 + 0] = HMax(maxErr);
        job.threadErr[tid * 8 + 1] = HMax(maxAbs);
    } else if (job.next && !P.longCarry) {
        Split(P.blocks, job.threads, tid, &lo, &hi);
        if (lo < hi) Pass1<V>(*job.next, lo, scratch);
    }
}

// Undoes pass 1 of a transformed number in place: its digits again (with the
// carries that pass folded in), for reading the value.
template <class V> static void Unstart(const Job& job, uint32_t b, double* sbuf) {
    constexpr uint32_t W = V::W;
    const PlanData& P = *job.pl;
    const uint32_t C = P.C, CW = P.CW, nsub = CW / W;
    const size_t rs = (size_t)P.rowStride, colOff = (size_t)b * 2 * CW, subStride = (size_t)C * 2 * W;
    InverseColumns<V>(job, b, sbuf);
    // The unscaled inverse gave C times the weighted digits.
    const V c = V::set1((double)C), magic = V::set1(kMagic);
    for (uint32_t j2 = 0; j2 < C; ++j2)
        for (uint32_t u = 0; u < nsub; ++u) {
            const size_t sub = (size_t)(b * nsub + u) * subStride;
            V wr, wi;
            if (job.wt) DigitWeights<V, true>(job, b, u, j2, sub, wr, wi);
            else DigitWeights<V, false>(job, b, u, j2, sub, wr, wi);
            const Cx<V> x = LoadCx<V>(sbuf + u * subStride + (size_t)j2 * 2 * W);
            double* m = job.dst + j2 * rs + colOff + u * W;
            ((x.re / (wr * c) + magic) - magic).store(m);
            ((x.im / (wi * c) + magic) - magic).store(m + CW);
        }
}

template <class V> static void UnstartAll(const Job& job, double* sbuf) {
    for (uint32_t b = 0; b < job.pl->blocks; ++b) Unstart<V>(job, b, sbuf);
}

static void Phase(void* ctx, int tid, int phase) {
    const Job& job = *static_cast<const Job*>(ctx);
    if (job.vector) PhaseT<VecN>(job, tid, phase);
    else PhaseT<Vec1>(job, tid, phase);
}

class Impl final : public Modulus {
public:
    Impl(Level level, PlanData* plan, Pool* pool, int threads)
        : level_(level), plan_(plan), pool_(pool), threads_(threads) {}

    bool Init() {
        const PlanData& P = *plan_;
        vector_ = P.CW % VecN::W == 0 && P.C % VecN::W == 0;
        const size_t W = vector_ ? VecN::W : 1;
        size_t colBuf = (size_t)P.C * 2 * P.CW;
        size_t rowBufs = (size_t)P.R * 2 * W * 2;
        size_t per = (colBuf > rowBufs ? colBuf : rowBufs) + (size_t)P.C * 2 * W + P.C + 64;
        if ((size_t)P.R * 2 > per) per = (size_t)P.R * 2 + 64;
        scratchDoubles_ = per;
        scratch_ = static_cast<double**>(AlignedAlloc(sizeof(double*) * threads_));
        blockSums_ = static_cast<double*>(AlignedAlloc(sizeof(double) * 8 * P.blocks));
        nextSums_ = static_cast<double*>(AlignedAlloc(sizeof(double) * 8 * P.blocks));
        threadErr_ = static_cast<double*>(AlignedAlloc(sizeof(double) * 8 * threads_));
        if (!scratch_ || !blockSums_ || !nextSums_ || !threadErr_) return false;
        for (int t = 0; t < threads_; ++t) scratch_[t] = nullptr;
        for (int t = 0; t < threads_; ++t) {
            scratch_[t] = static_cast<double*>(AlignedAlloc(sizeof(double) * per));
            if (!scratch_[t]) return false;
        }
        if (vector_ && P.N <= 8192 && !BuildTables()) return false;
        fftC_ = P.fftC;
        fftR_ = P.fftR;
        squareRadix_ = SquareRadix(P);
        if (vector_) {
            if (!Widen(fftC_, 0)) return false;
            if (!Widen(fftR_, 1)) return false;
        }
        return true;
    }

    // The radix of the last row stage if the pointwise square can take it
    // in (see SquareGroups), else 0.
    static uint32_t SquareRadix(const PlanData& P) {
        const FftDesc& f = P.fftR;
        if (f.stageCount < 2 || f.stages[f.stageCount - 1].span != 1) return 0;
        const uint32_t r = f.stages[f.stageCount - 1].radix;
        if (r != 2 && r != 4) return 0;
        for (uint32_t t = 0; t < P.R; ++t)
            if (P.pairPos[t] % r != r - 1 - t % r || P.pairPos[t] != P.pairPos[t - t % r] - t % r) return 0;
        return r;
    }

    // The tables of the short lengths, formed by the same functions as the
    // on-the-fly path so that both give the same bits.
    bool BuildTables() {
        using V = VecN;
        constexpr uint32_t W = V::W;
        const PlanData& P = *plan_;
        const uint32_t nsub = P.CW / W;
        const size_t subs = (size_t)P.blocks * nsub;
        wt_ = static_cast<double*>(AlignedAlloc(sizeof(double) * subs * P.C * 2 * W));
        tw_ = static_cast<double*>(AlignedAlloc(sizeof(double) * subs * P.C * 2 * W));
        ct_ = static_cast<double*>(AlignedAlloc(sizeof(double) * subs * P.C * 2 * 3 * W));
        if (!wt_ || !tw_ || !ct_) return false;
        const ScaleConsts<V> consts(P);
        for (uint32_t b = 0; b < P.blocks; ++b) {
            const BlockTwiddles<V, false> tw(P, nullptr, b);
            for (uint32_t u = 0; u < nsub; ++u) {
                const size_t sub = ((size_t)b * nsub + u) * P.C * 2 * W;
                for (uint32_t j2 = 0; j2 < P.C; ++j2) {
                    V a, c;
                    Weights(P, b, u, j2, a, c);
                    a.store(wt_ + sub + (size_t)j2 * 2 * W);
                    c.store(wt_ + sub + (size_t)j2 * 2 * W + W);
                    tw.At(u, j2, a, c);
                    a.store(tw_ + sub + (size_t)j2 * 2 * W);
                    c.store(tw_ + sub + (size_t)j2 * 2 * W + W);
                }
                for (uint32_t g = 0; g < P.C; g += W)
                    for (uint32_t c = 0; c < W; ++c)
                        for (int e = 0; e < 2; ++e) {
                            const size_t dv = ((((size_t)b * nsub + u) * (P.C / W) + g / W) * W + c) * 2 + e;
                            V iw, base, ib;
                            DigitScale(P, consts, b * P.CW + u * W + c, e, V::load(P.iwb + g), iw, base, ib);
                            iw.store(ct_ + dv * 3 * W);
                            base.store(ct_ + dv * 3 * W + W);
                            ib.store(ct_ + dv * 3 * W + 2 * W);
                        }
            }
        }
        return true;
    }

    // Short transforms get their twiddles spread over the lanes.
    bool Widen(FftDesc& f, int which) {
        if (f.length > 512) return true;
        constexpr uint32_t W = VecN::W;
        size_t total = 0;
        for (uint32_t i = 0; i < f.stageCount; ++i) total += (size_t)f.stages[i].span * (f.stages[i].radix - 1);
        double* t = static_cast<double*>(AlignedAlloc(sizeof(double) * (total * 2 * W + 8)));
        if (!t) return false;
        wideTw_[which] = t;
        for (uint32_t i = 0; i < f.stageCount; ++i) {
            const FftStage& st = f.stages[i];
            const size_t n = (size_t)st.span * (st.radix - 1);
            for (size_t k = 0; k < n; ++k)
                for (uint32_t l = 0; l < W; ++l) {
                    t[k * 2 * W + l] = st.tw[2 * k];
                    t[k * 2 * W + W + l] = st.tw[2 * k + 1];
                }
            f.stages[i].tw = t;
            t += n * 2 * W;
        }
        f.wide = W;
        return true;
    }

    ~Impl() override {
        PoolDestroy(pool_);
        if (scratch_)
            for (int t = 0; t < threads_; ++t) AlignedFree(scratch_[t]);
        AlignedFree(scratch_);
        AlignedFree(blockSums_);
        AlignedFree(nextSums_);
        AlignedFree(threadErr_);
        AlignedFree(wt_);
        AlignedFree(tw_);
        AlignedFree(ct_);
        AlignedFree(wideTw_[0]);
        AlignedFree(wideTw_[1]);
        FreePlan(plan_);
    }

    uint32_t Exponent() const override { return plan_->p; }
    uint32_t Length() const override { return plan_->N; }
    Level InstructionLevel() const override { return level_; }
    size_t NumberBytes() const override { return plan_->numberDoubles * sizeof(double); }
    size_t WorkBytes() const override {
        const PlanData& P = *plan_;
        size_t tables = ((size_t)P.blocks * P.C * 2 + (size_t)P.C * P.CW * 2 + (size_t)P.C * 8 + (size_t)P.R * 10) * 8;
        return tables + scratchDoubles_ * 8 * threads_ + (size_t)P.blocks * 32;
    }
    double DefaultSumTolerance() const override { return 1e-11; }

    void SetSmall(void* number, double value) override { PlanSetSmall(*plan_, static_cast<double*>(number), value); }

    static bool Started(const PlanData& P, const double* number) { return number[P.checkSlot + kSlotStarted] != 0; }

    Job MakeJob(const void* src, void* dst) const {
        Job job;
        job.pl = plan_;
        job.src = static_cast<const double*>(src);
        job.dst = static_cast<double*>(dst);
        job.started = false;
        job.mid = job.dst;
        job.next = nullptr;
        job.addIn = 0;
        job.threads = threads_;
        job.vector = vector_;
        job.scratch = scratch_;
        job.blockSums = blockSums_;
        job.threadErr = threadErr_;
        job.fftC = &fftC_;
        job.fftR = &fftR_;
        job.wt = wt_;
        job.tw = tw_;
        job.ct = ct_;
        job.squareRadix = squareRadix_;
        return job;
    }

    void Square(const void* src, void* dst, int32_t addIn, bool startNext, double sumTolerance,
                SquareStatus& status) override {
        const PlanData& P = *plan_;
        Job job = MakeJob(src, dst);
        job.addIn = addIn;
        const double* in = job.src + P.checkSlot;
        job.started = in[kSlotStarted] != 0;
        job.mid = job.started ? job.src : job.dst;
        // What the source's early pass 1 left, read before dst (maybe the
        // same number) is overwritten.
        const double expected = in[kSlotDigitSum];
        const double startedSumIn = in[kSlotSumIn], startedSumSq = in[kSlotSumSq];
        const uint64_t expectedBits = __builtin_bit_cast(uint64_t, in[kSlotBits]);
        Job next = MakeJob(dst, dst);
        next.blockSums = nextSums_;
        if (startNext) job.next = &next;
        PoolRun(pool_, &Phase, &job, startNext ? 4 : 3);
        double err = 0, biggest = 0;
        uint64_t readBits = 0;
        for (int t = 0; t < threads_; ++t) {
            if (threadErr_[t * 8] > err) err = threadErr_[t * 8];
            if (threadErr_[t * 8 + 1] > biggest) biggest = threadErr_[t * 8 + 1];
            readBits ^= __builtin_bit_cast(uint64_t, threadErr_[t * 8 + 2]);
        }
        double sumIn = 0, sumSq = 0, sumOut = 0, readSum = 0, writtenSum = 0;
        for (uint32_t b = 0; b < P.blocks; ++b) {
            sumIn += blockSums_[b * 8];
            sumSq += blockSums_[b * 8 + 1];
            sumOut += blockSums_[b * 8 + 2];
            readSum += blockSums_[b * 8 + 4];
            writtenSum += blockSums_[b * 8 + 5];
        }
        if (job.started) {
            sumIn = startedSumIn;
            sumSq = startedSumSq;
        }
        sumOut *= P.outScale;
        status.nonFinite = false;
        // A NaN or infinity anywhere reaches the sum of outputs; values beyond
        // 2^50 cannot be rounded and count as the worst round-off.
        const bool bad = !(sumOut - sumOut == 0) || !(biggest < kHuge);
        if (bad) {
            if (err < 0.5) err = 0.5;
            const double* d = job.dst;
            for (size_t i = 0; i < P.pendOff; ++i)
                if (!(d[i] - d[i] == 0)) {
                    status.nonFinite = true;
                    break;
                }
        }
        status.roundoff = err;
        const double diff = sumOut - sumIn * sumIn;
        const double limit = sumTolerance * (double)P.N * sumSq;
        // Digits and carries are whole numbers: their sums are exact, and any
        // change to the number since the last squaring shows. A transformed
        // number is checked by the bits of what was stored against what was
        // read.
        bool changed = job.started ? readBits != expectedBits : !(readSum == expected);
        double* out = job.dst + P.checkSlot;
        if (startNext) {
            double nextIn = 0, nextSq = 0, nextRead = 0;
            uint64_t bits = 0;
            for (uint32_t b = 0; b < P.blocks; ++b) {
                nextIn += nextSums_[b * 8];
                nextSq += nextSums_[b * 8 + 1];
                nextRead += nextSums_[b * 8 + 4];
                bits ^= __builtin_bit_cast(uint64_t, nextSums_[b * 8 + 6]);
            }
            // Pass 1 read back what pass 3 had just written.
            if (!(nextRead == writtenSum)) changed = true;
            out[kSlotDigitSum] = writtenSum;
            out[kSlotStarted] = 1;
            out[kSlotSumIn] = nextIn;
            out[kSlotSumSq] = nextSq;
            out[kSlotBits] = __builtin_bit_cast(double, bits);
        } else {
            out[kSlotDigitSum] = writtenSum;
            out[kSlotStarted] = 0;
        }
        if (status.nonFinite == false && bad) {
            // A NaN may sit in the slots or carries only.
            for (size_t i = P.pendOff; i < P.numberDoubles; ++i)
                if (!(job.dst[i] - job.dst[i] == 0)) {
                    status.nonFinite = true;
                    break;
                }
        }
        status.sumMismatch = sumTolerance > 0 && (!(__builtin_fabs(diff) <= limit) || changed);
    }

    bool ToWords(const void* number, uint32_t* words, size_t count) override {
        const PlanData& P = *plan_;
        const double* x = static_cast<const double*>(number);
        if (!Started(P, x)) return PlanToWords(P, x, words, count);
        double* copy = static_cast<double*>(AlignedAlloc(NumberBytes()));
        if (!copy) return false;
        __builtin_memcpy(copy, x, NumberBytes());
        Job job = MakeJob(copy, copy);
        if (vector_) UnstartAll<VecN>(job, scratch_[0]);
        else UnstartAll<Vec1>(job, scratch_[0]);
        // The pending carries went into the digits with pass 1.
        for (size_t i = P.pendOff; i < P.checkSlot; ++i) copy[i] = 0;
        const bool ok = PlanToWords(P, copy, words, count);
        AlignedFree(copy);
        return ok;
    }

    double* RawData(void* number, size_t* count) override {
        if (count) *count = plan_->pendOff;  // the digits, with the pads between rows
        return static_cast<double*>(number);
    }

private:
    Level level_;
    PlanData* plan_;
    Pool* pool_;
    int threads_;
    bool vector_ = false;
    size_t scratchDoubles_ = 0;
    double** scratch_ = nullptr;
    double* blockSums_ = nullptr;
    double* nextSums_ = nullptr;
    double* threadErr_ = nullptr;
    FftDesc fftC_{}, fftR_{};
    double* wideTw_[2] = {nullptr, nullptr};
    double* wt_ = nullptr;
    double* tw_ = nullptr;
    double* ct_ = nullptr;
    uint32_t squareRadix_ = 0;
};

static Modulus* CreateImpl(Level level, PlanData* plan, Pool* pool, int threads) {
    Impl* m = new (std::nothrow) Impl(level, plan, pool, threads);
    if (!m) {
        PoolDestroy(pool);
        FreePlan(plan);
        return nullptr;
    }
    if (!m->Init()) {
        delete m;
        return nullptr;
    }
    return m;
}
