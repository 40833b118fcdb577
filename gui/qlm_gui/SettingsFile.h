#pragma once

namespace QLM
{

/** The three preferences a settings file holds. */
struct SavedSettings
{
    MenuChoice knobMode = KnobModeLinear;
    MenuChoice knobSensitivity = SensitivityNormal;
    MenuChoice uiSize = SizeM;
};

/** settings.json, kept per user: one object of strings naming the menu's three remembered
    preferences. The only place that knows its members and their texts. */
class SettingsFile
{
public:
    /** Record a preference in `settings` under its member, as the file stores it. A choice
        that is not one of the preference's falls back to its default's text. */
    static void recordKnobMode (juce::DynamicObject& settings, MenuChoice mode);
    static void recordKnobSensitivity (juce::DynamicObject& settings, MenuChoice sensitivity);
    static void recordUiSize (juce::DynamicObject& settings, MenuChoice size);

    /** Writes `settings` to the file at `path`, creating its folder (replacing a file that
        stands in its way). A failure says nothing: the preferences stay applied regardless. */
    static void write (const juce::String& path, juce::DynamicObject& settings);

    /** The preferences of a settings file's text; defaults for whatever it does not give. */
    static SavedSettings fromText (const juce::String& json);
    /** The preferences of the file at `path`: defaults when it is missing, not a file, not
        readable or implausibly large for a settings file (over 1 MiB). */
    static SavedSettings read (const juce::String& path);
};

} // namespace QLM
