#pragma once

#include "FrameworkInHost.h"

#include <OPX7ParameterTable.h>
#include <qlm_base_processor/qlm_base_processor.h>

#include <atomic>
#include <memory>

namespace QLM::Formats
{

/** What every format adapter of our own shares: the processor the framework's formats wrap,
    driven the way a host without the framework drives a plug-in. Controls are addressed by
    processor index and valued on the panel's scale (a knob's 0 to 100, a choice's position),
    as the parameter table describes them.

    Threads: process() and setFromHost() belong to the host's audio thread and neither lock
    nor allocate; prepare() and the state to a thread that does not run alongside process();
    the rest to any other thread. */
class HostedProcessor
{
public:
    explicit HostedProcessor (juce::AudioProcessor::WrapperType format);
    ~HostedProcessor();

    BaseProcessor& processor() noexcept { return *owned; }

    /** The block size the processor is prepared for; longer host blocks run in pieces of it. */
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    static constexpr int defaultMaximumBlockSize = 4096;
    static constexpr int largestMaximumBlockSize = 65536;

    /** Prepares (and so resets) the processor: `maximumBlock` outside 1 to
        largestMaximumBlockSize takes the default. */
    void prepare (double sampleRate, int maximumBlock);

    //==============================================================================
    /** A host's value of control `index` on the panel's scale: limited to the control's range
        and passed on, unless it is not a number or the panel holds the control in a gesture
        (the host's value is then an older one of the panel's own, on its way back). */
    void setFromHost (int index, float shownValue) noexcept;

    /** The control's value now, on the panel's scale. */
    float shownValue (int index) const noexcept;

    /** The control's value on the panel's scale for a normalised one, and back. */
    static float toShown (int index, float normalised) noexcept;
    static float toNormalised (int index, float shown) noexcept;

    /** Whether the panel holds control `index` in a gesture; set from the panel's side. */
    std::atomic<bool> heldByPanel[OPX7Parameters::count] = {};

    //==============================================================================
    /** Processes `channels` in place; blocks longer than the prepared size run in pieces.
        `bypassed` runs the latency-matched bypass instead. */
    void process (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept;

    /** The gain reduction of the last processed block in dB, as meters in hosts show it:
        0 with the cell dark, at most OPX7HostMeter::shownMaximumDb. */
    float gainReductionDb() const noexcept;

    int latency() const noexcept { return owned->getLatencySamples(); }

    //==============================================================================
    /** The state chunk ("VC2!"), as every format saves it. */
    void saveState (juce::MemoryBlock& destination);

    /** Restores a state chunk; false, with nothing changed, when the processor refuses it. */
    bool restoreState (const void* data, size_t size);

    /** Counts the successful restores, so an adapter can tell its host the restored values. */
    std::atomic<unsigned> restores{ 0 };

private:
    // First in, last out: the framework outlives the processor.
    FrameworkInHost framework;
    std::unique_ptr<BaseProcessor> owned;
    juce::AudioBuffer<float> view;
    juce::MidiBuffer noMidi;
    int maximumBlockSize = defaultMaximumBlockSize;

    JUCE_DECLARE_NON_COPYABLE (HostedProcessor)
};

} // namespace QLM::Formats
