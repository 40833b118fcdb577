/*
 * Saves the editor's control values as plain text through an asynchronous file dialog. save()
 * opens the dialog on the suggested file and returns; the dialog's callback later completes the
 * chosen name and passes it to write(). The values are read at that point, so changes made while
 * the dialog is open are included.
 */
namespace QLM
{

PresetListing::PresetListing (BaseEditor& owner)
    : editor (owner)
{
}

PresetListing::~PresetListing() = default;

void PresetListing::save()
{
    chooser = std::make_unique<juce::FileChooser> ("Save Preset...", suggestedFile(), "*.h", true);

    // The callback uses this object and the chooser must outlive the call, hence the member rather
    // than a local.
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, [this] (const juce::FileChooser& fc)
                          {
        const auto file = fc.getResult();

        // A cancelled dialog yields an empty File, and nothing is written.
        if (file != juce::File())
            write (withListingExtension (file)); });
}

juce::File PresetListing::suggestedFile() const
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    if (! documents.isDirectory())
        documents.createDirectory();

    return documents.getChildFile (editor.processor.getName() + " Preset.h");
}

juce::File PresetListing::withListingExtension (const juce::File& chosen)
{
    // "Warm" becomes "Warm.h", while "Warm.txt" is kept.
    return chosen.getFileExtension().isEmpty() ? chosen.withFileExtension ("h") : chosen;
}

void PresetListing::write (const juce::File& file) const
{
    juce::String text = "Preset for " + editor.processor.getName() + "\n\n";

    for (auto* knob : editor.knobs)
    {
        std::ostringstream value;
        // The classic locale keeps the decimal point a dot whatever the global locale; at the
        // stream's default precision 0.123456789 is written as 0.123457.
        value.imbue (std::locale::classic());
        value << knob->getValue();
        text << knob->getComponentID() << ": " << juce::String (value.str()) << "\n";
    }

    for (auto* toggle : editor.toggles)
    {
        const bool on = toggle->getToggleState();
        juce::String choiceText;

        // The cast gives null for a missing parameter or one of another type, leaving the choice
        // text empty.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (editor.processor.parameters.getParameter (toggle->getComponentID())))
            choiceText = choice->choices[on ? 1 : 0];

        text << toggle->getComponentID() << ": " << (on ? "1" : "0") << " " << choiceText << "\n";
    }

    // Written whole to a temporary file beside the target, which then replaces it: a failed
    // write leaves the old file, not half a listing, and nothing else behind.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    if (temporary.getFile().appendText (text, false, false, "\r\n"))
        temporary.overwriteTargetFileWithTemporary();
}

} // namespace QLM
