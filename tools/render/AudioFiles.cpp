#include "AudioFiles.h"

#include "Failure.h"

#include <FLAC/stream_decoder.h>

#include <sys/stat.h>

namespace QLM::Render
{
namespace
{
/** A file stream that remembers the last position sought and whether a read came back
    short: the framework's readers fill what they cannot read with zeros and say nothing. */
class WatchedFileInput : public juce::InputStream
{
public:
    explicit WatchedFileInput (const juce::File& file)
        : input (file)
    {
    }

    bool failedToOpen() const { return input.failedToOpen(); }
    juce::String errorMessage() const { return input.getStatus().getErrorMessage(); }

    juce::int64 getTotalLength() override { return input.getTotalLength(); }
    bool isExhausted() override { return input.isExhausted(); }
    juce::int64 getPosition() override { return input.getPosition(); }

    bool setPosition (juce::int64 position) override
    {
        lastSought = position;
        return input.setPosition (position);
    }

    int read (void* destination, int numBytes) override
    {
        const auto got = input.read (destination, numBytes);
        shortRead = shortRead || got < numBytes;
        return got;
    }

    juce::int64 lastSought = -1;
    bool shortRead = false;

private:
    juce::FileInputStream input;
};

/** Frames a FLAC file really decodes to, and the count its header promises (0: unknown). */
struct FlacCount
{
    juce::uint64 decoded = 0, promised = 0;
};

FlacCount countFlacFrames (const juce::File& file)
{
    FlacCount count;
    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        throw std::bad_alloc();

    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
    {
        static_cast<FlacCount*> (data)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };

    const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacCount*> (data)->promised = block->data.stream_info.total_samples;
    };

    // A damaged frame is skipped by the decoder and so shows as frames missing.
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, metadata, error, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    FLAC__stream_decoder_delete (decoder);
    return count;
}

juce::String secondsText (juce::int64 frames, double rate)
{
    return juce::String ((double) frames / rate, 2) + " s";
}

/** Throws Failure (badInput) when the file holds fewer frames than its header promises. */
void checkComplete (const juce::File& file, juce::AudioFormatReader& reader, WatchedFileInput& input)
{
    const auto promised = reader.lengthInSamples;
    juce::int64 available = promised;

    if (file.hasFileExtension ("flac"))
    {
        const auto count = countFlacFrames (file);

        if (count.promised != 0 && count.decoded < (juce::uint64) promised)
            available = (juce::int64) count.decoded;
    }
    else if (promised > 0)
    {
        // Uncompressed frames lie one after another at fixed size: reading the last one
        // tells whether all are there, and where the first and last sit tell where the
        // data begins and how long a frame is.
        juce::AudioBuffer<float> frame ((int) reader.numChannels, 1);
        reader.read (&frame, 0, 1, 0, true, true);
        const auto dataStart = input.lastSought;
        input.shortRead = false;
        reader.read (&frame, 0, 1, promised - 1, true, true);

        if (input.shortRead)
        {
            const auto bytesPerFrame = promised > 1 ? (input.lastSought - dataStart) / (promised - 1) : 0;
            available = bytesPerFrame > 0 ? juce::jlimit<juce::int64> (0, promised - 1, (input.getTotalLength() - dataStart) / bytesPerFrame)
                                          : 0;
        }
    }

    if (available < promised)
        throw Failure (ExitCode::badInput, "the input " + file.getFullPathName() + " is cut short: its audio ends at " + secondsText (available, reader.sampleRate) + " (sample " + juce::String (available) + ") but its header promises " + secondsText (promised, reader.sampleRate) + " (" + juce::String (promised) + " samples); copy or download it again");
}
} // namespace

juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager manager;

    if (manager.getNumKnownFormats() == 0)
    {
        manager.registerFormat (new juce::WavAudioFormat(), true);
        manager.registerFormat (new juce::AiffAudioFormat(), false);
        manager.registerFormat (new juce::FlacAudioFormat(), false);
    }

    return manager;
}

