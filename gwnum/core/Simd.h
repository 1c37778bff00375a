// Vector types of one instruction level. Included by a level translation unit
// inside its own namespace (GWCORE_LEVEL_BEGIN), never by common code, so each
// level's copies of these functions stay distinct for the linker.
//
// Every type offers the same small set of operations; the squaring is written
// once over them (Kernel.h).

// kFused: fmadd is one rounding. Then the round-off of a value too large to
// round shows as a large round-off by itself; without it, such values are
// whole numbers already and need a magnitude check of their own.
struct Vec1 {
    double v;
    static constexpr int W = 1;
#if defined(__FMA__)
    static constexpr bool kFused = true;
#else
    static constexpr bool kFused = false;
#endif
    static Vec1 load(const double* p) { return {*p}; }
    void store(double* p) const { *p = v; }
    static Vec1 set1(double x) { return {x}; }
    static Vec1 bcast(const double* p) { return {*p}; }
    friend Vec1 operator+(Vec1 a, Vec1 b) { return {a.v + b.v}; }
    friend Vec1 operator-(Vec1 a, Vec1 b) { return {a.v - b.v}; }
    friend Vec1 operator*(Vec1 a, Vec1 b) { return {a.v * b.v}; }
    friend Vec1 operator/(Vec1 a, Vec1 b) { return {a.v / b.v}; }
    static Vec1 bxor(Vec1 a, Vec1 b) {
        return {__builtin_bit_cast(double, __builtin_bit_cast(unsigned long long, a.v) ^
                                                __builtin_bit_cast(unsigned long long, b.v))};
    }
#if defined(__FMA__)
    static Vec1 fmadd(Vec1 a, Vec1 b, Vec1 c) { return {__builtin_fma(a.v, b.v, c.v)}; }
    static Vec1 fmsub(Vec1 a, Vec1 b, Vec1 c) { return {__builtin_fma(a.v, b.v, -c.v)}; }
    static Vec1 fnmadd(Vec1 a, Vec1 b, Vec1 c) { return {__builtin_fma(-a.v, b.v, c.v)}; }
#else
    static Vec1 fmadd(Vec1 a, Vec1 b, Vec1 c) { return {a.v * b.v + c.v}; }
    static Vec1 fmsub(Vec1 a, Vec1 b, Vec1 c) { return {a.v * b.v - c.v}; }
    static Vec1 fnmadd(Vec1 a, Vec1 b, Vec1 c) { return {c.v - a.v * b.v}; }
#endif
    static Vec1 abs(Vec1 a) { return {__builtin_fabs(a.v)}; }
    static Vec1 max(Vec1 a, Vec1 b) { return {a.v > b.v ? a.v : b.v}; }
    // a < b ? x : y, and friends (false for NaN)
    static Vec1 selLt(Vec1 a, Vec1 b, Vec1 x, Vec1 y) { return a.v < b.v ? x : y; }
    static Vec1 selLe(Vec1 a, Vec1 b, Vec1 x, Vec1 y) { return a.v <= b.v ? x : y; }
    static Vec1 selGt(Vec1 a, Vec1 b, Vec1 x, Vec1 y) { return a.v > b.v ? x : y; }
    static Vec1 selGe(Vec1 a, Vec1 b, Vec1 x, Vec1 y) { return a.v >= b.v ? x : y; }
    static void selGt2(Vec1 a, Vec1 b, Vec1 x1, Vec1 y1, Vec1 x2, Vec1 y2, Vec1& r1, Vec1& r2) {
        bool m = a.v > b.v;
        r1 = m ? x1 : y1;
        r2 = m ? x2 : y2;
    }
    static void transpose(Vec1*) {}
    double lane(int) const { return v; }
};

