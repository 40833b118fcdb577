/*
 * Exercises the parts of the editor around the panel controls: the program strip, the text listing
 * of the settings, the About overlay and the information report. Most tests open a whole editor on
 * its processor, change settings through the strip, the knobs or the parameters, and read back
 * what the user would see or find on disk. Picks and knob moves are sent synchronously, so their
 * effects can be checked on the next line, while the strip's modified mark is only checked after a
 * call to refresh(). Files are written below the fixture's own home folder.
 */
#include "fixtures/EditorFixtures.h"
#include <OPX7PanelLayout.h>

using namespace QLM;
using namespace QLM::Test;

namespace
{
// Reads the raw bytes, so comparisons see the \r\n line ends as written. A file that cannot be
// read gives an empty string.
juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

// Empty tokens are kept, so the report's blank lines have indices of their own. No quote
// characters are given, so a quote in a system name cannot join two lines.
juce::StringArray reportLines (const BaseProcessor& processor)
{
    return juce::StringArray::fromTokens (informationReport (processor), "\n", "");
}
} // namespace

TEST (PresetStrip, ListsTheFactoryProgramsAndSwitchesToThePickedOne)
{
    OpenEditor open;
    auto& strip = open.editor->presetManager.comboBox;
    auto& processor = *open.processor;

    EXPECT_EQ (strip.getTextWhenNothingSelected(), "No preset selected");
    EXPECT_EQ (strip.getSelectedId(), 0);
    ASSERT_EQ (strip.getNumItems(), processor.getNumPrograms());
    for (int i = 0; i < strip.getNumItems(); ++i)
    {
        // Item ids are the program index plus one, because a ComboBox reserves id 0 for no
        // selection.
        EXPECT_EQ (strip.getItemId (i), i + 1);
        EXPECT_EQ (strip.getItemText (i), processor.getProgramName (i));
    }
    EXPECT_TRUE (open.editor->presetManager.isVisible());
    EXPECT_EQ (open.editor->presetManager.getParentComponent(), open.editor.get());

    // No block processed yet, as in a host whose audio engine is not running: the user's
    // pick applies all the same, and the host's own first recall is still swallowed.
    ASSERT_TRUE (processor.ignoreProgramChange.load());
    const int voice = 4;
    strip.setSelectedItemIndex (voice, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), voice);
    EXPECT_EQ (strip.getText(), "Voice");
    // A program's values stand in parameter order: index 1 is Gain and index 2 is PeakRedc.
    EXPECT_FLOAT_EQ ((float) open.knob ("Gain").getValue(), processor.presets[voice].values[1]);
    EXPECT_FLOAT_EQ ((float) open.knob ("PeakRedc").getValue(), processor.presets[voice].values[2]);
    EXPECT_TRUE (processor.ignoreProgramChange.load());
    // This call uses up the flag that the pick left standing, so the program stays at 4. If the
    // pick had consumed it, this recall would have replaced the user's choice with program 1.
    processor.setCurrentProgram (1);
    EXPECT_EQ (processor.getCurrentProgram(), voice);

    // A later pick, with audio running, applies too.
    processSilence (processor);
    strip.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ ((float) open.knob ("Gain").getValue(), processor.presets[2].values[1]);

    // The host switching programs does not move the strip; the settings no longer match the
    // pick, and the strip says so.
    processor.setCurrentProgram (1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    // refresh() compares the settings with the remembered pick, program 2, and not with the
    // processor's current program, which is now 1.
    open.editor->presetManager.refresh();
    EXPECT_EQ (strip.getText(), "SnareDrum *");
}