juce::AudioFormat* formatForFile (const juce::File& file)
{
    const auto extension = file.getFileExtension();
    return extension.isEmpty() ? nullptr : audioFormats().findFormatForFileExtension (extension);
}

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
        throw Failure (ExitCode::badInput, "the input " + path + " is a folder; give an audio file");

    if (! file.existsAsFile())
        throw Failure (ExitCode::badInput, "the input " + path + " does not exist; check the path");

    auto* format = formatForFile (file);

    if (format == nullptr)
        throw Failure (ExitCode::badInput, "the input " + path + " is not a format opx7-render reads; give a .wav, .aif/.aiff or .flac file");

    auto stream = std::make_unique<WatchedFileInput> (file);

    if (stream->failedToOpen())
        throw Failure (ExitCode::badInput, "cannot open the input " + path + " (" + stream->errorMessage() + "); check its permissions");

    // The reader owns the stream from here on; it lives as long as the reader.
    auto& watched = *stream;
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

    if (reader == nullptr)
        throw Failure (ExitCode::badInput, "cannot read the input " + path + " as " + format->getFormatName() + "; the file is damaged or not what its extension says");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure (ExitCode::badInput, "the input " + path + " has " + juce::String (reader->numChannels) + " channels; OPX-7 takes mono or stereo, so split it into stereo pairs first");

    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        throw Failure (ExitCode::badInput, "the input " + path + " has no valid sample rate or length; the file is damaged");

    checkComplete (file, *reader, watched);
    return reader;
}

int outputBitDepth (juce::AudioFormat& format, int inputBits, bool inputIsFloat)
{
    const auto depths = format.getPossibleBitDepths();
    const int wanted = inputIsFloat ? 32 : inputBits;

    if (depths.contains (wanted))
        return wanted;

    for (const auto depth : depths)
        if (depth > wanted)
            return depth;

    return depths.isEmpty() ? wanted : depths.getLast();
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat first
    {
    }, second{};

    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

PendingFile::PendingFile (const juce::File& targetIn)
    : targetFile (targetIn)
    , temporary (targetIn, juce::TemporaryFile::useHiddenFile)
{
    const auto path = targetFile.getFullPathName();

    if (targetFile.isDirectory())
        throw Failure (ExitCode::badOutput, "the output " + path + " is a folder; give a file name");

    if (! targetFile.getParentDirectory().isDirectory())
        throw Failure (ExitCode::badOutput, "cannot write " + path + ": the folder " + targetFile.getParentDirectory().getFullPathName() + " does not exist; create it first");

    output = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (output->failedToOpen())
        throw Failure (ExitCode::badOutput, "cannot write " + path + " (" + output->getStatus().getErrorMessage() + "); choose a folder you can write to");
}

PendingFile::~PendingFile() = default;

void PendingFile::commit()
{
    if (output != nullptr)
    {
        output->flush();
        const auto ok = output->getStatus().wasOk();
        output.reset();

        if (! ok)
            throw Failure (ExitCode::badOutput, "writing " + targetFile.getFullPathName() + " failed; check the free space on its disk");
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure (ExitCode::badOutput, "cannot replace " + targetFile.getFullPathName() + "; check that it is not read-only");
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (PendingFile& file, juce::AudioFormat& format, double sampleRate, int numChannels, int bitDepth)
{
    auto& stream = file.stream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitDepth, {}, 0));

    if (writer == nullptr)
        throw Failure (ExitCode::badOutput, "the " + format.getFormatName() + " format cannot hold " + juce::String (numChannels) + " channels at " + juce::String (sampleRate) + " Hz and " + juce::String (bitDepth) + " bits; choose .wav");

    // The writer owns the stream now and closes it when it is destroyed.
    stream.release();
    return writer;
}

} // namespace QLM::Render
