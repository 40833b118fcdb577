/*
 * Drives the settings menu of a real editor and checks what each choice does to the knobs, the
 * desktop scale, the settings file and the opened addresses. Most tests build an OpenEditor,
 * optionally with a function that prepares the settings path before the editor reads it, then call
 * handleResult with a menu id as if the user had picked that item. Results are read back from the
 * editor's own members and from the bytes on disk. The desktop scale, the environment variables
 * and the modal component manager belong to the whole process, so the order of steps within a test
 * matters. The last tests look for the manual and run small shell scripts in place of the system's
 * address openers.
 */
#include "fixtures/EditorFixtures.h"
#include <OPX7PanelLayout.h>
#include <gtest/gtest-spi.h>

#include <sys/stat.h>

using namespace QLM;
using namespace QLM::Test;

namespace
{
// The exact bytes of a file holding the defaults: CRLF line ends, two spaces of indent, members in
// this order and no line end after the closing brace.
const char* const defaultSettingsFile = "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"m\"\r\n}";

// Reads the raw bytes so that line ends can be compared exactly. A file that cannot be read gives
// an empty string.
juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

struct Choices
{
    MenuChoice mode, sensitivity, size;
};

// Checks a choice everywhere it should show: in the menu's members, on each knob and in the
// desktop scale. A menu that remembered a choice without applying it would fail here.
void expectChoices (const OpenEditor& open, Choices expected, const std::string& what)
{
    const auto& menu = open.editor->menu;
    EXPECT_EQ (menu.knobMode, expected.mode) << what;
    EXPECT_EQ (menu.knobSensitivity, expected.sensitivity) << what;
    EXPECT_EQ (menu.uiSize, expected.size) << what;

    for (auto* knob : open.editor->knobs)
    {
        // Linear mode is still a rotary slider; the mode decides whether the mouse turns it by
        // circling or by dragging straight.
        EXPECT_EQ (knob->getSliderStyle(), expected.mode == KnobModeCircular ? juce::Slider::Rotary : juce::Slider::RotaryHorizontalVerticalDrag) << what;
        EXPECT_EQ (knob->getMouseDragSensitivity(), Menu::dragDistanceFor (expected.sensitivity)) << what;
    }

    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), Menu::scaleFor (expected.size)) << what;
}

/** Describes a menu as lines "id text [ticked]", submenus indented under their title. */
void describe (const juce::PopupMenu& menu, std::vector<std::string>& lines, const std::string& indent = {})
{
    // The iterator stands before the first item, so next() has to run before getItem() can be
    // used.
    for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
    {
        const auto& item = i.getItem();

        // Separators are sorted out first, then submenus. A submenu title is written without an
        // id, as it cannot be picked, and its items follow two spaces further in.
        if (item.isSeparator)
            lines.push_back (indent + "---");
        else if (item.subMenu != nullptr)
        {
            lines.push_back (indent + item.text.toStdString() + " >");
            describe (*item.subMenu, lines, indent + "  ");
        }
        else
            lines.push_back (indent + std::to_string (item.itemID) + " " + item.text.toStdString() + (item.isTicked ? " *" : "") + (item.isEnabled ? "" : " (disabled)"));
    }
}
} // namespace

