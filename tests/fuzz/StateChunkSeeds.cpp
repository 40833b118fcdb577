// Writes the state chunk fuzzer's seeds: the chunk of a fresh processor and of each
// factory program, as a host would save them.
#include "FuzzSupport.h"

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
        return 1;

    const auto write = [&folder] (QLM::BaseProcessor& processor, const juce::String& name)
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        return folder.getChildFile (name).replaceWithData (chunk.getData(), chunk.getSize());
    };

    auto processor = QLM::Fuzz::makeProcessor();
    bool written = write (*processor, "default.chunk");

    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        processor->ignoreProgramChange = false;
        processor->setCurrentProgram (i);
        written = write (*processor, "program-" + juce::String (i).paddedLeft ('0', 2) + ".chunk") && written;
    }

    return written ? 0 : 1;
}
