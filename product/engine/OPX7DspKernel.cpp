// The engine's block kernel and its dispatch; the life cycle, parameters, meters and bypass
// are in OPX7Dsp.cpp.

#include "OPX7Dsp.h"

#include "OPX7Fir.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace QLM
{

using namespace OPX7Steps;
using namespace OPX7Fir;

// Chooses the block kernel once per call, so that oversampling factor and channel count reach the
// body as template arguments. The body templates follow further down; they are instantiated from
// here for each Sample type the two entry points use.
template <typename Sample>
void OPX7Dsp::process (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = numProcessedChannels();

#if OPX7_AVX512_KERNEL
    // kernel is read at run time, and a value that is neither avx512 nor wide takes the baseline
    // form. The macro uses Sample and the arguments of the enclosing function, hence its #undef at
    // the end.
    #define OPX7_RUN(Lf, Ch) (kernel == Kernel::avx512 ? processBlockAvx512<Sample, Lf, Ch> (numSamples, inputs, outputs) \
                              : kernel == Kernel::wide ? processBlockWide<Sample, Lf, Ch> (numSamples, inputs, outputs)   \
                                                       : processBlock<Sample, Lf, Ch> (numSamples, inputs, outputs))
#elif OPX7_WIDE_KERNEL
    #define OPX7_RUN(Lf, Ch) (kernel == Kernel::wide ? processBlockWide<Sample, Lf, Ch> (numSamples, inputs, outputs) \
                                                     : processBlock<Sample, Lf, Ch> (numSamples, inputs, outputs))
#else
    #define OPX7_RUN(Lf, Ch) processBlock<Sample, Lf, Ch> (numSamples, inputs, outputs)
#endif

    // The key is the factor times ten plus the channel count, with 0 for any count but 1 or 2: 4×
    // stereo gives 42, 4× with six channels gives 40.
    switch (design.oversampler.factor * 10 + (n <= 2 ? n : 0))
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
        // Reached by key 10, and by any factor other than 4 or 2 whose key has no case.
        default:
            OPX7_RUN (1, 0);
            break;
    }

#undef OPX7_RUN
}

// The same body is included once per kernel, so its four macros must be undefined before each new
// set.
#define OPX7_KERNEL_NAME processBlock
#define OPX7_KERNEL_TARGET
#define OPX7_KERNEL_HELPERS baseline
#define OPX7_KERNEL_AVX2_FMA false
#include "OPX7KernelBody.inl"
#undef OPX7_KERNEL_NAME
#undef OPX7_KERNEL_TARGET
#undef OPX7_KERNEL_HELPERS
#undef OPX7_KERNEL_AVX2_FMA

#if OPX7_WIDE_KERNEL
    #define OPX7_KERNEL_NAME processBlockWide
    // The attribute permits AVX2 and FMA in these functions alone; a processor lacking them must
    // never enter, which rests on the kernel test in process().
    #define OPX7_KERNEL_TARGET OPX7_WIDE_TARGET
    #define OPX7_KERNEL_HELPERS wide
    #define OPX7_KERNEL_AVX2_FMA true
    #include "OPX7KernelBody.inl"
    #undef OPX7_KERNEL_NAME
    #undef OPX7_KERNEL_TARGET
    #undef OPX7_KERNEL_HELPERS
    #undef OPX7_KERNEL_AVX2_FMA
#endif

#if OPX7_AVX512_KERNEL
    #define OPX7_KERNEL_NAME processBlockAvx512
    #define OPX7_KERNEL_TARGET OPX7_AVX512_TARGET
    #define OPX7_KERNEL_HELPERS avx512
    // The AVX-512 target lists avx2 and fma too, so fused steps remain available.
    #define OPX7_KERNEL_AVX2_FMA true
    #include "OPX7KernelBody.inl"
    #undef OPX7_KERNEL_NAME
    #undef OPX7_KERNEL_TARGET
    #undef OPX7_KERNEL_HELPERS
    #undef OPX7_KERNEL_AVX2_FMA
#endif

// Sample is deduced from the pointers; each entry point instantiates nine factor and channel
// combinations per compiled kernel.
void OPX7Dsp::processFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    process (numSamples, inputs, outputs);
}
void OPX7Dsp::processDouble (int numSamples, const double* const* inputs, double* const* outputs) { process (numSamples, inputs, outputs); }

} // namespace QLM
