#include "OPX7Processor.h"

#include "OPX7Dsp.h"
#include "OPX7Editor.h"
#include "OPX7ParameterTable.h"
#include "OPX7Programs.h"

namespace QLM
{

OPX7Processor::~OPX7Processor()
{
    delete dsp;
    dsp = nullptr;
}

void OPX7Processor::createParameters()
{
    // Added first, so hosts list it first: the framework presents a parameter of this
    // category as a read-only gain-reduction meter.
    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{ OPX7Parameters::hostMeterId, 1 },
        OPX7Parameters::hostMeterId,
        juce::NormalisableRange<float> (0.0f, 1.0f),
        0.0f,
        juce::AudioParameterFloatAttributes()
            .withCategory (juce::AudioProcessorParameter::compressorLimiterGainReductionMeter)
            .withAutomatable (true)
            // Read like every other parameter's text: the framework's default reader would
            // hand the meter a NaN for "nan".
            .withValueFromStringFunction ([] (const juce::String& text)
                                          { return textToValue (text, 0.0f, 1.0f); })));
    hostMeterIds[numHostMeters++] = OPX7Parameters::hostMeterId;

    for (const auto& control : OPX7Parameters::table)
    {
        if (control.isChoice())
        {
            juce::StringArray choices;
            for (int k = 0; k < control.numChoices; ++k)
                choices.add (control.choices[k]);

            createChoicesParameter (control.index, control.id, choices, (int) control.defaultValue, control.decimals, true);
        }
        else
        {
            createFloatParameter (control.index, control.id, control.minimum, control.maximum, control.defaultValue, {}, control.decimals, true);
        }
    }
}

juce::AudioProcessorEditor* OPX7Processor::createEditor() { return new OPX7Editor (*this); }

void OPX7Processor::createPresets()
{
    static_assert (OPX7Programs::count <= kMaxPresets && OPX7Parameters::count <= kMaxParameters);

    for (const auto& program : OPX7Programs::factory)
    {
        auto& preset = presets[numPresets];
        preset.index = numPresets;
        preset.name = program.name;
        preset.numValues = OPX7Parameters::count;
        for (int i = 0; i < OPX7Parameters::count; ++i)
            preset.values[i] = program.values[i];
        ++numPresets;
    }
}

} // namespace QLM

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<QLM::OPX7Processor>();
    processor->dsp = new QLM::OPX7Dsp (processor.get());
    // Fixed at every rate, so a host asking before preparation already gets the true figure.
    processor->setLatencySamples (processor->dsp->latency);
    processor->createParameters();
    processor->parameters.state = juce::ValueTree ("OK");
    processor->createPresets();
    return processor.release();
}
