// The engine's block kernel and its dispatch; the life cycle, parameters, meters and bypass
// are in OPX7Dsp.cpp.

#include "OPX7Dsp.h"

#include "OPX7Sidechain.h"
#include "OPX7Steps.h"
#include "OPX7TubeStages.h"

#include <algorithm>
#include <cmath>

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

namespace QLM
{

using namespace OPX7Steps;

namespace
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
/** The L interpolation phases of one new sample: phase j = Σ over taps k of
    coefficient[k][j] · newest[−k], all phases side by side in one pass over the history and
    in three independent partial sums (taps k ≡ 0, 1, 2 mod 3), added at the end. */
template <int L>
OPX7_ALWAYS_INLINE void interpolate (const double (&byTap)[33][4], const double* newest, double* phase) noexcept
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

        for (int k = 0; k < 33; k += 3)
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

    for (int k = 0; k < 33; k += 3)
        for (int p = 0; p < 3; ++p)
            for (int j = 0; j < L; ++j)
                parts[p][j] += byTap[k + p][j] * newest[-(k + p)];

    for (int j = 0; j < L; ++j)
        phase[j] = parts[0][j] + parts[1][j] + parts[2][j];
}

/** One decimated output: the history oldest first against the taps in reverse, one
    contiguous run summed in eight independent parts (the tap count is 8·4·L + 1), the
    parts added pairwise, then the last tap. Two parts per vector where SSE2 is there, with
    the same parts and the same order of additions, so both forms give the same bits. */
/** The decimator's eight partial sums, added pairwise: one order for every kernel. */
OPX7_ALWAYS_INLINE double addParts (const double (&part)[8]) noexcept
{
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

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
OPX7_ALWAYS_INLINE OPX7_WIDE_TARGET void interpolate (const double (&byTap)[33][4], const double* newest, double* phase) noexcept
{
    newest = opaque (newest);
    if constexpr (L == 4)
    {
        __m256d parts[3] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };

        for (int k = 0; k < 33; k += 3)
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

/** One channel's audio-path state, in registers for a block: load(), then store(). */
struct ChannelState
{
    double inputFlux, inputHighPass, outputFlux, outputHighPass;
    OPX7TubeStages<double> tubes;

    void load (const OPX7Dsp& e, int c) noexcept
    {
        inputFlux = e.inputFlux[c];
        inputHighPass = e.inputHighPassState[c];
        outputFlux = e.outputFlux[c];
        outputHighPass = e.outputHighPassState[c];
        tubes = { e.gainFilterState[c], e.interstageHighPassAState[c], e.interstageHighPassBState[c], e.driverVoltage[c], e.driverHighPassState[c] };
    }

    void store (OPX7Dsp& e, int c) const noexcept
    {
        e.inputFlux[c] = inputFlux;
        e.inputHighPassState[c] = inputHighPass;
        e.outputFlux[c] = outputFlux;
        e.outputHighPassState[c] = outputHighPass;
        e.gainFilterState[c] = tubes.gainFilter;
        e.interstageHighPassAState[c] = tubes.stageA;
        e.interstageHighPassBState[c] = tubes.stageB;
        e.driverVoltage[c] = tubes.driver;
        e.driverHighPassState[c] = tubes.driverHighPass;
    }
};
} // namespace

template <typename Sample>
void OPX7Dsp::process (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = numProcessedChannels();

#if OPX7_WIDE_KERNEL
    #define OPX7_RUN(Lf, Ch) (kernel == Kernel::wide ? processBlockWide<Sample, Lf, Ch> (numSamples, inputs, outputs) \
                                                     : processBlock<Sample, Lf, Ch> (numSamples, inputs, outputs))
#else
    #define OPX7_RUN(Lf, Ch) processBlock<Sample, Lf, Ch> (numSamples, inputs, outputs)
#endif

    switch (oversamplingFactor * 10 + (n <= 2 ? n : 0))
    {
        case 41:
            OPX7_RUN (4, 1);
            break;
        case 42:
            OPX7_RUN (4, 2);
            break;
        case 40:
            OPX7_RUN (4, 0);
            break;
        case 21:
            OPX7_RUN (2, 1);
            break;
        case 22:
            OPX7_RUN (2, 2);
            break;
        case 20:
            OPX7_RUN (2, 0);
            break;
        case 11:
            OPX7_RUN (1, 1);
            break;
        case 12:
            OPX7_RUN (1, 2);
            break;
        default:
            OPX7_RUN (1, 0);
            break;
    }

#undef OPX7_RUN
}

#define OPX7_KERNEL_NAME processBlock
#define OPX7_KERNEL_TARGET
#define OPX7_KERNEL_HELPERS baseline
#include "OPX7KernelBody.inl"
#undef OPX7_KERNEL_NAME
#undef OPX7_KERNEL_TARGET
#undef OPX7_KERNEL_HELPERS

#if OPX7_WIDE_KERNEL
    #define OPX7_KERNEL_NAME processBlockWide
    #define OPX7_KERNEL_TARGET OPX7_WIDE_TARGET
    #define OPX7_KERNEL_HELPERS wide
    #include "OPX7KernelBody.inl"
    #undef OPX7_KERNEL_NAME
    #undef OPX7_KERNEL_TARGET
    #undef OPX7_KERNEL_HELPERS
#endif

void OPX7Dsp::processFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    process (numSamples, inputs, outputs);
}
void OPX7Dsp::processDouble (int numSamples, const double* const* inputs, double* const* outputs) { process (numSamples, inputs, outputs); }

} // namespace QLM