#if defined(GWCORE_USE_AVX512)
struct VecN {
    __m512d v;
    static constexpr int W = 8;
    static constexpr bool kFused = true;
    static VecN load(const double* p) { return {_mm512_loadu_pd(p)}; }
    void store(double* p) const {  // a store of doubles (see the 256-bit type)
        typedef double Unaligned __attribute__((vector_size(64), aligned(8)));
        *reinterpret_cast<Unaligned*>(p) = v;
    }
    static VecN set1(double x) { return {_mm512_set1_pd(x)}; }
    static VecN bcast(const double* p) { return {_mm512_set1_pd(*p)}; }
    friend VecN operator+(VecN a, VecN b) { return {_mm512_add_pd(a.v, b.v)}; }
    friend VecN operator-(VecN a, VecN b) { return {_mm512_sub_pd(a.v, b.v)}; }
    friend VecN operator*(VecN a, VecN b) { return {_mm512_mul_pd(a.v, b.v)}; }
    friend VecN operator/(VecN a, VecN b) { return {_mm512_div_pd(a.v, b.v)}; }
    static VecN bxor(VecN a, VecN b) {
        return {_mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a.v), _mm512_castpd_si512(b.v)))};
    }
    static VecN fmadd(VecN a, VecN b, VecN c) { return {_mm512_fmadd_pd(a.v, b.v, c.v)}; }
    static VecN fmsub(VecN a, VecN b, VecN c) { return {_mm512_fmsub_pd(a.v, b.v, c.v)}; }
    static VecN fnmadd(VecN a, VecN b, VecN c) { return {_mm512_fnmadd_pd(a.v, b.v, c.v)}; }
    static VecN abs(VecN a) { return {_mm512_abs_pd(a.v)}; }
    static VecN max(VecN a, VecN b) { return {_mm512_max_pd(a.v, b.v)}; }
    static VecN selLt(VecN a, VecN b, VecN x, VecN y) {
        return {_mm512_mask_blend_pd(_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ), y.v, x.v)};
    }
    static VecN selLe(VecN a, VecN b, VecN x, VecN y) {
        return {_mm512_mask_blend_pd(_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ), y.v, x.v)};
    }
    static VecN selGt(VecN a, VecN b, VecN x, VecN y) {
        return {_mm512_mask_blend_pd(_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ), y.v, x.v)};
    }
    static VecN selGe(VecN a, VecN b, VecN x, VecN y) {
        return {_mm512_mask_blend_pd(_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ), y.v, x.v)};
    }
    static void selGt2(VecN a, VecN b, VecN x1, VecN y1, VecN x2, VecN y2, VecN& r1, VecN& r2) {
        __mmask8 m = _mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ);
        r1.v = _mm512_mask_blend_pd(m, y1.v, x1.v);
        r2.v = _mm512_mask_blend_pd(m, y2.v, x2.v);
    }
    static void transpose(VecN* r) {
        __m512d a0 = _mm512_unpacklo_pd(r[0].v, r[1].v), a1 = _mm512_unpackhi_pd(r[0].v, r[1].v);
        __m512d a2 = _mm512_unpacklo_pd(r[2].v, r[3].v), a3 = _mm512_unpackhi_pd(r[2].v, r[3].v);
        __m512d a4 = _mm512_unpacklo_pd(r[4].v, r[5].v), a5 = _mm512_unpackhi_pd(r[4].v, r[5].v);
        __m512d a6 = _mm512_unpacklo_pd(r[6].v, r[7].v), a7 = _mm512_unpackhi_pd(r[6].v, r[7].v);
        __m512d b0 = _mm512_shuffle_f64x2(a0, a2, 0x88), b1 = _mm512_shuffle_f64x2(a0, a2, 0xDD);
        __m512d b2 = _mm512_shuffle_f64x2(a1, a3, 0x88), b3 = _mm512_shuffle_f64x2(a1, a3, 0xDD);
        __m512d b4 = _mm512_shuffle_f64x2(a4, a6, 0x88), b5 = _mm512_shuffle_f64x2(a4, a6, 0xDD);
        __m512d b6 = _mm512_shuffle_f64x2(a5, a7, 0x88), b7 = _mm512_shuffle_f64x2(a5, a7, 0xDD);
        r[0].v = _mm512_shuffle_f64x2(b0, b4, 0x88);
        r[4].v = _mm512_shuffle_f64x2(b0, b4, 0xDD);
        r[2].v = _mm512_shuffle_f64x2(b1, b5, 0x88);
        r[6].v = _mm512_shuffle_f64x2(b1, b5, 0xDD);
        r[1].v = _mm512_shuffle_f64x2(b2, b6, 0x88);
        r[5].v = _mm512_shuffle_f64x2(b2, b6, 0xDD);
        r[3].v = _mm512_shuffle_f64x2(b3, b7, 0x88);
        r[7].v = _mm512_shuffle_f64x2(b3, b7, 0xDD);
    }
};
#elif defined(GWCORE_EIGHT_ON_AVX2)
// Eight lanes on two 256-bit halves. Every operation is the avx512 level's,
// lane by lane and with the same rounding, so the eight-lane squaring gives
// that level's bits on a processor without AVX-512. Only the tests build it.
struct VecN {
    __m256d lo, hi;
    static constexpr int W = 8;
    static constexpr bool kFused = true;
    typedef double Unaligned __attribute__((vector_size(32), aligned(8)));
    static VecN load(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
    void store(double* p) const {
        *reinterpret_cast<Unaligned*>(p) = lo;
        *reinterpret_cast<Unaligned*>(p + 4) = hi;
    }
    static VecN set1(double x) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
    static VecN bcast(const double* p) { return {_mm256_broadcast_sd(p), _mm256_broadcast_sd(p)}; }
    friend VecN operator+(VecN a, VecN b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
    friend VecN operator-(VecN a, VecN b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
    friend VecN operator*(VecN a, VecN b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
    friend VecN operator/(VecN a, VecN b) { return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)}; }
    static VecN bxor(VecN a, VecN b) { return {_mm256_xor_pd(a.lo, b.lo), _mm256_xor_pd(a.hi, b.hi)}; }
    static VecN fmadd(VecN a, VecN b, VecN c) {
        return {_mm256_fmadd_pd(a.lo, b.lo, c.lo), _mm256_fmadd_pd(a.hi, b.hi, c.hi)};
    }
    static VecN fmsub(VecN a, VecN b, VecN c) {
        return {_mm256_fmsub_pd(a.lo, b.lo, c.lo), _mm256_fmsub_pd(a.hi, b.hi, c.hi)};
    }
    static VecN fnmadd(VecN a, VecN b, VecN c) {
        return {_mm256_fnmadd_pd(a.lo, b.lo, c.lo), _mm256_fnmadd_pd(a.hi, b.hi, c.hi)};
    }
    static VecN abs(VecN a) {
        const __m256d sign = _mm256_set1_pd(-0.0);
        return {_mm256_andnot_pd(sign, a.lo), _mm256_andnot_pd(sign, a.hi)};
    }
    static VecN max(VecN a, VecN b) { return {_mm256_max_pd(a.lo, b.lo), _mm256_max_pd(a.hi, b.hi)}; }
    template <int CMP> static VecN sel(VecN a, VecN b, VecN x, VecN y) {
        return {_mm256_blendv_pd(y.lo, x.lo, _mm256_cmp_pd(a.lo, b.lo, CMP)),
                _mm256_blendv_pd(y.hi, x.hi, _mm256_cmp_pd(a.hi, b.hi, CMP))};
    }
    static VecN selLt(VecN a, VecN b, VecN x, VecN y) { return sel<_CMP_LT_OQ>(a, b, x, y); }
    static VecN selLe(VecN a, VecN b, VecN x, VecN y) { return sel<_CMP_LE_OQ>(a, b, x, y); }
    static VecN selGt(VecN a, VecN b, VecN x, VecN y) { return sel<_CMP_GT_OQ>(a, b, x, y); }
    static VecN selGe(VecN a, VecN b, VecN x, VecN y) { return sel<_CMP_GE_OQ>(a, b, x, y); }
    static void selGt2(VecN a, VecN b, VecN x1, VecN y1, VecN x2, VecN y2, VecN& r1, VecN& r2) {
        r1 = selGt(a, b, x1, y1);
        r2 = selGt(a, b, x2, y2);
    }
    static void transpose4(__m256d* r0, __m256d* r1, __m256d* r2, __m256d* r3) {
        __m256d t0 = _mm256_unpacklo_pd(*r0, *r1), t1 = _mm256_unpackhi_pd(*r0, *r1);
        __m256d t2 = _mm256_unpacklo_pd(*r2, *r3), t3 = _mm256_unpackhi_pd(*r2, *r3);
        *r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
        *r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
        *r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
        *r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    // The 8x8 matrix as four 4x4 blocks: each turned, the two off the
    // diagonal swapped.
    static void transpose(VecN* r) {
        transpose4(&r[0].lo, &r[1].lo, &r[2].lo, &r[3].lo);
        transpose4(&r[0].hi, &r[1].hi, &r[2].hi, &r[3].hi);
        transpose4(&r[4].lo, &r[5].lo, &r[6].lo, &r[7].lo);
        transpose4(&r[4].hi, &r[5].hi, &r[6].hi, &r[7].hi);
        for (int i = 0; i < 4; ++i) {
            const __m256d t = r[i].hi;
            r[i].hi = r[4 + i].lo;
            r[4 + i].lo = t;
        }
    }
};
#elif defined(GWCORE_USE_AVX)
struct VecN {
    __m256d v;
    static constexpr int W = 4;
#if defined(__FMA__)
    static constexpr bool kFused = true;
#else
    static constexpr bool kFused = false;
#endif
    static VecN load(const double* p) { return {_mm256_loadu_pd(p)}; }
    // A store of doubles, not of a may-alias vector: the compiler then keeps
    // the fields of the job and plan in registers across the stores.
    void store(double* p) const {
        typedef double Unaligned __attribute__((vector_size(32), aligned(8)));
        *reinterpret_cast<Unaligned*>(p) = v;
    }
    static VecN set1(double x) { return {_mm256_set1_pd(x)}; }
    static VecN bcast(const double* p) { return {_mm256_broadcast_sd(p)}; }
    friend VecN operator+(VecN a, VecN b) { return {_mm256_add_pd(a.v, b.v)}; }
    friend VecN operator-(VecN a, VecN b) { return {_mm256_sub_pd(a.v, b.v)}; }
    friend VecN operator*(VecN a, VecN b) { return {_mm256_mul_pd(a.v, b.v)}; }
    friend VecN operator/(VecN a, VecN b) { return {_mm256_div_pd(a.v, b.v)}; }
    static VecN bxor(VecN a, VecN b) { return {_mm256_xor_pd(a.v, b.v)}; }
#if defined(__FMA__)
    static VecN fmadd(VecN a, VecN b, VecN c) { return {_mm256_fmadd_pd(a.v, b.v, c.v)}; }
    static VecN fmsub(VecN a, VecN b, VecN c) { return {_mm256_fmsub_pd(a.v, b.v, c.v)}; }
    static VecN fnmadd(VecN a, VecN b, VecN c) { return {_mm256_fnmadd_pd(a.v, b.v, c.v)}; }
#else
    static VecN fmadd(VecN a, VecN b, VecN c) { return {_mm256_add_pd(_mm256_mul_pd(a.v, b.v), c.v)}; }
    static VecN fmsub(VecN a, VecN b, VecN c) { return {_mm256_sub_pd(_mm256_mul_pd(a.v, b.v), c.v)}; }
    static VecN fnmadd(VecN a, VecN b, VecN c) { return {_mm256_sub_pd(c.v, _mm256_mul_pd(a.v, b.v))}; }
#endif
    static VecN abs(VecN a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
    static VecN max(VecN a, VecN b) { return {_mm256_max_pd(a.v, b.v)}; }
    static VecN selLt(VecN a, VecN b, VecN x, VecN y) {
        return {_mm256_blendv_pd(y.v, x.v, _mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ))};
    }
    static VecN selLe(VecN a, VecN b, VecN x, VecN y) {
        return {_mm256_blendv_pd(y.v, x.v, _mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ))};
    }
    static VecN selGt(VecN a, VecN b, VecN x, VecN y) {
        return {_mm256_blendv_pd(y.v, x.v, _mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ))};
    }
    static VecN selGe(VecN a, VecN b, VecN x, VecN y) {
        return {_mm256_blendv_pd(y.v, x.v, _mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ))};
    }
    static void selGt2(VecN a, VecN b, VecN x1, VecN y1, VecN x2, VecN y2, VecN& r1, VecN& r2) {
        __m256d m = _mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ);
        // Written out: the compiler turns a mask used twice into a sign test
        // of it, one instruction more a digit.
        __asm__("vblendvpd %3, %2, %1, %0" : "=x"(r1.v) : "x"(y1.v), "x"(x1.v), "x"(m));
        __asm__("vblendvpd %3, %2, %1, %0" : "=x"(r2.v) : "x"(y2.v), "x"(x2.v), "x"(m));
    }
    static void transpose(VecN* r) {
        __m256d t0 = _mm256_unpacklo_pd(r[0].v, r[1].v), t1 = _mm256_unpackhi_pd(r[0].v, r[1].v);
        __m256d t2 = _mm256_unpacklo_pd(r[2].v, r[3].v), t3 = _mm256_unpackhi_pd(r[2].v, r[3].v);
        r[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
        r[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
        r[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
        r[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};
#else
struct VecN {
    __m128d v;
    static constexpr int W = 2;
    static constexpr bool kFused = false;
    static VecN load(const double* p) { return {_mm_loadu_pd(p)}; }
    void store(double* p) const {  // a store of doubles (see the 256-bit type)
        typedef double Unaligned __attribute__((vector_size(16), aligned(8)));
        *reinterpret_cast<Unaligned*>(p) = v;
    }
    static VecN set1(double x) { return {_mm_set1_pd(x)}; }
    static VecN bcast(const double* p) { return {_mm_load1_pd(p)}; }
    friend VecN operator+(VecN a, VecN b) { return {_mm_add_pd(a.v, b.v)}; }
    friend VecN operator-(VecN a, VecN b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend VecN operator*(VecN a, VecN b) { return {_mm_mul_pd(a.v, b.v)}; }
    friend VecN operator/(VecN a, VecN b) { return {_mm_div_pd(a.v, b.v)}; }
    static VecN bxor(VecN a, VecN b) { return {_mm_xor_pd(a.v, b.v)}; }
    static VecN fmadd(VecN a, VecN b, VecN c) { return {_mm_add_pd(_mm_mul_pd(a.v, b.v), c.v)}; }
    static VecN fmsub(VecN a, VecN b, VecN c) { return {_mm_sub_pd(_mm_mul_pd(a.v, b.v), c.v)}; }
    static VecN fnmadd(VecN a, VecN b, VecN c) { return {_mm_sub_pd(c.v, _mm_mul_pd(a.v, b.v))}; }
    static VecN abs(VecN a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
    static VecN max(VecN a, VecN b) { return {_mm_max_pd(a.v, b.v)}; }
    static VecN blend(__m128d m, VecN x, VecN y) { return {_mm_or_pd(_mm_and_pd(m, x.v), _mm_andnot_pd(m, y.v))}; }
    static VecN selLt(VecN a, VecN b, VecN x, VecN y) { return blend(_mm_cmplt_pd(a.v, b.v), x, y); }
    static VecN selLe(VecN a, VecN b, VecN x, VecN y) { return blend(_mm_cmple_pd(a.v, b.v), x, y); }
    static VecN selGt(VecN a, VecN b, VecN x, VecN y) { return blend(_mm_cmpgt_pd(a.v, b.v), x, y); }
    static VecN selGe(VecN a, VecN b, VecN x, VecN y) { return blend(_mm_cmpge_pd(a.v, b.v), x, y); }
    static void selGt2(VecN a, VecN b, VecN x1, VecN y1, VecN x2, VecN y2, VecN& r1, VecN& r2) {
        __m128d m = _mm_cmpgt_pd(a.v, b.v);
        r1 = blend(m, x1, y1);
        r2 = blend(m, x2, y2);
    }
    static void transpose(VecN* r) {
        __m128d t0 = _mm_unpacklo_pd(r[0].v, r[1].v), t1 = _mm_unpackhi_pd(r[0].v, r[1].v);
        r[0].v = t0;
        r[1].v = t1;
    }
};
#endif
