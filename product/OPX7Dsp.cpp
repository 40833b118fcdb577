#include "OPX7Dsp.h"

#include "OPX7Steps.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace QLM
{

using namespace OPX7Steps;

const double OPX7Dsp::VUTABLE[15] = { 0.052, 0.078, 0.154, 0.227, 0.301, 0.367, 0.449, 0.522, 0.592, 0.648, 0.709, 0.774, 0.833, 0.909, 0.965 };

OPX7Dsp::OPX7Dsp (juce::AudioProcessor* owner)
    : tables (OPX7StageTables::get())
{
    latency = kLatency;
    processor = owner;

    // The parameter defaults (Power on, Gain 0.25, Peak Reduction 0, Compress) before any
    // rate is known; prepareToPlay() recomputes the rate-dependent coefficients.
    targetValues[power] = 1.0;
    targetValues[gainLevel] = 0.005623413251903491;
    targetValues[gainFilterCoefficient] = 1.0;
    targetValues[peakReductionLevel] = 0.001;
    targetValues[peakReductionFilterCoefficient] = 1.0;
    targetValues[limitResistance] = 0.0;

    interpolationHistory = new DSP::CircularBuffer();
    decimationHistory = new DSP::CircularBuffer();
    dryDelay = new DSP::CircularBuffer();
}

OPX7Dsp::~OPX7Dsp()
{
    delete interpolationHistory;
    delete decimationHistory;
    delete dryDelay;
}

double OPX7Dsp::potLevel (double v) noexcept
{
    return std::pow (10.0, (v * 60.0 - 60.0) * 0.05);
}

double OPX7Dsp::potFilterCoefficient (double g, double internalRate) noexcept
{
    // A 100 kΩ pot's source resistance, scaled by 1 - g, against 99 × 0.05 pF.
    const double tau = (1.0 - g) * 100000.0 * 5.0e-14 * 99.0;
    return 1.0 - std::exp (-1.0 / (tau * internalRate));
}

int OPX7Dsp::numProcessedChannels() const noexcept
{
    return std::clamp (std::min (numInputChannels, numOutputChannels), 0, kMaxChannels);
}

void OPX7Dsp::prepareToPlay (double newSampleRate, int newMaximumBlockSize, int newNumInputChannels, int newNumOutputChannels)
{
    const bool configurationChanged = ! (newSampleRate == sampleRate) // also true when either is NaN
                                      || newMaximumBlockSize != maximumBlockSize
                                      || newNumInputChannels != numInputChannels
                                      || newNumOutputChannels != numOutputChannels;

    if (configurationChanged)
    {
        sampleRate = newSampleRate;
        maximumBlockSize = newMaximumBlockSize;
        numInputChannels = newNumInputChannels;
        numOutputChannels = newNumOutputChannels;

        smoothingCoefficient = 1.0 - std::exp (-1.0 / (0.05 * sampleRate)); // 50 ms at fs
        numSmoothedValues = kNumSmoothedSlots;

        oversamplingFactor = sampleRate < 50000.0 ? 4 : (sampleRate < 100000.0 ? 2 : 1);
        OPX7Filters::designInterpolation (oversamplingFactor, interpolationCoefficients);
        OPX7Filters::designDecimation (oversamplingFactor, decimationCoefficients);

        for (int k = 0; k < 33; ++k)
            for (int j = 0; j < 4; ++j)
                interpolationByTap[k][j] = interpolationCoefficients[j][k];

        const int decimationTaps = 32 * oversamplingFactor + 1;
        for (int k = 0; k < 129; ++k)
            decimationReversed[k] = k < decimationTaps ? decimationCoefficients[decimationTaps - 1 - k] : 0.0;

        const int n = numProcessedChannels();
        interpolationHistory = interpolationHistory->realloc (n, 33);
        decimationHistory = decimationHistory->realloc (n, 32 * oversamplingFactor + 1);
        dryDelay = dryDelay->realloc (n, kLatency);

        inverseSampleRate = 1.0 / sampleRate;
        inputStageGain = 1.0;
        outputStageGain = 0.25118864315095796; // 10^(-12/20)
        fluxLeakCoefficient = 1.0 - std::exp (-1.0 / sampleRate); // 1 s at fs
        inputFluxGain = 48.3412769135275;
        outputFluxGain = 2.122299962057305;

        designFilters();
        designIdleState();
        resetTargetsToDefaults();
    }

    for (std::size_t i = 0; i < numSmoothedValues; ++i)
        currentValues[i] = targetValues[i];

    interpolationHistory->clear();
    decimationHistory->clear();
    dryDelay->clear();
    resetToIdle();
}

void OPX7Dsp::resetTargetsToDefaults() noexcept
{
    const double internalRate = oversamplingFactor * sampleRate;

    powerOn.store (true, std::memory_order_relaxed);
    targetValues[power] = 1.0;
    targetValues[gainLevel] = 0.005623413251903491;
    targetValues[gainFilterCoefficient] = potFilterCoefficient (targetValues[gainLevel], internalRate);
    targetValues[peakReductionLevel] = 0.001;
    targetValues[peakReductionFilterCoefficient] = potFilterCoefficient (targetValues[peakReductionLevel], internalRate);
    targetValues[limitResistance] = 0.0;
    meterMode = 1;
}

void OPX7Dsp::designFilters() noexcept
{
    const double F = oversamplingFactor * sampleRate;
    const double fmax = 0.995 * F / 2.0; // keeps every corner below the internal Nyquist

    transformerHighPass = OPX7Filters::highPass (0.53, F, fmax);
    panelFilter = OPX7Filters::panelDrive (F, fmax);
    interstageHighPassA = OPX7Filters::highPass (3.3862753849339433, F, fmax); // 1/(2π·47 ms)
    interstageHighPassB = OPX7Filters::highPass (16.931376924669717, F, fmax); // 1/(2π·9.4 ms)
    driverHighPass = OPX7Filters::highPass (3.183098861837906, F, fmax); // 1/(2π·50 ms)
    couplingFilterA = OPX7Filters::couplingA (F, fmax);
    couplingFilterB = OPX7Filters::couplingB (F, fmax);
    couplingSolveScale = 1.0 / (1.0 + couplingFilterA.b0 * couplingFilterB.b0);
    meterFilter = OPX7Filters::meterLowPass (sampleRate);

    pentodeGridDivider = 0.35;
    panelExponent = 20.0;
    panelLightScale = 0.005916079783099616;
    darkConductance = 1.8867924528301886e-07;
    attackRate = (1.0 / F) * 1757.7999770641327;
    releaseRate = (1.0 / F) * -384701.4608410001;
    sidechainCathodeCoefficient = 1.0 - std::exp (-1.0 / (2.9999999999999997e-05 * F)); // 30 µs
    sidechainPlateToCathode = 0.004545454545454545; // 1/220 Ω⁻¹ scale
    pentodeCathodeCoefficient = 1.0 - std::exp (-1.0 / (0.047 * F)); // 47 ms
    pentodePlateToCathode = 0.047;
}

void OPX7Dsp::designIdleState() noexcept
{
    // The filters' resting states depend on their coefficients and so on the internal rate;
    // what rests behind them does not. The cathodes settle where their plate currents hold
    // them, the driver where its curve crosses the diagonal, the coupling loop with no
    // current through it (the sidechain triode's plate voltage on its integrator), the panel
    // and the interstage high-passes with no output: all independent of the rate. Each
    // filter is therefore set to hold the same voltages still at this rate. At the rate the
    // operating point was taken at, it is taken as it stands.
    idle.panel0 = OPX7Idle::panelFilterState0;
    idle.panel1 = OPX7Idle::panelFilterState1;
    idle.couplingB0 = OPX7Idle::couplingFilterBState0;
    idle.couplingB1 = OPX7Idle::couplingFilterBState1;
    idle.interstageA = OPX7Idle::interstageHighPassAState;
    idle.interstageB = OPX7Idle::interstageHighPassBState;
    idle.driverHighPass = OPX7Idle::driverHighPassState;

    if (oversamplingFactor * sampleRate == OPX7Idle::internalRate)
        return;

    const double sidechainPlate = OPX7Idle::couplingFilterBState0;
    OPX7Steps::restBiquad (couplingFilterB, 0.0, sidechainPlate, idle.couplingB0, idle.couplingB1);

    const double pentodePlate = lookupSegment (tables.OPX7SCPENTODE, -OPX7Idle::pentodeCathodeVoltage);
    const auto& p = panelFilter;
    OPX7Steps::restBiquad (p, pentodePlate, (p.b0 + p.b1 + p.b2) / (1.0 + p.a1 + p.a2) * pentodePlate, idle.panel0, idle.panel1);

    const double driver = OPX7Idle::driverVoltage;
    const double interstageA = OPX7Steps::restFirstOrder (interstageHighPassA, lookupSegment (tables.OPX7AUDIOTRIODE1, 0.0), idle.interstageA);
    OPX7Steps::restFirstOrder (interstageHighPassB, lookupSegment (tables.OPX7AUDIOTRIODE2, interstageA) - driver, idle.interstageB);
    OPX7Steps::restFirstOrder (driverHighPass, driver, idle.driverHighPass);
}

void OPX7Dsp::resetToIdle() noexcept
{
    panelFilterState[0] = idle.panel0;
    panelFilterState[1] = idle.panel1;
    cellConductance = 0.0;
    attenuatorGain = OPX7Idle::attenuatorGain;
    attenuatorRatio = OPX7Idle::attenuatorGain;
    sidechainFilterState = 0.0;
    sidechainCathodeVoltage = OPX7Idle::sidechainCathodeVoltage;
    couplingFilterAState[0] = couplingFilterAState[1] = 0.0;
    couplingFilterBState[0] = idle.couplingB0;
    couplingFilterBState[1] = idle.couplingB1;
    pentodeCathodeVoltage = OPX7Idle::pentodeCathodeVoltage;

    for (int c = 0; c < numProcessedChannels(); ++c)
    {
        inputHighPassState[c] = inputFlux[c] = 0.0;
        outputHighPassState[c] = outputFlux[c] = 0.0;
        gainFilterState[c] = 0.0;
        interstageHighPassAState[c] = idle.interstageA;
        interstageHighPassBState[c] = idle.interstageB;
        driverVoltage[c] = OPX7Idle::driverVoltage;
        driverHighPassState[c] = idle.driverHighPass;
    }

    const double meterRest = meterMode == 1 ? kMeterRestValue : 0.0;

    for (auto& s : meterState)
        s = meterRest;

    meterValue.store (meterRest);
}

void OPX7Dsp::releaseResources() {}

void OPX7Dsp::parameterChanged (int index, float value)
{
    const double internalRate = oversamplingFactor * sampleRate;

    switch (index)
    {
        case powerParameter:
        {
            const bool on = value > 0.5f;
            powerOn.store (on, std::memory_order_relaxed);
            targetValues[power] = on ? 1.0 : 0.0;
            break;
        }
        case gainParameter:
        {
            const double g = value > 0.0f ? potLevel (value) : 0.0; // at 0 the pot mutes
            targetValues[gainLevel] = g;
            targetValues[gainFilterCoefficient] = potFilterCoefficient (g, internalRate);
            break;
        }
        case peakReductionParameter:
        {
            const double g = potLevel (value); // -60 dB at 0: the sidechain never goes deaf
            targetValues[peakReductionLevel] = g;
            targetValues[peakReductionFilterCoefficient] = potFilterCoefficient (g, internalRate);
            break;
        }
        case modeParameter:
            targetValues[limitResistance] = value > 0.5f ? 2700.0 : 0.0;
            break;
        case meterSelectorParameter:
            // The value truncated and clamped to 0..2, written so that NaN selects 0.
            meterMode = value >= 2.0f ? 2 : (value >= 1.0f ? 1 : 0);
            break;
        default:
            break;
    }
}

namespace
{
/** The L interpolation phases of one new sample: phase j = Σ over taps k of
    coefficient[k][j] · newest[−k], all phases side by side in one pass over the history and
    in three independent partial sums (taps k ≡ 0, 1, 2 mod 3), added at the end. */
template <int L>
inline void interpolate (const double (&byTap)[33][4], const double* newest, double* phase) noexcept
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

} // namespace

void OPX7Dsp::updateMeter (double inputPeak, double gainReductionMin, double outputPeak) noexcept
{
    const double sources[3] = { inputPeak, gainReductionMin, outputPeak };
    const double m = std::abs (sources[std::clamp (meterMode, 0, 2)]);
    const auto& f = meterFilter;
    double& x1 = meterState[0];
    double& x2 = meterState[1];
    double& y1 = meterState[2];
    double& y2 = meterState[3];

    const double y = f.b0 * m + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    y2 = y1;
    y1 = y > 1.0 ? 1.0 : std::max (y, 0.0);
    x2 = x1;
    x1 = m;
    meterValue.store (y);
}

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
// exponential is a short inline one instead of the library's. Nothing on the sidechain
// branches on the signal: the light crosses any threshold at audio rate, and skipping work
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

    struct Channel
    {
        const Sample* in;
        Sample* out;
        double* dryLine;
        double* interpolationLine;
        double* decimationLine;
        double inputFlux, inputHighPass, outputFlux, outputHighPass, gainFilter, stageA, stageB, driver, driverHighPass;
    };

    Channel ch[slots];

    for (int c = 0; c < n; ++c)
        ch[c] = { inputs[c], outputs[c], dryDelay->data[c], interpolationHistory->data[c], decimationHistory->data[c], inputFlux[c], inputHighPassState[c], outputFlux[c], outputHighPassState[c], gainFilterState[c], interstageHighPassAState[c], interstageHighPassBState[c], driverVoltage[c], driverHighPassState[c] };

    int dryWrite = n > 0 ? dryDelay->writeIndex[0] : 0;
    int interpolationWrite = n > 0 ? interpolationHistory->writeIndex[0] : 0;
    int decimationWrite = n > 0 ? decimationHistory->writeIndex[0] : 0;

    double scFilter = sidechainFilterState, scCathode = sidechainCathodeVoltage;
    double couplingA0 = couplingFilterAState[0], couplingA1 = couplingFilterAState[1];
    double couplingB0 = couplingFilterBState[0], couplingB1 = couplingFilterBState[1];
    double pentodeCathode = pentodeCathodeVoltage;
    double panel0 = panelFilterState[0], panel1 = panelFilterState[1];
    double cell = cellConductance, ratio = attenuatorRatio;

    const auto A = couplingFilterA;
    const auto B = couplingFilterB;
    const auto panel = panelFilter;
    const auto transformerHP = transformerHighPass;
    const auto hpA = interstageHighPassA, hpB = interstageHighPassB, hpDriver = driverHighPass;
    const double solveScale = couplingSolveScale;
    const double compressDenominator = 2.36 + 68000.0 * darkConductance;
    const auto& scTriode = tables.OPX7SCTRIODE;
    const auto& scPentode = tables.OPX7SCPENTODE;
    const auto& triode1 = tables.OPX7AUDIOTRIODE1;
    const auto& triode2 = tables.OPX7AUDIOTRIODE2;
    const auto& driverCurve = tables.OPX7AUDIODRIVERWCF;
    // Pentode table position per volt of triode plate: 0.35·u with u = (Vp1 − state)·scale.
    const double pentodePositionPerPlateVolt = pentodeGridDivider * solveScale * scPentode.positionScale;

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

    const auto front = [&] (int t, InFlight& f)
    {
        for (std::size_t i = 0; i < numSmoothedValues; ++i)
            currentValues[i] += (targetValues[i] - currentValues[i]) * smoothingCoefficient;

        f.powerLevel = currentValues[power];
        f.gain = currentValues[gainLevel];
        f.gainK = currentValues[gainFilterCoefficient];
        f.peakReduction = currentValues[peakReductionLevel];
        f.peakReductionK = currentValues[peakReductionFilterCoefficient];
        f.limitR = currentValues[limitResistance];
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

    const auto sidechain = [&] (InFlight& f, int j)
    {
        // s ← s + (e − s)·k written as s·(1 − k) + e·k, so that the ratio from the sub-sample
        // before waits on two operations instead of four.
        scFilter = scFilter * (1.0 - f.peakReductionK) + (f.sidechainInput[j] * f.peakReduction * f.peakReductionK) * ratio;

        // Both lookups take their table positions straight from the chain's last value: the
        // constant parts of the grid voltages are summed beside it.
        const double Vp1 = lookupSegmentAt (scTriode, scFilter * scTriode.positionScale - (scCathode * scTriode.positionScale - scTriode.positionOffset));
        const double couplingState = B.b0 * couplingA0 + couplingB0;
        const double u = (Vp1 - couplingState) * solveScale;
        const double Vp2 = lookupSegmentAt (scPentode, Vp1 * pentodePositionPerPlateVolt - (couplingState * pentodePositionPerPlateVolt + pentodeCathode * scPentode.positionScale - scPentode.positionOffset));
        const double yP = panel.b0 * Vp2 + panel0;
        const double drive = std::abs (yP);
        const double light = expOfNonPositive (std::max (-700.0, -panelExponent / (drive + 2.220446049250313e-16)), panelLightExp);
        const double d = light - cell;
        cell = std::max (cell + d * d * (d > 0.0 ? attackRate : releaseRate), 0.0);

        // The attenuator with conductance g = dark + cell, q = 1 + 100 kΩ·g and
        // N = Rlimit·q + 100 kΩ: D = 168 kΩ·N + 6.8e9·q, ratio = 100 kΩ·N/D, G = 1e10/D.
        // Without the limit resistor this is G = ratio = 1/(2.36 + 68 kΩ·g).
        if (f.limitR == 0.0)
        {
            ratio = 1.0 / (compressDenominator + 68000.0 * cell);
            f.G[j] = ratio;
        }
        else
        {
            const double q = 1.0 + 100000.0 * (darkConductance + cell);
            const double N = f.limitR * q + 100000.0;
            const double inverseD = 1.0 / (168000.0 * N + 6.8e9 * q);
            ratio = 100000.0 * N * inverseD;
            f.G[j] = 1.0e10 * inverseD;
        }

        const double yA = A.b0 * u + couplingA0;
        const double yB = B.b0 * yA + couplingB0;

        panel0 = panel1 + panel.b1 * Vp2 - panel.a1 * yP;
        panel1 = panel.b2 * Vp2 - panel.a2 * yP;

        f.gainReductionMin = std::min (f.gainReductionMin, f.G[j] * kGainReductionMeterScale);

        couplingB0 = couplingB1 + B.b1 * yA - B.a1 * yB;
        couplingB1 = B.b2 * yA - B.a2 * yB;

        pentodeCathode += ((275.0 - Vp2) * pentodePlateToCathode - pentodeCathode) * pentodeCathodeCoefficient;

        couplingA0 = couplingA1 + A.b1 * u - A.a1 * yA;
        couplingA1 = A.b2 * u - A.a2 * yA;

        scCathode += ((275.0 - Vp1) * sidechainPlateToCathode - scCathode) * sidechainCathodeCoefficient;
    };

    const auto tubes = [&] (InFlight& f, int j)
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

    const auto back = [&] (int t, InFlight& f)
    {
        double outputPeak = 0.0;

        for (int c = 0; c < n; ++c)
        {
            auto& s = ch[c];

            // The history oldest first, against the taps in reverse: one contiguous run,
            // summed in eight independent parts (the tap count is 8·4·L + 1).
            const double* oldest = s.decimationLine + decimationWrite + 1;
            double part[8] = {};

            for (int k = 0; k + 8 <= decimationTaps; k += 8)
                for (int p = 0; p < 8; ++p)
                    part[p] += decimationReversed[k + p] * oldest[k + p];

            const double acc = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]))
                               + decimationReversed[decimationTaps - 1] * oldest[decimationTaps - 1];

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

        updateMeter (f.inputPeak, f.gainReductionMin, outputPeak);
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
        const auto& s = ch[c];
        inputFlux[c] = s.inputFlux;
        inputHighPassState[c] = s.inputHighPass;
        outputFlux[c] = s.outputFlux;
        outputHighPassState[c] = s.outputHighPass;
        gainFilterState[c] = s.gainFilter;
        interstageHighPassAState[c] = s.stageA;
        interstageHighPassBState[c] = s.stageB;
        driverVoltage[c] = s.driver;
        driverHighPassState[c] = s.driverHighPass;
        dryDelay->writeIndex[c] = dryWrite;
        interpolationHistory->writeIndex[c] = interpolationWrite;
        decimationHistory->writeIndex[c] = decimationWrite;
    }

    sidechainFilterState = scFilter;
    sidechainCathodeVoltage = scCathode;
    couplingFilterAState[0] = couplingA0;
    couplingFilterAState[1] = couplingA1;
    couplingFilterBState[0] = couplingB0;
    couplingFilterBState[1] = couplingB1;
    pentodeCathodeVoltage = pentodeCathode;
    panelFilterState[0] = panel0;
    panelFilterState[1] = panel1;
    cellConductance = cell;
    attenuatorRatio = ratio;
}

