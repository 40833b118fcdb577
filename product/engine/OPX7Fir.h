#pragma once

#include "OPX7Oversampling.h"
#include "OPX7Sidechain.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// A second kernel for processors with AVX2 and FMA, and a third for those with AVX-512 as
// well, picked at run time (OPX7Dsp::kernel): the same body compiled for those instruction
// sets, its FIR sums four and eight doubles wide.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #include <immintrin.h>
    #define OPX7_WIDE_KERNEL 1
    #define OPX7_WIDE_TARGET __attribute__ ((target ("avx2,fma")))
    #define OPX7_AVX512_KERNEL 1
    #define OPX7_AVX512_TARGET __attribute__ ((target ("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")))
#else
    #define OPX7_WIDE_KERNEL 0
    #define OPX7_AVX512_KERNEL 0
#endif

/** The interpolator's and decimator's sums, one form per kernel: baseline (x86-64 with
    SSE2, or plain C++), wide (AVX2 and FMA) and avx512 (AVX-512F, VL, DQ and BW), each only
    called from code built for its instruction sets. */
namespace QLM::OPX7Fir
{
/** The history pointer as a value the compiler cannot see through: otherwise it gives each
    of the 33 taps its own offset from the write position, spills them, and reloads one per
    tap (a third more instructions in the interpolator). */
OPX7_ALWAYS_INLINE const double* opaque (const double* p) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    asm(""
        : "+r"(p));
#endif
    return p;
}

