/*
 * Checks how parameters look to a host, how they convert to and from text, and how they travel to
 * the engine. Each test builds its own processor; those that watch the engine swap in a recording
 * one, prepare, move a parameter from the host's side and process a silent block, since moves are
 * passed on when a block is processed. Two numberings are in play: the host's list starts with the
 * meter, the engine's starts at Power, so engine index 1 (Gain) is host index 2.
 */
#include "fixtures/ProcessorFixtures.h"

using namespace QLM;
using namespace QLM::Test;

namespace
{
// Records the notifications a host would see for one parameter.
struct ParameterEvents : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float newValue) override { events.push_back ("value " + juce::String (newValue)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    std::vector<juce::String> events;
};
} // namespace

TEST (Parameters, HostOrderNamesAndDefaults)
{
    // A null text or a step count of zero means that property is not checked for the row.
    struct Expected
    {
        const char* id;
        float defaultNormalised;
        const char* defaultText;
        int numSteps;
    };

    // Defaults here are normalised. VULevel has three items, so 0.5 is the middle one: 0.5 * (3 -
    // 1) = index 1, shown as GainRed.
    const Expected expected[] = {
        { "Gain Reduction", 0.0f, nullptr, 0 },
        { "Power", 1.0f, "On", 2 },
        { "Gain", 0.25f, "25.00", 0 },
        { "PeakRedc", 0.0f, "0.00", 0 },
        { "Mode", 0.0f, "Compress", 2 },
        { "VULevel", 0.5f, "GainRed", 3 },
    };

    auto processor = makeProcessor();
    const auto& hostParameters = processor->getParameters();
    ASSERT_EQ (hostParameters.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (hostParameters[i]);
        ASSERT_NE (p, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getName (100), e.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_FLOAT_EQ (p->getDefaultValue(), e.defaultNormalised) << e.id;
        EXPECT_FLOAT_EQ (p->getValue(), e.defaultNormalised) << e.id;

        if (e.defaultText != nullptr)
        {
            EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText) << e.id;
        }

        if (e.numSteps > 0)
        {
            EXPECT_EQ (p->getNumSteps(), e.numSteps) << e.id;
        }
    }

    auto* meter = hostParameters[0];
    EXPECT_EQ ((int) meter->getCategory(), 0x20002);
    EXPECT_EQ (processor->numHostMeters, 1);
    EXPECT_EQ (processor->hostMeterIds[0], "Gain Reduction");

    const juce::String ids[] = { "Power", "Gain", "PeakRedc", "Mode", "VULevel" };
    // These are in the engine's units, where a choice is its item index: VULevel's normalised 0.5
    // becomes 1.0, while Gain stays 0.25.
    const float rawDefaults[] = { 1.0f, 0.25f, 0.0f, 0.0f, 1.0f };
    ASSERT_EQ (processor->numParameters, 5);

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (processor->parameterIds[i], ids[i]);
        EXPECT_EQ (processor->lastParameterValues[i], rawDefaults[i]);
        EXPECT_EQ (processor->parameterValues[i]->load(), rawDefaults[i]);
        EXPECT_EQ ((int) hostParameters[i + 1]->getCategory(), (int) juce::AudioProcessorParameter::genericParameter);
    }
}

