/*
 * Converts command-line bytes to absolute paths and paths back to message text, and compares
 * paths; file names and system error texts alike go through displayText().
 */
#include "Paths.h"

#include <cstring>
#include <sys/stat.h>

namespace QLM::Render
{

Path resolvePath (const std::string& text)
{
    if (text.empty())
        return {};

    std::error_code error;
    auto absolute = std::filesystem::absolute (Path (text), error);
    return error ? Path (text) : absolute;
}

juce::String displayText (const std::string& bytes)
{
    if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    juce::String shown;

    // One invalid byte sends the whole text through here, so valid multi-byte characters are
    // escaped too: C3 A9 becomes \xc3\xa9.
    for (const auto byte : bytes)
    {
        const auto value = (unsigned char) byte;

        if (value < 0x80)
            shown << juce::String::charToString ((juce::juce_wchar) value);
        else
            shown << "\\x" << juce::String::toHexString ((int) value).paddedLeft ('0', 2);
    }

    return shown;
}

juce::String systemErrorText (int errorNumber)
{
    return displayText (std::strerror (errorNumber));
}

juce::String displayPath (const Path& path)
{
    return displayText (path.native());
}

std::string extensionOf (const Path& path)
{
    auto extension = path.extension().native();

    // "Take.WAV" gives ".WAV" here, then "WAV"; a name ending in a bare dot ends up empty.
    if (! extension.empty())
        extension.erase (0, 1);

    for (auto& c : extension)
        c = (char) std::tolower ((unsigned char) c);

    return extension;
}

bool isSameFile (const Path& a, const Path& b)
{
    // Needed for an output not created yet: stat() fails on it, so only the spelling can match.
    if (a.lexically_normal() == b.lexically_normal())
        return true;

    struct stat first
    {
    }, second{};

    return ::stat (a.c_str(), &first) == 0 && ::stat (b.c_str(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace QLM::Render