namespace baseline
{
static_assert (OPX7Oversampling::interpolationTaps % 3 == 0, "the interpolator sums its taps three at a time");

/** The L interpolation phases of one new sample: phase j = Σ over taps k of
    coefficient[k][j] · newest[−k], all phases side by side in one pass over the history and
    in three independent partial sums (taps k ≡ 0, 1, 2 mod 3), added at the end. */
template <int L>
OPX7_ALWAYS_INLINE void interpolate (const double (&byTap)[OPX7Oversampling::interpolationTaps][OPX7Oversampling::maxFactor], const double* newest, double* phase) noexcept
{
    newest = opaque (newest);
#if defined(__SSE2__)
    if constexpr (L >= 2)
    {
        constexpr int lanes = L / 2;
        __m128d parts[3][(std::size_t) lanes];

        for (auto& part : parts)
            for (auto& lane : part)
                lane = _mm_setzero_pd();

        for (int k = 0; k < OPX7Oversampling::interpolationTaps; k += 3)
            for (int p = 0; p < 3; ++p)
            {
                const __m128d x = _mm_load1_pd (newest - (k + p));
                for (int lane = 0; lane < lanes; ++lane)
                    parts[p][lane] = _mm_add_pd (parts[p][lane], _mm_mul_pd (_mm_load_pd (&byTap[k + p][2 * lane]), x));
            }

        for (int lane = 0; lane < lanes; ++lane)
            _mm_storeu_pd (phase + 2 * lane, _mm_add_pd (_mm_add_pd (parts[0][lane], parts[1][lane]), parts[2][lane]));

        return;
    }
#endif

    double parts[3][(std::size_t) L] = {};

    for (int k = 0; k < OPX7Oversampling::interpolationTaps; k += 3)
        for (int p = 0; p < 3; ++p)
            for (int j = 0; j < L; ++j)
                parts[p][j] += byTap[k + p][j] * newest[-(k + p)];

    for (int j = 0; j < L; ++j)
        phase[j] = parts[0][j] + parts[1][j] + parts[2][j];
}

/** The decimator's eight partial sums, added pairwise (the wide kernels add them in their
    registers, in another order). */
OPX7_ALWAYS_INLINE double addParts (const double (&part)[8]) noexcept
{
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

/** One decimated output: the history oldest first against the taps in reverse, one
    contiguous run summed in eight independent parts (the tap count is 8·4·L + 1), the
    parts added pairwise, then the last tap. Two parts per vector where SSE2 is there, with
    the same parts and the same order of additions, so both forms give the same bits. */
template <int Taps>
OPX7_ALWAYS_INLINE double decimate (const double* reversedTaps, const double* oldest) noexcept
{
    static_assert (Taps % 8 == 1);

#if defined(__SSE2__)
    __m128d a[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };

    for (int k = 0; k + 8 <= Taps; k += 8)
        for (int q = 0; q < 4; ++q)
            a[q] = _mm_add_pd (a[q], _mm_mul_pd (_mm_load_pd (reversedTaps + k + 2 * q), _mm_loadu_pd (oldest + k + 2 * q)));

    double part[8];
    for (int q = 0; q < 4; ++q)
        _mm_storeu_pd (part + 2 * q, a[q]);
#else
    double part[8] = {};

    for (int k = 0; k + 8 <= Taps; k += 8)
        for (int p = 0; p < 8; ++p)
            part[p] += reversedTaps[k + p] * oldest[k + p];
#endif

    return addParts (part) + reversedTaps[Taps - 1] * oldest[Taps - 1];
}

#if defined(__SSE2__)
/** The interpolation of a stereo pair whose history is stored interleaved (left, right),
    giving each phase's two channels side by side: phasePairs[2j + c]. Each lane does the
    one-channel form's operations in its order, so the bits are the same; one load of the
    pair serves both channels, and the result is the pair the tube stages take. byTap holds
    each phase's coefficient twice, [k][2j] and [k][2j + 1]. */
template <int L>
OPX7_ALWAYS_INLINE void interpolatePair (const double (&byTap)[OPX7Oversampling::interpolationTaps][2 * OPX7Oversampling::maxFactor], const double* newestPair, double* phasePairs) noexcept
{
    newestPair = opaque (newestPair);
    __m128d parts[3][(std::size_t) L];

    for (auto& part : parts)
        for (auto& phase : part)
            phase = _mm_setzero_pd();

    for (int k = 0; k < OPX7Oversampling::interpolationTaps; k += 3)
        for (int p = 0; p < 3; ++p)
        {
            const __m128d x = _mm_loadu_pd (newestPair - 2 * (k + p));
            for (int j = 0; j < L; ++j)
                parts[p][j] = _mm_add_pd (parts[p][j], _mm_mul_pd (_mm_load_pd (&byTap[k + p][2 * j]), x));
        }

    for (int j = 0; j < L; ++j)
        _mm_store_pd (phasePairs + 2 * j, _mm_add_pd (_mm_add_pd (parts[0][j], parts[1][j]), parts[2][j]));
}

/** decimate() for both channels of a pair in one pass, each tap loaded once for both: the
    same parts and order of additions per channel, so the same bits. */
template <int Taps>
OPX7_ALWAYS_INLINE void decimatePair (const double* reversedTaps, const double* oldestLeft, const double* oldestRight, double (&acc)[2]) noexcept
{
    static_assert (Taps % 8 == 1);
    __m128d left[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
    __m128d right[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };

    for (int k = 0; k + 8 <= Taps; k += 8)
        for (int q = 0; q < 4; ++q)
        {
            const __m128d taps = _mm_load_pd (reversedTaps + k + 2 * q);
            left[q] = _mm_add_pd (left[q], _mm_mul_pd (taps, _mm_loadu_pd (oldestLeft + k + 2 * q)));
            right[q] = _mm_add_pd (right[q], _mm_mul_pd (taps, _mm_loadu_pd (oldestRight + k + 2 * q)));
        }

    double partLeft[8], partRight[8];
    for (int q = 0; q < 4; ++q)
    {
        _mm_storeu_pd (partLeft + 2 * q, left[q]);
        _mm_storeu_pd (partRight + 2 * q, right[q]);
    }

    acc[0] = addParts (partLeft) + reversedTaps[Taps - 1] * oldestLeft[Taps - 1];
    acc[1] = addParts (partRight) + reversedTaps[Taps - 1] * oldestRight[Taps - 1];
}
#endif

} // namespace baseline

#if OPX7_WIDE_KERNEL
/** The same sums four doubles at a time with fused multiply-adds, for the wide kernel:
    the same partial sums, so only the roundings of the fused steps differ. */
namespace wide
{
template <int L>
OPX7_ALWAYS_INLINE OPX7_WIDE_TARGET void interpolate (const double (&byTap)[OPX7Oversampling::interpolationTaps][OPX7Oversampling::maxFactor], const double* newest, double* phase) noexcept
{
    newest = opaque (newest);
    if constexpr (L == 4)
    {
        __m256d parts[3] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };

        for (int k = 0; k < OPX7Oversampling::interpolationTaps; k += 3)
            for (int p = 0; p < 3; ++p)
                parts[p] = _mm256_fmadd_pd (_mm256_load_pd (byTap[k + p]), _mm256_broadcast_sd (newest - (k + p)), parts[p]);

        _mm256_storeu_pd (phase, _mm256_add_pd (_mm256_add_pd (parts[0], parts[1]), parts[2]));
    }
    else
    {
        baseline::interpolate<L> (byTap, newest, phase);
    }
}

/** The decimator's eight partial sums, four in each vector, added where they stand:
    ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)). Stored and added one by one, they
    took seven instructions more per channel and host sample. */
OPX7_ALWAYS_INLINE OPX7_WIDE_TARGET double addParts (__m256d low, __m256d high) noexcept
{
    const __m256d quarters = _mm256_add_pd (low, high);
    const __m128d halves = _mm_add_pd (_mm256_castpd256_pd128 (quarters), _mm256_extractf128_pd (quarters, 1));
    return _mm_cvtsd_f64 (_mm_add_sd (halves, _mm_unpackhi_pd (halves, halves)));
}

template <int Taps>
OPX7_ALWAYS_INLINE OPX7_WIDE_TARGET double decimate (const double* reversedTaps, const double* oldest) noexcept
{
    static_assert (Taps % 8 == 1);
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();

    for (int k = 0; k + 8 <= Taps; k += 8)
    {
        low = _mm256_fmadd_pd (_mm256_load_pd (reversedTaps + k), _mm256_loadu_pd (oldest + k), low);
        high = _mm256_fmadd_pd (_mm256_load_pd (reversedTaps + k + 4), _mm256_loadu_pd (oldest + k + 4), high);
    }

    return addParts (low, high) + reversedTaps[Taps - 1] * oldest[Taps - 1];
}

/** baseline::interpolatePair() in fused steps: both channels of two phases per vector, the
    pair broadcast to both halves, so each lane gives the one-channel wide form's bits
    (L = 4: the same three partial sums and fused steps). */
template <int L>
OPX7_ALWAYS_INLINE OPX7_WIDE_TARGET void interpolatePair (const double (&byTap)[OPX7Oversampling::interpolationTaps][2 * OPX7Oversampling::maxFactor], const double* newestPair, double* phasePairs) noexcept
{
    newestPair = opaque (newestPair);

    if constexpr (L >= 2)
    {
        constexpr int vectors = L / 2;
        __m256d parts[3][(std::size_t) vectors];

        for (auto& part : parts)
            for (auto& v : part)
                v = _mm256_setzero_pd();

        for (int k = 0; k < OPX7Oversampling::interpolationTaps; k += 3)
            for (int p = 0; p < 3; ++p)
            {
                const __m256d x = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (newestPair - 2 * (k + p)));
                for (int v = 0; v < vectors; ++v)
                    parts[p][v] = _mm256_fmadd_pd (_mm256_load_pd (&byTap[k + p][4 * v]), x, parts[p][v]);
            }

        for (int v = 0; v < vectors; ++v)
            _mm256_store_pd (phasePairs + 4 * v, _mm256_add_pd (_mm256_add_pd (parts[0][v], parts[1][v]), parts[2][v]));
    }
    else
    {
        __m128d parts[3] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };

        for (int k = 0; k < OPX7Oversampling::interpolationTaps; k += 3)
            for (int p = 0; p < 3; ++p)
                parts[p] = _mm_fmadd_pd (_mm_load_pd (byTap[k + p]), _mm_loadu_pd (newestPair - 2 * (k + p)), parts[p]);

        _mm_store_pd (phasePairs, _mm_add_pd (_mm_add_pd (parts[0], parts[1]), parts[2]));
    }
}

