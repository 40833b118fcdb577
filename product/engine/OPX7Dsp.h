#pragma once

#include "OPX7Circuit.h"
#include "OPX7Filters.h"
#include "OPX7Idle.h"
#include "OPX7LightLaw.h"
#include "OPX7Oversampling.h"
#include "OPX7Parameters.h"
#include "OPX7StageTables.h"

#include <qlm_dsp/qlm_dsp.h>

#include <atomic>
#include <cstddef>

namespace QLM
{

/** The OPX-7 engine: a circuit model of an optical leveling amplifier.

    The audio passes an input transformer, is oversampled by L (4 below 50 kHz, 2 below
    100 kHz, else 1), runs through an attenuator whose shunt element is a photoresistor,
    a gain pot and three tube stages (two triodes and a cathode-follower driver), is
    decimated and leaves through an output transformer. A sidechain (triode, coupling
    network, pentode) drives an electroluminescent panel whose light sets the
    photoresistor's conductance. The result is cross-faded by the power switch with a
    dry copy delayed by the model's fixed latency of 32 host samples.

    Notation: fs the host rate, L the oversampling factor, F = L·fs the internal rate.
    Everything is computed in double precision, also for float blocks.
*/
class OPX7Dsp : public BaseDsp
{
public:
    explicit OPX7Dsp (juce::AudioProcessor* owner);
    ~OPX7Dsp() override;

    void prepareToPlay (double newSampleRate, int newMaximumBlockSize, int newNumInputChannels, int newNumOutputChannels) override;
    void releaseResources() override;
    void parameterChanged (int index, float value) override;
    void processFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processDouble (int numSamples, const double* const* inputs, double* const* outputs) override;
    void processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) override;
    double getMeterValue (int index) override;
    double getHostMeterValue (int index) override;

    /** Smoothed slots of currentValues/targetValues. */
    enum SmoothedSlot
    {
        power = 0, ///< 0.0 or 1.0: weight of the processed signal
        gainLevel, ///< linear gain of the gain pot
        gainFilterCoefficient, ///< one-pole coefficient of the gain pot's RC
        peakReductionLevel, ///< linear gain of the peak reduction pot
        peakReductionFilterCoefficient, ///< one-pole coefficient of the peak reduction pot's RC
        limitResistance, ///< Ω in series with the cell: 0 (Compress) or 2700 (Limit)
        kNumSmoothedSlots
    };

    /** Fixed engine latency in host samples. */
    static constexpr int kLatency = 32;
    /** Attenuator gain with the cell dark and no limit resistor. */
    static constexpr double kIdleAttenuatorGain = OPX7Idle::attenuatorGain;
    /** Volts at the tube stages per unit of host sample. */
    static constexpr double kVoltsPerUnit = 8.70142984443495;
    /** The largest host sample, either way, the model is driven with: 275 V at the tube
        stages, the unit's highest supply, so ±31.6 (+30 dBFS), far above the 8.70 V that full
        scale gives there. A floating-point host passes any finite sample. Unbounded, one of
        +80 dBFS left a share of itself in the input transformer's 0.53/L Hz coupling, which
        held the core's flux in saturation, and the path muted, until that share had decayed
        (4 s; after 1e30 a minute and a half); the largest doubles overflowed the stages. The
        dry copy and the input meter take the sample as it came. */
    static constexpr double kMaxInputDrive = 275.0 / kVoltsPerUnit;
    /** Meter scale of the input and output peaks. */
    static constexpr double kPeakMeterScale = 5.623320761297995;
    /** Meter scale of the attenuator gain. */
    static constexpr double kGainReductionMeterScale = 1.70595;

    // Fixed circuit values, named once for the members' first values and for prepareToPlay(),
    // which restores them.
    static constexpr double kInputStageGain = 1.0;
    /** 10^(−12/20) as 10^(−12·0.05) gives it, one step below 10^(−0.6): the golden sound's
        last bits depend on it. */
    static constexpr double kOutputStageGain = 0.25118864315095796;
    static constexpr double kInputFluxGain = 48.3412769135275;
    static constexpr double kOutputFluxGain = 2.122299962057305;
    static constexpr double kSidechainPlateToCathode = 0.004545454545454545; ///< 1/220
    static constexpr double kPentodeGridDivider = 0.35;
    static constexpr double kPentodePlateToCathode = 0.047;
    static constexpr double kPanelExponent = 20.0;
    static constexpr double kPanelLightScale = 0.005916079783099616; ///< S: √(3.5e-5)
    static constexpr double kDarkConductance = 1.8867924528301886e-07; ///< S: 5.3 MΩ dark resistance
    /** After the driver: two steps below 1/(2π·50 ms) in double, the value the golden sound
        was recorded with. */
    static constexpr double kDriverCorner = 3.183098861837906;
    /** Ω in series with the cell in Limit mode. */
    static constexpr double kLimitResistance = 2700.0;

