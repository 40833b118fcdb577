#pragma once

#include <qlm_base_processor/qlm_base_processor.h>

namespace QLM
{

/** OPX-7: the optical leveling amplifier. Supplies the parameter set, the factory
    programs and the engine; everything else is the generic processor's. */
class OPX7Processor : public BaseProcessor
{
public:
    OPX7Processor() = default;
    ~OPX7Processor() override;

    /** Host order: the "Gain Reduction" meter first, then Power, Gain, PeakRedc, Mode,
        VULevel at processor indices 0 to 4. */
    void createParameters() override;

    /** The factory programs (OPX7Programs). */
    void createPresets() override;

    /** The front panel. */
    juce::AudioProcessorEditor* createEditor() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OPX7Processor)
};

} // namespace QLM

// createPluginFilter(), the framework's entry point declared by juce_audio_processors,
// builds the processor with its engine, parameters, tree type and programs.
