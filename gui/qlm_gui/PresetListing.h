#pragma once

namespace QLM
{

class BaseEditor;

/** The panel's preset listing: every knob and switch of the editor with its value, written
    as a text file the user picks. */
class PresetListing
{
public:
    explicit PresetListing (BaseEditor& editor);
    ~PresetListing();

    /** Asks for a file and writes the listing into it; returns at once. */
    void save();

    /** The listing, written into `file` (replaced). */
    void write (const juce::File& file) const;

    /** Where the save dialog starts: "<product> Preset.h" in the user's documents folder,
        which is created when it is missing (a fresh home has none, and the dialog would
        otherwise offer the folder's own name as the file name). */
    juce::File suggestedFile() const;

    /** The chosen file, with ".h" added when the name typed has no extension. */
    static juce::File withListingExtension (const juce::File& chosen);

private:
    BaseEditor& editor;
    /** Lives until its dialog has answered; a new one for every use. */
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetListing)
};

} // namespace QLM
