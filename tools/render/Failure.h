#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace QLM::Render
{

/** Exit status of opx7-render, one per kind of problem so scripts can tell them apart. */
enum class ExitCode
{
    ok = 0,
    /** Something broke while rendering (a read or write failed part-way). */
    failed = 1,
    /** The command line: unknown option, missing or out-of-range value. */
    usage = 2,
    /** The input: missing, unreadable, not a supported format, too many channels. */
    badInput = 3,
    /** An output: unknown format, the same file as the input, not writable. */
    badOutput = 4,
};

/** A problem the user can fix. The message is one line: what is wrong, then how to fix it. */
class Failure : public std::runtime_error
{
public:
    Failure (ExitCode codeIn, const juce::String& message)
        : std::runtime_error (message.toStdString())
        , code (codeIn)
    {
    }

    const ExitCode code;
};

} // namespace QLM::Render
