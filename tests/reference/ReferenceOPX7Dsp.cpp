#include "ReferenceOPX7Dsp.h"

#include <OPX7Steps.h>

#include <algorithm>
#include <cmath>

namespace QLM::Test
{

using namespace OPX7Steps;

template <typename Sample>
void ReferenceOPX7Dsp::processLiterally (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = numProcessedChannels();
    const int L = oversamplingFactor;
    const int decimationTaps = OPX7Oversampling::decimationTaps (L);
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

            // The model is driven with at most ±275 V at the stages, the unit's highest supply.
            const double y = transformer (boundedDrive (x, kMaxInputDrive), inputFlux[c], inputHighPassState[c], transformerHighPass, inputFluxGain, inverseSampleRate, fluxLeakCoefficient);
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

template void ReferenceOPX7Dsp::processLiterally<float> (int, const float* const*, float* const*) noexcept;
template void ReferenceOPX7Dsp::processLiterally<double> (int, const double* const*, double* const*) noexcept;

} // namespace QLM::Test
