// Any bytes as a host's state chunk: the processor either refuses them or takes a state
// whose chunk is a fixed point, so that saving, restoring elsewhere and saving again gives
// the same bytes — the round trip a host makes with every project. Whatever it took, every
// parameter holds a value inside its range.
//
// The same bytes also reach the LV2 plug-in's state restore as the text an LV2 host keeps
// (the framework's base-64 of a chunk): it either refuses them with nothing changed or
// restores what the processor itself would.
#include "FuzzSupport.h"

#include "../fixtures/UridMap.h"

#include <Lv2Instance.h>
#include <lv2/atom/atom.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
struct Processors
{
    std::unique_ptr<QLM::BaseProcessor> first = QLM::Fuzz::makeProcessor();
    std::unique_ptr<QLM::BaseProcessor> second = QLM::Fuzz::makeProcessor();
    juce::MemoryBlock defaults;

    Processors() { first->getStateInformation (defaults); }
};

/** One LV2 instance, as a host holds it, with a state of a single property to retrieve. */
struct Lv2Plugin
{
    Lv2Plugin()
    {
        const LV2_Feature mapFeature = { LV2_URID__map, &map.feature };
        const LV2_Feature* features[] = { &mapFeature, nullptr };
        instance = std::make_unique<QLM::Lv2::Instance> (48000.0, features);
        stateKey = map (QLM::Lv2::stateKey);
        stringType = map (LV2_ATOM__String);
    }

    LV2_State_Status restoreText (const std::vector<char>& text)
    {
        value = &text;
        return instance->restore ([] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                                  {
                                      auto& self = *static_cast<Lv2Plugin*> (handle);
                                      if (key != self.stateKey)
                                          return nullptr;
                                      *size = self.value->size();
                                      *type = self.stringType;
                                      *flags = LV2_STATE_IS_POD;
                                      return self.value->data(); },
                                  this);
    }

    QLM::Test::UridMap map;
    std::unique_ptr<QLM::Lv2::Instance> instance;
    LV2_URID stateKey = 0, stringType = 0;
    const std::vector<char>* value = nullptr;
};

juce::MemoryBlock stateOf (QLM::BaseProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

void checkLv2Restore (Processors& processors, const std::uint8_t* data, std::size_t size)
{
    static Lv2Plugin plugin;
    auto& processor = plugin.instance->hosted.processor();
    processor.setStateInformation (processors.defaults.getData(), (int) processors.defaults.getSize());
    const auto before = stateOf (processor);

    // The bytes as the text itself, and as the text the framework writes of them.
    std::vector<char> text (data, data + size);
    text.push_back (0);

    if (plugin.restoreText (text) != LV2_STATE_SUCCESS && stateOf (processor) != before)
        QLM::Fuzz::fail ("a refused LV2 state changed the settings");

    processor.setStateInformation (processors.defaults.getData(), (int) processors.defaults.getSize());
    const auto encoded = juce::MemoryBlock (data, size).toBase64Encoding();
    std::vector<char> encodedText (encoded.toRawUTF8(), encoded.toRawUTF8() + encoded.getNumBytesAsUTF8() + 1);
    const bool taken = plugin.restoreText (encodedText) == LV2_STATE_SUCCESS;

    auto& direct = *processors.second;
    direct.setStateInformation (processors.defaults.getData(), (int) processors.defaults.getSize());
    const bool takenDirectly = size > 0 && direct.restoreState (data, (int) size);

    if (taken != takenDirectly || stateOf (processor) != stateOf (direct))
        QLM::Fuzz::fail ("the LV2 restore of a chunk differs from the processor's own");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Processors processors;
    checkLv2Restore (processors, data, size);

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
