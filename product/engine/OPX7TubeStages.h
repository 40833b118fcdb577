#pragma once

#include "OPX7StageTables.h"
#include "OPX7Steps.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace QLM
{

/** The curves and couplings every channel's tube stages share, each number as a V (both
    lanes of a pair filled once, so the pair's steps read it from memory as it stands
    instead of filling a register on every sub-sample). */
template <typename V>
struct OPX7TubeCircuit
{
    struct Curve
    {
        const StageTable& table;
        V positionScale, positionOffset;
    };

    /** A first-order section's coefficients: y = b0·x + s, s ← b1·x − a1·y. */
    struct Section
    {
        V b0, minusA1, b1;
    };

    Curve triode1, triode2, driverCurve;
    Section hpA, hpB, hpDriver;

    OPX7TubeCircuit (const StageTable& t1, const StageTable& t2, const StageTable& driver, const OPX7Filters::Coefficients& a, const OPX7Filters::Coefficients& b, const OPX7Filters::Coefficients& d) noexcept
        : triode1 (curve (t1))
        , triode2 (curve (t2))
        , driverCurve (curve (driver))
        , hpA (section (a))
        , hpB (section (b))
        , hpDriver (section (d))
    {
    }

private:
    static Curve curve (const StageTable& t) noexcept { return { t, OPX7Steps::splat<V> (t.positionScale), OPX7Steps::splat<V> (t.positionOffset) }; }
    static Section section (const OPX7Filters::Coefficients& f) noexcept { return { OPX7Steps::splat<V> (f.b0), OPX7Steps::splat<V> (-f.a1), OPX7Steps::splat<V> (f.b1) }; }
};

/** The audio path's tube stages, one internal sub-sample per step(), for one channel
    (V = double) or for both channels of a stereo pair side by side (V = DoublePair, lane 0
    left, lane 1 right). Both forms do the same operations in the same order, so they give the
    same bits; Avx2Fma (the kernels built for FMA) makes each multiply-add one instruction.

    With d the attenuated, gain-scaled input u·G·gain and k the gain pot's coefficient:

        g  ← g + (d − g)·k                   the gain pot's RC
        h1 = HPa(T1(g))                      first triode, interstage coupling A
        h2 = HPb(T2(h1) − Vd)                second triode against the driver's cathode, coupling B
        Vd ← D(h2 + Vd)                      cathode follower (its feedback)
        p  = HPd(Vd)                         its output coupling */
template <typename V>
struct OPX7TubeStages
{
    V gainFilterState{}; ///< the Gain pot's RC
    V interstageHighPassAState{};
    V interstageHighPassBState{};
    V driverVoltage{}; ///< V, cathode of the driver stage
    V driverHighPassState{};

    /** Each value with its name, in the order above: the one list of this stage's state. */
    template <typename Self, typename Visit>
    static void forEachField (Self& self, Visit&& visit)
    {
        visit ("gainFilterState", self.gainFilterState);
        visit ("interstageHighPassAState", self.interstageHighPassAState);
        visit ("interstageHighPassBState", self.interstageHighPassBState);
        visit ("driverVoltage", self.driverVoltage);
        visit ("driverHighPassState", self.driverHighPassState);
    }

    template <bool Avx2Fma = false>
    OPX7_ALWAYS_INLINE V step (V drive, V gainK, const OPX7TubeCircuit<V>& k) noexcept
    {
        gainFilterState = OPX7Steps::mulAdd<Avx2Fma> (drive - gainFilterState, gainK, gainFilterState);
        const V p1 = lookup<Avx2Fma> (k.triode1, gainFilterState);
        const V h1 = firstOrder<Avx2Fma> (k.hpA, p1, interstageHighPassAState);
        const V p2 = lookup<Avx2Fma> (k.triode2, h1) - driverVoltage;
        const V h2 = firstOrder<Avx2Fma> (k.hpB, p2, interstageHighPassBState);
        driverVoltage = lookup<Avx2Fma> (k.driverCurve, h2 + driverVoltage);
        return firstOrder<Avx2Fma> (k.hpDriver, driverVoltage, driverHighPassState);
    }

private:
    // lookupStepped() with the curve's scale and offset as V.
    template <bool Avx2Fma>
    static OPX7_ALWAYS_INLINE V lookup (const typename OPX7TubeCircuit<V>::Curve& c, V x) noexcept
    {
        return lookupSteppedAt<Avx2Fma> (c.table, OPX7Steps::mulAdd<Avx2Fma> (x, c.positionScale, c.positionOffset));
    }

    template <bool Avx2Fma>
    static OPX7_ALWAYS_INLINE V firstOrder (const typename OPX7TubeCircuit<V>::Section& f, V x, V& state) noexcept
    {
        return OPX7Steps::firstOrderSection<Avx2Fma> (f.b0, f.minusA1, f.b1, x, state);
    }
};

#if defined(__SSE2__)
/** A stereo pair's values, left in lane 0: the SSE2 vector without its aliasing attribute,
    which a template argument would drop. */
typedef double DoublePair __attribute__ ((vector_size (16)));

/** Two channels' stage states as one pair, and back. */
inline OPX7TubeStages<DoublePair> pairOf (const OPX7TubeStages<double>& a, const OPX7TubeStages<double>& b) noexcept
{
    return { _mm_set_pd (b.gainFilterState, a.gainFilterState), _mm_set_pd (b.interstageHighPassAState, a.interstageHighPassAState), _mm_set_pd (b.interstageHighPassBState, a.interstageHighPassBState), _mm_set_pd (b.driverVoltage, a.driverVoltage), _mm_set_pd (b.driverHighPassState, a.driverHighPassState) };
}

inline void splitPair (const OPX7TubeStages<DoublePair>& pair, OPX7TubeStages<double>& a, OPX7TubeStages<double>& b) noexcept
{
    const auto lanes = [] (__m128d v, double& low, double& high)
    {
        low = _mm_cvtsd_f64 (v);
        high = _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
    };

    lanes (pair.gainFilterState, a.gainFilterState, b.gainFilterState);
    lanes (pair.interstageHighPassAState, a.interstageHighPassAState, b.interstageHighPassAState);
    lanes (pair.interstageHighPassBState, a.interstageHighPassBState, b.interstageHighPassBState);
    lanes (pair.driverVoltage, a.driverVoltage, b.driverVoltage);
    lanes (pair.driverHighPassState, a.driverHighPassState, b.driverHighPassState);
}
#endif

} // namespace QLM
