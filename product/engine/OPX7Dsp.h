#pragma once

#include "OPX7Circuit.h"
#include "OPX7Design.h"
#include "OPX7Filters.h"
#include "OPX7Idle.h"
#include "OPX7LightLaw.h"
#include "OPX7Oversampling.h"
#include "OPX7Parameters.h"
#include "OPX7Sidechain.h"
#include "OPX7StageTables.h"
#include "OPX7Steps.h"
#include "OPX7TubeStages.h"

#include <qlm_dsp/qlm_dsp.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace QLM
{

/** The OPX-7 engine: a circuit model of an optical leveling amplifier.

    The audio passes an input transformer, is oversampled by L (OPX7Oversampling), runs through an attenuator whose shunt element is a photoresistor,
    a gain pot and three tube stages (two triodes and a cathode-follower driver), is
    decimated and leaves through an output transformer. A sidechain (triode, coupling
    network, pentode) drives an electroluminescent panel whose light sets the
    photoresistor's conductance. The result is cross-faded by the power switch with a
    dry copy delayed by the model's fixed latency of 32 host samples.

    Notation: fs the host rate, L the oversampling factor, F = L·fs the internal rate.
    Everything is computed in double precision, also for float blocks. docs/model.md walks
    through each stage; the circuit's values are in OPX7Circuit.h.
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

    /** The slots of the smoothed controls (Smoothing). */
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

    /** Whether a stereo pair runs side by side, one channel per vector lane: its transformers,
        its interpolation (from one interleaved history), its tube stages and its decimation. */
#if defined(__SSE2__)
    static constexpr bool kInterleavedPair = true;
#else
    static constexpr bool kInterleavedPair = false;
#endif

    /** Fixed engine latency in host samples: the oversampling filters' delay. */
    static constexpr int kLatency = OPX7Oversampling::latency;
    /** Attenuator gain with the cell dark and no limit resistor. */
    static constexpr double kIdleAttenuatorGain = OPX7Idle::attenuatorGain;
    /** Meter scale of the input and output peaks. */
    static constexpr double kPeakMeterScale = OPX7Circuit::peakMeterScale;
    /** Meter scale of the attenuator gain. */
    static constexpr double kGainReductionMeterScale = OPX7Circuit::gainReductionMeterScale;

    /** What the panel meter shows: the METER selector's positions, in the parameter's order
        ("Input", "GainRed", "Output"), so a position's number is its source's. */
    enum class MeterSource : int
    {
        input = 0,
        gainReduction = 1,
        output = 2
    };

    /** Level of a pot at value v (0..1): 10^((60·v − 60)/20), −60 dB to 0 dB. */
    static double potLevel (double v) noexcept;
    /** One-pole coefficient of a pot at level g against 99 × 0.05 pF at rate F (Hz):
        τ = (1 − g)·100 kΩ·5e-14·99 s, k = 1 − exp(−1/(τ·F)); g = 1 gives k = 1. */
    static double potFilterCoefficient (double g, double internalRate) noexcept;

    //==============================================================================
    // Control
    /** Power switch; written on the audio thread, read by the meter poll on the message thread. */
    std::atomic<bool> powerOn{ true };
    /** What the panel meter shows; the table's default from construction on. */
    MeterSource meterSource = MeterSource::input;
    /** The six controls on their way to their targets, one step per host sample:
        v ← v + (target − v)·coefficient. */
    struct Smoothing
    {
        double currentValues[kNumSmoothedSlots] = {};
        double targetValues[kNumSmoothedSlots] = {};
        /** Slots in use: all of them. The kernel reads the count from here rather than as a
            constant: compiled for a known count it came out 10 instructions longer per
            stereo sample (callgrind). */
        std::size_t numSmoothedValues = kNumSmoothedSlots;
    };
    Smoothing smoothing;

    // Ring buffers (owned): interpolation history (33), decimation history (32·L + 1),
    // and the 32-sample dry copy shared by the power cross-fade and bypass. A stereo pair
    // keeps its interpolation history as one ring of 66 entries, left and right side by side
    // (kInterleavedPair), so one load gives the interpolator both channels' sample.
    DSP::CircularBuffer* interpolationHistory = nullptr;
    DSP::CircularBuffer* decimationHistory = nullptr;
    DSP::CircularBuffer* dryDelay = nullptr;

    /** Every stage's coefficients for the current rates, and the rest they give. */
    OPX7Design design;

    /** Which compiled kernel runs: the baseline x86-64 one, the one for processors with
        AVX2 and FMA, or the one for those with AVX-512 (F, VL, DQ, BW) as well. The
        constructor picks the widest this processor runs; tests set it to hold each kernel
        to the literal model. Set it only while no block is processed. */
    enum class Kernel
    {
        baseline,
        wide,
        avx512
    };
    Kernel kernel = Kernel::baseline;
    /** Every kernel, narrowest first: the one list the tests and the benchmark walk. */
    static constexpr Kernel kernels[] = { Kernel::baseline, Kernel::wide, Kernel::avx512 };

    /** Whether this processor can run the wide kernel. */
    static bool canRunWideKernel() noexcept;
    /** Whether this processor, and its operating system, can run the AVX-512 kernel. */
    static bool canRunAvx512Kernel() noexcept;
    /** Whether this processor can run the given kernel. */
    static bool canRun (Kernel k) noexcept;
    /** The kernel's name, for reports. */
    static const char* nameOf (Kernel k) noexcept;

    /** The shared stage curves and panel light law, built (once per process) by the
        constructor, never on the audio thread. */
    const OPX7StageTables& tables;
    const LightLaw& lightLaw;
    /** One channel's audio-path state: its transformers and tube stages. */
    struct ChannelState
    {
        OPX7Steps::TransformerState input, output;
        OPX7TubeStages<double> tubes;

        /** Each stage with its name: the input and output transformers, then the tubes. */
        template <typename Self, typename Visit>
        static void forEachStage (Self& self, Visit&& visit)
        {
            visit ("inputTransformer", self.input);
            visit ("outputTransformer", self.output);
            visit ("tubes", self.tubes);
        }
    };

    /** What moves while audio runs: each channel's stages, the sidechain's and the cell's
        (shared by all channels), and the panel meter's filter. The kernels copy it into
        locals for a block and back at its end; every preparation loads design.rest into it. */
    struct State
    {
        ChannelState channels[kMaxChannels] = {};
        OPX7SidechainState sidechain;
        double attenuatorGain = 0.0; ///< gain at the attenuator's output tap, read by the host meter
        /** x1, x2, y1, y2 of the meter's filter. */
        double meterState[OPX7Steps::meterFilterStates] = {};
    };
    State state;

    /** The panel meter's reading, shared with the editor. */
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

    /** processBlock() compiled for AVX-512 (F, VL, DQ, BW), AVX2 and FMA; run only where the
        processor and the operating system have them. */
    template <typename Sample, int L, int FixedChannels>
    void processBlockAvx512 (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    template <typename Sample>
    void processBypassed (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    JUCE_DECLARE_NON_COPYABLE (OPX7Dsp)
};

} // namespace QLM
