namespace QLM
{

namespace
{
struct SizeChoice
{
    MenuChoice choice;
    const char* text;
    const char* itemText;
    float scale;
};

constexpr SizeChoice sizeChoices[] = {
    { SizeXS, "xs", "XS (80%)", 0.8f },
    { SizeS, "s", "S (90%)", 0.9f },
    { SizeM, "m", "M (100%)", 1.0f },
    { SizeL, "l", "L (110%)", 1.1f },
    { SizeXL, "xl", "XL (150%)", 1.5f },
    { SizeXXL, "xxl", "XXL (200%)", 2.0f },
};

const SizeChoice& sizeChoiceFor (MenuChoice choice) noexcept
{
    for (const auto& size : sizeChoices)
        if (size.choice == choice)
            return size;

    return sizeChoices[2];
}

/** A settings file no longer than this is read; anything bigger is not ours. */
constexpr juce::int64 maximumSettingsFileSize = 1 << 20;
} // namespace

Menu::Menu (BaseEditor& owner, juce::DynamicObject::Ptr newSettings, juce::String path)
    : editor (owner)
    , settings (std::move (newSettings))
    , settingsPath (std::move (path))
{
    openInBrowser = [this] (const juce::URL& url)
    { opener.open (url.toString (true)); };
    openDocument = [this] (const juce::File& file)
    { opener.open (file.getFullPathName()); };
}

Menu::~Menu() = default;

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
            juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, editor.processor.getName(), informationReport (editor.processor), &editor, nullptr);
            break;

        case SavePreset:
            savePreset();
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

    if (choice == KnobModeLinear || circular)
        for (auto* knob : editor.knobs)
            if (knob->getSliderStyle() != juce::Slider::LinearVertical && knob->getSliderStyle() != style)
                knob->setSliderStyle (style);

    settings->setProperty ("knob_mode", circular ? "circular" : "linear");
}

int Menu::dragDistanceFor (MenuChoice sensitivity) noexcept
{
    switch (sensitivity)
    {
        case SensitivityMedium:
            return 290;
        case SensitivityLow:
            return 370;
        default:
            return 215;
    }
}

float Menu::scaleFor (MenuChoice size) noexcept { return sizeChoiceFor (size).scale; }

void Menu::setKnobSensitivity (MenuChoice choice)
{
    knobSensitivity = choice;

    for (auto* knob : editor.knobs)
        knob->setMouseDragSensitivity (dragDistanceFor (choice));

    settings->setProperty ("knob_sensitivity", choice == SensitivityLow ? "low" : (choice == SensitivityMedium ? "medium" : "normal"));
}

void Menu::setUiSize (MenuChoice choice)
{
    uiSize = choice;

    const auto& size = sizeChoiceFor (choice);
    juce::Desktop::getInstance().setGlobalScaleFactor (size.scale);
    settings->setProperty ("gui_size", size.text);
}

void Menu::saveSettings()
{
    const juce::File file (settingsPath);
    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
    {
        folder.deleteFile();

        if (! folder.createDirectory())
            return;
    }

    file.deleteFile();

    juce::FileOutputStream out (file, 32768);

    if (out.openedOk())
        settings->writeAsJSON (out, 0, false, 15);
}

// The real file is one object of strings. The framework's JSON parser descends once per
// nesting level with no limit, so a file of a few hundred thousand brackets would exhaust
// the stack of the thread opening the editor, taking the host down with it.
static constexpr int maximumJsonDepth = 16;

/** Deepest nesting of arrays and objects in a JSON text, never less than the truth
    (brackets inside strings, escaped quotes included, count nothing). Stops counting once
    past `limit`. */
