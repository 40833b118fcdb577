#pragma once

#include "Measurements.h"
#include "Settings.h"

#include <functional>

namespace QLM::Render
{

/** Where a render reads from and writes to. Both calls are given a buffer the renderer
    owns; either may throw Failure, which ends the render. */
struct Stream
{
    int numChannels = 0;
    double sampleRate = 0.0;
    /** Samples the input promises; a read that comes back short ends it earlier. */
    juce::int64 length = 0;

    /** Fill channels [0, numChannels) of `into` at [0, numSamples) with the input from
        `position` on; returns how many samples it filled, fewer where the input ends. */
    std::function<int (juce::AudioBuffer<float>& into, int numSamples, juce::int64 position)> read;

    /** Append samples [start, start + numSamples) of `from` to the output; false when the
        write failed. */
    std::function<bool (const juce::AudioBuffer<float>& from, int start, int numSamples)> write;
};

struct RenderRequest
{
    ProcessorSettings settings;
    int blockSize = 512;
    bool doublePrecision = false;
    /** Time bins of the input and output envelopes kept for the plot. */
    int envelopeBins = 1000;
    /** Called after each block with the samples done so far and the total; may be empty. */
    std::function<void (juce::int64 done, juce::int64 total)> progress;
    /** Called after each block holding input with the time its input ends at and the host
        meter's gain reduction, as they come (the gain-reduction table); may be empty. */
    std::function<void (double endSeconds, double reductionDb)> gainReductionRow;
    /** Called with each block of input and of output as it passes (loudness); may be empty. */
    std::function<void (const juce::AudioBuffer<float>&block, int start, int numSamples)> inputBlock, outputBlock;
};

struct RenderResult
{
    LevelMeter input, output;
    Envelope inputEnvelope{ 0, 1 }, outputEnvelope{ 0, 1 };
    /** The gain reduction over time at the plot's resolution, and its maximum and average. */
    GainReductionTrace gainReduction;
    int latencySamples = 0;
    /** The controls after the settings were applied, as the plug-in shows them. */
    juce::String controls;
    /** Wall-clock time of the block loop, reading and writing included. */
    double seconds = 0.0;
};

/** Runs the stream through the processor as a host plays a file: prepares it, applies the
    settings, starts playback from the top (startPlayback), then hands it the input in blocks of blockSize followed by the processor's
    latency in silence, and writes the output from the latency on, so the output has the
    input's length and timing. Throws Failure when reading or writing fails. */
RenderResult render (BaseProcessor& processor, Stream& stream, const RenderRequest& request);

} // namespace QLM::Render
