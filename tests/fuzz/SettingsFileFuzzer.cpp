// Any bytes as the settings file: whatever the text reader and the file reader make of
// them is one of the menu's own choices, never an id the editor has no size or mode for.
#include "FuzzSupport.h"

#include <qlm_gui/qlm_gui.h>

#include <cstdint>

namespace
{
bool isValid (const QLM::SavedSettings& s)
{
    return s.knobMode >= QLM::KnobModeLinear && s.knobMode <= QLM::KnobModeCircular
           && s.knobSensitivity >= QLM::SensitivityNormal && s.knobSensitivity <= QLM::SensitivityLow
           && s.uiSize >= QLM::SizeXS && s.uiSize <= QLM::SizeXXL;
}

/** One file per process, in the system's temporary folder, gone at exit. */
struct TemporarySettingsFile
{
    juce::TemporaryFile file{ ".json" };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    QLM::Fuzz::initialiseFramework();

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    if (! isValid (QLM::SettingsFile::fromText (text)))
        QLM::Fuzz::fail ("SettingsFile::fromText gave a choice outside the menu's");

    static TemporarySettingsFile settings;
    const auto& file = settings.file.getFile();

    if (! file.replaceWithData (data, size))
        QLM::Fuzz::fail ("could not write the temporary settings file");

    if (! isValid (QLM::SettingsFile::read (file.getFullPathName())))
        QLM::Fuzz::fail ("SettingsFile::read gave a choice outside the menu's");

    return 0;
}
