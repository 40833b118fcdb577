#pragma once

#include "OutputFiles.h"
#include "Paths.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace QLM::Render
{

/** Closes a libsndfile handle (whose type stays out of this header). */
struct LibraryFileCloser
{
    void operator() (void* handle) const;
};

using LibraryFile = std::unique_ptr<void, LibraryFileCloser>;

/** The sample rates opx7-render reads: from telephone audio to eight times 96 kHz. */
constexpr double kLowestRate = 8000.0, kHighestRate = 768000.0;

/** How a file stores its samples. */
struct SampleFormat
{
    enum class Kind
    {
        integer,
        floating,
        /** Decoded from a lossy stream (MP3, Vorbis, Opus): float samples, no bit depth. */
        lossy
    };

    Kind kind = Kind::integer;
    /** Bits per sample: 8 to 32 for integers, 32 or 64 for floats, 0 for lossy. */
    int bits = 16;

    bool isInteger() const { return kind == Kind::integer; }
};

/** A kind of file opx7-render writes, chosen by the output's extension. */
struct OutputFormat
{
    /** For messages and the summary: "WAV", "FLAC", "Ogg Vorbis". */
    const char* name;
    /** Extensions that choose it, lower case, separated by spaces. */
    const char* extensions;
    /** The audio library's container (and for lossy formats its codec). */
    int container, codec;
    /** Integer depths it holds, deepest last. */
    std::vector<int> integerBits;
    bool holdsFloat;
    bool isLossy;
};

/** The format an output's extension names, or nullptr. */
const OutputFormat* outputFormatFor (const Path& file);

/** Every extension outputFormatFor() knows, for messages: ".wav, .w64, ...". */
juce::String outputExtensionsText();

/** What is written: with --bits (16, 24, or 32 for float; 0 when not given) that; else the
    input's samples where the format holds them, float input as float where it can and
    otherwise as the format's deepest integers; lossy formats take none. Throws Failure
    (usage) when --bits asks for what the format cannot hold. */
SampleFormat outputSampleFormat (const OutputFormat& format, const SampleFormat& input, int bitsOption);

/** "WAV 24-bit", "WAV 32-bit float", "MP3". */
juce::String describe (const OutputFormat& format, const SampleFormat& samples);

/** An audio file opened for reading from its start, through libsndfile. Opening checks that
    the file is whole before any work is done: a header that promises more than the file
    holds, or a file with no audio whose header does not say so consistently, is refused.
    Reading then checks that every frame promised arrives, so a file cut short while it is
    read is caught too. Integer samples are scaled by 2^-(bits-1) exactly, so that
    writing them back with AudioOutput gives the same integers. */
class AudioInput
{
public:
    /** Throws Failure (badInput) with one line that says what is wrong. */
    explicit AudioInput (const Path& file);

    /** The same checks over bytes in memory; `name` stands for the file in messages. */
    AudioInput (const void* data, size_t size, const juce::String& name);

    ~AudioInput();

    int numChannels() const { return channels; }
    double sampleRate() const { return rate; }
    /** The frames the file holds: what its stream decodes to where a header can be wrong
        (FLAC, MP3 and Ogg streams, every link of a chained one), else what the header says. */
    juce::int64 length() const { return frames; }
    const SampleFormat& sampleFormat() const { return samples; }
    /** "WAV", "AIFF", "FLAC", "Ogg Vorbis", ... */
    const juce::String& formatName() const { return format; }
    /** Lines about the input that do not stop the run, for its warnings: a header whose
        length was wrong, with the length the file was read to. */
    const juce::StringArray& warnings() const { return warningLines; }

    /** Reads the next frames into channels [0, numChannels) of `into` at [0, numSamples)
        and returns how many it read. Fewer than asked only at the end of an MP3, Vorbis or
        Opus stream whose length was the decoder's estimate; every other shortfall throws
        Failure (badInput): the file is cut short or damaged where it stopped. */
    int read (juce::AudioBuffer<float>& into, int numSamples);

    class Source;
    /** A stretch of the file that libsndfile opens as a file of its own: one link of a
        chained stream, with any header field that had to be corrected. */
    struct Part;

private:
    void open();
    void findParts();
    LibraryFile openPart (size_t index, std::unique_ptr<Source>& view, void* info);
    juce::int64 countFrames (size_t index);
    void checkWhole();
    [[noreturn]] void failCutShort (juce::int64 audioEnds, juce::int64 promised, const juce::String& detail);
    [[noreturn]] void failDamaged (juce::int64 at, const juce::String& why);

    std::unique_ptr<Source> source;
    juce::String shownName;
    std::vector<Part> parts;
    size_t part = 0;
    juce::int64 partPosition = 0;
    // The current part as libsndfile reads it; declared before the handle that reads through
    // it, so that it outlives the handle. Held so that a constructor refusing the file after
    // opening it still closes it.
    std::unique_ptr<Source> view;
    LibraryFile handle;
    int channels = 0;
    double rate = 0.0;
    juce::int64 frames = 0, position = 0, openedLength = 0;
    SampleFormat samples;
    int libraryFormat = 0;
    juce::String format;
    bool lengthIsExact = true;
    /** False for an Ogg file whose last page is cut or whose last stream never ends. */
    bool oggEnds = true;
    std::vector<int> integers;
    std::vector<float> floats;
    juce::StringArray warningLines;

    JUCE_DECLARE_NON_COPYABLE (AudioInput)
};

/** An audio file written through libsndfile into a PendingFile, every write checked. */
class AudioOutput
{
public:
    /** `expectedLength` frames will be written: a WAV that would pass the 4 GiB a RIFF
        header can describe is written as RF64. Throws Failure (badOutput) when the format
        cannot hold this channel count, rate or sample format. */
    AudioOutput (PendingFile& file, const OutputFormat& format, const SampleFormat& samples, double sampleRate, int numChannels, juce::int64 expectedLength);
    ~AudioOutput();

    /** Appends samples [start, start + numSamples) of every channel. Integers are rounded
        from sample·2^(bits-1) and clipped to the integer range, so an integer input comes
        back bit for bit. Throws Failure (badOutput) when the write fails. */
    void write (const juce::AudioBuffer<float>& from, int start, int numSamples);

    /** Completes the file (header, the encoder's last frames); throws Failure (badOutput). */
    void finish();

private:
    [[noreturn]] void fail (const juce::String& what);

    PendingFile& file;
    SampleFormat samples;
    LibraryFile handle;
    int channels = 0;
    std::vector<int> integers;
    std::vector<float> floats;

    JUCE_DECLARE_NON_COPYABLE (AudioOutput)
};

} // namespace QLM::Render