TEST (Parameters, ShownTextOfTheKnobs)
{
    struct Case
    {
        float value;
        const char* text;
    };

    // Gain shows its value times 100, rounded to two decimals and then cut to five characters: 1.0
    // gives 100.00 and then 100.0, and 0.999999 rounds up to the same text. 0.00004 is 0.004 on
    // this scale and rounds down to 0.00.
    const Case cases[] = {
        { 0.25f, "25.00" },
        { 1.0f, "100.0" },
        { 0.0f, "0.00" },
        { 0.005f, "0.50" },
        { 0.125f, "12.50" },
        { 0.00004f, "0.00" },
        { 0.557f, "55.70" },
        { 0.999999f, "100.0" },
    };

    auto processor = makeProcessor();
    auto& gain = parameter (*processor, "Gain");

    for (const auto& c : cases)
        EXPECT_EQ (gain.getText (c.value, 1024), c.text) << c.value;

    // Other ranges and units keep the same shape: sign, two decimals, five characters.
    EXPECT_EQ (BaseProcessor::valueToText (0.0f, -10.0f, 10.0f, " dB", 2), "-10.0 dB");
    // 0.4999 of the way from -10 to 10 is -0.002, which would otherwise print as -0.00.
    EXPECT_EQ (BaseProcessor::valueToText (0.4999f, -10.0f, 10.0f, "", 2), "0.00") << "a value rounding to zero carries no sign";
    EXPECT_EQ (BaseProcessor::valueToText (0.25f, -1.0f, 1.0f, "", 2), "-0.50");
    EXPECT_EQ (BaseProcessor::valueToText (std::numeric_limits<float>::quiet_NaN(), 0.0f, 100.0f, "", 2), "0.00");
}

TEST (Parameters, TextIsReadBackIntoTheRange)
{
    struct Case
    {
        const char* text;
        float value;
    };

    // Reading skips leading spaces and drops a unit after the number; text with no number counts
    // as 0. The number is divided by 100 and limited to 0..1, so 150 ends at 1. 1e39 is past the
    // largest float, about 3.4e38, and ends at the top like inf.
    const Case cases[] = {
        { "50", 0.5f },
        { "25", 0.25f },
        { "25.00", 0.25f },
        { " 12.5 dB", 0.125f },
        { "abc", 0.0f },
        { "", 0.0f },
        { "150", 1.0f },
        { "-20", 0.0f },
        { "nan", 0.0f },
        { "-NaN dB", 0.0f },
        { "nanai", 0.0f },
        { "inf", 1.0f },
        { "-inf", 0.0f },
        { "1e39", 1.0f },
    };

    auto processor = makeProcessor();
    auto& gain = parameter (*processor, "Gain");

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (gain.getValueForText (c.text), c.value) << c.text;

    EXPECT_FLOAT_EQ (BaseProcessor::textToValue ("150", 0.0f, 100.0f), 1.5f) << "the parameter limits, not the parser";
    EXPECT_FLOAT_EQ (BaseProcessor::textToValue ("nan", 0.0f, 100.0f), 0.0f) << "a NaN would pass the parameter's limits";
    // NaN is read as the number 0, not as the bottom of the range: (0 + 60) / 72 is about 0.83.
    EXPECT_FLOAT_EQ (BaseProcessor::textToValue ("nan", -60.0f, 12.0f), 60.0f / 72.0f);
    // A choice is matched by item name; Limit is the second of two, the top of the normalised
    // range.
    EXPECT_FLOAT_EQ (parameter (*processor, "Mode").getValueForText ("Limit"), 1.0f);
}

TEST (Parameters, NoTextGivesAnyParameterAValueOutsideItsRange)
{
    auto processor = makeProcessor();

    for (const char* text : { "nan", "-NaN", "inf", "-inf", "1e39", "nanai" })
        for (auto* p : processor->getParameters())
        {
            const float value = p->getValueForText (text);
            // Both comparisons are false for NaN, so this catches NaN as well as numbers out of
            // range.
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << p->getName (64) << " read \"" << text << "\" as " << value;
        }
}

TEST (Parameters, OnlyMovesOfAtLeastTheThresholdReachTheEngine)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (44100.0, 64);

    processSilence (*processor);
    EXPECT_TRUE (engine.changes.empty()) << "a new processor and engine agree on the defaults";

    auto& gain = parameter (*processor, "Gain");
    gain.setValueNotifyingHost (0.25f + 0.00009f);
    processSilence (*processor);
    EXPECT_TRUE (engine.changes.empty());

    gain.setValueNotifyingHost (0.26f);
    processSilence (*processor);
    ASSERT_EQ (engine.changes.size(), 1u);
    EXPECT_EQ (engine.changes[0].index, 1);
    EXPECT_FLOAT_EQ (engine.changes[0].value, 0.26f);

    // Small steps that add up are measured against the value last sent.
    engine.changes.clear();
    // Each step is 0.00006, too small alone, but the second lies 0.00012 from the 0.26 last sent.
    // Measured from the previous block instead, a slow enough ramp would never reach the engine.
    gain.setValueNotifyingHost (0.26f + 0.00006f);
    processSilence (*processor);
    gain.setValueNotifyingHost (0.26f + 0.00012f);
    processSilence (*processor);
    ASSERT_EQ (engine.changes.size(), 1u);
    EXPECT_FLOAT_EQ (engine.changes[0].value, 0.26f + 0.00012f);
}

