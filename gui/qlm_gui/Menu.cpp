/*
 * Builds the settings popup and carries out what the user picks. show() returns at once; the
 * chosen id comes back later through handleResult(), which runs an action or applies a preference.
 * A preference setter changes the live editor and records the choice in the `settings` object, and
 * saveSettings() then writes that object out, so it has to come second. The manual is looked for
 * on disk first, and the browser is used when no local copy is found.
 */
namespace QLM
{

namespace
{
struct SizeChoice
{
    MenuChoice choice;
    const char* itemText;
    float scale;
};

// Both the size submenu and the scale lookup read this table, so a new size needs its enum value
// and one row here.
constexpr SizeChoice sizeChoices[] = {
    { SizeXS, "XS (80%)", 0.8f },
    { SizeS, "S (90%)", 0.9f },
    { SizeM, "M (100%)", 1.0f },
    { SizeL, "L (110%)", 1.1f },
    { SizeXL, "XL (150%)", 1.5f },
    { SizeXXL, "XXL (200%)", 2.0f },
};

const SizeChoice& sizeChoiceFor (MenuChoice choice) noexcept
{
    for (const auto& size : sizeChoices)
        if (size.choice == choice)
            return size;

    // Index 2 is SizeM at 1.0, the fallback for a value that is no size; reordering the table
    // would change it.
    return sizeChoices[2];
}
} // namespace

Menu::Menu (BaseEditor& owner, juce::DynamicObject::Ptr newSettings, juce::String path)
    : editor (owner)
    , settings (std::move (newSettings))
    , settingsPath (std::move (path))
    , presetListing (owner)
    , opener (owner.alert)
{
    // Both defaults capture this menu and pass plain text to the opener. The `true` keeps a URL's
    // query parameters in that text.
    openInBrowser = [this] (const juce::URL& url)
    { opener.open (url.toString (true)); };
    openDocument = [this] (const juce::File& file)
    { opener.open (file.getFullPathName()); };
}

Menu::~Menu() = default;

// Item ids are the MenuChoice values themselves, so handleResult() can cast an id straight back to
// a choice.
juce::PopupMenu Menu::build() const
{
    juce::PopupMenu knobModeMenu;
    knobModeMenu.addItem (KnobModeLinear, "Linear", true, knobMode == KnobModeLinear);
    knobModeMenu.addItem (KnobModeCircular, "Circular", true, knobMode == KnobModeCircular);

    juce::PopupMenu sensitivityMenu;
    sensitivityMenu.addItem (SensitivityNormal, "Normal", true, knobSensitivity == SensitivityNormal);
    sensitivityMenu.addItem (SensitivityMedium, "Medium", true, knobSensitivity == SensitivityMedium);
    sensitivityMenu.addItem (SensitivityLow, "Low", true, knobSensitivity == SensitivityLow);

    juce::PopupMenu sizeMenu;
    for (const auto& size : sizeChoices)
        sizeMenu.addItem (size.choice, size.itemText, true, uiSize == size.choice);

    juce::PopupMenu menu;
    menu.addSubMenu ("Knob Mode", knobModeMenu);
    menu.addSubMenu ("Knob Sensitivity", sensitivityMenu);
    menu.addSubMenu ("GUI Size", sizeMenu);
    menu.addSeparator();
    menu.addItem (CheckForUpdates, "Check for Updates...");
    menu.addItem (OpenManual, "Open Manual...");
    menu.addItem (ShowAbout, "About...");
    menu.addSeparator();
    menu.addItem (ShowInfo, "Plugin/DAW Info...");
    menu.addItem (SavePreset, "Save Preset...");
    return menu;
}

void Menu::show()
{
    // The answer may come after the editor has closed; it then goes nowhere.
    juce::Component::SafePointer<BaseEditor> safeEditor (&editor);

    build().showMenuAsync (juce::PopupMenu::Options(), [safeEditor] (int id)
                           {
        if (safeEditor != nullptr)
            safeEditor->menu.handleResult (id); });
}

void Menu::handleResult (int id)
{
    switch (id)
    {
        case KnobModeLinear:
        case KnobModeCircular:
            setKnobMode ((MenuChoice) id);
            saveSettings();
            break;

        case SensitivityNormal:
        case SensitivityMedium:
        case SensitivityLow:
            setKnobSensitivity ((MenuChoice) id);
            saveSettings();
            break;

        case SizeXS:
        case SizeS:
        case SizeM:
        case SizeL:
        case SizeXL:
        case SizeXXL:
            setUiSize ((MenuChoice) id);
            saveSettings();
            break;

        case CheckForUpdates:
            openInBrowser (juce::URL (ProductInfo::accountPage));
            break;

        case OpenManual:
            openManual();
            break;

        case ShowAbout:
            editor.about.toFront (true);
            break;

        case ShowInfo:
            // The report as text to copy: it is what a support request asks for.
            editor.alert.show (editor.processor.getName(), {}, informationReport (editor.processor));
            break;

        case SavePreset:
            presetListing.save();
            break;

        default:
            break;
    }
}

void Menu::setKnobMode (MenuChoice choice)
{
    knobMode = choice;

    const bool circular = choice == KnobModeCircular;
    const auto style = circular ? juce::Slider::Rotary : juce::Slider::RotaryHorizontalVerticalDrag;

    // Knobs set to LinearVertical keep that style in either mode, and a knob already in the wanted
    // style is left alone. Any other choice changes no knob, though it is still stored and
    // recorded.
    if (choice == KnobModeLinear || circular)
        for (auto* knob : editor.knobs)
            if (knob->getSliderStyle() != juce::Slider::LinearVertical && knob->getSliderStyle() != style)
                knob->setSliderStyle (style);

    SettingsFile::recordKnobMode (*settings, choice);
}

// A larger distance makes a finer knob: at Medium, 145 of the 290 pixels cover half the range.
int Menu::dragDistanceFor (MenuChoice sensitivity) noexcept
{
    // Any other choice, an unknown one included, drags as Normal does.
    if (sensitivity == SensitivityMedium)
        return 290;

    if (sensitivity == SensitivityLow)
        return 370;

    return 215;
}

float Menu::scaleFor (MenuChoice size) noexcept { return sizeChoiceFor (size).scale; }

void Menu::setKnobSensitivity (MenuChoice choice)
{
    knobSensitivity = choice;

    // Reaches only the knobs the editor holds at this moment, as setKnobMode() does; one added
    // later needs the preference applied again.
    for (auto* knob : editor.knobs)
        knob->setMouseDragSensitivity (dragDistanceFor (choice));

    SettingsFile::recordKnobSensitivity (*settings, choice);
}

void Menu::setUiSize (MenuChoice choice)
{
    uiSize = choice;

    const auto& size = sizeChoiceFor (choice);
    // The scale belongs to the JUCE desktop, so it applies to the other JUCE windows that share it
    // too.
    juce::Desktop::getInstance().setGlobalScaleFactor (size.scale);
    SettingsFile::recordUiSize (*settings, choice);
}

void Menu::saveSettings() { SettingsFile::write (settingsPath, *settings); }

void Menu::loadSettings()
{
    // Going through the setters also records the values, so `settings` holds all three preferences
    // afterwards, defaults included. Call this once the knobs exist, or they miss the mode and
    // sensitivity.
    const auto saved = SettingsFile::read (settingsPath);
    setKnobMode (saved.knobMode);
    setKnobSensitivity (saved.knobSensitivity);
    setUiSize (saved.uiSize);
}

// Works on the given paths alone and checks no manual for existence; localManual() does that, and
// the order of the list decides which copy wins.
juce::Array<juce::File> Menu::manualLocations (const juce::String& productName, const juce::File& applications, const juce::File& runningBinary, const juce::File& userData)
{
    const auto fileName = productName + ".pdf";
    juce::Array<juce::File> places;
    places.add (applications.getChildFile ("Quillmoor Audio").getChildFile ("Manuals").getChildFile (fileName));

    // A VST3's binary sits in <bundle>/Contents/<architecture>/; an LV2's and the
    // application's directly in their folder.
    auto bundle = runningBinary.getParentDirectory();
    // For /usr/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so this climbs from x86_64-linux to
    // Foo.vst3; in other layouts the binary's own folder stays.
    if (bundle.getParentDirectory().getFileName() == "Contents" && bundle.getParentDirectory().getParentDirectory().hasFileExtension (".vst3"))
        bundle = bundle.getParentDirectory().getParentDirectory();
    places.add (bundle.getChildFile (fileName));

    // The innermost lib or bin folder wins. The same binary with product name Foo climbs to
    // /usr/lib, which gives /usr/share/doc/foo/Foo.pdf. With neither folder on the way up, no
    // place is added.
    for (auto folder = runningBinary.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        if (folder.getFileName() == "lib" || folder.getFileName() == "bin")
        {
            places.add (folder.getParentDirectory().getChildFile ("share/doc").getChildFile (productName.toLowerCase()).getChildFile (fileName));
            break;
        }

    places.add (userData.getChildFile ("Quillmoor Audio").getChildFile ("Manuals").getChildFile (fileName));
    return places;
}

juce::File Menu::userDataFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // An unset variable reads as an empty string, which is not an absolute path, so it takes the
    // home folder's default as a relative path does.
    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
}

juce::File Menu::localManual() const
{
    // currentExecutableFile is the plug-in's own binary when loaded in a host, not the host's, so
    // the search starts beside the plug-in. A folder that happens to bear the manual's name is
    // passed over.
    for (const auto& place : manualLocations (editor.processor.getName(), juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory), juce::File::getSpecialLocation (juce::File::currentExecutableFile), userDataFolder()))
        if (place.existsAsFile())
            return place;

    return {};
}

juce::URL Menu::onlineManual() const
{
    // A product named Foo gives QuillmoorAudio_Foo_Manual.pdf, unlike the local file, which is
    // plain Foo.pdf.
    return juce::URL (juce::String (ProductInfo::onlineManualFolder) + "QuillmoorAudio_" + editor.processor.getName() + "_Manual.pdf");
}

void Menu::openManual() const
{
    const auto local = localManual();

    // An empty File is localManual()'s answer for "none found".
    if (local != juce::File())
        openDocument (local);
    else
        openInBrowser (onlineManual());
}

} // namespace QLM