TEST (Settings, ReadingGivesEachMemberOrItsDefault)
{
    const Choices defaults{ KnobModeLinear, SensitivityNormal, SizeM };

    // prepare receives the path of the settings file and may put anything there, or nothing.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> prepare;
        Choices expected;
    };

    // The returned function keeps its own copy of the text, because it runs long after this call
    // has ended.
    const auto writing = [] (juce::String text)
    {
        return [text] (const juce::File& file)
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
        };
    };

    // A text that is refused as a whole gives three defaults, while a readable object falls back
    // member by member. The truncated object shows the first: its "circular" is complete yet not
    // taken. The non-string case shows the second: "xs" is taken, and the number 2 is not read as
    // the menu id of Circular. Nesting counts only outside strings: 17 arrays within the object
    // are refused, two arrays holding an object are accepted, and 10000 brackets inside a note do
    // no harm.
    const Case cases[] = {
        { "no file", [] (const juce::File&) {}, defaults },
        { "folder at the path", [] (const juce::File& file)
          { file.createDirectory(); },
          defaults },
        { "empty file", writing (""), defaults },
        { "JSON array", writing (R"(["circular", "low", "xl"])"), defaults },
        { "truncated object", writing (R"({ "knob_mode": "circular", "knob_sensitivity": "lo)"), defaults },
        { "upper case", writing (R"({ "gui_size": "XL" })"), defaults },
        { "unknown values", writing (R"({ "knob_mode": "spiral", "knob_sensitivity": "extreme", "gui_size": "huge" })"), defaults },
        { "non-string members", writing (R"({ "knob_mode": 2, "knob_sensitivity": ["low"], "gui_size": "xs" })"), { KnobModeLinear, SensitivityNormal, SizeXS } },
        { "every member", writing (R"({ "knob_mode": "circular", "knob_sensitivity": "medium", "gui_size": "xxl" })"), { KnobModeCircular, SensitivityMedium, SizeXXL } },
        { "some members", writing (R"({ "knob_sensitivity": "low", "gui_size": "s", "extra": true })"), { KnobModeLinear, SensitivityLow, SizeS } },
        { "symlink to a valid file", [] (const juce::File& file)
          {
             file.getParentDirectory().createDirectory();
             const auto target = file.getSiblingFile ("elsewhere.json");
             target.replaceWithText (R"({ "knob_mode": "circular" })");
             // The link's name is the settings path and its target the file beside it; reading
             // must follow the link.
             target.createSymbolicLink (file, true); },
          { KnobModeCircular, SensitivityNormal, SizeM } },
        { "symlink to an endless device", [] (const juce::File& file)
          {
             file.getParentDirectory().createDirectory();
             // This device yields zero bytes without end, so a reader that waits for the end of
             // the file would not return.
             juce::File ("/dev/zero").createSymbolicLink (file, true); },
          defaults },
        { "named pipe nobody writes to", [] (const juce::File& file)
          {
             // Opening a pipe for reading normally blocks until someone opens it for writing.
             // Reading the settings that way would hang the editor here instead of giving
             // defaults.
             file.getParentDirectory().createDirectory();
             ::mkfifo (file.getFullPathName().toRawUTF8(), 0600); },
          defaults },
        { "byte-order mark only", [] (const juce::File& file)
          {
             file.getParentDirectory().createDirectory();
             // Exactly the three bytes of the mark, so nothing is left to parse once it is
             // skipped.
             file.replaceWithData ("\xef\xbb\xbf", 3); },
          defaults },
        { "byte-order mark, then the members", [] (const juce::File& file)
          {
             file.getParentDirectory().createDirectory();
             const char text[] = "\xef\xbb\xbf{ \"gui_size\": \"l\" }";
             // One less than sizeof leaves out the literal's closing zero, which would otherwise
             // land in the file.
             file.replaceWithData (text, sizeof (text) - 1); },
          { KnobModeLinear, SensitivityNormal, SizeL } },
        { "nested 200 000 deep", writing (juce::String::repeatedString ("[", 200000)), defaults },
        { "members beside a deeply nested one", writing (R"({ "gui_size": "xl", "extra": )" + juce::String::repeatedString ("[", 17) + juce::String::repeatedString ("]", 17) + "}"), defaults },
        { "members beside a shallow nested one", writing (R"({ "gui_size": "xl", "extra": [[{ "a": [1] }]] })"), { KnobModeLinear, SensitivityNormal, SizeXL } },
        { "brackets inside strings", writing (R"({ "gui_size": "xl", "note": "\")" + juce::String::repeatedString ("[{", 5000) + "\" }"), { KnobModeLinear, SensitivityNormal, SizeXL } },
        { "huge file", writing (juce::String::repeatedString (" ", 3 << 20) + R"({ "gui_size": "xl" })"), defaults },
        { "binary file", [] (const juce::File& file)
          {
             file.getParentDirectory().createDirectory();
             // A fixed seed gives the same 4096 bytes on each run, so a failure can be repeated.
             juce::Random random (7);
             juce::MemoryBlock bytes (4096);
             for (size_t i = 0; i < bytes.getSize(); ++i)
                 bytes[i] = (char) random.nextInt (256);
             file.replaceWithData (bytes.getData(), bytes.getSize()); },
          defaults },
    };

    for (const auto& c : cases)
    {
        OpenEditor open (c.prepare);
        expectChoices (open, c.expected, c.what);
        // The window size is a desktop scale and not a resize, so the editor keeps its 933 by 283
        // logical bounds in each case, even at XXL.
        EXPECT_EQ (open.editor->getBounds(), juce::Rectangle<int> (0, 0, 933, 283)) << c.what;
    }
}