TEST (PresetStrip, MarksThePickOnceTheSettingsLeaveItAndReloadsItWhenPickedAgain)
{
    OpenEditor open;
    auto& manager = open.editor->presetManager;
    auto& strip = manager.comboBox;
    const int voice = 4;

    manager.refresh();
    EXPECT_EQ (strip.getText(), "") << "no pick, no mark: the placeholder shows";

    strip.setSelectedItemIndex (voice, juce::sendNotificationSync);
    manager.refresh();
    EXPECT_EQ (strip.getText(), "Voice");

    struct Move
    {
        const char* id;
        float value;
        const char* shown;
    };

    // The moves build on one another: Gain leaves the program and returns, then Mode does the
    // same. The returning Gain comes from the preset itself, so it is the very value stored there.
    // The last move stays off the program, which gives the reload below something to restore.
    const Move moves[] = {
        { "Gain", 0.6f, "Voice *" },
        { "Gain", open.processor->presets[voice].values[1], "Voice" },
        { "Mode", 1.0f, "Voice *" },
        { "Mode", 0.0f, "Voice" },
        { "VULevel", 0.0f, "Voice *" },
    };

    for (const auto& move : moves)
    {
        // Takes the normalised 0 to 1 value a host would send, not the knob's own reading.
        open.processor->parameters.getParameter (move.id)->setValueNotifyingHost (move.value);
        manager.refresh();
        EXPECT_EQ (strip.getText(), move.shown) << move.id << " " << move.value;
    }

    // Picked again, the program loads again: the mark had cleared the selection.
    EXPECT_EQ (strip.getSelectedId(), 0);
    // A ComboBox reports a pick only when the id or the shown text changes, so a program still
    // selected under its plain name could not be loaded again this way.
    strip.setSelectedItemIndex (voice, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (open.value ("VULevel"), 0.5f);
    manager.refresh();
    EXPECT_EQ (strip.getText(), "Voice");

    // Undoing the reload leaves the settings off the program again.
    open.editor->undo();
    manager.refresh();
    EXPECT_EQ (strip.getText(), "Voice *");
}

TEST (PresetListing, WritesEveryKnobAndSwitchLineByLine)
{
    OpenEditor open;
    const auto file = open.home.folder.getChildFile ("listing.h");
    file.replaceWithText ("an older listing, longer than the new one will be, to see that it goes entirely\n\n\n\n\n\n\n\n\n\n\n\n");

    open.editor->menu.presetListing.write (file);
    // The listing shows knob readings rather than normalised parameter values: VULevel reads 1
    // where its parameter holds 0.5. Knobs come first, then switches, and Power appears twice.
    EXPECT_EQ (fileBytes (file), "Preset for OPX-7\r\n\r\nGain: 0.25\r\nPeakRedc: 0\r\nVULevel: 1\r\nPower: 1 On\r\nMode: 0 Compress\r\nPower: 1 On\r\n");

    open.knob ("Gain").setValue (0.5, juce::sendNotificationSync);
    // Numbers keep six significant digits, so this one is listed as 0.123457.
    open.knob ("PeakRedc").setValue (0.123456789, juce::sendNotificationSync);
    open.knob ("VULevel").setValue (2.0, juce::sendNotificationSync);
    click (open.toggle ("Mode"));
    // One click turns both Power lines of the listing to 0 Off.
    click (open.toggle ("Power"));

    // A knob on no parameter, with a range wide enough for the large numbers.
    auto* wide = new Knob ("KnobGain_png", OPX7PanelLayout::knobFrames, { 0, 0, 10, 10 });
    open.editor->addKnob (wide, 40);
    // The range must be set before the values, since a Slider clamps to it and starts with 0 to
    // 10. An interval of 0 means no snapping.
    wide->setRange (0.0, 1.0e9, 0.0);

    const std::pair<double, const char*> wideValues[] = { { 100.0, "100" }, { 1234567.0, "1.23457e+06" }, { 0.5, "0.5" } };

    for (const auto& [value, text] : wideValues)
    {
        wide->setValue (value, juce::dontSendNotification);
        open.editor->menu.presetListing.write (file);
        // A knob without a parameter is still listed, after the other knobs and with an empty
        // name, hence the line that starts with a colon.
        EXPECT_EQ (fileBytes (file),
                   juce::String ("Preset for OPX-7\r\n\r\nGain: 0.5\r\nPeakRedc: 0.123457\r\nVULevel: 2\r\n: ") + text + "\r\nPower: 0 Off\r\nMode: 1 Limit\r\nPower: 0 Off\r\n");
    }
}

TEST (PresetListing, TheDialogSuggestsANamedFileInTheDocumentsFolder)
{
    OpenEditor open;
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Asking for a suggestion creates the folder, so the test stops here unless the documents
    // folder lies inside the fixture's home.
    ASSERT_TRUE (documents.isAChildOf (open.home.folder)) << documents.getFullPathName();
    ASSERT_FALSE (documents.exists()) << "a fresh home has no documents folder";

    const auto suggested = open.editor->menu.presetListing.suggestedFile();
    EXPECT_EQ (suggested, documents.getChildFile ("OPX-7 Preset.h"));
    EXPECT_TRUE (documents.isDirectory());

    // The extension is added only to a name that has none. In "take.2" the ".2" already counts as
    // one, so the name stays as typed.
    const std::pair<const char*, const char*> names[] = {
        { "vocal", "vocal.h" },
        { "vocal.h", "vocal.h" },
        { "vocal.txt", "vocal.txt" },
        { "take.2", "take.2" },
    };

    for (const auto& [typed, written] : names)
        EXPECT_EQ (PresetListing::withListingExtension (documents.getChildFile (typed)), documents.getChildFile (written)) << typed;
}

TEST (PresetListing, APathThatCannotBeWrittenLeavesNothingBehind)
{
    OpenEditor open;
    const auto blocker = open.home.folder.getChildFile ("a-file");
    blocker.replaceWithText ("not a folder");
    const auto folderInTheWay = open.home.folder.getChildFile ("listing.h");
    // create() also makes the missing parent, which turns listing.h into a folder that is not
    // empty.
    folderInTheWay.getChildFile ("inside").create();

    // Two ways to fail: the target's parent is a file, or the target itself is a folder. Neither
    // obstacle may be altered by the attempt.
    for (const auto& target : { blocker.getChildFile ("listing.h"), folderInTheWay })
    {
        open.editor->menu.presetListing.write (target);
        EXPECT_FALSE (target.existsAsFile()) << target.getFullPathName();
    }

    EXPECT_EQ (fileBytes (blocker), "not a folder");
    EXPECT_TRUE (folderInTheWay.getChildFile ("inside").existsAsFile());
    EXPECT_EQ (open.home.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0) << "no temporary file left";
}

TEST (About, OverlayShowsThePictureAndTheVersion)
{
    OpenEditor open;
    auto& about = open.editor->about;

    EXPECT_EQ (about.getName(), "About");
    EXPECT_TRUE (about.isOpaque());
    EXPECT_EQ (about.aboutImage.getName(), "AboutBackground");
    EXPECT_EQ (about.aboutImage.getImage().getWidth(), 1866);
    EXPECT_EQ (about.aboutImage.getImage().getHeight(), 508);
    // The picture has twice the pixels of its bounds in each direction, 1866 by 508 shown at 933
    // by 254.
    EXPECT_EQ (about.aboutImage.getBounds(), juce::Rectangle<int> (0, 0, 933, 254));
    EXPECT_EQ (about.versionText, "VERSION " OPX7_VERSION " BUILD " + juce::String (OPX7_BUILD_NUMBER));
    EXPECT_EQ (about.versionLabel.getText(), about.versionText);
    EXPECT_FLOAT_EQ (about.versionLabel.getFont().getHeight(), 14.0f);
    EXPECT_EQ (about.versionLabel.getFont().getTypefaceName(), "Source Sans Pro");
    EXPECT_GT ((float) about.versionLabel.getWidth(), about.versionLabel.getFont().getStringWidthFloat (about.versionText)) << "the text fits its label";
    // Child 0 is at the back of the z-order, so every sibling is painted over it.
    EXPECT_EQ (open.editor->getIndexOfChildComponent (&about), 0) << "hidden behind the panel at opening";

    // On its own the overlay lays its label out from the right edge.
    About alone;
    alone.setSize (933, 254);
    // The label's right edge stays 115 pixels from the overlay's: a label 100 wide would start at
    // x = 718.
    EXPECT_EQ (alone.versionLabel.getPosition(), juce::Point<int> (933 - alone.versionLabel.getWidth() - 115, 115));
    // This overlay has no parent, so the click only has to return without needing an editor behind
    // it.
    alone.mouseUp (mouseEventAt (alone, { 10.0f, 10.0f }));
}

TEST (About, ReportNamesTheProductSystemAndLastPrepare)
{
    auto processor = makeProcessor();

    auto lines = reportLines (*processor);
    ASSERT_EQ (lines.size(), 11) << informationReport (*processor);
    EXPECT_FALSE (informationReport (*processor).endsWith ("\n"));

    EXPECT_EQ (lines[0], "Plugin: OPX-7");
    EXPECT_EQ (lines[1], "Version: " OPX7_VERSION " BUILD " + juce::String (OPX7_BUILD_NUMBER));
    EXPECT_EQ (lines[2], "Format: Undefined") << "no plug-in wrapper around the tests";
    EXPECT_EQ (lines[3], "");
    EXPECT_TRUE (lines[4].startsWith ("OS: " + juce::SystemStats::getOperatingSystemName() + " (")) << lines[4];
    EXPECT_TRUE (lines[4].endsWith (")"));
    EXPECT_TRUE (lines[4].contains (juce::SystemStats::getCpuModel())) << lines[4];
#if defined(__x86_64__) || defined(__i386__)
    // On x86, CPUID returns the vendor name as three registers of four characters each.
    EXPECT_EQ (cpuVendor().length(), 12) << cpuVendor();
#endif
    EXPECT_EQ (lines[5], "");
    EXPECT_EQ (lines[6], "Host: Unknown");
    EXPECT_EQ (lines[7], "");
    // Before any preparation the last three lines still exist and read zero, so the line count
    // does not depend on the processor's state.
    EXPECT_EQ (lines[8], "Channel Config: 0-0");
    EXPECT_EQ (lines[9], "Blocksize: 0 Samples");
    EXPECT_EQ (lines[10], "Samplerate: 0 Hz");

    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    // The lines are a snapshot and must be taken again after each preparation.
    lines = reportLines (*processor);
    EXPECT_EQ (lines[8], "Channel Config: 2-2");
    EXPECT_EQ (lines[9], "Blocksize: 512 Samples");
    EXPECT_EQ (lines[10], "Samplerate: 48000 Hz");

    processor->setPlayConfigDetails (1, 1, 44100.99, 64);
    processor->prepareToPlay (44100.99, 64);
    lines = reportLines (*processor);
    EXPECT_EQ (lines[8], "Channel Config: 1-1");
    // 44100.99 gives 44100, where rounding would give 44101.
    EXPECT_EQ (lines[10], "Samplerate: 44100 Hz") << "a fraction is dropped";

    // Rates no integer holds, which preparation accepts, still give a defined line.
    const std::pair<double, const char*> rates[] = {
        { std::numeric_limits<double>::quiet_NaN(), "Samplerate: invalid" },
        { std::numeric_limits<double>::infinity(), "Samplerate: invalid" },
        { -std::numeric_limits<double>::infinity(), "Samplerate: invalid" },
        { 1.0e30, "Samplerate: invalid" },
        { -44100.5, "Samplerate: -44100 Hz" },
        { 8.0e18, "Samplerate: 8000000000000000000 Hz" },
    };

    for (const auto& [rate, line] : rates)
    {
        // Stores the rate directly, so the report is tested without preparing an engine at such
        // rates. Converting a double that a 64-bit integer cannot hold is undefined, so 1e30 must
        // be caught first, while 8e18 is still below 2^63, about 9.22e18. Negative rates are cut
        // towards zero: −44100.5 gives −44100, not −44101.
        processor->lastSampleRate.store (rate);
        EXPECT_EQ (reportLines (*processor)[10], line) << rate;
    }
}
