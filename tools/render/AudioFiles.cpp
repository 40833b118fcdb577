/*
 * Reads and writes audio through libsndfile's virtual I/O, so the library works on callbacks and
 * never opens a path itself. On the way in, a Source over a descriptor or a memory block feeds
 * AudioInput, whose open() records the stream's properties, turns away what cannot be rendered and
 * checks that the data is whole; read() then hands out separate float channels until the frame
 * count is used up. On the way out, the extension picks an OutputFormat, outputSampleFormat()
 * settles the sample type, and AudioOutput encodes into a PendingFile. finish() has to be the last
 * call on an output, because it gives up the handle that write() uses. Problems surface as a
 * thrown Failure with an exit code and a message for the user.
 */
#include "AudioFiles.h"

#include "Failure.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QLM::Render
{

/** Where an input's bytes come from: a file or a block of memory. libsndfile reads through
    it (its virtual I/O), and so does the check of the container's own size. */
class AudioInput::Source
{
public:
    // AudioInput owns either kind of source through a base pointer, so deletion has to be virtual
    // for FileSource to close its descriptor.
    virtual ~Source() = default;
    // Asked for more than once: checkWhole() compares it with the sizes the headers declare, and
    // read() compares it with the length at opening to notice a file that shrank meanwhile.
    virtual sf_count_t length() = 0;
    virtual sf_count_t seek (sf_count_t offset, int whence) = 0;
    virtual sf_count_t read (void* into, sf_count_t count) = 0;
    virtual sf_count_t tell() = 0;
    /** Reads from `offset` without moving the position libsndfile reads from. */
    virtual sf_count_t readAt (sf_count_t offset, void* into, sf_count_t count) = 0;
};

namespace
{
using Source = AudioInput::Source;

// Owns the descriptor from construction on and closes it exactly once, so the object must not be
// copied.
class FileSource : public Source
{
public:
    explicit FileSource (int descriptor)
        : fd (descriptor)
    {
    }

    ~FileSource() override { ::close (fd); }

    sf_count_t length() override
    {
        struct stat status
        {
        };
        return ::fstat (fd, &status) == 0 ? (sf_count_t) status.st_size : 0;
    }

    sf_count_t seek (sf_count_t offset, int whence) override { return ::lseek (fd, offset, whence); }
    sf_count_t tell() override { return ::lseek (fd, 0, SEEK_CUR); }

    // The system may deliver fewer bytes than asked for before the end of the file, while
    // libsndfile takes a short count as the end of the data. So this loops until the count is met,
    // the file ends or an error occurs, retrying when a signal interrupts the call. After an
    // error, the bytes already read are still returned.
    sf_count_t read (void* into, sf_count_t count) override
    {
        auto* bytes = static_cast<char*> (into);
        sf_count_t done = 0;

        while (done < count)
        {
            const auto got = ::read (fd, bytes + done, (size_t) (count - done));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            done += got;
        }

        return done;
    }

    // pread leaves the descriptor's offset alone, which keeps libsndfile's own reads in step. It
    // is a single attempt, so the result can be shorter than asked for; an error counts as 0
    // bytes.
    sf_count_t readAt (sf_count_t offset, void* into, sf_count_t count) override
    {
        const auto got = ::pread (fd, into, (size_t) count, offset);
        return got < 0 ? 0 : got;
    }

private:
    int fd;
};

// Keeps only a pointer to the caller's bytes, so that block has to outlive the AudioInput reading
// from it.
class MemorySource : public Source
{
public:
    MemorySource (const void* dataIn, size_t sizeIn)
        : data (static_cast<const char*> (dataIn))
        , size ((sf_count_t) sizeIn)
    {
    }

    sf_count_t length() override { return size; }
    sf_count_t tell() override { return position; }

    sf_count_t seek (sf_count_t offset, int whence) override
    {
        // Whatever is neither SEEK_SET nor SEEK_CUR is measured from the end, as SEEK_END would
        // be.
        const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position
                                                                      : size;

        // A target before the first byte is refused and leaves the position unchanged. A target
        // past the end is accepted, as lseek does, and read() copes with it.
        if (offset < -base || base + offset < 0)
            return -1;

        position = base + offset;
        return position;
    }

    sf_count_t read (void* into, sf_count_t count) override
    {
        // The lower bound of 0 matters after a seek past the end: with size 100 and position 120,
        // the remainder is -20, which would otherwise reach memcpy as a huge unsigned count and
        // move the position backwards.
        const auto got = std::max<sf_count_t> (0, std::min (count, size - position));

        if (got > 0)
            std::memcpy (into, data + position, (size_t) got);

        position += got;
        return got;
    }

    sf_count_t readAt (sf_count_t offset, void* into, sf_count_t count) override
    {
        // Gives what is left from the offset on: with 10 bytes in all, asking for 12 at offset 8
        // yields 2, and asking at offset 10 yields 0. The position stays where it was.
        const auto got = offset < 0 || offset >= size ? 0 : std::min (count, size - offset);

        if (got > 0)
            std::memcpy (into, data + offset, (size_t) got);

        return got;
    }

private:
    const char* data;
    sf_count_t size, position = 0;
};

// Plain functions for libsndfile's C interface. The user pointer was a Source* before it became
// void*, and it has to be cast back to that same type, not to a derived one.
sf_count_t sourceLength (void* user) { return static_cast<Source*> (user)->length(); }
sf_count_t sourceSeek (sf_count_t offset, int whence, void* user) { return static_cast<Source*> (user)->seek (offset, whence); }
sf_count_t sourceRead (void* into, sf_count_t count, void* user) { return static_cast<Source*> (user)->read (into, count); }
sf_count_t sourceTell (void* user) { return static_cast<Source*> (user)->tell(); }
// Fills the write slot of the callback table for inputs, which are opened for reading only; it
// reports that no byte was taken.
sf_count_t refuseWrite (const void*, sf_count_t, void*) { return 0; }

/** Text from libsndfile for a message. Its log quotes bytes of the file, which need not be
    UTF-8, so it is never taken as UTF-8 unchecked. */
juce::String libraryText (const char* text)
{
    // libsndfile starts some messages with "Error : ", 8 characters, which would read badly inside
    // the sentences built here.
    auto shown = displayText (text != nullptr ? text : "").trim();
    return shown.startsWith ("Error : ") ? shown.substring (8) : shown;
}

SNDFILE* asFile (void* handle) { return static_cast<SNDFILE*> (handle); }
SNDFILE* asFile (const LibraryFile& handle) { return static_cast<SNDFILE*> (handle.get()); }

// Multiplying by 1/2^31 brings full scale to ±1. A 16-bit sample of 16384 arrives from the library
// as 16384 × 65536 = 1073741824 and becomes 0.5.
constexpr float kIntegerScale = 1.0f / 2147483648.0f; // libsndfile's integers fill 32 bits

juce::String secondsText (juce::int64 frames, double rate)
{
    // For example, 66150 frames at 44100 Hz give "1.50 s". The rate must not be 0; open() checks
    // it before any path that leads here.
    return juce::String ((double) frames / rate, 2) + " s";
}

/** Bytes per frame of a fixed-width encoding, 0 for a variable one. */
int bytesPerSample (int subtype)
{
    // The value covers one channel; checkWhole() multiplies it by the channel count. A 0 makes
    // checkWhole() skip the comparison with the audio chunk, since a byte count then says nothing
    // exact about the number of frames.
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// The kind chosen here steers the rest of the input: integer samples are read as 32-bit integers,
// the others as floats, and lossy ones make open() treat the frame count as an estimate. A subtype
// missing from the list falls through to 16-bit integer, so a new wider encoding needs its own
// case.
SampleFormat sampleFormatOf (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return { SampleFormat::Kind::integer, 8 };
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_ALAC_24:
            return { SampleFormat::Kind::integer, 24 };
        case SF_FORMAT_ALAC_20:
            return { SampleFormat::Kind::integer, 20 };
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_ALAC_32:
            return { SampleFormat::Kind::integer, 32 };
        case SF_FORMAT_FLOAT:
            return { SampleFormat::Kind::floating, 32 };
        case SF_FORMAT_DOUBLE:
            return { SampleFormat::Kind::floating, 64 };
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return { SampleFormat::Kind::lossy, 0 };
        default:
            // 16-bit PCM and everything that decodes to 16-bit integers (A-law, µ-law, ADPCM).
            return { SampleFormat::Kind::integer, 16 };
    }
}

juce::String containerName (int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "WAV";
        case SF_FORMAT_RF64:
            return "RF64";
        case SF_FORMAT_W64:
            return "Wave64";
        case SF_FORMAT_AIFF:
            return "AIFF";
        case SF_FORMAT_FLAC:
            return "FLAC";
        case SF_FORMAT_CAF:
            return "CAF";
        case SF_FORMAT_MPEG:
            return "MP3";
        case SF_FORMAT_OGG:
            return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Opus" : "Ogg Vorbis";
        default:
        {
            SF_FORMAT_INFO info{};
            info.format = format & SF_FORMAT_TYPEMASK;
            return sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof (info)) == 0 && info.name != nullptr
                       ? libraryText (info.name).upToFirstOccurrenceOf (" ", false, false)
                       : juce::String ("audio");
        }
    }
}