TEST (Settings, ATextReadsOnlyUpToItsFirstZeroAndOnlyAsUtf8WhateverItHides)
{
    // Strings as a String may hold them, built from the bytes as they stand (without the
    // framework's check on the way in), with deep nesting where the framework's parser, but
    // not a reader stopping at the first zero, would go: past a whitespace lead byte that
    // it skips with the bytes after it, past a zero that follows a number's sign, or behind
    // a zero written as two bytes.
    const std::string hidden (200000, '[');
    // Takes the end from size() and not from the first zero, so zeros inside the bytes survive.
    // For the same reason callers give std::string an explicit count when a literal holds a real
    // zero: 19 bytes of object, one zero and four brackets make the 24 used below.
    const auto textOf = [] (const std::string& bytes)
    { return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size())); };
    const auto expectDefaults = [] (const SavedSettings& read)
    {
        EXPECT_EQ (read.knobMode, KnobModeLinear);
        EXPECT_EQ (read.knobSensitivity, SensitivityNormal);
        EXPECT_EQ (read.uiSize, SizeM);
    };

    // The lead byte 0xfb claims several bytes to follow, so a parser that skips by that claim
    // would step over the zero and run into 200000 open brackets. The count of 4 covers the lead
    // byte, the zero and two spaces.
    expectDefaults (SettingsFile::fromText (textOf (std::string ("\xfb\x00  ", 4) + hidden)));
    expectDefaults (SettingsFile::fromText (textOf ("\xc0\x80" + hidden))); // an overlong zero: one character, two bytes

    // Text up to the zero is "[-", on which the framework's parser asserts, in a build that
    // keeps its assertions, before it reads on into the zero.
    const auto signThenZero = textOf (std::string ("[-\x00\xcc\xff,\xfb\xff\xff", 9) + hidden);
#if JUCE_LOG_ASSERTIONS
    // Requires exactly one non-fatal failure, the logged assertion. The defaults are still
    // checked: a wrong member would add a second failure, and the test would then fail.
    EXPECT_NONFATAL_FAILURE (expectDefaults (SettingsFile::fromText (signThenZero)), "JUCE Assertion failure");
#else
    expectDefaults (SettingsFile::fromText (signThenZero));
#endif

    // A text up to a zero still reads what stands before it, and valid UTF-8 beyond ASCII
    // reads too.
    EXPECT_EQ (SettingsFile::fromText (textOf (std::string ("{ \"gui_size\": \"l\" }\x00[[[[", 24))).uiSize, SizeL);
    // Here the text is well formed, with a two-byte and a three-byte character, so a check that
    // accepted plain ASCII alone would show up by losing the size.
    EXPECT_EQ (SettingsFile::fromText (juce::String::fromUTF8 ("{ \"gui_size\": \"xl\", \"note\": \"caf\xc3\xa9 \xe2\x82\xac\" }")).uiSize, SizeXL);
}

TEST (Settings, PickingAPreferenceWritesTheFileExactly)
{
    OpenEditor open;
    auto& menu = open.editor->menu;
    const auto file = open.home.settingsFile();

    // Zero is what a menu returns when it is closed without a pick. This has to come first, while
    // no settings file exists yet.
    menu.handleResult (0);
    EXPECT_FALSE (file.exists()) << "dismissing writes nothing";

    // Picking the size that is already in force still writes, and writes all three members, not
    // just the picked one.
    menu.handleResult (SizeM);
    EXPECT_EQ (fileBytes (file), defaultSettingsFile);

    menu.handleResult (SizeXL);
    EXPECT_EQ (fileBytes (file), "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"xl\"\r\n}");
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
    // Logical bounds stay the same at 150%, because the scale is applied outside the editor.
    EXPECT_EQ (open.editor->getBounds(), juce::Rectangle<int> (0, 0, 933, 283));

    menu.handleResult (KnobModeCircular);
    menu.handleResult (SensitivityLow);
    EXPECT_EQ (fileBytes (file), "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"low\",\r\n  \"gui_size\": \"xl\"\r\n}");

    // A window opened later reads what this one wrote.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    // The scale has just been put back to 1, so the 1.5 expected below can only come from this
    // second editor reading the file. createEditor hands the editor to its caller, and the
    // unique_ptr deletes it.
    std::unique_ptr<OPX7Editor> second (dynamic_cast<OPX7Editor*> (open.processor->createEditor()));
    EXPECT_EQ (second->menu.knobMode, KnobModeCircular);
    EXPECT_EQ (second->menu.knobSensitivity, SensitivityLow);
    EXPECT_EQ (second->menu.uiSize, SizeXL);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
}

