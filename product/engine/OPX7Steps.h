#pragma once

#include "OPX7Filters.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #include <immintrin.h>
#endif

// The kernel's stages are written as functions and lambdas for reading; on the audio path
// each must become straight-line code with its state in registers, so inlining is not left
// to the compiler's judgement.
#if defined(__GNUC__) || defined(__clang__)
    #define OPX7_ALWAYS_INLINE inline __attribute__ ((always_inline))
    #define OPX7_LAMBDA_INLINE __attribute__ ((always_inline))
#else
    #define OPX7_ALWAYS_INLINE __forceinline
    #define OPX7_LAMBDA_INLINE
#endif

// A step written with instructions beyond x86-64's (FMA, AVX) is built for their instruction
// set (OPX7_FMA_STEP, OPX7_AVX_STEP), so the compiler inlines it only into code built for
// that set too: the kernels built for FMA, whose targets (OPX7Fir.h) include AVX. It cannot
// be forced inline as the other steps are: it is reached through generic steps (the
// sidechain's, the tube stages') that are built for plain x86-64 and become part of a wide
// kernel only once inlined into it, and the compilers check a forced callee against each
// caller in turn. A call to it left standing after inlining comes from code built without
// the set, the baseline kernel say, and would run the instructions on processors that may
// lack them, so an optimised build rejects it. (An unoptimised build inlines only what is
// forced, so it keeps such calls, in the wide kernels too, and goes without the check.)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #if defined(__OPTIMIZE__)
        #define OPX7_TARGET_STEP(isa) inline __attribute__ ((target (isa), error ("a step built for " isa " is called from code built without it")))
    #else
        #define OPX7_TARGET_STEP(isa) inline __attribute__ ((target (isa)))
    #endif
    #define OPX7_FMA_STEP OPX7_TARGET_STEP ("fma")
    #define OPX7_AVX_STEP OPX7_TARGET_STEP ("avx")
#endif

/** The small per-sample steps of the model, shared by the engine and the literal reference
    the tests hold it to. */
