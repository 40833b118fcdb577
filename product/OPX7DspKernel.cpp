// The engine's block kernel and its dispatch; the life cycle, parameters, meters and bypass
// are in OPX7Dsp.cpp.

#include "OPX7Dsp.h"

#include "OPX7Sidechain.h"
#include "OPX7Steps.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace QLM
{

using namespace OPX7Steps;

namespace
{
/** The L interpolation phases of one new sample: phase j = Σ over taps k of
    coefficient[k][j] · newest[−k], all phases side by side in one pass over the history and
    in three independent partial sums (taps k ≡ 0, 1, 2 mod 3), added at the end. */
template <int L>
OPX7_ALWAYS_INLINE void interpolate (const double (&byTap)[33][4], const double* newest, double* phase) noexcept
{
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

    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]))
           + reversedTaps[Taps - 1] * oldest[Taps - 1];
}

/** One channel's audio-path state, in registers for a block: load(), then store(). */
struct ChannelState
{
    double inputFlux, inputHighPass, outputFlux, outputHighPass, gainFilter, stageA, stageB, driver, driverHighPass;

    void load (const OPX7Dsp& e, int c) noexcept
    {
        inputFlux = e.inputFlux[c];
        inputHighPass = e.inputHighPassState[c];
        outputFlux = e.outputFlux[c];
        outputHighPass = e.outputHighPassState[c];
        gainFilter = e.gainFilterState[c];
        stageA = e.interstageHighPassAState[c];
        stageB = e.interstageHighPassBState[c];
        driver = e.driverVoltage[c];
        driverHighPass = e.driverHighPassState[c];
    }

    void store (OPX7Dsp& e, int c) const noexcept
    {
        e.inputFlux[c] = inputFlux;
        e.inputHighPassState[c] = inputHighPass;
        e.outputFlux[c] = outputFlux;
        e.outputHighPassState[c] = outputHighPass;
        e.gainFilterState[c] = gainFilter;
        e.interstageHighPassAState[c] = stageA;
        e.interstageHighPassBState[c] = stageB;
        e.driverVoltage[c] = driver;
        e.driverHighPassState[c] = driverHighPass;
    }
};
} // namespace

template <typename Sample>
void OPX7Dsp::process (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = numProcessedChannels();

    switch (oversamplingFactor * 10 + (n <= 2 ? n : 0))
    {
        case 41:
            processBlock<Sample, 4, 1> (numSamples, inputs, outputs);
            break;
        case 42:
            processBlock<Sample, 4, 2> (numSamples, inputs, outputs);
            break;
        case 40:
            processBlock<Sample, 4, 0> (numSamples, inputs, outputs);
            break;
        case 21:
            processBlock<Sample, 2, 1> (numSamples, inputs, outputs);
            break;
        case 22:
            processBlock<Sample, 2, 2> (numSamples, inputs, outputs);
            break;
        case 20:
            processBlock<Sample, 2, 0> (numSamples, inputs, outputs);
            break;
        case 11:
            processBlock<Sample, 1, 1> (numSamples, inputs, outputs);
            break;
        case 12:
            processBlock<Sample, 1, 2> (numSamples, inputs, outputs);
            break;
        default:
            processBlock<Sample, 1, 0> (numSamples, inputs, outputs);
            break;
    }
}