TEST (Settings, EveryPreferenceIdAppliesAndStoresItsChoice)
{
    struct Case
    {
        int id;
        const char* member;
        const char* text;
    };

    const Case cases[] = {
        { KnobModeLinear, "knob_mode", "linear" },
        { KnobModeCircular, "knob_mode", "circular" },
        { SensitivityNormal, "knob_sensitivity", "normal" },
        { SensitivityMedium, "knob_sensitivity", "medium" },
        { SensitivityLow, "knob_sensitivity", "low" },
        { SizeXS, "gui_size", "xs" },
        { SizeS, "gui_size", "s" },
        { SizeM, "gui_size", "m" },
        { SizeL, "gui_size", "l" },
        { SizeXL, "gui_size", "xl" },
        { SizeXXL, "gui_size", "xxl" },
    };

    // Kept apart from the menu's own tables on purpose of comparison: expected numbers are written
    // out here instead of being asked from scaleFor and dragDistanceFor.
    const std::pair<int, float> scales[] = { { SizeXS, 0.8f }, { SizeS, 0.9f }, { SizeM, 1.0f }, { SizeL, 1.1f }, { SizeXL, 1.5f }, { SizeXXL, 2.0f } };
    // Pixels of mouse travel for the knob's full range, so a larger number means a less sensitive
    // knob.
    const std::pair<int, int> distances[] = { { SensitivityNormal, 215 }, { SensitivityMedium, 290 }, { SensitivityLow, 370 } };

    OpenEditor open;
    auto& menu = open.editor->menu;

    for (const auto& c : cases)
    {
        menu.handleResult (c.id);
        // Parses the file from disk after each pick, so this covers the stored text and not just
        // the menu's memory. A missing member becomes an empty string and fails the comparison.
        const auto stored = juce::JSON::parse (open.home.settingsFile());
        EXPECT_EQ (stored.getProperty (c.member, {}).toString(), c.text) << c.id;
    }

    for (const auto& [id, scale] : scales)
    {
        menu.handleResult (id);
        EXPECT_EQ (menu.uiSize, id);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale) << id;
    }

    for (const auto& [id, distance] : distances)
    {
        open.knob ("Gain").setValue (0.6, juce::sendNotificationSync);
        // Reads the value back instead of using 0.6, since a slider may round what it is given.
        // The comparison after the pick can then be exact.
        const double before = open.knob ("Gain").getValue();
        menu.handleResult (id);
        for (auto* knob : open.editor->knobs)
            EXPECT_EQ (knob->getMouseDragSensitivity(), distance) << id;
        EXPECT_EQ (open.knob ("Gain").getValue(), before) << "a new sensitivity leaves the value";
    }

    // Values outside the table fall back without touching the knobs' style.
    menu.setKnobMode (KnobModeCircular);
    // 7 is a valid menu id, but of a size and not of a knob mode. The stored text falls back to
    // "linear" while the knobs stay Rotary from the line before.
    menu.setKnobMode ((MenuChoice) 7);
    EXPECT_EQ (open.knob ("Gain").getSliderStyle(), juce::Slider::Rotary);
    EXPECT_EQ (menu.settings->getProperty ("knob_mode").toString(), "linear");
    // The scale was left at 2.0 by the last entry of the scales table, so 1.0 shows that the
    // fallback was applied and not merely stored.
    menu.setUiSize ((MenuChoice) 99);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    EXPECT_EQ (menu.settings->getProperty ("gui_size").toString(), "m");
}

