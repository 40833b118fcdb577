#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace QLM::Render
{

/** The file formats opx7-render reads and writes: WAV, AIFF and FLAC. */
juce::AudioFormatManager& audioFormats();

/** The format a file name's extension names, or nullptr. */
juce::AudioFormat* formatForFile (const juce::File& file);

/** Opens an input for reading; throws Failure (badInput) when it is missing, of an
    unknown format, unreadable, empty of channels or has more than two. */
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file);

/** The bit depth to write: the input's (32-bit float for float input) where the format
    has it, otherwise the nearest deeper one it has, otherwise its deepest. */
int outputBitDepth (juce::AudioFormat& format, int inputBits, bool inputIsFloat);

/** Whether two paths name the same file: the same path, or the same file reached
    through links. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** A file written beside its target under a temporary name and renamed onto the target
    only by commit(), so a failed run leaves neither a partial file nor a changed target.
    Destroying it uncommitted deletes the temporary file. */
class PendingFile
{
public:
    /** Throws Failure (badOutput) when the temporary file cannot be created. */
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    const juce::File& target() const { return targetFile; }

    /** The stream to the temporary file; null once handed to an audio writer. */
    std::unique_ptr<juce::FileOutputStream>& stream() { return output; }

    /** Flushes, closes and renames; throws Failure (badOutput) when that fails. */
    void commit();

private:
    juce::File targetFile;
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::FileOutputStream> output;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** An audio writer into a PendingFile; throws Failure (badOutput) when the format cannot
    write this channel count, rate or depth. */
std::unique_ptr<juce::AudioFormatWriter> createWriter (PendingFile& file, juce::AudioFormat& format, double sampleRate, int numChannels, int bitDepth);

} // namespace QLM::Render