// The model's order of operations, arranged for speed.
//
// Its long dependency chains (the sidechain's per-sub-sample feedback through the cell and
// the attenuator, each channel's driver feedback) leave the processor idle unless
// independent work sits beside them. Each host sample passes three steps: front (input
// stage and interpolation), sidechain (pot, sidechain tubes, panel, cell and attenuator, per
// sub-sample) and back (audio tube stages per sub-sample, decimation, output, meter). The
// sidechain never hears the audio path, so one pass of the sample loop issues the front of
// sample t + 1, the sidechain of sample t and the back of sample t − 1, with each sidechain
// sub-sample step next to the matching tube-stage step; the block's ends fill and drain
// this. Every state still sees its updates in the same order, so the result depends neither
// on the interleaving nor on how the host splits blocks.
//
// Besides: all state lives in locals for the block, so nothing the output stores could
// alias keeps it out of registers; mono and stereo get their own code; the ring buffers are
// walked with one write position each (every channel advances in step); the interpolation
// phases come from one pass over the history and both FIR sums run in independent partial
// sums; the attenuator's four divisions are one (a shorter one in Compress); the panel's
// light law is one table lookup (LightLaw), not a division and an exponential. Nothing on
// the sidechain branches on the signal: the light crosses any threshold at audio rate, and skipping work
// there cost more in mispredicted branches than it saved. The tests hold the result to the
// literal model within 1e-9 of full scale.
template <typename Sample, int L, int FixedChannels>
void OPX7Dsp::processBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    constexpr int interpolationTaps = 33;
    constexpr int decimationTaps = 32 * L + 1;
    constexpr std::size_t slots = FixedChannels > 0 ? (std::size_t) FixedChannels : (std::size_t) kMaxChannels;
    constexpr std::size_t phases = (std::size_t) L;

    const int n = FixedChannels > 0 ? FixedChannels : numProcessedChannels();
    const double channelWeight = n > 0 ? 1.0 / n : 0.0;

    struct Channel : ChannelState
    {
        const Sample* in;
        Sample* out;
        double* dryLine;
        double* interpolationLine;
        double* decimationLine;
    };

    Channel ch[slots];

    for (int c = 0; c < n; ++c)
    {
        ch[c].load (*this, c);
        ch[c].in = inputs[c];
        ch[c].out = outputs[c];
        ch[c].dryLine = dryDelay->data[c];
        ch[c].interpolationLine = interpolationHistory->data[c];
        ch[c].decimationLine = decimationHistory->data[c];
    }

    int dryWrite = n > 0 ? dryDelay->writeIndex[0] : 0;
    int interpolationWrite = n > 0 ? interpolationHistory->writeIndex[0] : 0;
    int decimationWrite = n > 0 ? decimationHistory->writeIndex[0] : 0;

    OPX7Sidechain sc (*this);
    double smoothedNow[kNumSmoothedSlots], smoothedTarget[kNumSmoothedSlots];
    const std::size_t smoothed = std::min (numSmoothedValues, (std::size_t) kNumSmoothedSlots);
    std::copy (currentValues, currentValues + smoothed, smoothedNow);
    std::copy (targetValues, targetValues + smoothed, smoothedTarget);
    const double smoothing = smoothingCoefficient;
    double meter[4] = { meterState[0], meterState[1], meterState[2], meterState[3] };
    double meterReading = meterValue.load (std::memory_order_relaxed);
    const int meterSource = std::clamp (meterMode, 0, 2);

    const auto transformerHP = transformerHighPass;
    const auto hpA = interstageHighPassA, hpB = interstageHighPassB, hpDriver = driverHighPass;
    const auto& triode1 = tables.OPX7AUDIOTRIODE1;
    const auto& triode2 = tables.OPX7AUDIOTRIODE2;
    const auto& driverCurve = tables.OPX7AUDIODRIVERWCF;

    /** One host sample on its way from the front through the sidechain to the back. */
    struct InFlight
    {
        double powerLevel, gain, gainK, peakReduction, peakReductionK, limitR;
        double inputPeak, gainReductionMin;
        double sidechainInput[phases];
        double G[phases];
        double dry[slots];
        double upsampled[slots][phases];
        double processed[slots][phases];
    };

    InFlight inFlight[3];

    const auto front = [&] (int t, InFlight& f) OPX7_LAMBDA_INLINE
    {
        for (std::size_t i = 0; i < smoothed; ++i)
            smoothedNow[i] += (smoothedTarget[i] - smoothedNow[i]) * smoothing;

        f.powerLevel = smoothedNow[power];
        f.gain = smoothedNow[gainLevel];
        f.gainK = smoothedNow[gainFilterCoefficient];
        f.peakReduction = smoothedNow[peakReductionLevel];
        f.peakReductionK = smoothedNow[peakReductionFilterCoefficient];
        f.limitR = smoothedNow[limitResistance];
        f.inputPeak = 0.0;
        f.gainReductionMin = 1.0;

        for (int c = 0; c < n; ++c)
        {
            auto& s = ch[c];
            const double x = finiteOrZero ((double) s.in[t]);
            f.dry[c] = s.dryLine[dryWrite + kLatency];
            s.dryLine[dryWrite] = s.dryLine[dryWrite + kLatency] = x;
            holdPeak (f.inputPeak, x * kPeakMeterScale);

            const double y = transformer (x, s.inputFlux, s.inputHighPass, transformerHP, inputFluxGain, inverseSampleRate, fluxLeakCoefficient);
            const double stage = y * inputStageGain * kVoltsPerUnit;

            // All phases from one pass over the history, newest sample first.
            s.interpolationLine[interpolationWrite] = s.interpolationLine[interpolationWrite + interpolationTaps] = stage;
            const double* newest = s.interpolationLine + interpolationWrite + interpolationTaps;
            interpolate<L> (interpolationByTap, newest, f.upsampled[c]);
        }

        if (++dryWrite >= kLatency)
            dryWrite = 0;
        if (++interpolationWrite >= interpolationTaps)
            interpolationWrite = 0;

        for (int j = 0; j < L; ++j)
            f.sidechainInput[j] = 0.0;

        for (int c = 0; c < n; ++c)
            for (int j = 0; j < L; ++j)
                f.sidechainInput[j] += f.upsampled[c][j] * channelWeight;
    };

    const auto sidechain = [&] (InFlight& f, int j) OPX7_LAMBDA_INLINE
    {
        f.G[j] = sc.step (f.sidechainInput[j], f.peakReduction, f.peakReductionK, f.limitR);
        f.gainReductionMin = std::min (f.gainReductionMin, f.G[j] * kGainReductionMeterScale);
    };

    const auto tubes = [&] (InFlight& f, int j) OPX7_LAMBDA_INLINE
    {
        for (int c = 0; c < n; ++c)
        {
            auto& s = ch[c];
            s.gainFilter += (f.upsampled[c][j] * f.G[j] * f.gain - s.gainFilter) * f.gainK;
            const double p1 = lookupSegment (triode1, s.gainFilter);
            const double h1 = firstOrder (hpA, p1, s.stageA);
            const double p2 = lookupSegment (triode2, h1) - s.driver;
            const double h2 = firstOrder (hpB, p2, s.stageB);
            s.driver = lookupSegment (driverCurve, h2 + s.driver);
            f.processed[c][j] = firstOrder (hpDriver, s.driver, s.driverHighPass);
        }
    };

    const auto back = [&] (int t, InFlight& f) OPX7_LAMBDA_INLINE
    {
        double outputPeak = 0.0;

        for (int c = 0; c < n; ++c)
        {
            auto& s = ch[c];

            // The history oldest first, against the taps in reverse: one contiguous run,
            // summed in eight independent parts (the tap count is 8·4·L + 1).
            const double* oldest = s.decimationLine + decimationWrite + 1;
            const double acc = decimate<decimationTaps> (decimationReversed, oldest);

            int w = decimationWrite;
            for (int j = 0; j < L; ++j)
            {
                s.decimationLine[w] = s.decimationLine[w + decimationTaps] = f.processed[c][j];
                if (++w >= decimationTaps)
                    w = 0;
            }

            const double y = transformer (acc / kVoltsPerUnit, s.outputFlux, s.outputHighPass, transformerHP, outputFluxGain, inverseSampleRate, fluxLeakCoefficient);
            const double o = y * outputStageGain;
            holdPeak (outputPeak, o * kPeakMeterScale);
            s.out[t] = (Sample) ((o - f.dry[c]) * f.powerLevel + f.dry[c]);
        }

        decimationWrite += L;
        if (decimationWrite >= decimationTaps)
            decimationWrite -= decimationTaps;

        const double sources[3] = { f.inputPeak, f.gainReductionMin, outputPeak };
        meterReading = meterStep (meterFilter, meter, std::abs (sources[meterSource]));
    };

    // The front half of sample t + 1 is issued before the sidechain of sample t, so that
    // its interpolation is long finished when that sidechain needs it.
    if (numSamples > 0)
        front (0, inFlight[0]);

    for (int t = 0; t < numSamples; ++t)
    {
        auto& current = inFlight[t % 3];
        auto& previous = inFlight[(t + 2) % 3];

        if (t + 1 < numSamples)
            front (t + 1, inFlight[(t + 1) % 3]);

        if (t == 0)
        {
            for (int j = 0; j < L; ++j)
                sidechain (current, j);
            continue;
        }

        for (int j = 0; j < L; ++j)
        {
            sidechain (current, j);
            tubes (previous, j);
        }

        back (t - 1, previous);
    }

    if (numSamples > 0)
    {
        auto& last = inFlight[(numSamples - 1) % 3];
        for (int j = 0; j < L; ++j)
            tubes (last, j);
        back (numSamples - 1, last);
        attenuatorGain = last.G[L - 1];
    }

    for (int c = 0; c < n; ++c)
    {
        ch[c].store (*this, c);
        dryDelay->writeIndex[c] = dryWrite;
        interpolationHistory->writeIndex[c] = interpolationWrite;
        decimationHistory->writeIndex[c] = decimationWrite;
    }

    sc.store (*this);
    std::copy (smoothedNow, smoothedNow + smoothed, currentValues);
    std::copy (meter, meter + 4, meterState);
    // Read by the editor's poll every 41 ms: one relaxed store a block is all it needs.
    meterValue.store (meterReading, std::memory_order_relaxed);
}

void OPX7Dsp::processFloat (int numSamples, const float* const* inputs, float* const* outputs) { process (numSamples, inputs, outputs); }
void OPX7Dsp::processDouble (int numSamples, const double* const* inputs, double* const* outputs) { process (numSamples, inputs, outputs); }

} // namespace QLM