template <typename Sample>
void OPX7Dsp::processBypassed (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    // The same delay line as the processed path's dry copy, so switching between
    // processing and bypass keeps the timing without a gap. The model and the meters hold.
    // Non-finite input is silenced here too: it would otherwise come back out of the dry
    // copy once processing resumes.
    const int n = std::clamp (numOutputChannels, 0, std::min (kMaxChannels, dryDelay->numChannels));

    for (int t = 0; t < numSamples; ++t)
    {
        for (int c = 0; c < n; ++c)
        {
            const double y = dryDelay->readDelayed (c);
            dryDelay->write (c, finiteOrZero ((double) inputs[c][t]));
            dryDelay->advance (c);
            outputs[c][t] = (Sample) y;
        }
    }
}

void OPX7Dsp::processFloat (int numSamples, const float* const* inputs, float* const* outputs) { process (numSamples, inputs, outputs); }
void OPX7Dsp::processDouble (int numSamples, const double* const* inputs, double* const* outputs) { process (numSamples, inputs, outputs); }
void OPX7Dsp::processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) { processBypassed (numSamples, inputs, outputs); }
void OPX7Dsp::processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) { processBypassed (numSamples, inputs, outputs); }

double OPX7Dsp::getMeterValue (int index)
{
    if (index != 0 || ! powerOn.load (std::memory_order_relaxed))
        return 0.0;

    const double v = meterValue.load();

    // Written so that a NaN reading rests the needle at the table's start instead of
    // indexing outside it.
    const double position = v > 1.0 ? 14.0 : (v > 0.0 ? v * 14.0 : 0.0);
    const int i = (int) position;
    const double fraction = position - i;
    const int next = std::min (i, 13) + 1;

    return (double) (float) (VUTABLE[i] + (VUTABLE[next] - VUTABLE[i]) * fraction);
}

double OPX7Dsp::getHostMeterValue (int index)
{
    if (index != 0 || ! powerOn.load (std::memory_order_relaxed))
        return 0.0;

    const auto q = (float) (attenuatorGain / -kIdleAttenuatorGain);
    return (double) (q + 1.0f);
}

} // namespace QLM
