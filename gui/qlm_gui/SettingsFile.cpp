namespace QLM
{

namespace
{
struct SizeName
{
    MenuChoice choice;
    const char* text;
};

constexpr SizeName sizeNames[] = {
    { SizeXS, "xs" },
    { SizeS, "s" },
    { SizeM, "m" },
    { SizeL, "l" },
    { SizeXL, "xl" },
    { SizeXXL, "xxl" },
};

constexpr const char* knobModeMember = "knob_mode";
constexpr const char* knobSensitivityMember = "knob_sensitivity";
constexpr const char* uiSizeMember = "gui_size";

/** A settings file no longer than this is read; anything bigger is not ours. */
constexpr juce::int64 maximumSettingsFileSize = 1 << 20;

// The real file is one object of strings. The framework's JSON parser descends once per
// nesting level with no limit, so a file of a few hundred thousand brackets would exhaust
// the stack of the thread opening the editor, taking the host down with it.
constexpr int maximumJsonDepth = 16;

/** Deepest nesting of arrays and objects in a JSON text, never less than the truth
    (brackets inside strings, escaped quotes included, count nothing). Stops counting once
    past `limit`. */
int jsonNestingDepth (const juce::String& json, int limit)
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
} // namespace

void SettingsFile::recordKnobMode (juce::DynamicObject& settings, MenuChoice mode)
{
    settings.setProperty (knobModeMember, mode == KnobModeCircular ? "circular" : "linear");
}

void SettingsFile::recordKnobSensitivity (juce::DynamicObject& settings, MenuChoice sensitivity)
{
    settings.setProperty (knobSensitivityMember, sensitivity == SensitivityLow ? "low" : (sensitivity == SensitivityMedium ? "medium" : "normal"));
}

void SettingsFile::recordUiSize (juce::DynamicObject& settings, MenuChoice size)
{
    const char* text = "m";

    for (const auto& entry : sizeNames)
        if (entry.choice == size)
            text = entry.text;

    settings.setProperty (uiSizeMember, text);
}

void SettingsFile::write (const juce::String& path, juce::DynamicObject& settings)
{
    const juce::File file (path);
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
        settings.writeAsJSON (out, 0, false, 15);
}

SavedSettings SettingsFile::fromText (const juce::String& json)
{
    // The framework's parser does not stop where the depth count does. A String may hold
    // bytes after a zero (built from a buffer as it stands), and the parser reads on past
    // the zero in places (a number's sign, say); in a text that is not UTF-8 it also skips
    // whitespace a whole sequence at a time, as far as the lead byte says, over a zero or a
    // quote the count stops or turns at. So the text parsed is the one counted: up to its
    // first zero, in its own buffer, and valid UTF-8, which the file reader alone ever hands
    // on; any other text is not ours.
    const auto* bytes = json.toRawUTF8();
    const auto length = std::strlen (bytes);

    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) length))
        return {};

    // Copied byte for byte: the framework's other copies size themselves by the characters
    // they decode, and an overlong zero (0xC0 0x80) decodes to the end of the text.
    const juce::String text (juce::CharPointer_UTF8{ bytes }, juce::CharPointer_UTF8{ bytes + length });

    if (jsonNestingDepth (text, maximumJsonDepth) > maximumJsonDepth)
        return {};

    // A parse error leaves `parsed` empty: every member then takes its default.
    const auto parsed = juce::JSON::parse (text);

    const auto member = [&parsed] (const char* key, const char* fallback) -> juce::String
    {
        if (auto* object = parsed.getDynamicObject(); object != nullptr && object->hasProperty (key))
            return object->getProperty (key).toString();

        return fallback;
    };

    const auto mode = member (knobModeMember, "linear");
    const auto sensitivity = member (knobSensitivityMember, "normal");
    const auto size = member (uiSizeMember, "m");

    SavedSettings saved;
    saved.knobMode = mode == "circular" ? KnobModeCircular : KnobModeLinear;
    saved.knobSensitivity = sensitivity == "low" ? SensitivityLow : (sensitivity == "medium" ? SensitivityMedium : SensitivityNormal);

    for (const auto& entry : sizeNames)
        if (size == entry.text)
            saved.uiSize = entry.choice;

    return saved;
}

SavedSettings SettingsFile::read (const juce::String& path)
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
    return fromText (juce::String::createStringFromData (text.getData(), size));
}

} // namespace QLM
