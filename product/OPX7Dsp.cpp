#include "OPX7Dsp.h"

#include <algorithm>
#include <cmath>

namespace QLM
{

const double OPX7Dsp::VUTABLE[15] = { 0.052, 0.078, 0.154, 0.227, 0.301, 0.367, 0.449, 0.522, 0.592, 0.648, 0.709, 0.774, 0.833, 0.909, 0.965 };

OPX7Dsp::OPX7Dsp (juce::AudioProcessor* owner)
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

void OPX7Dsp::resetToIdle() noexcept
{
    // The model's fixed point with zero input at an internal rate of 176.4 kHz.
    panelFilterState[0] = -25.533616199715926;
    panelFilterState[1] = -25.533616200875137;
    cellConductance = 0.0;
    attenuatorGain = kIdleAttenuatorGain;
    attenuatorRatio = kIdleAttenuatorGain;
    sidechainFilterState = 0.0;
    sidechainCathodeVoltage = 0.7764993257808589;
    couplingFilterAState[0] = couplingFilterAState[1] = 0.0;
    couplingFilterBState[0] = 104.1701483276329;
    couplingFilterBState[1] = -102.99573850687344;
    pentodeCathodeVoltage = 5.449111552911088;

    for (int c = 0; c < numProcessedChannels(); ++c)
    {
        inputHighPassState[c] = inputFlux[c] = 0.0;
        outputHighPassState[c] = outputFlux[c] = 0.0;
        gainFilterState[c] = 0.0;
        interstageHighPassAState[c] = -102.60524771880743;
        interstageHighPassBState[c] = 77.86349271577741;
        driverVoltage[c] = 201.6684667897521;
        driverHighPassState[c] = -201.65703498491013;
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

template <typename Sample>
void OPX7Dsp::process (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = numProcessedChannels();
    const Sample* in[kMaxChannels] = {};
    Sample* out[kMaxChannels] = {};

    for (int c = 0; c < n; ++c)
    {
        in[c] = inputs[c];
        out[c] = outputs[c];
    }

    // Until the circuit model runs here, the processed path is the latency-matched dry copy.
    for (int t = 0; t < numSamples; ++t)
    {
        for (int c = 0; c < n; ++c)
        {
            const double x = (double) in[c][t];
            const double dry = dryDelay->readDelayed (c);
            dryDelay->write (c, x);
            dryDelay->advance (c);
            out[c][t] = (Sample) dry;
        }
    }
}

template <typename Sample>
void OPX7Dsp::processBypassed (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    // The same delay line as the processed path's dry copy, so switching between
    // processing and bypass keeps the timing without a gap. The model and the meters hold.
    const int n = std::clamp (numOutputChannels, 0, std::min (kMaxChannels, dryDelay->numChannels));

    for (int t = 0; t < numSamples; ++t)
    {
        for (int c = 0; c < n; ++c)
        {
            const double y = dryDelay->readDelayed (c);
            dryDelay->write (c, (double) inputs[c][t]);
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