/** The first line in which libsndfile's header parser reports something amiss ("*** ..."),
    or an empty string; for a file that failed to open (nullptr), from that attempt. */
juce::String headerComplaint (SNDFILE* file)
{
    // Zero-filled and passed as one byte shorter than it is, so the text stays terminated. A
    // complaint beyond the first 16383 characters of the log is not found.
    char log[16384]{};
    sf_command (file, SFC_GET_LOG_INFO, log, (int) sizeof (log) - 1);
    juce::StringArray lines;
    lines.addLines (displayText (log));

    for (const auto& line : lines)
        if (line.trim().startsWith ("***"))
            return line.trim().substring (3).trim();

    return {};
}

const std::vector<OutputFormat>& outputFormats()
{
    // Other code depends on the table's shape: extensions are separated by spaces, and the integer
    // depths ascend, because outputSampleFormat() takes the first that is large enough and uses
    // the last as the largest. A codec of 0 means the subtype is worked out from the samples when
    // the output is opened. Being static, the entries stay valid for the pointers that
    // outputFormatFor() hands out.
    static const std::vector<OutputFormat> formats{
        { "WAV", "wav", SF_FORMAT_WAV, 0, { 8, 16, 24 }, true, false },
        { "Wave64", "w64", SF_FORMAT_W64, 0, { 8, 16, 24 }, true, false },
        { "RF64", "rf64", SF_FORMAT_RF64, 0, { 8, 16, 24 }, true, false },
        { "AIFF", "aif aiff", SF_FORMAT_AIFF, 0, { 8, 16, 24 }, false, false },
        { "FLAC", "flac", SF_FORMAT_FLAC, 0, { 8, 16, 24 }, false, false },
        { "CAF", "caf", SF_FORMAT_CAF, 0, { 8, 16, 24 }, true, false },
        { "Ogg Vorbis", "ogg oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, {}, false, true },
        { "Opus", "opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, {}, false, true },
        { "MP3", "mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, {}, false, true },
    };
    return formats;
}
} // namespace

// Returns nullptr both for a name without an extension and for an extension the table lacks, so
// callers have to test the result. The comparison is case-sensitive against the table's lower-case
// entries.
const OutputFormat* outputFormatFor (const Path& file)
{
    const auto extension = extensionOf (file);

    if (extension.empty())
        return nullptr;

    for (const auto& format : outputFormats())
        if (juce::StringArray::fromTokens (format.extensions, false).contains (juce::String (extension)))
            return &format;

    return nullptr;
}

// Built from the same table that outputFormatFor() searches, so the listed names and the accepted
// ones cannot drift apart. The text begins ".wav, .w64, .rf64, .aif, .aiff".
juce::String outputExtensionsText()
{
    juce::StringArray all;

    for (const auto& format : outputFormats())
        for (const auto& extension : juce::StringArray::fromTokens (format.extensions, false))
            all.add ("." + extension);

    return all.joinIntoString (", ");
}

// A bitsOption of 0 means that none was given and the input decides; 32 means 32-bit float, not
// integer. Other values are passed on as an integer depth without a look at the format's list, so
// the caller has to limit them first.
SampleFormat outputSampleFormat (const OutputFormat& format, const SampleFormat& input, int bitsOption)
{
    if (format.isLossy)
    {
        // An explicit depth for a lossy format is refused rather than ignored, so the user is not
        // left believing it took effect.
        if (bitsOption != 0)
            throw Failure (ExitCode::usage, juce::String ("--bits sets the samples of WAV, AIFF, FLAC, Wave64, RF64 and CAF files; ") + format.name + " is encoded and takes none");

        return { SampleFormat::Kind::lossy, 0 };
    }

    const auto& depths = format.integerBits;

    if (bitsOption == 32)
    {
        if (! format.holdsFloat)
            throw Failure (ExitCode::usage, juce::String ("--bits 32f needs a .wav output (or .w64, .rf64, .caf): ") + format.name + " holds 16- or 24-bit samples only");

        return { SampleFormat::Kind::floating, 32 };
    }

    if (bitsOption != 0)
        return { SampleFormat::Kind::integer, bitsOption };

    // 32-bit integers and floats keep more than 24 bits can: float where the format holds it.
    if (! input.isInteger() || input.bits > 24)
        return format.holdsFloat ? SampleFormat{ SampleFormat::Kind::floating, 32 } : SampleFormat{ SampleFormat::Kind::integer, depths.back() };

    // Picks the smallest depth that loses nothing: a 16-bit input stays at 16, and a 20-bit ALAC
    // input goes to 24. Inputs above 24 bits, floats and lossy ones were settled above: for them
    // WAV gets 32-bit float and FLAC gets 24-bit.
    for (const auto depth : depths)
        if (depth >= input.bits)
            return { SampleFormat::Kind::integer, depth };

    return { SampleFormat::Kind::integer, depths.back() };
}

// Gives texts such as "WAV 24-bit" or "CAF 32-bit float"; a lossy format shows its name alone, as
// it has no depth to state.
juce::String describe (const OutputFormat& format, const SampleFormat& samples)
{
    juce::String text (format.name);

    if (samples.kind == SampleFormat::Kind::integer)
        text << " " << samples.bits << "-bit";
    else if (samples.kind == SampleFormat::Kind::floating)
        text << " " << samples.bits << "-bit float";

    return text;
}

//==============================================================================
AudioInput::AudioInput (const Path& file)
    : shownName (displayPath (file))
{
    std::error_code error;

    // Tested before opening, because opening a folder read-only succeeds on POSIX systems and the
    // trouble would show only later, as a confusing read error. With the error_code overload a
    // missing path does not throw here; it goes on to the ENOENT message below.
    if (std::filesystem::is_directory (file, error))
        throw Failure (ExitCode::badInput, "the input " + shownName + " is a folder; give an audio file");

    const auto fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
    {
        // Saved at once, since building the message strings may make calls that overwrite errno.
        const auto reason = errno;

        if (reason == ENOENT)
            throw Failure (ExitCode::badInput, "the input " + shownName + " does not exist; check the path");

        throw Failure (ExitCode::badInput, "cannot open the input " + shownName + " (" + systemErrorText (reason) + "); check its permissions");
    }

    // The source takes the descriptor before open() runs, so if open() throws, destroying the
    // already built member closes it.
    source = std::make_unique<FileSource> (fd);
    open();
}

AudioInput::AudioInput (const void* data, size_t size, const juce::String& name)
    : source (std::make_unique<MemorySource> (data, size))
    , shownName (name)
{
    open();
}

// The result of sf_close is dropped here, which is why AudioOutput::finish() closes its handle
// itself when it needs to know whether the last bytes got out.
void LibraryFileCloser::operator() (void* handle) const
{
    sf_close (static_cast<SNDFILE*> (handle));
}

// Defined here, where Source is a complete type, so that the owning pointer can delete it.
AudioInput::~AudioInput() = default;

// Shared by both constructors and run once the source is in place. The order matters: the
// properties are stored first, the channel and rate checks come next, and the final checkWhole()
// relies on them, since it divides by the frame width and its message divides by the rate.
void AudioInput::open()
{
    SF_VIRTUAL_IO io{ sourceLength, sourceSeek, sourceRead, refuseWrite, sourceTell };
    SF_INFO info{};
    handle.reset (sf_open_virtual (&io, SFM_READ, &info, source.get()));

    if (handle == nullptr)
    {
        // Both are fetched straight after the failed attempt, because without a handle the library
        // can only report on its most recent failure to open.
        const auto code = sf_error (nullptr);
        const auto why = libraryText (sf_strerror (nullptr));
        // A container cut short is the likelier cause of whatever the parser tripped on.
        checkWhole();

        if (code == SF_ERR_UNRECOGNISED_FORMAT)
            throw Failure (ExitCode::badInput, "the input " + shownName + " is not a format opx7-render reads; give WAV, RF64, Wave64, AIFF, FLAC, CAF, Ogg Vorbis, Opus or MP3");

        if (code == SF_ERR_SYSTEM)
            throw Failure (ExitCode::badInput, "cannot read the input " + shownName + " (" + why + ")");

        const auto complaint = headerComplaint (nullptr);
        throw Failure (ExitCode::badInput, "cannot read the input " + shownName + " (libsndfile: " + why + (complaint.isNotEmpty() ? " " + complaint : juce::String()) + "); the file is damaged or holds its audio in an encoding opx7-render does not read");
    }

    // The baseline for read(): if the source is shorter than this later on, a lossy stream that
    // ends early was truncated during the read and is not just a misjudged length.
    openedLength = (juce::int64) source->length();
    channels = info.channels;
    rate = (double) info.samplerate;
    frames = info.frames;
    libraryFormat = info.format;
    samples = sampleFormatOf (info.format & SF_FORMAT_SUBMASK);
    format = containerName (info.format);
    // Decoders of lossy streams may only estimate the frame count, so read() accepts an early end
    // from them but not from other encodings.
    lengthIsExact = samples.kind != SampleFormat::Kind::lossy;

    if (channels < 1 || channels > 2)
        throw Failure (ExitCode::badInput, "the input " + shownName + " has " + juce::String (channels) + " channels; OPX-7 takes mono or stereo, so split it into stereo pairs first");

    if (rate <= 0.0 || frames < 0)
        throw Failure (ExitCode::badInput, "the input " + shownName + " has no valid sample rate or length; the file is damaged");

    if (rate < kLowestRate || rate > kHighestRate)
        throw Failure (ExitCode::badInput, "the input " + shownName + " has a sample rate of " + juce::String (info.samplerate) + " Hz; opx7-render renders rates from " + juce::String (kLowestRate, 0) + " to " + juce::String (kHighestRate, 0) + " Hz, so resample it first");

    checkWhole();
}

// Throws if the input lost its end. open() calls it with no handle after a failed open, when only
// the container's declared size can be examined, and again after a successful one, when the audio
// chunk and the empty-file case are checked too.
void AudioInput::checkWhole()
{
    auto* file = asFile (handle);
    const auto available = (juce::int64) source->length();

    // The audio chunk's own size against what arrived: libsndfile trims a chunk that runs
    // past the end of the file to what is there, and says so only in its log.
    juce::int64 promised = frames;

    if (file != nullptr)
    {
        const auto major = libraryFormat & SF_FORMAT_TYPEMASK;
        // Bytes per frame, for example 2 × 2 = 4 for 16-bit stereo. It is a divisor below, so the
        // block is entered only when it is above 0.
        const auto width = bytesPerSample (libraryFormat & SF_FORMAT_SUBMASK) * channels;
        const bool isAiff = major == SF_FORMAT_AIFF;

        if (width > 0 && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || isAiff))
        {
            SF_CHUNK_INFO wanted{};
            std::strcpy (wanted.id, isAiff ? "SSND" : "data");
            wanted.id_size = 4;

            if (auto* chunk = sf_get_chunk_iterator (file, &wanted))
            {
                SF_CHUNK_INFO found{};

                // 0xFFFFFFFF is a streaming writer's "unknown"; an AIFF's SSND size counts
                // its 8-byte offset and block-size fields too.
                if (sf_get_chunk_size (chunk, &found) == SF_ERR_NO_ERROR && found.datalen != 0xFFFFFFFFu)
                    promised = std::max (promised, ((juce::int64) found.datalen - (isAiff ? 8 : 0)) / width);
            }
        }

        // Take a 16-bit stereo WAV whose data chunk claims 400000 bytes: that promises 100000
        // frames, and if the library found only 60000, the file is cut short. An AIFF's SSND chunk
        // would claim 400008 for the same audio. Because promised starts at frames and only grows,
        // a chunk size that is too small raises no complaint.
        if (promised > frames)
            failCutShort (frames, promised, {});
    }

    // The container's own size: RIFF and FORM files say how many bytes they hold, and one
    // that promises more than the file has lost its end, even when the audio itself is
    // whole and only the metadata after it is cut. One byte less is the pad byte that some
    // writers count but never write.
    unsigned char head[12]{};
    const auto got = source->readAt (0, head, sizeof (head));

    if (got == (sf_count_t) sizeof (head))
    {
        // The size field is put together in both byte orders, since the four letters before it
        // decide which applies. Each byte is widened to 64 bits before the shift; as an int, a top
        // byte of 0x80 or more shifted by 24 would overflow.
        const auto little = (juce::int64) head[4] | ((juce::int64) head[5] << 8) | ((juce::int64) head[6] << 16) | ((juce::int64) head[7] << 24);
        const auto big = (juce::int64) head[7] | ((juce::int64) head[6] << 8) | ((juce::int64) head[5] << 16) | ((juce::int64) head[4] << 24);
        // Stays at -1 for containers not recognised here, RF64 among them, which lets them pass
        // the test below.
        juce::int64 declared = -1;

        if (std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0)
            declared = little + 8;
        else if (std::memcmp (head, "RIFX", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0)
            declared = big + 8;
        else if (std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0))
            declared = big + 8;

        // The field leaves out the first 8 bytes of the file, hence the additions above: a field
        // of 992 declares 1000 bytes. A file of 999 bytes still passes, one of 998 does not.
        if (declared > available + 1)
        {
            if (file != nullptr)
                throw Failure (ExitCode::badInput, "the input " + shownName + " is cut short after its audio: its header promises " + juce::String (declared) + " bytes but the file holds " + juce::String (available) + "; copy or download it again");

            throw Failure (ExitCode::badInput, "the input " + shownName + " is cut short before its audio: its header promises " + juce::String (declared) + " bytes but the file holds " + juce::String (available) + "; copy or download it again");
        }
    }

    // A file with no audio is taken as empty only when its header says so without a
    // contradiction; a size of 0 followed by bytes the parser cannot place is a recording
    // whose header was never finished, not an empty one.
    if (file != nullptr && frames == 0)
    {
        const auto complaint = headerComplaint (file);

        if (complaint.isNotEmpty())
            throw Failure (ExitCode::badInput, "the input " + shownName + " holds no audio that can be read: its header says there is none, but the file goes on (" + complaint + "); the file is damaged or was never finished");
    }
}

// Does not return. Positions are counted in frames, so a stereo pair is one "sample" in the
// message, and detail is left out when empty.
void AudioInput::failCutShort (juce::int64 audioEnds, juce::int64 promised, const juce::String& detail)
{
    throw Failure (ExitCode::badInput, "the input " + shownName + " is cut short: its audio ends at " + secondsText (audioEnds, rate) + " (sample " + juce::String (audioEnds) + ") but its header promises " + secondsText (promised, rate) + " (" + juce::String (promised) + " samples)" + (detail.isNotEmpty() ? " (" + detail + ")" : juce::String()) + "; copy or download it again");
}

// Returns the number of frames delivered, which is below numSamples near the end and 0 once the
// stream is used up. Samples beyond that count, and channels beyond the input's own, are left as
// they were, so the caller has to clear them if it needs silence there.
int AudioInput::read (juce::AudioBuffer<float>& into, int numSamples)
{
    jassert (into.getNumChannels() >= channels && into.getNumSamples() >= numSamples);
    // With 1000 frames in all and 900 already read, a request for 512 becomes 100, so a normal end
    // of file never looks like a short read below.
    const auto wanted = (int) std::min<juce::int64> (numSamples, frames - position);

    if (wanted <= 0)
        return 0;

    auto* file = asFile (handle);
    const auto total = (size_t) wanted * (size_t) channels;
    sf_count_t got = 0;

    if (samples.isInteger())
    {
        // The scratch buffer only grows, so repeated calls of equal size allocate once. It is
        // interleaved: in stereo, the right sample of frame 3 sits at 3 × 2 + 1 = 7.
        integers.resize (std::max (integers.size(), total));
        got = sf_readf_int (file, integers.data(), wanted);

        for (int c = 0; c < channels; ++c)
        {
            auto* to = into.getWritePointer (c);

            for (sf_count_t i = 0; i < got; ++i)
                to[i] = (float) integers[(size_t) (i * channels + c)] * kIntegerScale;
        }
    }
    else
    {
        // Float and lossy streams are fetched as floats and copied without scaling.
        floats.resize (std::max (floats.size(), total));
        got = sf_readf_float (file, floats.data(), wanted);

        for (int c = 0; c < channels; ++c)
        {
            auto* to = into.getWritePointer (c);

            for (sf_count_t i = 0; i < got; ++i)
                to[i] = floats[(size_t) (i * channels + c)];
        }
    }

    // A negative count from the library must not move the position back.
    got = std::max<sf_count_t> (got, 0);
    position += got;

    // Fewer frames than promised has three outcomes: a cut-short failure if the length was exact
    // or the source shrank, a damage failure if the decoder reports an error, and otherwise a
    // normal end, where frames is lowered so that the next call returns 0. The position has
    // already been advanced, so messages name the point the audio really reached.
    if (got < wanted)
    {
        const auto error = sf_error (file);
        const auto why = error != SF_ERR_NO_ERROR ? libraryText (sf_strerror (file)) : juce::String();

        // A stream whose length was only estimated may end early, unless the file itself
        // got shorter while it was read.
        if (lengthIsExact || (juce::int64) source->length() < openedLength)
            failCutShort (position, frames, why);

        if (error != SF_ERR_NO_ERROR)
            throw Failure (ExitCode::badInput, "the input " + shownName + " is damaged at " + secondsText (position, rate) + " (sample " + juce::String (position) + "): " + why + "; copy or download it again");

        // The decoder's length was an estimate and the stream ends here.
        frames = position;
    }

    return (int) got;
}

//==============================================================================
namespace
{
sf_count_t outputLength (void* user)
{
    struct stat status
    {
    };
    return ::fstat (static_cast<PendingFile*> (user)->descriptor(), &status) == 0 ? (sf_count_t) status.st_size : 0;
}

sf_count_t outputSeek (sf_count_t offset, int whence, void* user)
{
    auto* file = static_cast<PendingFile*> (user);
    // The errno of a failed seek is noted on the PendingFile, because the library's callback can
    // return only a number; fail() looks at that record later.
    const auto at = ::lseek (file->descriptor(), offset, whence);

    if (at < 0)
        file->recordFailure (errno);

    return at;
}

sf_count_t outputRead (void* into, sf_count_t count, void* user)
{
    const auto got = ::read (static_cast<PendingFile*> (user)->descriptor(), into, (size_t) count);
    return got < 0 ? 0 : got;
}

sf_count_t outputWrite (const void* from, sf_count_t count, void* user)
{
    // All or nothing: a write that did not succeed is reported as 0 bytes, so the library sees a
    // shortfall and the error comes out in write() or finish().
    return static_cast<PendingFile*> (user)->write (from, (size_t) count) ? count : 0;
}

sf_count_t outputTell (void* user)
{
    return ::lseek (static_cast<PendingFile*> (user)->descriptor(), 0, SEEK_CUR);
}

/** A RIFF header counts bytes in 32 bits; past this many, a WAV is written as RF64. */
constexpr juce::int64 kLargestWavData = 0xFFFFFFFFLL - (1 << 20);
} // namespace

// The expected length is in frames and is needed up front, because the container is fixed when the
// file is opened. For 24-bit stereo, at 6 bytes a frame, WAV gives way to RF64 above 715653119
// frames, a little over 4 hours at 48 kHz.
AudioOutput::AudioOutput (PendingFile& fileIn, const OutputFormat& format, const SampleFormat& samplesIn, double sampleRate, int numChannels, juce::int64 expectedLength)
    : file (fileIn)
    , samples (samplesIn)
    , channels (numChannels)
{
    auto container = format.container;
    // The frame count is 64-bit, so the whole product is computed in 64 bits. Lossy formats have 0
    // bits and are counted as 8, though the result matters only for WAV.
    const auto bytes = expectedLength * numChannels * std::max (samples.bits, 8) / 8;

    if (container == SF_FORMAT_WAV && bytes > kLargestWavData)
        container = SF_FORMAT_RF64;

    SF_INFO info{};
    info.samplerate = juce::roundToInt (sampleRate);
    info.channels = numChannels;

    if (samples.kind == SampleFormat::Kind::lossy)
        info.format = container | format.codec;
    else if (samples.kind == SampleFormat::Kind::floating)
        info.format = container | SF_FORMAT_FLOAT;
    else if (samples.bits == 8)
    {
        // WAV's 8-bit samples are unsigned, the other containers' signed.
        info.format = container | SF_FORMAT_PCM_S8;

        if (! sf_format_check (&info))
            info.format = container | SF_FORMAT_PCM_U8;
    }
    else
        info.format = container | (samples.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);

    const auto what = juce::String (numChannels == 1 ? "mono" : "stereo") + " at " + juce::String (info.samplerate) + " Hz as " + describe (format, samples);

    if (! sf_format_check (&info))
        throw Failure (ExitCode::badOutput, "the " + juce::String (format.name) + " format cannot hold " + what + "; choose .wav");

    SF_VIRTUAL_IO io{ outputLength, outputSeek, outputRead, outputWrite, outputTell };
    // The callbacks get the address of the PendingFile and use its descriptor, so it has to exist
    // for as long as this handle is open.
    handle.reset (sf_open_virtual (&io, SFM_WRITE, &info, &file));

    if (handle == nullptr)
        throw Failure (ExitCode::badOutput, "cannot write " + displayPath (file.target()) + " as " + what + " (" + libraryText (sf_strerror (nullptr)) + "); choose another rate or .wav");

    // The float formats' PEAK chunk carries the time it was written: without it, the same
    // render gives the same bytes.
    sf_command (asFile (handle), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

AudioOutput::~AudioOutput() = default;

// Takes numSamples frames beginning at start; the buffer has to hold that range in as many
// channels as the output was opened with.
void AudioOutput::write (const juce::AudioBuffer<float>& from, int start, int numSamples)
{
    if (numSamples <= 0)
        return;

    auto* output = asFile (handle);
    const auto total = (size_t) numSamples * (size_t) channels;
    sf_count_t written = 0;

    if (samples.isInteger())
    {
        // One symmetric scale, 2^(bits-1) both ways, and a clip at the positive limit: an
        // integer that was read comes back as itself.
        const auto scale = std::ldexp (1.0, samples.bits - 1);
        // The library expects integers that fill 32 bits, so narrower samples are moved to the
        // top: by 16 places for 16-bit, by 8 for 24-bit.
        const auto shift = 32 - samples.bits;
        integers.resize (std::max (integers.size(), total));

        for (int c = 0; c < channels; ++c)
        {
            const auto* samplesIn = from.getReadPointer (c, start);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto s = (double) samplesIn[i];
                // At 16 bits, 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 would be 32768, so
                // it is held at 32767. NaN is turned into silence first, because converting it to
                // an integer is undefined.
                const auto rounded = std::isnan (s) ? 0.0 : juce::jlimit (-scale, scale - 1.0, std::nearbyint (s * scale));
                // Multiplies instead of shifting, since a left shift of a negative value is
                // undefined before C++20. The product is formed in 64 bits and always fits an int:
                // -32768 × 65536 is exactly -2147483648.
                integers[(size_t) (i * channels + c)] = (int) ((juce::int64) rounded * ((juce::int64) 1 << shift));
            }
        }

        written = sf_writef_int (output, integers.data(), numSamples);
    }
    else
    {
        // Float and lossy outputs get the samples unscaled and unclipped, so values beyond ±1
        // reach the library as they are.
        floats.resize (std::max (floats.size(), total));

        for (int c = 0; c < channels; ++c)
        {
            const auto* samplesIn = from.getReadPointer (c, start);

            for (int i = 0; i < numSamples; ++i)
                floats[(size_t) (i * channels + c)] = samplesIn[i];
        }

        written = sf_writef_float (output, floats.data(), numSamples);
    }

    if (written != numSamples)
        fail (libraryText (sf_strerror (output)));
}

void AudioOutput::finish()
{
    // The handle is released before it is closed, so the automatic closer cannot close it a second
    // time, even when fail() throws. Closing may still write buffered audio and the final header,
    // so its result counts as part of the output. The error text is looked up by number, as the
    // handle no longer exists by then.
    const auto closed = sf_close (asFile (handle.release()));

    if (closed != 0)
        fail (libraryText (sf_error_number (closed)));
}

// Never returns normally: if closing the PendingFile does not itself throw, the Failure at the end
// does.
void AudioOutput::fail (const juce::String& what)
{
    // The file's own record names the system's reason (a full disk, say); failing that, the
    // library's.
    if (file.failure() != 0)
        file.close();

    throw Failure (ExitCode::badOutput, "writing " + displayPath (file.target()) + " failed (" + what.trim() + "); nothing was written under that name");
}

} // namespace QLM::Render
