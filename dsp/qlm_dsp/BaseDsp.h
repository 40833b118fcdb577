#pragma once

namespace juce
{
class AudioProcessor;
}

namespace QLM
{

/** The engine behind a Quillmoor processor.

    The processor never touches samples itself: it hands the engine the stream
    configuration, parameter values, every block (processed or bypassed) and the
    meter queries. Every operation runs on the host's audio or preparation thread,
    except getMeterValue(), which the editor polls from the message thread.

    Engines keep per-channel state in arrays of kMaxChannels slots; callers never
    hand them more channels than that.
*/
class BaseDsp
{
public:
    /** Per-channel state slots of every engine. */
    static constexpr int kMaxChannels = 8;

    virtual ~BaseDsp() = default;

    /** Stores the configuration, sizes all storage and resets the audio state.
        The only place an engine may allocate.

        A changed configuration (rate, maximum block size or a channel count) designs
        everything for it and resets the parameter targets to their defaults, so the
        processor must hand its parameters over again. An unchanged one keeps the targets
        and jumps every smoothed value to its target, so playback starts at the settings
        instead of gliding to them. Either way the audio state goes back to rest. */
    virtual void prepareToPlay (double newSampleRate, int newMaximumBlockSize, int newNumInputChannels, int newNumOutputChannels) = 0;

    /** Part of the interface; processors never call it and buffers live until
        the engine is destroyed. */
    virtual void releaseResources() = 0;

    /** A parameter's raw value (choice parameters as item index). Unknown indices are ignored. */
    virtual void parameterChanged (int index, float value) = 0;

    /** Processes in place: inputs and outputs may be the same pointers, so sample t of
        a channel is read before sample t of that channel is written. numSamples <= 0 does nothing. */
    virtual void processFloat (int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void processDouble (int numSamples, const double* const* inputs, double* const* outputs) = 0;

    /** Bypass that keeps the reported latency: output is the input delayed by `latency`. */
    virtual void processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) = 0;

    /** Display value 0..1 of a panel meter; message thread. Unknown indices read 0. */
    virtual double getMeterValue (int index) = 0;

    /** Value 0..1 published to a host meter parameter once per block; audio thread. */
    virtual double getHostMeterValue (int index) = 0;

    /** Latency in host samples; fixed by the engine's constructor. */
    int latency = 0;
    /** Maximum block size of the last prepareToPlay(), 0 before. */
    int maximumBlockSize = 0;
    /** Host sample rate in Hz of the last prepareToPlay(), 0 before. */
    double sampleRate = 0.0;
    /** Channel counts of the last prepareToPlay(), 0 before. */
    int numInputChannels = 0;
    int numOutputChannels = 0;
    /** The owning processor; engines do not use it. */
    juce::AudioProcessor* processor = nullptr;
};

} // namespace QLM
