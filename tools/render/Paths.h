#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

namespace QLM::Render
{

/** A file name as the system holds it: bytes, which need not be UTF-8. Every file the
    renderer opens, writes or renames is named by one of these, never by text that went
    through a conversion, so a name in a legacy encoding still names its file. */
using Path = std::filesystem::path;

/** `text` as given on the command line, made absolute against the working folder; an
    empty text gives an empty path. */
Path resolvePath (const std::string& text);

/** Where an output named "-" goes: the process's standard output, as the name that
    messages show for it. */
inline Path standardOutputPath() { return "/dev/stdout"; }

/** resolvePath() for a file this run writes: "-" is standard output. */
Path resolveOutputPath (const std::string& text);

/** The path for messages: as it is where it is UTF-8, with every other byte and every
    control character (a newline, an escape sequence) shown as \xNN, so a message stays
    one line and never holds text the terminal cannot show or would act on. */
juce::String displayPath (const Path& path);

/** Text for messages, lines kept: UTF-8 as it is, every other byte shown as \xNN. */
juce::String displayText (const std::string& bytes);

/** Text from the command line for a one-line message and for the framework's text
    functions: the same escaping as displayPath(). */
juce::String displayLine (const std::string& bytes);

/** The system's words for an error number (errno), for messages. */
juce::String systemErrorText (int errorNumber);

/** The extension without its dot, in lower case ("wav" for "Take.WAV"); empty for none. */
std::string extensionOf (const Path& path);

/** Whether two paths name the same file: the same path, or the same file reached through
    links or another spelling. */
bool isSameFile (const Path& a, const Path& b);

} // namespace QLM::Render
