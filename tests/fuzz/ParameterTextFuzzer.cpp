// Any text typed into a host's parameter field: the parser never hands a parameter a
// value it cannot hold, and the parameter's own text of what it took is always printable.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>

namespace
{
struct Range
{
    float minimum, maximum;
};

// The panel's 0..100 knobs and other finite ranges a product of the shared layer may use.
constexpr Range ranges[] = { { 0.0f, 100.0f }, { 0.0f, 1.0f }, { -60.0f, 12.0f }, { 20.0f, 20000.0f } };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto processor = QLM::Fuzz::makeProcessor();

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    // Not limited to 0..1 (the parameter does that), but always a number a parameter can
    // limit: a NaN would pass every limit unchanged.
    for (const auto& r : ranges)
        if (std::isnan (QLM::BaseProcessor::textToValue (text, r.minimum, r.maximum)))
            QLM::Fuzz::fail ("textToValue gave NaN for a finite range");

    for (auto* parameter : processor->getParameters())
    {
        const float value = parameter->getValueForText (text);

        if (! (value >= 0.0f && value <= 1.0f))
        {
            std::fprintf (stderr, "%s: %f\n", parameter->getName (64).toRawUTF8(), (double) value);
            QLM::Fuzz::fail ("getValueForText gave a value outside 0..1");
        }

        // Read back, the text of what the parameter took gives a value it can take again.
        const float again = parameter->getValueForText (parameter->getText (value, 1024));

        if (! (again >= 0.0f && again <= 1.0f))
        {
            std::fprintf (stderr, "%s: %f\n", parameter->getName (64).toRawUTF8(), (double) again);
            QLM::Fuzz::fail ("the text of a parameter's value reads back outside 0..1");
        }
    }

    return 0;
}