    // The parameter defaults (Power on, Gain 0.25, Peak Reduction 0, Compress, meter on gain
    // reduction) as the engine's targets.
    static constexpr double kDefaultGainLevel = 0.005623413251903491; ///< potLevel (0.25) = 10^(−45/20)
    static constexpr double kDefaultPeakReductionLevel = 0.001; ///< potLevel (0) = 10^(−60/20)
    /** What the panel meter shows: the METER selector's positions, in the parameter's order
        ("Input", "GainRed", "Output"), so a position's number is its source's. */
    enum class MeterSource : int
    {
        input = 0,
        gainReduction = 1,
        output = 2
    };
    static constexpr MeterSource kDefaultMeterSource = MeterSource::gainReduction;

    /** Level of a pot at value v (0..1): 10^((60·v − 60)/20), −60 dB to 0 dB. */
    static double potLevel (double v) noexcept;
    /** One-pole coefficient of a pot at level g against 99 × 0.05 pF at rate F (Hz):
        τ = (1 − g)·100 kΩ·5e-14·99 s, k = 1 − exp(−1/(τ·F)); g = 1 gives k = 1. */
    static double potFilterCoefficient (double g, double internalRate) noexcept;

    //==============================================================================
    // Control
    /** Power switch; written on the audio thread, read by the meter poll on the message thread. */
    std::atomic<bool> powerOn{ true };
    /** What the panel meter shows. */
    MeterSource meterSource = kDefaultMeterSource;
    /** L: 4, 2 or 1; set by prepareToPlay(). */
    int oversamplingFactor = 1;
    std::size_t numSmoothedValues = kNumSmoothedSlots;
    /** 1 − exp(−1/(0.05·fs)): 50 ms smoothing at the host rate. */
    double smoothingCoefficient = 0.0;
    double currentValues[kNumSmoothedSlots] = {};
    double targetValues[kNumSmoothedSlots] = {};

    // Ring buffers (owned): interpolation history (33), decimation history (32·L + 1),
    // and the 32-sample dry copy shared by the power cross-fade and bypass.
    DSP::CircularBuffer* interpolationHistory = nullptr;
    DSP::CircularBuffer* decimationHistory = nullptr;
    DSP::CircularBuffer* dryDelay = nullptr;

    // Host-rate constants and designs
    double inverseSampleRate = 0.0; ///< 1/fs, s
    double fluxLeakCoefficient = 0.0; ///< 1 − exp(−1/fs): 1 s leak of transformer flux
    double inputStageGain = kInputStageGain;
    double outputStageGain = kOutputStageGain;
    double inputFluxGain = kInputFluxGain;
    double outputFluxGain = kOutputFluxGain;
    /** 0.53 Hz high-pass designed at F, run at fs: the transformers' low corner, 0.53/L Hz. */
    OPX7Filters::Coefficients transformerHighPass;
    /** Polyphase interpolation filter: phases 0..L−1 of 33 taps. */
    double interpolationCoefficients[OPX7Oversampling::maxFactor][OPX7Oversampling::interpolationTaps] = {};
    /** Decimation filter: taps 0..32·L. */
    double decimationCoefficients[OPX7Oversampling::maxDecimationTaps] = {};
    /** 2 Hz, Q 0.45 low-pass of the panel meter at fs. */
    OPX7Filters::Coefficients meterFilter;

    // Internal-rate constants and designs
    double sidechainCathodeCoefficient = 0.0; ///< 1 − exp(−1/(30 µs·F))
    double sidechainPlateToCathode = kSidechainPlateToCathode;
    OPX7Filters::Coefficients couplingFilterA;
    OPX7Filters::Coefficients couplingFilterB;
    double pentodeGridDivider = kPentodeGridDivider;
    double pentodeCathodeCoefficient = 0.0; ///< 1 − exp(−1/(47 ms·F))
    double pentodePlateToCathode = kPentodePlateToCathode;
    OPX7Filters::Coefficients panelFilter;
    double panelExponent = kPanelExponent;
    double panelLightScale = kPanelLightScale;
    double darkConductance = kDarkConductance;
    double attackRate = 0.0; ///< 1757.8/F: response while the light rises
    double releaseRate = 0.0; ///< −384701.5/F: while it falls, 219 times faster
    OPX7Filters::Coefficients interstageHighPassA; ///< after the first audio triode, τ = 47 ms
    OPX7Filters::Coefficients interstageHighPassB; ///< after the second audio triode, τ = 9.4 ms
    OPX7Filters::Coefficients driverHighPass; ///< after the driver, τ = 50 ms