namespace QLM::OPX7Steps
{

/** a·b + c, as one fused multiply-add, with one rounding instead of two, where the kernel is
    built for FMA (Avx2Fma: the wide and AVX-512 kernels). The sidechain step, the light law,
    the stage tables' lookups and the audio tube stages write their multiply-adds with it, so
    those kernels fuse exactly these (and their FIR sums, OPX7Fir.h): the kernels' file is
    compiled with contraction off (product/engine/CMakeLists.txt), so no other product and
    sum is fused behind the code's back. */
template <bool Avx2Fma>
OPX7_ALWAYS_INLINE double mulAdd (double a, double b, double c) noexcept
{
    if constexpr (Avx2Fma)
        return std::fma (a, b, c);
    else
        return a * b + c;
}

#if defined(__SSE2__)
    #if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
/** Two lanes' a·b + c in one fused instruction (see OPX7_FMA_STEP). */
OPX7_FMA_STEP __m128d fusedMulAdd (__m128d a, __m128d b, __m128d c) noexcept
{
    return _mm_fmadd_pd (a, b, c);
}
    #endif

/** mulAdd() on two lanes, fused only where the kernel is built for FMA. */
template <bool Avx2Fma>
OPX7_ALWAYS_INLINE __m128d mulAdd (__m128d a, __m128d b, __m128d c) noexcept
{
    #if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if constexpr (Avx2Fma)
        return fusedMulAdd (a, b, c);
    #endif
    return a * b + c;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
/** std::max (x, 0.0) as the AVX instruction VMAXSD (see atLeastZero()). */
OPX7_AVX_STEP double atLeastZeroAvx (double x) noexcept
{
    double y;
    asm("vmaxsd %1, %2, %0"
        : "=x"(y)
        : "x"(x), "x"(0.0));
    return y;
}
#endif

/** std::max (x, 0.0), NaN and −0 passing as they are: MAXSD gives its second operand unless
    the first is greater. In the kernels built for FMA (Avx2Fma, all with AVX) it is written as
    the instruction, since the compiler otherwise zeroes a register's upper half for it first
    or makes it a compare and a blend. */
template <bool Avx2Fma>
OPX7_ALWAYS_INLINE double atLeastZero (double x) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if constexpr (Avx2Fma)
        return atLeastZeroAvx (x);
#endif
    return std::max (x, 0.0);
}

/** x rounded toward zero: in one instruction where the kernels built for FMA exist (SSE4.1,
    which every one of them has), and like the other steps of an instruction set, callable
    only from code built for it (see OPX7_FMA_STEP). */
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
OPX7_TARGET_STEP ("sse4.1")
double truncated (double x) noexcept
{
    return __builtin_trunc (x);
}
#else
inline double truncated (double x) noexcept
{
    return std::trunc (x);
}
#endif

/** clear where x's sign bit is clear (x ≥ +0), set where it is set. On x86-64 one blend that
    reads the sign bit itself, the AVX instruction VBLENDVPD, for the kernels built for FMA,
    which all have AVX (see OPX7_AVX_STEP); written as the instruction, since the compiler
    otherwise moves each operand into a zeroed register first and tests the sign with a
    compare of its own. */
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
OPX7_AVX_STEP double bySign (double x, double clear, double set) noexcept
{
    double picked;
    asm("vblendvpd %3, %2, %1, %0"
        : "=x"(picked)
        : "x"(clear), "x"(set), "x"(x));
    return picked;
}
#else
inline double bySign (double x, double clear, double set) noexcept
{
    return std::signbit (x) ? set : clear;
}
#endif

/** A non-finite sample would reach the table lookups and poison every filter state for good. */
inline double finiteOrZero (double x) noexcept
{
    return std::isfinite (x) ? x : 0.0;
}

/** A finite host sample as the model takes it: bounded to ±limit (OPX7Circuit::maxInputDrive).
    Full-scale audio passes unchanged, bit for bit. */
inline double boundedDrive (double x, double limit) noexcept
{
#if defined(__SSE2__)
    // One maximum and one minimum; std::clamp compiles to a compare and a branch besides.
    return _mm_cvtsd_f64 (_mm_min_sd (_mm_max_sd (_mm_set_sd (x), _mm_set_sd (-limit)), _mm_set_sd (limit)));
#else
    return std::clamp (x, -limit, limit);
#endif
}

#if defined(__SSE2__)
/** The same for a pair, each lane as the one-channel form. */
OPX7_ALWAYS_INLINE __m128d boundedDrive (__m128d x, double limit) noexcept
{
    return _mm_min_pd (_mm_max_pd (x, _mm_set1_pd (-limit)), _mm_set1_pd (limit));
}
#endif

/** x as a V: itself, or in both lanes of a pair. */
template <typename V>
OPX7_ALWAYS_INLINE V splat (double x) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return x;
    else
        return V{ x, x }; // not V{} + x, which adds 0 to each lane at run time (−0 + 0 is +0)
}

/** First-order section in transposed direct form: y = b0·x + s; s ← b1·x − a1·y, its
    coefficients given as V (a pair's filled in both lanes), in fused multiply-adds where the
    kernel is built for them (Avx2Fma). */
template <bool Avx2Fma = false, typename V>
OPX7_ALWAYS_INLINE V firstOrderSection (V b0, V minusA1, V b1, V x, V& state) noexcept
{
    const V y = mulAdd<Avx2Fma> (b0, x, state);
    state = mulAdd<Avx2Fma> (minusA1, y, b1 * x);
    return y;
}

/** The same with the section's coefficients as designed. */
inline double firstOrder (const OPX7Filters::Coefficients& f, double x, double& state) noexcept
{
    return firstOrderSection (f.b0, -f.a1, f.b1, x, state);
}

/** The state of a first-order section held at rest by a constant input x; returns the
    constant output, (b0 + b1)/(1 + a1)·x, so that one step from this state leaves it alone. */
inline double restFirstOrder (const OPX7Filters::Coefficients& f, double x, double& state) noexcept
{
    const double y = (f.b0 + f.b1) / (1.0 + f.a1) * x;
    state = f.b1 * x - f.a1 * y;
    return y;
}

/** The two states of a transposed direct-form biquad held at rest by a constant input x
    and giving the constant output y: s1 = b2·x − a2·y, s0 = s1 + b1·x − a1·y. */
