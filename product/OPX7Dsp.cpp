#include "OPX7Dsp.h"

#include <algorithm>
#include <cmath>

namespace QLM
{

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

void OPX7Dsp::resetToIdle() noexcept
{
    panelFilterState[0] = OPX7Idle::panelFilterState0;
    panelFilterState[1] = OPX7Idle::panelFilterState1;
    cellConductance = 0.0;
    attenuatorGain = OPX7Idle::attenuatorGain;
    attenuatorRatio = OPX7Idle::attenuatorGain;
    sidechainFilterState = 0.0;
    sidechainCathodeVoltage = OPX7Idle::sidechainCathodeVoltage;
    couplingFilterAState[0] = couplingFilterAState[1] = 0.0;
    couplingFilterBState[0] = OPX7Idle::couplingFilterBState0;
    couplingFilterBState[1] = OPX7Idle::couplingFilterBState1;
    pentodeCathodeVoltage = OPX7Idle::pentodeCathodeVoltage;

    for (int c = 0; c < numProcessedChannels(); ++c)
    {
        inputHighPassState[c] = inputFlux[c] = 0.0;
        outputHighPassState[c] = outputFlux[c] = 0.0;
        gainFilterState[c] = 0.0;
        interstageHighPassAState[c] = OPX7Idle::interstageHighPassAState;
        interstageHighPassBState[c] = OPX7Idle::interstageHighPassBState;
        driverVoltage[c] = OPX7Idle::driverVoltage;
        driverHighPassState[c] = OPX7Idle::driverHighPassState;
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
/** A non-finite sample would reach the table lookups and poison every filter state for good. */
inline double finiteOrZero (double x) noexcept
{
    return std::isfinite (x) ? x : 0.0;
}

/** First-order section in transposed direct form: y = b0·x + s; s ← b1·x − a1·y. */
inline double firstOrder (const OPX7Filters::Coefficients& f, double x, double& state) noexcept
{
    const double y = f.b0 * x + state;
    state = f.b1 * x - f.a1 * y;
    return y;
}

/** Transformer: the core's flux s (−1..1) saturates the coupling, (1 − s⁸)·x, through the
    low corner's high-pass; the flux integrates the output and leaks with a 1 s time constant. */
inline double transformer (double x, double& flux, double& highPassState, const OPX7Filters::Coefficients& highPass, double fluxGain, double inverseSampleRate, double leak) noexcept
{
    const double s = flux;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double y = firstOrder (highPass, (1.0 - s4 * s4) * x, highPassState);
    const double next = s + inverseSampleRate * y * fluxGain - leak * s;
    flux = next > 1.0 ? 1.0 : std::max (next, -1.0);
    return y;
}

/** Keeps the sample of larger magnitude, sign included; the earlier one wins ties. */
inline void holdPeak (double& peak, double candidate) noexcept
{
    if (std::abs (peak) < std::abs (candidate))
        peak = candidate;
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
    const int L = oversamplingFactor;
    const int decimationTaps = 32 * L + 1;
    const double channelWeight = n > 0 ? 1.0 / n : 0.0;

    const Sample* in[kMaxChannels] = {};
    Sample* out[kMaxChannels] = {};

    for (int c = 0; c < n; ++c)
    {
        in[c] = inputs[c];
        out[c] = outputs[c];
    }

    const auto& A = couplingFilterA;
    const auto& B = couplingFilterB;
    const auto& panel = panelFilter;

    for (int t = 0; t < numSamples; ++t)
    {
        for (std::size_t i = 0; i < numSmoothedValues; ++i)
            currentValues[i] += (targetValues[i] - currentValues[i]) * smoothingCoefficient;

        const double powerLevel = currentValues[power];
        const double gain = currentValues[gainLevel];
        const double gainK = currentValues[gainFilterCoefficient];
        const double peakReduction = currentValues[peakReductionLevel];
        const double peakReductionK = currentValues[peakReductionFilterCoefficient];
        const double limitR = currentValues[limitResistance];

        double inputPeak = 0.0, gainReductionMin = 1.0, outputPeak = 0.0;
        double sidechainInput[4] = {};
        double dry[kMaxChannels];
        double upsampled[kMaxChannels][4];
        double processed[kMaxChannels][4];

        // Input transformer, and the dry copy for the power cross-fade.
        double stage[kMaxChannels];

        for (int c = 0; c < n; ++c)
        {
            const double x = finiteOrZero ((double) in[c][t]);
            dry[c] = dryDelay->readDelayed (c);
            dryDelay->write (c, x);
            dryDelay->advance (c);
            holdPeak (inputPeak, x * kPeakMeterScale);

            const double y = transformer (x, inputFlux[c], inputHighPassState[c], transformerHighPass, inputFluxGain, inverseSampleRate, fluxLeakCoefficient);
            stage[c] = y * inputStageGain * kVoltsPerUnit;
        }

        // Polyphase interpolation; the sidechain hears the mean of all channels.
        for (int c = 0; c < n; ++c)
        {
            interpolationHistory->write (c, stage[c]);

            for (int j = 0; j < L; ++j)
            {
                double sum = 0.0;
                for (int k = 0; k <= 32; ++k)
                    sum += interpolationCoefficients[j][k] * interpolationHistory->tap (c, k);
                upsampled[c][j] = sum;
            }

            interpolationHistory->advance (c);
        }

        for (int c = 0; c < n; ++c)
            for (int j = 0; j < L; ++j)
                sidechainInput[j] += upsampled[c][j] * channelWeight;

        double G = attenuatorGain;

        for (int j = 0; j < L; ++j)
        {
            // Peak Reduction pot, fed from the attenuator node one sub-sample late, with
            // the RC of its source resistance.
            const double e = sidechainInput[j] * peakReduction * attenuatorRatio;
            sidechainFilterState += (e - sidechainFilterState) * peakReductionK;

            // Sidechain triode, then the coupling network solved without delay:
            // u = Vp1 − B(A(u)) with the filters' current states.
            const double Vp1 = lookup (tables.OPX7SCTRIODE, sidechainFilterState - sidechainCathodeVoltage);
            const double u = (Vp1 - (B.b0 * couplingFilterAState[0] + couplingFilterBState[0])) / (1.0 + A.b0 * B.b0);

            // Sidechain pentode drives the panel; its light follows exp(−20/|drive|).
            const double Vp2 = lookup (tables.OPX7SCPENTODE, pentodeGridDivider * u - pentodeCathodeVoltage);
            const double yP = panel.b0 * Vp2 + panelFilterState[0];
            const double light = std::exp (-panelExponent / (std::abs (yP) + 2.220446049250313e-16)) * panelLightScale;

            // The cell moves with the square of its distance from the light's target:
            // fast when far, slow when near, releasing faster than it attacks.
            const double d = light - cellConductance;
            cellConductance = std::max (cellConductance + d * d * (d > 0.0 ? attackRate : releaseRate), 0.0);

            // Attenuator: 100 kΩ across the cell, the limit resistor in series, 100 kΩ across
            // both, against 68 kΩ. G is the gain at the tap between limit resistor and cell.
            const double R = 1.0 / (darkConductance + cellConductance);
            const double r1 = R * 100000.0 / (R + 100000.0);
            const double r2 = limitR + r1;
            const double r3 = r2 * 100000.0 / (r2 + 100000.0);
            const double ratio = r3 / (r3 + 68000.0);
            G = (r1 / r2) * ratio;
            attenuatorRatio = ratio;

            for (int c = 0; c < n; ++c)
            {
                const double a = gainFilterState[c] += (upsampled[c][j] * G * gain - gainFilterState[c]) * gainK;
                const double p1 = lookup (tables.OPX7AUDIOTRIODE1, a);
                const double h1 = firstOrder (interstageHighPassA, p1, interstageHighPassAState[c]);
                const double p2 = lookup (tables.OPX7AUDIOTRIODE2, h1) - driverVoltage[c];
                const double h2 = firstOrder (interstageHighPassB, p2, interstageHighPassBState[c]);
                driverVoltage[c] = lookup (tables.OPX7AUDIODRIVERWCF, h2 + driverVoltage[c]);
                processed[c][j] = firstOrder (driverHighPass, driverVoltage[c], driverHighPassState[c]);
            }

            const double yA = A.b0 * u + couplingFilterAState[0];
            const double yB = B.b0 * yA + couplingFilterBState[0];

            panelFilterState[0] = panelFilterState[1] + panel.b1 * Vp2 - panel.a1 * yP;
            panelFilterState[1] = panel.b2 * Vp2 - panel.a2 * yP;

            gainReductionMin = std::min (gainReductionMin, G * kGainReductionMeterScale);

            couplingFilterBState[0] = couplingFilterBState[1] + B.b1 * yA - B.a1 * yB;
            couplingFilterBState[1] = B.b2 * yA - B.a2 * yB;

            pentodeCathodeVoltage += ((275.0 - Vp2) * pentodePlateToCathode - pentodeCathodeVoltage) * pentodeCathodeCoefficient;

            couplingFilterAState[0] = couplingFilterAState[1] + A.b1 * u - A.a1 * yA;
            couplingFilterAState[1] = A.b2 * u - A.a2 * yA;

            sidechainCathodeVoltage += ((275.0 - Vp1) * sidechainPlateToCathode - sidechainCathodeVoltage) * sidechainCathodeCoefficient;
        }

        attenuatorGain = G;

        // Decimation: read before this sample's sub-samples go in, so tap 0 meets the
        // oldest and the filter's centre lies exactly 16 host samples back.
        for (int c = 0; c < n; ++c)
        {
            double acc = 0.0;
            for (int k = 0; k < decimationTaps; ++k)
                acc += decimationCoefficients[k] * decimationHistory->tap (c, k);

            for (int j = 0; j < L; ++j)
            {
                decimationHistory->write (c, processed[c][j]);
                decimationHistory->advance (c);
            }

            const double d = acc / kVoltsPerUnit;
            const double y = transformer (d, outputFlux[c], outputHighPassState[c], transformerHighPass, outputFluxGain, inverseSampleRate, fluxLeakCoefficient);
            const double o = y * outputStageGain;
            holdPeak (outputPeak, o * kPeakMeterScale);
            out[c][t] = (Sample) ((o - dry[c]) * powerLevel + dry[c]);
        }

        updateMeter (inputPeak, gainReductionMin, outputPeak);
    }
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
