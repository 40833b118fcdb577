#include "OPX7Dsp.h"

#include "OPX7Needle.h"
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
    kernel = canRunWideKernel() ? Kernel::wide : Kernel::baseline;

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

        oversamplingFactor = OPX7Oversampling::factorFor (sampleRate);
        OPX7Filters::designInterpolation (oversamplingFactor, interpolationCoefficients);
        OPX7Filters::designDecimation (oversamplingFactor, decimationCoefficients);

        for (int k = 0; k < OPX7Oversampling::interpolationTaps; ++k)
            for (int j = 0; j < OPX7Oversampling::maxFactor; ++j)
                interpolationByTap[k][j] = interpolationCoefficients[j][k];

        const int decimationTaps = OPX7Oversampling::decimationTaps (oversamplingFactor);
        for (int k = 0; k < OPX7Oversampling::maxDecimationTaps; ++k)
            decimationReversed[k] = k < decimationTaps ? decimationCoefficients[decimationTaps - 1 - k] : 0.0;

        const int n = numProcessedChannels();
        interpolationHistory = interpolationHistory->realloc (n, OPX7Oversampling::interpolationTaps);
        decimationHistory = decimationHistory->realloc (n, decimationTaps);
        dryDelay = dryDelay->realloc (n, kLatency);

        inverseSampleRate = 1.0 / sampleRate;
        inputStageGain = kInputStageGain;
        outputStageGain = kOutputStageGain;
        fluxLeakCoefficient = 1.0 - std::exp (-1.0 / sampleRate); // 1 s at fs
        inputFluxGain = kInputFluxGain;
        outputFluxGain = kOutputFluxGain;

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
    // At rate 0 the formula gives 1 too, but only by way of a division by zero.
    const auto filterCoefficient = [internalRate] (double g)
    { return internalRate == 0.0 ? 1.0 : potFilterCoefficient (g, internalRate); };

    powerOn.store (true, std::memory_order_relaxed);
    targetValues[power] = 1.0;
    targetValues[gainLevel] = kDefaultGainLevel;
    targetValues[gainFilterCoefficient] = filterCoefficient (targetValues[gainLevel]);
    targetValues[peakReductionLevel] = kDefaultPeakReductionLevel;
    targetValues[peakReductionFilterCoefficient] = filterCoefficient (targetValues[peakReductionLevel]);
    targetValues[limitResistance] = 0.0;
    meterSource = kDefaultMeterSource;
}

void OPX7Dsp::designFilters() noexcept
{
    const double F = oversamplingFactor * sampleRate;
    const double fmax = OPX7Circuit::cornerCeiling (F);

    transformerHighPass = OPX7Filters::highPass (0.53, F, fmax);
    panelFilter = OPX7Filters::panelDrive (F, fmax);
    interstageHighPassA = OPX7Filters::highPass (OPX7Circuit::interstageCornerA, F, fmax);
    interstageHighPassB = OPX7Filters::highPass (OPX7Circuit::interstageCornerB, F, fmax);
    driverHighPass = OPX7Filters::highPass (kDriverCorner, F, fmax);
    couplingFilterA = OPX7Filters::couplingA (F, fmax);
    couplingFilterB = OPX7Filters::couplingB (F, fmax);
    couplingSolveScale = 1.0 / (1.0 + couplingFilterA.b0 * couplingFilterB.b0);
    meterFilter = OPX7Filters::meterLowPass (sampleRate);

    pentodeGridDivider = kPentodeGridDivider;
    panelExponent = kPanelExponent;
    panelLightScale = kPanelLightScale;
    darkConductance = kDarkConductance;
    attackRate = (1.0 / F) * 1757.7999770641327;
    releaseRate = (1.0 / F) * -384701.4608410001;
    // 30 µs as 30 · 1e-6 gives it, one step below 3e-05: the golden sound's last bits depend on it.
    sidechainCathodeCoefficient = 1.0 - std::exp (-1.0 / (2.9999999999999997e-05 * F));
    sidechainPlateToCathode = kSidechainPlateToCathode;
    pentodeCathodeCoefficient = 1.0 - std::exp (-1.0 / (0.047 * F)); // 47 ms
    pentodePlateToCathode = kPentodePlateToCathode;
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

    restMeter();
}

void OPX7Dsp::restMeter() noexcept
{
    const double meterRest = meterSource == MeterSource::gainReduction ? OPX7Idle::meterRestValue : 0.0;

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
        case OPX7Parameters::power:
        {
            const bool on = value > 0.5f;
            powerOn.store (on, std::memory_order_relaxed);
            targetValues[power] = on ? 1.0 : 0.0;
            break;
        }
        case OPX7Parameters::gain:
        {
            const double g = value > 0.0f ? potLevel (value) : 0.0; // at 0 the pot mutes
            targetValues[gainLevel] = g;
            targetValues[gainFilterCoefficient] = potFilterCoefficient (g, internalRate);
            break;
        }
        case OPX7Parameters::peakReduction:
        {
            const double g = potLevel (value); // -60 dB at 0: the sidechain never goes deaf
            targetValues[peakReductionLevel] = g;
            targetValues[peakReductionFilterCoefficient] = potFilterCoefficient (g, internalRate);
            break;
        }
        case OPX7Parameters::mode:
            targetValues[limitResistance] = value > 0.5f ? kLimitResistance : 0.0;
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
    meterValue.store (meterStep (meterFilter, meterState, std::abs (sources[(int) meterSource])), std::memory_order_relaxed);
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

    const auto q = (float) (attenuatorGain / -kIdleAttenuatorGain);
    return (double) (q + 1.0f);
}

} // namespace QLM
