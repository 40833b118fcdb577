#include "OPX7Dsp.h"

#include "OPX7Needle.h"
#include "OPX7ParameterTable.h"
#include "OPX7Steps.h"

#include <algorithm>
#include <cmath>

namespace QLM
{

using namespace OPX7Steps;

OPX7Dsp::OPX7Dsp (juce::AudioProcessor* owner)
    : tables (OPX7StageTables::get())
    , lightLaw (LightLaw::get())
{
    latency = kLatency;
    processor = owner;
    kernel = canRunAvx512Kernel() ? Kernel::avx512 : (canRunWideKernel() ? Kernel::wide : Kernel::baseline);

    // prepareToPlay() recomputes the rate-dependent coefficients.
    resetTargetsToDefaults();

    // The panel reads the meter from the moment it opens, which may be long before the first
    // preparation (a Standalone with no audio device): it rests where an idle engine holds it.
    restMeter();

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

bool OPX7Dsp::canRunWideKernel() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

bool OPX7Dsp::canRunAvx512Kernel() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // These also hold the operating system to saving the AVX-512 registers (XCR0).
    return canRunWideKernel() && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");
#else
    return false;
#endif
}

bool OPX7Dsp::canRun (Kernel k) noexcept
{
    switch (k)
    {
        case Kernel::baseline:
            return true;
        case Kernel::wide:
            return canRunWideKernel();
        case Kernel::avx512:
            return canRunAvx512Kernel();
    }

    return false;
}

const char* OPX7Dsp::nameOf (Kernel k) noexcept
{
    switch (k)
    {
        case Kernel::baseline:
            return "baseline";
        case Kernel::wide:
            return "wide";
        case Kernel::avx512:
            return "avx512";
    }

    return "?";
}

double OPX7Dsp::potLevel (double v) noexcept
{
    using OPX7Circuit::potRange;
    return std::pow (10.0, (v * potRange - potRange) * 0.05);
}

double OPX7Dsp::potFilterCoefficient (double g, double internalRate) noexcept
{
    using namespace OPX7Circuit;
    // The pot's source resistance, (1 − g) of its track, against its wiper's loads.
    const double tau = (1.0 - g) * potResistance * potLoadCapacitance * potLoads;

    // A pot at full level (no source resistance), or no rate yet: the value passes at once,
    // as the formula's limit says, without its division by zero.
    if (! (tau * internalRate > 0.0))
        return 1.0;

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

        design.design (sampleRate, tables);

        const int n = numProcessedChannels();
        if (kInterleavedPair && n == 2)
            interpolationHistory = interpolationHistory->realloc (1, 2 * OPX7Oversampling::interpolationTaps);
        else
            interpolationHistory = interpolationHistory->realloc (n, OPX7Oversampling::interpolationTaps);
        decimationHistory = decimationHistory->realloc (n, OPX7Oversampling::decimationTaps (design.oversampler.factor));
        dryDelay = dryDelay->realloc (n, kLatency);

        resetTargetsToDefaults();
    }

    std::copy (std::begin (smoothing.targetValues), std::end (smoothing.targetValues), smoothing.currentValues);

    interpolationHistory->clear();
    decimationHistory->clear();
    dryDelay->clear();
    resetToIdle();
}

void OPX7Dsp::resetTargetsToDefaults() noexcept
{
    // The defaults are the parameter table's, sent as the processor sends any value.
    for (const auto& control : OPX7Parameters::table)
        OPX7Dsp::parameterChanged (control.index, control.isChoice() ? control.defaultValue : control.normalisedDefault());
}

void OPX7Dsp::resetToIdle() noexcept
{
    state.sidechain = design.rest.sidechain;
    state.attenuatorGain = design.rest.attenuatorGain;
    ChannelState rest{};
    rest.tubes = design.rest.tubes;

    for (int c = 0; c < numProcessedChannels(); ++c)
        state.channels[c] = rest;

    restMeter();
}

void OPX7Dsp::restMeter() noexcept
{
    const double meterRest = meterSource == MeterSource::gainReduction ? OPX7Idle::meterRestValue : 0.0;

    for (auto& s : state.meterState)
        s = meterRest;

    meterValue.store (meterRest);
}

void OPX7Dsp::releaseResources() {}

void OPX7Dsp::parameterChanged (int index, float value)
{
    const double internalRate = design.internalRate;

    switch (index)
    {
        case OPX7Parameters::power:
        {
            const bool on = value > 0.5f;
            powerOn.store (on, std::memory_order_relaxed);
            smoothing.targetValues[power] = on ? 1.0 : 0.0;
            break;
        }
        case OPX7Parameters::gain:
        {
            const double g = value > 0.0f ? potLevel (value) : 0.0; // at 0 the pot mutes
            smoothing.targetValues[gainLevel] = g;
            smoothing.targetValues[gainFilterCoefficient] = potFilterCoefficient (g, internalRate);
            break;
        }
        case OPX7Parameters::peakReduction:
        {
            const double g = potLevel (value); // -60 dB at 0: the sidechain never goes deaf
            smoothing.targetValues[peakReductionLevel] = g;
            smoothing.targetValues[peakReductionFilterCoefficient] = potFilterCoefficient (g, internalRate);
            break;
        }
        case OPX7Parameters::mode:
            smoothing.targetValues[limitResistance] = value > 0.5f ? OPX7Circuit::limitResistance : 0.0;
            break;
        case OPX7Parameters::meterSelector:
            // The value truncated and clamped to 0..2, written so that NaN selects 0.
            meterSource = value >= 2.0f ? MeterSource::output : (value >= 1.0f ? MeterSource::gainReduction : MeterSource::input);
            break;
        default:
            break;
    }
}

void OPX7Dsp::updateMeter (double inputPeak, double gainReductionMin, double outputPeak) noexcept
{
    const double sources[3] = { inputPeak, gainReductionMin, outputPeak };
    meterValue.store (meterStep (design.meter.filter, state.meterState, std::abs (sources[(int) meterSource])), std::memory_order_relaxed);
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

void OPX7Dsp::processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) { processBypassed (numSamples, inputs, outputs); }
void OPX7Dsp::processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) { processBypassed (numSamples, inputs, outputs); }

double OPX7Dsp::getMeterValue (int index)
{
    if (index != 0 || ! powerOn.load (std::memory_order_relaxed))
        return 0.0;

    return OPX7Needle::position (meterValue.load());
}

double OPX7Dsp::getHostMeterValue (int index)
{
    if (index != 0 || ! powerOn.load (std::memory_order_relaxed))
        return 0.0;

    const auto q = (float) (state.attenuatorGain / -kIdleAttenuatorGain);
    return (double) (q + 1.0f);
}

} // namespace QLM
