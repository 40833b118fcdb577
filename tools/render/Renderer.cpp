/*
 * Pushes a stream through a processor block by block and measures both sides on the way. Each
 * block is read, padded with silence, metered as input, processed in place, then metered and
 * written as output with the latency cut from the front. One float buffer carries the samples both
 * ways, so the input must be measured before process() overwrites it.
 */
#include "Renderer.h"

#include "Failure.h"

namespace QLM::Render
{
namespace
{
/** Pre-sized block buffers: the loop below only narrows them, never reallocates. */
struct BlockBuffers
{
    // The double buffer gets no samples in float mode, where process() never touches it.
    BlockBuffers (int numChannels, int blockSize, bool doublePrecision)
        : single (numChannels, blockSize)
        , wide (numChannels, doublePrecision ? blockSize : 0)
        , usesWide (doublePrecision)
    {
    }

    void narrowTo (int numSamples)
    {
        // The final true lets the buffer shrink inside its existing allocation; old contents are
        // not kept, since each block is refilled.
        single.setSize (single.getNumChannels(), numSamples, false, false, true);

        if (usesWide)
            wide.setSize (wide.getNumChannels(), numSamples, false, false, true);
    }

    juce::AudioBuffer<float> single;
    juce::AudioBuffer<double> wide;
    const bool usesWide;
};

// Works in place: whichever precision runs, the result ends up in buffers.single, where render()
// meters and writes it.
void process (BaseProcessor& processor, BlockBuffers& buffers, bool doublePrecision)
{
    juce::MidiBuffer noMidi;

    if (! doublePrecision)
    {
        processor.processBlock (buffers.single, noMidi);
        return;
    }

    auto& single = buffers.single;
    auto& wide = buffers.wide;

    for (int c = 0; c < single.getNumChannels(); ++c)
    {
        const auto* from = single.getReadPointer (c);
        auto* to = wide.getWritePointer (c);

        for (int i = 0; i < single.getNumSamples(); ++i)
            to[i] = from[i];
    }

    processor.processBlock (wide, noMidi);

    for (int c = 0; c < single.getNumChannels(); ++c)
    {
        const auto* from = wide.getReadPointer (c);
        auto* to = single.getWritePointer (c);

        for (int i = 0; i < single.getNumSamples(); ++i)
            to[i] = (float) from[i];
    }
}
} // namespace

RenderResult render (BaseProcessor& processor, Stream& stream, const RenderRequest& request)
{
    jassert (stream.numChannels == 1 || stream.numChannels == 2);
    jassert (request.blockSize > 0);

    prepareAsHost (processor, stream.numChannels, stream.sampleRate, request.blockSize, request.doublePrecision);
    applySettings (processor, request.settings);
    startPlayback (processor, request.doublePrecision);

    RenderResult result;
    // Read once the settings are applied and playback has started, so the text and the latency
    // describe the state that renders.
    result.controls = describeControls (processor);
    result.latencySamples = processor.getLatencySamples();
    result.inputEnvelope = Envelope (stream.length, request.envelopeBins);
    result.outputEnvelope = Envelope (stream.length, request.envelopeBins);

    const auto latency = (juce::int64) result.latencySamples;
    auto length = stream.length;
    auto total = length + latency;
    const auto blockSize = request.blockSize;

    BlockBuffers buffers (stream.numChannels, blockSize, request.doublePrecision);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 position = 0; position < total;)
    {
        const auto numSamples = (int) std::min<juce::int64> (blockSize, total - position);
        // Past the input's end the difference goes negative and clamps to 0. With length 1000,
        // latency 100 and blocks of 512, the blocks hold 512, 488 and 0 input samples, the last
        // being 76 samples of pure silence.
        auto fromInput = (int) juce::jlimit<juce::int64> (0, numSamples, length - position);

        buffers.narrowTo (numSamples);
        auto& block = buffers.single;

        if (fromInput > 0)
        {
            const auto got = stream.read (block, fromInput, position);

            // An input shorter than it promised (a lossy stream's estimated length) ends
            // here, and the output with it; the rest of this block is flushing silence.
            if (got < fromInput)
            {
                // Both limits shrink together, so the loop still runs long enough to flush the
                // latency, and the output is cut at the new length.
                length = position + got;
                total = length + latency;
                fromInput = got;
            }
        }

        // Past the input's end the processor is flushed with silence, so the last
        // `latency` samples come out.
        block.clear (fromInput, numSamples - fromInput);

        result.input.add (block, 0, fromInput);
        result.inputEnvelope.add (block, 0, fromInput, position);

        if (request.inputBlock && fromInput > 0)
            request.inputBlock (block, 0, fromInput);

        process (processor, buffers, request.doublePrecision);

        if (fromInput > 0)
        {
            // Read after processing, so it reflects this block; without a dsp object the meter
            // value is taken as 0.
            const auto meter = processor.dsp != nullptr ? processor.dsp->getHostMeterValue (0) : 0.0;
            const auto endSeconds = (double) (position + fromInput) / stream.sampleRate;
            result.gainReduction.add (endSeconds, gainReductionDb (meter), fromInput);

            if (request.gainReductionRow)
                request.gainReductionRow (endSeconds, gainReductionDb (meter));
        }

        // Stream sample s leaves the processor as output sample s − latency.
        const auto skip = (int) juce::jlimit<juce::int64> (0, numSamples, latency - position);
        // With the same numbers, the first block skips 100 and writes 412 samples at output
        // position 0, the second writes 512 at 412 and the third 76 at 924: 1000 in all, the
        // input's length.
        const auto outputPosition = position + skip - latency;
        const auto toOutput = (int) juce::jlimit<juce::int64> (0, numSamples - skip, length - outputPosition);

        if (toOutput > 0)
        {
            result.output.add (block, skip, toOutput);
            result.outputEnvelope.add (block, skip, toOutput, outputPosition);

            if (request.outputBlock)
                request.outputBlock (block, skip, toOutput);

            if (! stream.write (block, skip, toOutput))
                throw Failure (ExitCode::badOutput, "writing the output failed at sample " + juce::String (outputPosition) + "; check the free space on its disk");
        }

        position += numSamples;

        if (request.progress)
            request.progress (position, total);
    }

    result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return result;
}

} // namespace QLM::Render
