// Any bytes as a host's state chunk: the processor either refuses them or takes a state
// whose chunk is a fixed point, so that saving, restoring elsewhere and saving again gives
// the same bytes — the round trip a host makes with every project. Whatever it took, every
// parameter holds a value inside its range.
#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>

namespace
{
struct Processors
{
    std::unique_ptr<QLM::BaseProcessor> first = QLM::Fuzz::makeProcessor();
    std::unique_ptr<QLM::BaseProcessor> second = QLM::Fuzz::makeProcessor();
    juce::MemoryBlock defaults;

    Processors() { first->getStateInformation (defaults); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Processors processors;
    auto& first = *processors.first;
    auto& second = *processors.second;

    // Every input starts from the defaults, so a finding reproduces from its input alone.
    first.setStateInformation (processors.defaults.getData(), (int) processors.defaults.getSize());
    second.setStateInformation (processors.defaults.getData(), (int) processors.defaults.getSize());

    first.setStateInformation (data, (int) size);

    for (auto* parameter : first.getParameters())
    {
        const float value = parameter->getValue();

        if (! (value >= 0.0f && value <= 1.0f))
            QLM::Fuzz::fail ("a restored parameter holds a value outside 0..1");
    }

    juce::MemoryBlock chunk1, chunk2;
    first.getStateInformation (chunk1);
    second.setStateInformation (chunk1.getData(), (int) chunk1.getSize());
    second.getStateInformation (chunk2);

    if (chunk1.getSize() == 0)
        QLM::Fuzz::fail ("the saved state is empty");

    if (chunk1 != chunk2)
    {
        std::fprintf (stderr, "first save:  %s\nsecond save: %s\n", juce::String::fromUTF8 (static_cast<const char*> (chunk1.getData()) + 8, (int) chunk1.getSize() - 9).toRawUTF8(), juce::String::fromUTF8 (static_cast<const char*> (chunk2.getData()) + 8, (int) chunk2.getSize() - 9).toRawUTF8());
        QLM::Fuzz::fail ("the state restored elsewhere saves different bytes");
    }

    return 0;
}