/** Four taps loaded into a register the compiler cannot see through: short of registers
    beside the sidechain's state, it would otherwise load them again for the second channel
    (two instructions more per eight taps, as some builds of the kernel showed). */
OPX7_ALWAYS_INLINE OPX7_WIDE_TARGET __m256d loaded (const double* taps) noexcept
{
    __m256d v = _mm256_load_pd (taps);
    asm(""
        : "+x"(v));
    return v;
}

/** decimate() for both channels of a pair, each tap vector loaded once for both. */
template <int Taps>
OPX7_ALWAYS_INLINE OPX7_WIDE_TARGET void decimatePair (const double* reversedTaps, const double* oldestLeft, const double* oldestRight, double (&acc)[2]) noexcept
{
    static_assert (Taps % 8 == 1);
    __m256d lowLeft = _mm256_setzero_pd(), highLeft = _mm256_setzero_pd();
    __m256d lowRight = _mm256_setzero_pd(), highRight = _mm256_setzero_pd();

    for (int k = 0; k + 8 <= Taps; k += 8)
    {
        const __m256d low = loaded (reversedTaps + k);
        const __m256d high = loaded (reversedTaps + k + 4);
        lowLeft = _mm256_fmadd_pd (low, _mm256_loadu_pd (oldestLeft + k), lowLeft);
        highLeft = _mm256_fmadd_pd (high, _mm256_loadu_pd (oldestLeft + k + 4), highLeft);
        lowRight = _mm256_fmadd_pd (low, _mm256_loadu_pd (oldestRight + k), lowRight);
        highRight = _mm256_fmadd_pd (high, _mm256_loadu_pd (oldestRight + k + 4), highRight);
    }

    acc[0] = addParts (lowLeft, highLeft) + reversedTaps[Taps - 1] * oldestLeft[Taps - 1];
    acc[1] = addParts (lowRight, highRight) + reversedTaps[Taps - 1] * oldestRight[Taps - 1];
}
} // namespace wide
#endif