inline void restBiquad (const OPX7Filters::Coefficients& f, double x, double y, double& s0, double& s1) noexcept
{
    s1 = f.b2 * x - f.a2 * y;
    s0 = s1 + f.b1 * x - f.a1 * y;
}

/** A transformer's state: its core's flux (−1..1) and its coupling high-pass. */
struct TransformerState
{
    double flux = 0.0;
    double highPassState = 0.0;

    /** Each value with its name, in the order above: the one list of this stage's state. */
    template <typename Self, typename Visit>
    static void forEachField (Self& self, Visit&& visit)
    {
        visit ("flux", self.flux);
        visit ("highPassState", self.highPassState);
    }
};

/** What a transformer runs with at the host rate fs. */
struct TransformerCoefficients
{
    OPX7Filters::Coefficients highPass; ///< the coupling's low corner
    double fluxGain = 0.0; ///< flux per volt-second of the core
    double inverseSampleRate = 0.0; ///< 1/fs, s
    double leak = 0.0; ///< 1 − exp(−1/fs): the flux leaks with a 1 s time constant
};

/** A transformer's coefficients as V: as designed, or in both lanes of a pair (filled once a
    block, so the pair's steps read them from memory as they stand). */
template <typename V>
struct TransformerCore
{
    V b0, minusA1, b1, inverseSampleRate, fluxGain, leak;

    explicit TransformerCore (const TransformerCoefficients& k) noexcept
        : b0 (splat<V> (k.highPass.b0))
        , minusA1 (splat<V> (-k.highPass.a1))
        , b1 (splat<V> (k.highPass.b1))
        , inverseSampleRate (splat<V> (k.inverseSampleRate))
        , fluxGain (splat<V> (k.fluxGain))
        , leak (splat<V> (k.leak))
    {
    }
};

/** The flux kept in −1..1, next > 1 ? 1 : max(next, −1), a NaN passing as it is; each lane of
    a pair alike (MAXPD and MINPD give their second operand for a NaN). */
template <typename V>
OPX7_ALWAYS_INLINE V boundedFlux (V next) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return next > 1.0 ? 1.0 : std::max (next, -1.0);
#if defined(__SSE2__)
    else
        return _mm_min_pd (_mm_set1_pd (1.0), _mm_max_pd (_mm_set1_pd (-1.0), next));
#endif
}

/** Transformer: the core's flux s (−1..1) saturates the coupling, (1 − s⁸)·x, through the
    low corner's high-pass; the flux integrates the output and leaks with a 1 s time constant.
    One channel (V = double) or a stereo pair side by side, with the same operations per lane. */
template <typename V>
OPX7_ALWAYS_INLINE V transformerStep (V x, V& flux, V& highPassState, const TransformerCore<V>& k) noexcept
{
    const V s = flux;
    const V s2 = s * s;
    const V s4 = s2 * s2;
    const V y = firstOrderSection (k.b0, k.minusA1, k.b1, (splat<V> (1.0) - s4 * s4) * x, highPassState);
    flux = boundedFlux (s + k.inverseSampleRate * y * k.fluxGain - k.leak * s);
    return y;
}

inline double transformer (double x, TransformerState& state, const TransformerCoefficients& k) noexcept
{
    return transformerStep (x, state.flux, state.highPassState, TransformerCore<double> (k));
}

/** The panel meter's low-pass state, direct form I: its last two inputs and outputs. */
inline constexpr int meterFilterStates = 4;

/** One host sample of the panel meter's 2 Hz low-pass on m ≥ 0, state x1, x2, y1, y2: the
    fed-back output is kept in 0..1, the returned one is not. */
inline double meterStep (const OPX7Filters::Coefficients& f, double (&state)[meterFilterStates], double m) noexcept
{
    double& x1 = state[0];
    double& x2 = state[1];
    double& y1 = state[2];
    double& y2 = state[3];

    const double y = f.b0 * m + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    y2 = y1;
    y1 = y > 1.0 ? 1.0 : std::max (y, 0.0);
    x2 = x1;
    x1 = m;
    return y;
}

/** Keeps the sample of larger magnitude, sign included; the earlier one wins ties. */
inline void holdPeak (double& peak, double candidate) noexcept
{
    if (std::abs (peak) < std::abs (candidate))
        peak = candidate;
}

} // namespace QLM::OPX7Steps
