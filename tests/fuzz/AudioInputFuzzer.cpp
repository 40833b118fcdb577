// Any bytes as an audio file, through the renderer's own way in (libsndfile over memory):
// opening either refuses with a Failure for bad input or gives a mono or stereo stream with
// a rate, and reading it either ends with a Failure for bad input or delivers at most the
// frames promised; never a crash, a hang, a leak or another kind of failure.
#include "FuzzSupport.h"

#include <AudioFiles.h>
#include <Failure.h>

namespace
{
void readWhole (QLM::Render::AudioInput& input)
{
    if (input.numChannels() < 1 || input.numChannels() > 2 || ! (input.sampleRate() > 0.0) || input.length() < 0)
        QLM::Fuzz::fail ("an opened input has a channel count, rate or length the renderer cannot take");

    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block (input.numChannels(), blockSize);
    juce::int64 delivered = 0;

    for (;;)
    {
        const auto got = input.read (block, blockSize);

        if (got < 0 || got > blockSize)
            QLM::Fuzz::fail ("a read delivered a count outside the block");

        if (got == 0)
            break;

        delivered += got;

        if (delivered > input.length())
            QLM::Fuzz::fail ("a read went past the frames the input promised");
    }

    if (delivered != input.length())
        QLM::Fuzz::fail ("the reads ended short of the promised length without a failure");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    QLM::Fuzz::initialiseFramework();

    try
    {
        QLM::Render::AudioInput input (data, size, "the fuzzed input");
        readWhole (input);
    }
    catch (const QLM::Render::Failure& failure)
    {
        if (failure.code != QLM::Render::ExitCode::badInput)
            QLM::Fuzz::fail ("bad input was reported as something other than bad input");
    }

    return 0;
}