    /** Which compiled kernel runs: the baseline x86-64 one, or the one for processors with
        AVX2 and FMA. The constructor picks the widest this processor runs; tests set it to
        hold each kernel to the literal model. Set it only while no block is processed. */
    enum class Kernel
    {
        baseline,
        wide
    };
    Kernel kernel = Kernel::baseline;

    /** Whether this processor can run the wide kernel. */
    static bool canRunWideKernel() noexcept;

    /** The shared stage curves and panel light law, built (once per process) by the
        constructor, never on the audio thread. */
    const OPX7StageTables& tables;
    const LightLaw& lightLaw;

    // Derived for speed by prepareToPlay(): the interpolation phases side by side per tap,
    // the decimation taps in reverse, and 1/(1 + A.b0·B.b0) of the coupling solve.
    alignas (32) double interpolationByTap[OPX7Oversampling::interpolationTaps][OPX7Oversampling::maxFactor] = {};
    alignas (32) double decimationReversed[OPX7Oversampling::maxDecimationTaps] = {};
    double couplingSolveScale = 1.0;
    /** The rate-dependent filter states of the idle operating point (silence in, nothing
        moves), set by prepareToPlay() for the current internal rate. */
    struct IdleFilterStates
    {
        double panel0 = 0.0, panel1 = 0.0, couplingB0 = 0.0, couplingB1 = 0.0;
        double interstageA = 0.0, interstageB = 0.0, driverHighPass = 0.0;
    } idle;

    // Per-channel state
    double inputFlux[kMaxChannels] = {};
    double inputHighPassState[kMaxChannels] = {};
    double outputFlux[kMaxChannels] = {};
    double outputHighPassState[kMaxChannels] = {};
    double gainFilterState[kMaxChannels] = {};
    double interstageHighPassAState[kMaxChannels] = {};
    double interstageHighPassBState[kMaxChannels] = {};
    double driverVoltage[kMaxChannels] = {}; ///< V, cathode of the driver stage
    double driverHighPassState[kMaxChannels] = {};

    // Sidechain and cell state, shared by all channels
    double sidechainFilterState = 0.0;
    double sidechainCathodeVoltage = 0.0; ///< V
    double couplingFilterAState[2] = {};
    double couplingFilterBState[2] = {};
    double pentodeCathodeVoltage = 0.0; ///< V
    double panelFilterState[2] = {};
    double cellConductance = 0.0; ///< S, light-induced conductance of the photoresistor
    double attenuatorRatio = 0.0; ///< voltage ratio at the attenuator node, fed back to the sidechain
    double attenuatorGain = 0.0; ///< gain at the attenuator's output tap, read by the host meter

    // Meter: x1, x2, y1, y2 of the meter filter, and the reading shared with the editor.
    double meterState[4] = {};
    std::atomic<double> meterValue{ 0.0 };

protected:
    /** Channels processed: min(inputs, outputs), never beyond the state slots. */
    int numProcessedChannels() const noexcept;

    /** One host sample of the panel meter: the source picked by meterSource through the
        2 Hz low-pass, whose fed-back output is kept in 0..1. */
    void updateMeter (double inputPeak, double gainReductionMin, double outputPeak) noexcept;

private:
    /** Targets for the default parameter values at the current rates; before any rate is
        known the pots' filters pass everything. */
    void resetTargetsToDefaults() noexcept;

    /** Every coefficient that depends on the rates. */
    void designFilters() noexcept;

    /** The filter states of the idle operating point at the current internal rate. */
    void designIdleState() noexcept;

    /** Clears all history and loads the idle operating point (silence in, nothing moves). */
    void resetToIdle() noexcept;

    /** The panel meter's filter and reading at the idle value of the selected source. */
    void restMeter() noexcept;

    template <typename Sample>
    void process (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    template <typename Sample, int L, int FixedChannels>
    void processBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    /** processBlock() compiled for AVX2 and FMA; run only where the processor has them. */
    template <typename Sample, int L, int FixedChannels>
    void processBlockWide (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    template <typename Sample>
    void processBypassed (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    JUCE_DECLARE_NON_COPYABLE (OPX7Dsp)
};

} // namespace QLM
