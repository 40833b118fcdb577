/*
 * Computes the amplifier's output one host sample at a time: control smoothing, input transformer,
 * interpolation, sidechain and tubes per sub-sample, then decimation, output transformer and the
 * mix with the delayed dry signal. prepareToPlay must run first, because it sizes the
 * interpolation rings that processLiterally indexes without a check. Those rings and their write
 * index belong to this class; the other memory between samples sits in members of OPX7Dsp. One
 * sidechain, fed with the mean of the channels, sets the same gain reduction for each of them.
 */
#include "ReferenceOPX7Dsp.h"

#include <OPX7Circuit.h>
#include <OPX7Steps.h>

#include <algorithm>
#include <cmath>

namespace QLM::Test
{

using namespace OPX7Steps;
using namespace OPX7Circuit;

void ReferenceOPX7Dsp::prepareToPlay (double newSampleRate, int newMaximumBlockSize, int newNumInputChannels, int newNumOutputChannels)
{
    OPX7Dsp::prepareToPlay (newSampleRate, newMaximumBlockSize, newNumInputChannels, newNumOutputChannels);

    // The rings of all kMaxChannels are sized, whatever the channel count, and assign overwrites
    // what an earlier run left in them.
    for (auto& h : history)
        h.assign ((size_t) OPX7Oversampling::interpolationTaps, 0.0);
    historyWrite = 0;
}

// Every channel's input sample is read before any output sample at the same place is written, so
// inputs and outputs may be the same buffers. The sub-sample arrays hold four values, so the
// factor L must not exceed 4.
template <typename Sample>
void ReferenceOPX7Dsp::processLiterally (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = numProcessedChannels();
    const int L = design.oversampler.factor;
    const int decimationTaps = OPX7Oversampling::decimationTaps (L);
    const double channelWeight = n > 0 ? 1.0 / n : 0.0;

    const Sample* in[kMaxChannels] = {};
    Sample* out[kMaxChannels] = {};

    for (int c = 0; c < n; ++c)
    {
        in[c] = inputs[c];
        out[c] = outputs[c];
    }

    const auto& A = design.sidechain.couplingFilterA;
    const auto& B = design.sidechain.couplingFilterB;
    const auto& panel = design.sidechain.panelFilter;
    auto& sc = state.sidechain;

    for (int t = 0; t < numSamples; ++t)
    {
        // Each slot covers a fixed share of its remaining distance once per host sample, so all L
        // sub-samples see the same controls. With a coefficient of 0.25, a step from 0 to 1 runs
        // 0.25, 0.4375 and so on.
        auto& v = smoothing.currentValues;
        for (std::size_t i = 0; i < kNumSmoothedSlots; ++i)
            v[i] += (smoothing.targetValues[i] - v[i]) * design.smoothingCoefficient;

        const double powerLevel = v[power];
        const double gain = v[gainLevel];
        const double gainK = v[gainFilterCoefficient];
        const double peakReduction = v[peakReductionLevel];
        const double peakReductionK = v[peakReductionFilterCoefficient];
        const double limitR = v[limitResistance];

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

            // The model is driven with at most ±275 V at the stages, the unit's highest supply.
            const double y = transformer (boundedDrive (x, maxInputDrive), state.channels[c].input, design.transformers.input);
            stage[c] = y * inputStageGain * voltsPerUnit;
        }

        // Polyphase interpolation; the sidechain hears the mean of all channels.
        constexpr int taps = OPX7Oversampling::interpolationTaps;

        for (int c = 0; c < n; ++c)
        {
            history[c][(size_t) historyWrite] = stage[c];

            for (int j = 0; j < L; ++j)
            {
                double sum = 0.0;
                // Tap 0 meets the newest sample. Adding taps before the modulo keeps the index
                // from going negative: with 33 taps, write position 0 and k = 1 give slot 32.
                for (int k = 0; k < taps; ++k)
                    sum += design.oversampler.interpolation[j][k] * history[c][(size_t) ((historyWrite - k + taps) % taps)];
                upsampled[c][j] = sum;
            }
        }

        // The channels share this index, so it moves only after every channel has stored and read
        // its ring.
        historyWrite = (historyWrite + 1) % taps;

        for (int c = 0; c < n; ++c)
            for (int j = 0; j < L; ++j)
                sidechainInput[j] += upsampled[c][j] * channelWeight;

        double G = state.attenuatorGain;

        for (int j = 0; j < L; ++j)
        {
            // Peak Reduction pot, fed from the attenuator node one sub-sample late, with
            // the RC of its source resistance.
            const double e = sidechainInput[j] * peakReduction * sc.attenuatorRatio;
            sc.peakReductionFilterState += (e - sc.peakReductionFilterState) * peakReductionK;

            // Sidechain triode, then the coupling network solved without delay:
            // u = Vp1 − B(A(u)) with the filters' current states.
            const double Vp1 = lookup (tables.OPX7SCTRIODE, sc.peakReductionFilterState - sc.sidechainCathodeVoltage);
            // Putting yB = B.b0 * (A.b0 * u + A's state) + B's state into u = Vp1 − yB and solving
            // for u gives this quotient. With Vp1 = 10, both b0 at 0.5 and empty states, u = 10 /
            // 1.25 = 8, and the filters return 2.
            const double u = (Vp1 - (B.b0 * sc.couplingFilterAState[0] + sc.couplingFilterBState[0])) / (1.0 + A.b0 * B.b0);

            // Sidechain pentode drives the panel; its light follows exp(−20/|drive|).
            const double Vp2 = lookup (tables.OPX7SCPENTODE, pentodeGridDivider * u - sc.pentodeCathodeVoltage);
            const double yP = panel.b0 * Vp2 + sc.panelFilterState[0];
            // The tiny addend keeps the division finite when yP is 0; the exponential then comes
            // out as 0, a dark panel.
            const double light = std::exp (-panelExponent / (std::abs (yP) + 2.220446049250313e-16)) * panelLightScale;

            // The cell moves with the square of its distance from the light's target:
            // fast when far, slow when near, releasing faster than it attacks.
            const double d = light - sc.cellConductance;
            // Squaring loses the sign of d, so the direction comes from the rate: the cell falls
            // only if releaseRate is negative. The floor at 0 keeps R from exceeding 1 /
            // darkConductance.
            sc.cellConductance = std::max (sc.cellConductance + d * d * (d > 0.0 ? design.sidechain.attackRate : design.sidechain.releaseRate), 0.0);

            // Attenuator: 100 kΩ across the cell, the limit resistor in series, 100 kΩ across
            // both, against 68 kΩ. G is the gain at the tap between limit resistor and cell.
            const double R = 1.0 / (darkConductance + sc.cellConductance);
            const double r1 = R * shuntResistance / (R + shuntResistance);
            const double r2 = limitR + r1;
            const double r3 = r2 * shuntResistance / (r2 + shuntResistance);
            const double ratio = r3 / (r3 + seriesResistance);
            // With R at 100 kΩ and no limit resistance, r1 = r2 = 50 kΩ, r3 = 33.3 kΩ and ratio =
            // 33.3 / 101.3, so G is about 0.33.
            G = (r1 / r2) * ratio;
            sc.attenuatorRatio = ratio;

            for (int c = 0; c < n; ++c)
            {
                auto& tube = state.channels[c].tubes;
                const double a = tube.gainFilterState += (upsampled[c][j] * G * gain - tube.gainFilterState) * gainK;
                const double p1 = lookup (tables.OPX7AUDIOTRIODE1, a);
                const double h1 = firstOrder (design.tubes.interstageHighPassA, p1, tube.interstageHighPassAState);
                // This takes off the driver voltage of the previous sub-sample, and the driver
                // lookup below adds the same value back in before replacing it, so the two lines
                // cannot be swapped.
                const double p2 = lookup (tables.OPX7AUDIOTRIODE2, h1) - tube.driverVoltage;
                const double h2 = firstOrder (design.tubes.interstageHighPassB, p2, tube.interstageHighPassBState);
                tube.driverVoltage = lookup (tables.OPX7AUDIODRIVERWCF, h2 + tube.driverVoltage);
                processed[c][j] = firstOrder (design.tubes.driverHighPass, tube.driverVoltage, tube.driverHighPassState);
            }

            // With u known, both filters run forward. Their outputs need the states that u was
            // solved with, so they are taken before any coupling state moves.
            const double yA = A.b0 * u + sc.couplingFilterAState[0];
            const double yB = B.b0 * yA + sc.couplingFilterBState[0];

            sc.panelFilterState[0] = sc.panelFilterState[1] + panel.b1 * Vp2 - panel.a1 * yP;
            sc.panelFilterState[1] = panel.b2 * Vp2 - panel.a2 * yP;

            gainReductionMin = std::min (gainReductionMin, G * kGainReductionMeterScale);

            sc.couplingFilterBState[0] = sc.couplingFilterBState[1] + B.b1 * yA - B.a1 * yB;
            sc.couplingFilterBState[1] = B.b2 * yA - B.a2 * yB;

            // The cathode voltage follows the plate's drop below the supply and biases the grid
            // from the next sub-sample on.
            sc.pentodeCathodeVoltage += ((supplyVoltage - Vp2) * pentodePlateToCathode - sc.pentodeCathodeVoltage) * design.sidechain.pentodeCathodeCoefficient;

            sc.couplingFilterAState[0] = sc.couplingFilterAState[1] + A.b1 * u - A.a1 * yA;
            sc.couplingFilterAState[1] = A.b2 * u - A.a2 * yA;

            sc.sidechainCathodeVoltage += ((supplyVoltage - Vp1) * sidechainPlateToCathode - sc.sidechainCathodeVoltage) * design.sidechain.sidechainCathodeCoefficient;
        }

        state.attenuatorGain = G;

        // Decimation: read before this sample's sub-samples go in, so tap 0 meets the
        // oldest and the filter's centre lies exactly 16 host samples back.
        for (int c = 0; c < n; ++c)
        {
            double acc = 0.0;
            for (int k = 0; k < decimationTaps; ++k)
                acc += design.oversampler.decimation[k] * decimationHistory->tap (c, k);

            for (int j = 0; j < L; ++j)
            {
                decimationHistory->write (c, processed[c][j]);
                decimationHistory->advance (c);
            }

            const double d = acc / voltsPerUnit;
            const double y = transformer (d, state.channels[c].output, design.transformers.output);
            const double o = y * outputStageGain;
            holdPeak (outputPeak, o * kPeakMeterScale);
            // A power level of exactly 0 returns the delayed input unchanged as long as o is
            // finite; 0.25 with o = 0.8 and dry = 0.4 gives 0.5.
            out[c][t] = (Sample) ((o - dry[c]) * powerLevel + dry[c]);
        }

        updateMeter (inputPeak, gainReductionMin, outputPeak);
    }
}

// The header calls the template from inline methods but does not define it, so both sample types
// must be instantiated here for other sources to link.
template void ReferenceOPX7Dsp::processLiterally<float> (int, const float* const*, float* const*) noexcept;
template void ReferenceOPX7Dsp::processLiterally<double> (int, const double* const*, double* const*) noexcept;

} // namespace QLM::Test
