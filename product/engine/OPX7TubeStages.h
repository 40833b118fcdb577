#pragma once

#include "OPX7StageTables.h"
#include "OPX7Steps.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace QLM
{

/** The curves and couplings every channel's tube stages share. */
struct OPX7TubeCircuit
{
    const StageTable& triode1;
    const StageTable& triode2;
    const StageTable& driverCurve;
    OPX7Filters::Coefficients hpA, hpB, hpDriver;
};

/** The audio path's tube stages, one internal sub-sample per step(), for one channel
    (V = double) or for both channels of a stereo pair side by side (V = DoublePair, lane 0
    left, lane 1 right). Both forms do the same operations in the same order, so they give the
    same bits; Fused (the kernels built for FMA) makes each multiply-add one instruction.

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

    template <bool Fused = false>
    OPX7_ALWAYS_INLINE V step (V drive, double gainK, const OPX7TubeCircuit& k) noexcept
    {
        using OPX7Steps::firstOrder;
        gainFilterState = OPX7Steps::mulAdd<Fused> (drive - gainFilterState, OPX7Steps::splat<V> (gainK), gainFilterState);
        const V p1 = lookupSegment<Fused> (k.triode1, gainFilterState);
        const V h1 = firstOrder<Fused> (k.hpA, p1, interstageHighPassAState);
        const V p2 = lookupSegment<Fused> (k.triode2, h1) - driverVoltage;
        const V h2 = firstOrder<Fused> (k.hpB, p2, interstageHighPassBState);
        driverVoltage = lookupSegment<Fused> (k.driverCurve, h2 + driverVoltage);
        return firstOrder<Fused> (k.hpDriver, driverVoltage, driverHighPassState);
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
