/*
 * Turns command-line file names into absolute paths, renders raw bytes as text for messages, and
 * compares paths. Paths keep the bytes they were given; only the display functions escape, all
 * through shownAs(), so displayed text must not be used to open a file.
 */
#include "Paths.h"

#include <cstring>
#include <sys/stat.h>

namespace QLM::Render
{

// Only the exact text "-" means standard output; "./-" goes to resolvePath() and names a file.
Path resolveOutputPath (const std::string& text)
{
    return text == "-" ? standardOutputPath() : resolvePath (text);
}

Path resolvePath (const std::string& text)
{
    if (text.empty())
        return {};

    std::error_code error;
    auto absolute = std::filesystem::absolute (Path (text), error);
    // If the working folder cannot be determined, the name is kept as given, possibly relative.
    return error ? Path (text) : absolute;
}

namespace
{
void appendEscaped (juce::String& shown, const char* bytes, size_t count)
{
    // The unsigned char cast keeps bytes from 0x80 up from sign-extending: 0xe9 gives \xe9, not
    // \xffffffe9. Padding makes a newline \x0a.
    for (size_t i = 0; i < count; ++i)
        shown << "\\x" << juce::String::toHexString ((int) (unsigned char) bytes[i]).paddedLeft ('0', 2);
}

/** C0 and C1 controls, DEL, and the two Unicode line breaks: each could end or rewrite the
    one line a message is. */
bool isControl (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

juce::String shownAs (const std::string& bytes, bool escapeControls)
{
    juce::String shown;

    const auto isUtf8 = juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size());

    if (isUtf8 && ! escapeControls)
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    if (isUtf8)
    {
        for (size_t i = 0; i < bytes.size();)
        {
            auto next = juce::CharPointer_UTF8 (bytes.data() + i);
            const auto c = next.getAndAdvance();
            // The character's length in bytes, so U+2028 is escaped whole as \xe2\x80\xa8.
            const auto length = (size_t) (next.getAddress() - (bytes.data() + i));

            if (escapeControls && isControl (c))
                appendEscaped (shown, bytes.data() + i, length);
            else
                shown << juce::String::fromUTF8 (bytes.data() + i, (int) length);

            i += length;
        }

        return shown;
    }

    // One invalid sequence puts the whole text here: every byte from 0x80 up is escaped, even
    // those of well-formed characters, whatever escapeControls says.
    for (const auto byte : bytes)
    {
        const auto value = (unsigned char) byte;

        if (value < 0x80 && ! (escapeControls && isControl (value)))
            shown << juce::String::charToString ((juce::juce_wchar) value);
        else
            appendEscaped (shown, &byte, 1);
    }

    return shown;
}
} // namespace

juce::String displayText (const std::string& bytes)
{
    return shownAs (bytes, false);
}

juce::String displayLine (const std::string& bytes)
{
    return shownAs (bytes, true);
}

juce::String systemErrorText (int errorNumber)
{
    return displayText (std::strerror (errorNumber));
}

juce::String displayPath (const Path& path)
{
    return displayLine (path.native());
}

std::string extensionOf (const Path& path)
{
    auto extension = path.extension().native();

    // Drops the dot: "take.WAV" ends as "wav", while ".wav" alone has no extension and gives an
    // empty string.
    if (! extension.empty())
        extension.erase (0, 1);

    for (auto& c : extension)
        c = (char) std::tolower ((unsigned char) c);

    return extension;
}

bool isSameFile (const Path& a, const Path& b)
{
    // Equal spellings match even when no file exists yet. Otherwise both must exist, and device
    // and inode reveal symbolic and hard links to one file.
    if (a.lexically_normal() == b.lexically_normal())
        return true;

    struct stat first
    {
    }, second{};

    return ::stat (a.c_str(), &first) == 0 && ::stat (b.c_str(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace QLM::Render
