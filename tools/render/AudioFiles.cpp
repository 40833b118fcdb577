#include "AudioFiles.h"

#include "Failure.h"

#include <sys/stat.h>

namespace QLM::Render
{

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

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        throw Failure (ExitCode::badInput, "cannot open the input " + path + " (" + stream->getStatus().getErrorMessage() + "); check its permissions");

    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

    if (reader == nullptr)
        throw Failure (ExitCode::badInput, "cannot read the input " + path + " as " + format->getFormatName() + "; the file is damaged or not what its extension says");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure (ExitCode::badInput, "the input " + path + " has " + juce::String (reader->numChannels) + " channels; OPX-7 takes mono or stereo, so split it into stereo pairs first");

    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        throw Failure (ExitCode::badInput, "the input " + path + " has no valid sample rate or length; the file is damaged");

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