TEST (Parameters, ChoicesArriveAsItemIndices)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (44100.0, 64);

    // The host side uses normalised values: 1.0 becomes index 1 for Mode's two items but index 2
    // for VULevel's three.
    parameter (*processor, "Mode").setValueNotifyingHost (1.0f);
    parameter (*processor, "VULevel").setValueNotifyingHost (1.0f);
    parameter (*processor, "Power").setValueNotifyingHost (0.0f);
    processSilence (*processor);

    // Power was set last yet comes first, because changes go out in index order and not in the
    // order they were made. Gain and PeakRedc did not move and are absent.
    const std::vector<RecordingDsp::Change> expected = { { 0, 0.0f }, { 3, 1.0f }, { 4, 2.0f } };
    EXPECT_EQ (engine.changes, expected);
}

TEST (Parameters, ChangedConfigurationResendsEveryParameterInIndexOrder)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (44100.0, 64);
    processSilence (*processor);
    // Moving one value off its default proves that the resend carries current values: index 2 must
    // arrive as 0.5, not 0.
    parameter (*processor, "PeakRedc").setValueNotifyingHost (0.5f);
    processSilence (*processor);
    engine.changes.clear();

    // The rate differs from the 44100 prepared before, which arms the resend; the next block
    // carries it out and clears the flag.
    processor->prepareToPlay (96000.0, 64);
    processSilence (*processor);

    const std::vector<RecordingDsp::Change> expected = { { 0, 1.0f }, { 1, 0.25f }, { 2, 0.5f }, { 3, 0.0f }, { 4, 1.0f } };
    EXPECT_EQ (engine.changes, expected);
    EXPECT_FALSE (processor->forceParameterUpdate.load());

    engine.changes.clear();
    processSilence (*processor);
    EXPECT_TRUE (engine.changes.empty()) << "the resend happens once";
}

TEST (Parameters, EveryProcessedBlockPublishesTheHostMeterInsideAGesture)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (44100.0, 64);

    auto& meter = parameter (*processor, "Gain Reduction");
    ParameterEvents events;
    meter.addListener (&events);

    // 0.375 and 0.5 are exact in binary, so their text has no stray digits.
    engine.hostMeter = 0.375;
    processSilence (*processor);
    engine.hostMeter = 0.5;
    processSilence (*processor);

    // Bypassed blocks do not refresh it.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    processor->processBlockBypassed (buffer, midi);

    const std::vector<juce::String> expected = { "begin", "value 0.375", "end", "begin", "value 0.5", "end" };
    EXPECT_EQ (events.events, expected);
    EXPECT_FLOAT_EQ (meter.getValue(), 0.5f);
    // The listener is destroyed before the processor at the end of the test, so it must be
    // detached first.
    meter.removeListener (&events);
}

TEST (Parameters, SetParameterValueIsOneGesture)
{
    auto processor = makeProcessor();
    auto& gain = parameter (*processor, "Gain");
    ParameterEvents events;
    gain.addListener (&events);

    // The index is the engine's, so 1 is Gain.
    processor->setParameterValue (1, 0.75f);

    const std::vector<juce::String> expected = { "begin", "value 0.75", "end" };
    EXPECT_EQ (events.events, expected);
    EXPECT_FLOAT_EQ (processor->parameterValues[1]->load(), 0.75f);
    gain.removeListener (&events);
}