static int jsonNestingDepth (const juce::String& json, int limit)
{
    int depth = 0, deepest = 0;
    bool inString = false;

    for (auto p = json.getCharPointer(); ! p.isEmpty() && deepest <= limit;)
    {
        const auto c = p.getAndAdvance();

        if (inString)
        {
            if (c == '\\' && ! p.isEmpty())
                p.getAndAdvance();
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            deepest = juce::jmax (deepest, ++depth);
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return deepest;
}

Menu::SavedSettings Menu::settingsFromText (const juce::String& json)
{
    if (jsonNestingDepth (json, maximumJsonDepth) > maximumJsonDepth)
        return {};

    // A parse error leaves `parsed` empty: every member then takes its default.
    const auto parsed = juce::JSON::parse (json);

    const auto member = [&parsed] (const char* key, const char* fallback) -> juce::String
    {
        if (auto* object = parsed.getDynamicObject(); object != nullptr && object->hasProperty (key))
            return object->getProperty (key).toString();

        return fallback;
    };

    const auto mode = member ("knob_mode", "linear");
    const auto sensitivity = member ("knob_sensitivity", "normal");
    const auto size = member ("gui_size", "m");

    SavedSettings saved;
    saved.knobMode = mode == "circular" ? KnobModeCircular : KnobModeLinear;
    saved.knobSensitivity = sensitivity == "low" ? SensitivityLow : (sensitivity == "medium" ? SensitivityMedium : SensitivityNormal);

    for (const auto& entry : sizeChoices)
        if (size == entry.text)
            saved.uiSize = entry.choice;

    return saved;
}

Menu::SavedSettings Menu::readSettingsFile (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return {};

    // Only a regular file (through any symlinks) is read: a device would never end and a
    // pipe would hold the window until someone wrote into it.
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::path (path.toStdString()), error) || error)
        return {};

    juce::FileInputStream in{ juce::File (path) };
    juce::MemoryBlock text;

    if (! in.openedOk() || in.readIntoMemoryBlock (text, maximumSettingsFileSize + 1) > (size_t) maximumSettingsFileSize)
        return {};

    // The framework's decoder reads a text after a byte-order mark up to a terminating zero,
    // not up to the size it is given: give it one.
    const auto size = (int) text.getSize();
    text.append ("", 1);
    return settingsFromText (juce::String::createStringFromData (text.getData(), size));
}

void Menu::loadSettings()
{
    const auto saved = readSettingsFile (settingsPath);
    setKnobMode (saved.knobMode);
    setKnobSensitivity (saved.knobSensitivity);
    setUiSize (saved.uiSize);
}

void Menu::savePreset()
{
    chooser = std::make_unique<juce::FileChooser> ("Save Preset...", suggestedPresetFile(), "*.h", true);

    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, [this] (const juce::FileChooser& fc)
                          {
        const auto file = fc.getResult();

        if (file != juce::File())
            writePresetListing (withListingExtension (file)); });
}

juce::File Menu::suggestedPresetFile() const
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    if (! documents.isDirectory())
        documents.createDirectory();

    return documents.getChildFile (editor.processor.getName() + " Preset.h");
}

juce::File Menu::withListingExtension (const juce::File& chosen)
{
    return chosen.getFileExtension().isEmpty() ? chosen.withFileExtension ("h") : chosen;
}

void Menu::writePresetListing (const juce::File& file) const
{
    // Written in one replace so that a failed write leaves the old file, not half a listing.
    juce::String text = "Preset for " + editor.processor.getName() + "\n\n";

    for (auto* knob : editor.knobs)
    {
        std::ostringstream value;
        value.imbue (std::locale::classic());
        value << knob->getValue();
        text << knob->getComponentID() << ": " << juce::String (value.str()) << "\n";
    }

    for (auto* toggle : editor.toggles)
    {
        const bool on = toggle->getToggleState();
        juce::String choiceText;

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (editor.processor.parameters.getParameter (toggle->getComponentID())))
            choiceText = choice->choices[on ? 1 : 0];

        text << toggle->getComponentID() << ": " << (on ? "1" : "0") << " " << choiceText << "\n";
    }

    file.replaceWithText (text, false, false, "\r\n");
}

juce::Array<juce::File> Menu::manualLocations (const juce::String& productName, const juce::File& applications, const juce::File& runningBinary, const juce::File& userData)
{
    const auto fileName = productName + ".pdf";
    juce::Array<juce::File> places;
    places.add (applications.getChildFile ("Quillmoor Audio").getChildFile ("Manuals").getChildFile (fileName));

    // A VST3's binary sits in <bundle>/Contents/<architecture>/; an LV2's and the
    // application's directly in their folder.
    auto bundle = runningBinary.getParentDirectory();
    if (bundle.getParentDirectory().getFileName() == "Contents" && bundle.getParentDirectory().getParentDirectory().hasFileExtension (".vst3"))
        bundle = bundle.getParentDirectory().getParentDirectory();
    places.add (bundle.getChildFile (fileName));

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

    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
}

juce::File Menu::localManual() const
{
    for (const auto& place : manualLocations (editor.processor.getName(), juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory), juce::File::getSpecialLocation (juce::File::currentExecutableFile), userDataFolder()))
        if (place.existsAsFile())
            return place;

    return {};
}

juce::URL Menu::onlineManual() const
{
    return juce::URL (juce::String (ProductInfo::onlineManualFolder) + "QuillmoorAudio_" + editor.processor.getName() + "_Manual.pdf");
}

void Menu::openManual() const
{
    const auto local = localManual();

    if (local != juce::File())
        openDocument (local);
    else
        openInBrowser (onlineManual());
}

} // namespace QLM