#if OPX7_AVX512_KERNEL
/** The same sums eight doubles at a time, for the AVX-512 kernel. The decimator keeps the
    wide form's eight partial sums and fused steps, one vector for all eight, so it gives
    the wide form's bits; the interpolator sums two taps per vector, all L phases of each. */
namespace avx512
{
template <int L>
OPX7_ALWAYS_INLINE OPX7_AVX512_TARGET void interpolate (const double (&byTap)[OPX7Oversampling::interpolationTaps][OPX7Oversampling::maxFactor], const double* newest, double* phase) noexcept
{
    static_assert (OPX7Oversampling::maxFactor == 4 && OPX7Oversampling::interpolationTaps == 33, "two taps of four phases per vector, one tap left over");
    newest = opaque (newest);

    // Lanes 0–3 hold tap k's phases, lanes 4–7 tap k + 1's: the history's two samples, older
    // one lower, each spread over its half.
    const __m512i spread = _mm512_set_epi64 (0, 0, 0, 0, 1, 1, 1, 1);
    // Every lane, written as a mask: GCC 12's unmasked forms of these leave an undefined
    // source that -Wuninitialized reports once they are inlined.
    const __mmask8 all = 0xff;
    __m512d parts[4] = { _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd() };

    // Taps 0–31 in four independent partial sums of two taps each (k + 2p, k + 2p + 1).
    for (int k = 0; k + 8 < OPX7Oversampling::interpolationTaps; k += 8)
        for (int p = 0; p < 4; ++p)
        {
            const int tap = k + 2 * p;
            const __m512d x = _mm512_maskz_permutexvar_pd (all, spread, _mm512_zextpd128_pd512 (_mm_loadu_pd (newest - (tap + 1))));
            parts[p] = _mm512_fmadd_pd (_mm512_loadu_pd (byTap[tap]), x, parts[p]);
        }

    // The two taps' halves added, then the last tap.
    const __m512d sum = _mm512_add_pd (_mm512_add_pd (parts[0], parts[1]), _mm512_add_pd (parts[2], parts[3]));
    const __m512d halves = _mm512_add_pd (sum, _mm512_maskz_shuffle_f64x2 (all, sum, sum, 0x4e));
    constexpr int last = OPX7Oversampling::interpolationTaps - 1;
    const __m256d total = _mm256_fmadd_pd (_mm256_loadu_pd (byTap[last]), _mm256_broadcast_sd (newest - last), _mm512_maskz_extractf64x4_pd (all, halves, 0));

    if constexpr (L == 4)
        _mm256_storeu_pd (phase, total);
    else
        _mm256_mask_storeu_pd (phase, (__mmask8) ((1u << L) - 1u), total);
}

template <int Taps>
OPX7_ALWAYS_INLINE OPX7_AVX512_TARGET double decimate (const double* reversedTaps, const double* oldest) noexcept
{
    static_assert (Taps % 8 == 1);
    __m512d parts = _mm512_setzero_pd();

    for (int k = 0; k + 8 <= Taps; k += 8)
        parts = _mm512_fmadd_pd (_mm512_loadu_pd (reversedTaps + k), _mm512_loadu_pd (oldest + k), parts);

    const __mmask8 all = 0xff;
    return wide::addParts (_mm512_maskz_extractf64x4_pd (all, parts, 0), _mm512_maskz_extractf64x4_pd (all, parts, 1)) + reversedTaps[Taps - 1] * oldest[Taps - 1];
}

/** wide::interpolatePair() with all four phases of both channels in one vector (L = 4), the
    same partial sums and fused steps, so the same bits; other factors take the wide form. */
template <int L>
OPX7_ALWAYS_INLINE OPX7_AVX512_TARGET void interpolatePair (const double (&byTap)[OPX7Oversampling::interpolationTaps][2 * OPX7Oversampling::maxFactor], const double* newestPair, double* phasePairs) noexcept
{
    if constexpr (L == 4)
    {
        newestPair = opaque (newestPair);
        __m512d parts[3] = { _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd() };

        for (int k = 0; k < OPX7Oversampling::interpolationTaps; k += 3)
            for (int p = 0; p < 3; ++p)
                parts[p] = _mm512_fmadd_pd (_mm512_load_pd (byTap[k + p]), _mm512_broadcast_f64x2 (_mm_loadu_pd (newestPair - 2 * (k + p))), parts[p]);

        _mm512_store_pd (phasePairs, _mm512_add_pd (_mm512_add_pd (parts[0], parts[1]), parts[2]));
    }
    else
    {
        wide::interpolatePair<L> (byTap, newestPair, phasePairs);
    }
}

/** decimate() for both channels of a pair, each tap vector loaded once for both. */
template <int Taps>
OPX7_ALWAYS_INLINE OPX7_AVX512_TARGET void decimatePair (const double* reversedTaps, const double* oldestLeft, const double* oldestRight, double (&acc)[2]) noexcept
{
    static_assert (Taps % 8 == 1);
    __m512d left = _mm512_setzero_pd(), right = _mm512_setzero_pd();

    for (int k = 0; k + 8 <= Taps; k += 8)
    {
        const __m512d taps = _mm512_load_pd (reversedTaps + k);
        left = _mm512_fmadd_pd (taps, _mm512_loadu_pd (oldestLeft + k), left);
        right = _mm512_fmadd_pd (taps, _mm512_loadu_pd (oldestRight + k), right);
    }

    const __mmask8 all = 0xff;
    acc[0] = wide::addParts (_mm512_maskz_extractf64x4_pd (all, left, 0), _mm512_maskz_extractf64x4_pd (all, left, 1)) + reversedTaps[Taps - 1] * oldestLeft[Taps - 1];
    acc[1] = wide::addParts (_mm512_maskz_extractf64x4_pd (all, right, 0), _mm512_maskz_extractf64x4_pd (all, right, 1)) + reversedTaps[Taps - 1] * oldestRight[Taps - 1];
}
} // namespace avx512
#endif

} // namespace QLM::OPX7Fir