TEST (Settings, AVerticalSliderKeepsItsStyleButTakesTheSensitivity)
{
    OpenEditor open;
    auto* fader = new Knob ("KnobGain_png", OPX7PanelLayout::knobFrames, { 0, 0, 20, 100 });
    // The style is set before the knob joins the editor, so the menu meets it as a vertical slider
    // from the start.
    fader->setSliderStyle (juce::Slider::LinearVertical);
    open.editor->addKnob (fader, 1);

    open.editor->menu.handleResult (KnobModeCircular);
    open.editor->menu.handleResult (SensitivityMedium);
    EXPECT_EQ (fader->getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (fader->getMouseDragSensitivity(), 290);
    // An ordinary knob did change with the same pick, which shows that the mode was applied and
    // the vertical slider was passed over.
    EXPECT_EQ (open.knob ("PeakRedc").getSliderStyle(), juce::Slider::Rotary);
}

TEST (Settings, SavingMendsOrSurvivesWhatStandsInTheWay)
{
    {
        // A file where the folder should be is replaced by the folder.
        OpenEditor open ([] (const juce::File& file)
                         {
                             const auto folder = file.getParentDirectory();
                             // Makes the outer folder, then puts a plain file where the settings
                             // folder belongs. A failed ASSERT leaves just this lambda, which is
                             // allowed because it returns nothing.
                             ASSERT_TRUE (folder.getParentDirectory().createDirectory() && folder.replaceWithText ("in the way")); });
        open.editor->menu.handleResult (SizeM);
        EXPECT_TRUE (open.home.settingsFile().getParentDirectory().isDirectory());
        EXPECT_EQ (fileBytes (open.home.settingsFile()), defaultSettingsFile);
    }
    {
        // Neither the folder nor the file can be made: the choice still applies, silently.
        OpenEditor open ([] (const juce::File& file)
                         { ASSERT_TRUE (file.getParentDirectory().getParentDirectory().replaceWithText ("not a folder")); });
        // The plain file now stands two levels above the settings file, out of reach of the repair
        // in the first block. Applying the choice must not depend on saving it.
        open.editor->menu.handleResult (SizeXL);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
        EXPECT_EQ (open.editor->menu.uiSize, SizeXL);
        EXPECT_FALSE (open.home.settingsFile().exists());
    }
    {
        // A non-empty folder at the file's path stays; nothing is written into it.
        OpenEditor open ([] (const juce::File& file)
                         { file.getChildFile ("keep.txt").create(); });
        // The file kept inside makes this folder non-empty, and it belongs to the user, so saving
        // has to give up instead of clearing the path.
        open.editor->menu.handleResult (KnobModeCircular);
        EXPECT_TRUE (open.home.settingsFile().getChildFile ("keep.txt").existsAsFile());
        EXPECT_EQ (open.editor->menu.knobMode, KnobModeCircular);
    }
}

TEST (Menu, ItemsTextsIdsTicksAndOrder)
{
    OpenEditor open;
    // Moves two of the three choices off their defaults, so the ticks below must follow the
    // current choice: a tick fixed on the default would pass for Linear but fail for Medium and
    // XL.
    open.editor->menu.setKnobSensitivity (SensitivityMedium);
    open.editor->menu.setUiSize (SizeXL);

    std::vector<std::string> lines;
    describe (open.editor->menu.build(), lines);

    // Ids run from 1 to 16 straight through the submenus, since handleResult gets a bare number
    // without knowing which submenu it came from. Comparing the whole list also pins the
    // separators and the size percentages.
    const std::vector<std::string> expected = {
        "Knob Mode >",
        "  1 Linear *",
        "  2 Circular",
        "Knob Sensitivity >",
        "  3 Normal",
        "  4 Medium *",
        "  5 Low",
        "GUI Size >",
        "  6 XS (80%)",
        "  7 S (90%)",
        "  8 M (100%)",
        "  9 L (110%)",
        "  10 XL (150%) *",
        "  11 XXL (200%)",
        "---",
        "12 Check for Updates...",
        "13 Open Manual...",
        "14 About...",
        "---",
        "15 Plugin/DAW Info...",
        "16 Save Preset...",
    };

    EXPECT_EQ (lines, expected);
}

TEST (Menu, ActionsReachTheirTargets)
{
    OpenEditor open;
    auto& editor = *open.editor;
    // A window is needed for the click further down, which goes through the editor's peer; a
    // component that is not on screen has none.
    open.showInWindow();
    auto& modal = *juce::ModalComponentManager::getInstance();

    // 0 is a dismissed menu; the others lie outside the ids 1 to 16. None of them may open an
    // address, show a dialog or write settings.
    for (const int id : { 0, -1, 17, 99 })
    {
        editor.menu.handleResult (id);
        EXPECT_TRUE (open.opened.isEmpty()) << id;
        EXPECT_EQ (modal.getNumModalComponents(), 0) << id;
        EXPECT_FALSE (open.home.settingsFile().exists()) << id;
    }

    editor.menu.handleResult (CheckForUpdates);
    editor.menu.handleResult (OpenManual);
    // Addresses collect in the order they were opened, so the banner click below is found at index
    // 2.
    EXPECT_EQ (open.opened, juce::StringArray ({ "https://quillmoor-audio.example/account/", "https://quillmoor-audio.example/manuals/QuillmoorAudio_OPX-7_Manual.pdf" }));
    EXPECT_EQ (editor.menu.localManual(), juce::File()) << "no manual is installed for this fresh user";

    clickInWindow (*editor.getPeer(), { 80, 270 });
    EXPECT_EQ (open.opened[2], "https://quillmoor-audio.example/") << "the banner opens the maker's home page";

    editor.menu.handleResult (ShowAbout);
    // The last child is drawn in front of its siblings, so this checks that the about panel covers
    // the rest.
    EXPECT_EQ (editor.getChildComponent (editor.getNumChildComponents() - 1), &editor.about);

    // The report on the panel's own alert, as text to copy.
    editor.menu.handleResult (ShowInfo);
    // The report is a child of the editor and not a modal window, so the modal count stays at zero
    // while it is open.
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    ASSERT_TRUE (editor.alert.isOpen());
    EXPECT_EQ (editor.alert.getTitle(), "OPX-7");
    EXPECT_EQ (editor.alert.getCopyableText(), informationReport (*open.processor));
    EXPECT_EQ (editor.getChildComponent (editor.getNumChildComponents() - 1), &editor.alert);
    editor.alert.okButton.triggerClick();
    // triggerClick posts a message and returns at once, so the alert closes only when pending
    // messages are run.
    dispatchPendingMessages();
    EXPECT_FALSE (editor.alert.isOpen());

    // Cancelling the save dialog writes nothing and leaves the editor working.
    editor.menu.handleResult (SavePreset);
    ASSERT_EQ (modal.getNumModalComponents(), 1) << "the save dialog";
    modal.cancelAllModalComponents();
    // Cancelling ends the modal state, but its callbacks arrive through the message loop and must
    // run before the checks below.
    dispatchPendingMessages();
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    EXPECT_FALSE (open.home.settingsFile().exists()) << "only preferences write the settings file";
}

namespace
{
/** Points PATH at one folder for its lifetime. */
class ScopedPath
{
public:
    // The old value is read in the initialiser list, before the body replaces it. PATH belongs to
    // the whole process, so the object has to outlive every lookup that should see the folder.
    explicit ScopedPath (const juce::File& folder)
        : old (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedPath() { ::setenv ("PATH", old.toRawUTF8(), 1); }

private:
    juce::String old;
};

// Writes without a byte-order mark and with plain line feeds, because the system reads the
// interpreter from the first bytes: a mark would hide the "#!", and a carriage return would become
// part of the interpreter's name. The mode is set after the text is written; 0644 makes a script
// that cannot be run.
void writeScript (const juce::File& file, const juce::String& body, int mode = 0755)
{
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
}

/** Runs the message loop until `done` or a few seconds have passed. */
bool waitFor (const std::function<bool()>& done)
{
    // Allows one second more than the time the opener itself takes to judge a start, so an alert
    // that comes at the end of that time is still seen.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) (AddressOpener::startupSeconds * 1000 + 1000);

    while (! done() && juce::Time::getMillisecondCounter() < until)
    {
        // Runs posted messages between the checks, on this thread. Sleeping alone would keep a
        // condition that depends on such a message from coming true.
        dispatchPendingMessages();
        juce::Thread::sleep (20);
    }

    // Asks once more, since the last round of messages may have met the condition just as the time
    // ran out.
    return done();
}

// The placeholder keeps a closed alert apart from an open one with empty text, and makes a failed
// comparison readable.
juce::String shownAddress (const Alert& alert)
{
    return alert.isOpen() ? alert.getCopyableText() : juce::String ("(no alert)");
}
} // namespace

TEST (Menu, TheManualIsLookedForInEveryPlaceInOrder)
{
    const juce::File apps ("/apps"), data ("/home/user/.local/share");
    const auto system = juce::File ("/apps/Quillmoor Audio/Manuals/OPX-7.pdf");
    const auto user = juce::File ("/home/user/.local/share/Quillmoor Audio/Manuals/OPX-7.pdf");

    // Each row lists the places between the system-wide and the per-user copy. A VST3 binary lies
    // two folders deep, so its manual is expected at the top of the bundle, while the other
    // formats look beside the binary. Under an installation prefix, such as /usr for /usr/lib/lv2,
    // the prefix's share/doc folder follows, with the product name in lower case for the folder
    // but not for the file.
    const struct
    {
        const char* binary;
        std::vector<const char*> between;
    } cases[] = {
        { "/usr/lib/vst3/OPX-7.vst3/Contents/x86_64-linux/OPX-7.so", { "/usr/lib/vst3/OPX-7.vst3/OPX-7.pdf", "/usr/share/doc/opx-7/OPX-7.pdf" } },
        { "/usr/lib/lv2/OPX-7.lv2/libOPX-7.so", { "/usr/lib/lv2/OPX-7.lv2/OPX-7.pdf", "/usr/share/doc/opx-7/OPX-7.pdf" } },
        { "/usr/bin/opx-7", { "/usr/bin/OPX-7.pdf", "/usr/share/doc/opx-7/OPX-7.pdf" } },
        { "/opt/local/lib/vst3/OPX-7.vst3/Contents/x86_64-linux/OPX-7.so", { "/opt/local/lib/vst3/OPX-7.vst3/OPX-7.pdf", "/opt/local/share/doc/opx-7/OPX-7.pdf" } },
        // Per-user and build-tree copies belong to no installation prefix.
        { "/home/user/.vst3/OPX-7.vst3/Contents/x86_64-linux/OPX-7.so", { "/home/user/.vst3/OPX-7.vst3/OPX-7.pdf" } },
        { "/home/user/.lv2/OPX-7.lv2/libOPX-7.so", { "/home/user/.lv2/OPX-7.lv2/OPX-7.pdf" } },
        { "/src/build/product/OPX7_artefacts/Release/Standalone/OPX-7", { "/src/build/product/OPX7_artefacts/Release/Standalone/OPX-7.pdf" } },
    };

    for (const auto& c : cases)
    {
        juce::Array<juce::File> expected{ system };
        for (const auto* place : c.between)
            expected.add (juce::File (place));
        expected.add (user);

        // Only paths are compared, including their order, so none of these files has to exist.
        EXPECT_EQ (Menu::manualLocations ("OPX-7", apps, juce::File (c.binary), data), expected) << c.binary;
    }
}

TEST (Menu, OpenManualOpensTheFirstCopyFoundElseTheOnlineOne)
{
    OpenEditor open;
    auto& menu = open.editor->menu;
    const auto online = juce::String ("https://quillmoor-audio.example/manuals/QuillmoorAudio_OPX-7_Manual.pdf");

    // This process's own places: the user's data folder (under the temporary home, or where
    // XDG_DATA_HOME points) and the folder of the running binary (this test's).
    const auto userCopy = open.home.folder.getChildFile (".local/share/Quillmoor Audio/Manuals/OPX-7.pdf");
    const auto movedData = open.home.folder.getChildFile ("data");
    const auto movedCopy = movedData.getChildFile ("Quillmoor Audio/Manuals/OPX-7.pdf");
    // This path lies outside the temporary home, in the build's own folder, so the test has to
    // remove what it puts there. The check below stops before it could overwrite a manual already
    // present.
    const auto besideCopy = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("OPX-7.pdf");
    ASSERT_FALSE (besideCopy.exists()) << "a stray manual beside the test binary";

    menu.handleResult (OpenManual);
    ASSERT_EQ (open.opened.size(), 1);
    EXPECT_EQ (open.opened[0], online) << "nothing installed";

    ASSERT_TRUE (userCopy.getParentDirectory().createDirectory() && userCopy.replaceWithText ("%PDF-1.4"));
    menu.handleResult (OpenManual);
    ASSERT_EQ (open.opened.size(), 2);
    EXPECT_EQ (open.opened[1], userCopy.getFullPathName()) << "the per-user copy, as make run installs it";

    ::setenv ("XDG_DATA_HOME", movedData.getFullPathName().toRawUTF8(), 1);
    // The variable is changed while the editor is open, so the places must be worked out anew at
    // each pick. The copy in the default folder still exists and must be ignored now.
    menu.handleResult (OpenManual);
    EXPECT_EQ (open.opened[2], online) << "XDG_DATA_HOME moves the per-user folder";
    ASSERT_TRUE (movedCopy.getParentDirectory().createDirectory() && movedCopy.replaceWithText ("%PDF-1.4"));
    menu.handleResult (OpenManual);
    EXPECT_EQ (open.opened[3], movedCopy.getFullPathName());
    ::setenv ("XDG_DATA_HOME", "relative/ignored", 1);
    menu.handleResult (OpenManual);
    EXPECT_EQ (open.opened[4], userCopy.getFullPathName()) << "a relative XDG_DATA_HOME is ignored";

    ASSERT_TRUE (besideCopy.replaceWithText ("%PDF-1.4"));
    menu.handleResult (OpenManual);
    // Deleted straight after the pick, before the comparison, so the later step finds no copy
    // here. The user's copy was still in place during the pick, which is what proves the order.
    besideCopy.deleteFile();
    EXPECT_EQ (open.opened[5], besideCopy.getFullPathName()) << "a copy beside the running binary comes before the user's";

    ASSERT_TRUE (userCopy.deleteFile());
    // With the copy beside the binary gone and XDG_DATA_HOME still relative, the per-user path is
    // the one left, and it now names a folder.
    ASSERT_TRUE (userCopy.createDirectory());
    menu.handleResult (OpenManual);
    EXPECT_EQ (open.opened[6], online) << "a folder of the manual's name is no manual";
}

TEST (Menu, AnAddressNoOpenerTakesIsShownToCopy)
{
    ScopedTemporaryHome home;
    const auto bin = home.folder.getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto record = home.folder.getChildFile ("opened.txt");
    // From here on PATH holds just this folder, empty at first, so no real browser of the machine
    // can be started by the test.
    ScopedPath path (bin);

    // Nothing installed: the menu's own openers show the address at once, on the panel's own
    // alert, in front of everything; OK or Return closes it.
    {
        OpenEditor open;
        auto& editor = *open.editor;
        // Uses the menu's opener directly, so the address takes the real route to a program
        // instead of being noted in open.opened.
        AddressOpener& opener = editor.menu.opener;
        opener.open ("https://quillmoor-audio.example/account/");
        EXPECT_EQ (shownAddress (editor.alert), "https://quillmoor-audio.example/account/");
        EXPECT_EQ (editor.alert.getTitle(), "Cannot open the address");
        EXPECT_EQ (editor.getChildComponent (editor.getNumChildComponents() - 1), &editor.alert);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no window of the framework's";

        opener.open ("/usr/share/doc/opx-7/OPX-7.pdf");
        EXPECT_EQ (shownAddress (editor.alert), "/usr/share/doc/opx-7/OPX-7.pdf") << "a second address replaces the first";
        // The key is given straight to the alert, and its return value says that the alert used
        // the key up.
        EXPECT_TRUE (editor.alert.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        EXPECT_FALSE (editor.alert.isOpen());

        opener.open ("https://quillmoor-audio.example/");
        editor.alert.okButton.triggerClick();
        dispatchPendingMessages();
        EXPECT_FALSE (editor.alert.isOpen()) << "OK closes it";
    }

    // An opener that starts and takes the address: no alert, and the address arrives as one
    // argument, untouched by any shell.
    const juce::String awkward = "/tmp/My Manuals/\"it's\" $(touch pwned) `x`.pdf";
    // Records the number of arguments and the first one, separated by a bar. A shell in between
    // would split the address at its space or expand the $( ) part, and the record would no longer
    // read "1|" followed by the same text. The script gets by with the shell's built-in printf, as
    // PATH offers nothing else.
    writeScript (bin.getChildFile ("xdg-open"), "printf '%s|%s' \"$#\" \"$1\" > '" + record.getFullPathName() + "'");
    {
        Alert alert;
        AddressOpener opener (alert);
        opener.open (awkward);
        EXPECT_FALSE (alert.isOpen());
        EXPECT_TRUE (waitFor ([&record]
                              { return record.getSize() > 0; }));
        dispatchPendingMessages();
        // The script has already written its record; the pause lets it end and gives a mistaken
        // alert time to be posted before the second check.
        juce::Thread::sleep (300);
        dispatchPendingMessages();
        EXPECT_FALSE (alert.isOpen());
        EXPECT_EQ (record.loadFileAsString(), "1|" + awkward);
    }

    // An opener that gives up (xdg-open without a browser behind it): the address is shown.
    writeScript (bin.getChildFile ("xdg-open"), "exit 3");
    {
        Alert alert;
        AddressOpener opener (alert);
        opener.open ("https://quillmoor-audio.example/");
        // The start itself succeeds, so the failure shows in the exit code 3 and the alert comes
        // later, through the message loop.
        EXPECT_TRUE (waitFor ([&alert]
                              { return alert.isOpen(); }));
        EXPECT_EQ (shownAddress (alert), "https://quillmoor-audio.example/");
    }

    // The opener gone (the editor closed) before its opener gave up: nothing is shown later.
    {
        // The alert is declared outside the inner block and outlives the opener, so a late result
        // would still have somewhere to appear. The script from the block before, which exits with
        // 3, is still in place.
        Alert alert;
        {
            AddressOpener opener (alert);
            opener.open ("https://quillmoor-audio.example/");
        }
        // Gives the script time to fail after its opener has been destroyed, then runs any message
        // that this may have left behind.
        juce::Thread::sleep (300);
        dispatchPendingMessages();
        EXPECT_FALSE (alert.isOpen());
    }

    // A file of that name that cannot run is passed over for the next opener in line.
    writeScript (bin.getChildFile ("xdg-open"), "exit 0", 0644);
    writeScript (bin.getChildFile ("firefox"), "exit 0");
    // The earlier opener exists by name but lacks the execute permission, so a search that tested
    // for existence alone would stop at it.
    EXPECT_EQ (AddressOpener::findOpener(), bin.getChildFile ("firefox"));
}
