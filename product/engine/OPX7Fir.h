#pragma once

#include "OPX7Oversampling.h"
#include "OPX7Sidechain.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// A second kernel for processors with AVX2 and FMA, picked at run time (OPX7Dsp::kernel):
// the same body compiled for those instruction sets, its FIR sums four doubles wide.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #include <immintrin.h>
    #define OPX7_WIDE_KERNEL 1
    #define OPX7_WIDE_TARGET __attribute__ ((target ("avx2,fma")))
#else
    #define OPX7_WIDE_KERNEL 0
#endif

/** The interpolator's and decimator's sums, one form per kernel: baseline (x86-64 with
    SSE2, or plain C++) and wide (AVX2 and FMA, only called from code built for them). */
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

/** The decimator's eight partial sums, added pairwise: one order for every kernel. */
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

    double part[8];
    _mm256_storeu_pd (part, low);
    _mm256_storeu_pd (part + 4, high);
    return baseline::addParts (part) + reversedTaps[Taps - 1] * oldest[Taps - 1];
}
} // namespace wide
#endif

} // namespace QLM::OPX7Fir
