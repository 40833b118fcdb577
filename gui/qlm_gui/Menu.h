#pragma once

namespace QLM
{

class BaseEditor;

/** The settings menu's item ids; the preference ids are also what the menu stores. */
enum MenuChoice : int
{
    KnobModeLinear = 1,
    KnobModeCircular = 2,
    SensitivityNormal = 3,
    SensitivityMedium = 4,
    SensitivityLow = 5,
    SizeXS = 6,
    SizeS = 7,
    SizeM = 8,
    SizeL = 9,
    SizeXL = 10,
    SizeXXL = 11,
    CheckForUpdates = 12,
    OpenManual = 13,
    ShowAbout = 14,
    ShowInfo = 15,
    SavePreset = 16
};

/** The editor's popup menu: three remembered preferences (knob mode, knob sensitivity, GUI
    size) kept per user in the settings file, and the actions. Owned by the editor. */
class Menu
{
public:
    Menu (BaseEditor& editor, juce::DynamicObject::Ptr settings, juce::String settingsPath);
    virtual ~Menu();

    /** Builds the menu afresh and shows it at the mouse; the choice arrives later in
        handleResult(). Returns at once. */
    void show();

    /** The menu as show() presents it, ticked from the current choices. */
    juce::PopupMenu build() const;

    /** Carries out the chosen item; 0 (dismissed) and unknown ids do nothing. Only the
        preferences write the settings file. */
    void handleResult (int id);

    /** Apply a preference to the live editor and record it in `settings`; no file is written. */
    void setKnobMode (MenuChoice choice);
    void setKnobSensitivity (MenuChoice choice);
    void setUiSize (MenuChoice choice);

    /** Writes `settings` to the settings file; a failure leaves the applied preferences in
        place and says nothing. */
    void saveSettings();

    /** Reads the settings file and applies its three preferences, each falling back to its
        default (Linear, Normal, M) when the file or the member gives nothing usable. */
    void loadSettings();

    /** Local manual if installed, else the online one. */
    void openManual() const;
    /** The first of manualLocations() that exists, for this process; none: an empty File. */
    juce::File localManual() const;
    juce::URL onlineManual() const;

    /** Where the local manual "<product>.pdf" is looked for, in order:
        1. the maker's folder under the system's applications folder
           (<applications>/Quillmoor Audio/Manuals), where other platforms install it;
        2. beside the running plug-in or application: in its bundle (a VST3's bundle folder,
           an LV2's bundle, the application's folder), then in the documentation folder of
           the installation it belongs to (<prefix>/share/doc/<product, lower case>, with the
           prefix above its lib or bin folder), where the Debian package puts it;
        3. the user's data folder (<userData>/Quillmoor Audio/Manuals), where `make run`
           puts it. */
    static juce::Array<juce::File> manualLocations (const juce::String& productName, const juce::File& applications, const juce::File& runningBinary, const juce::File& userData);

    /** $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. */
    static juce::File userDataFolder();

    /** Pixels of drag for a full-scale change, and the GUI scale, of each choice. */
    static int dragDistanceFor (MenuChoice sensitivity) noexcept;
    static float scaleFor (MenuChoice size) noexcept;

    BaseEditor& editor;
    MenuChoice knobMode = KnobModeLinear;
    MenuChoice knobSensitivity = SensitivityNormal;
    MenuChoice uiSize = SizeM;
    juce::DynamicObject::Ptr settings;
    juce::String settingsPath;

    /** What "Save Preset..." writes. */
    PresetListing presetListing;

    /** How the editor reaches the system's web browser and its default document application;
        replaceable, so that tests can see where the editor sends the user. */
    std::function<void (const juce::URL&)> openInBrowser;
    std::function<void (const juce::File&)> openDocument;
    /** What both hand their address to by default. */
    AddressOpener opener;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Menu)
};

} // namespace QLM
