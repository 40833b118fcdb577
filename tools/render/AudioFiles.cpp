#include "AudioFiles.h"

#include "Failure.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

/** A part's bytes as libsndfile sees them: [begin, end) of the source (end < 0: up to the
    source's end, wherever that is now), with some bytes replaced. */
class View : public Source
{
public:
    View (Source& baseIn, const AudioInput::Part& part);

    sf_count_t length() override
    {
        const auto whole = base.length();
        return std::max<sf_count_t> (0, (end < 0 ? whole : std::min (end, whole)) - begin);
    }

    sf_count_t tell() override { return position; }

    sf_count_t seek (sf_count_t offset, int whence) override
    {
        const auto from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position
                                                                      : length();

        if (from + offset < 0)
            return -1;

        position = from + offset;
        return position;
    }

    sf_count_t read (void* into, sf_count_t count) override
    {
        const auto got = readAt (position, into, count);
        position += got;
        return got;
    }

    sf_count_t readAt (sf_count_t offset, void* into, sf_count_t count) override
    {
        const auto size = length();

        if (offset < 0 || count <= 0 || offset >= size)
            return 0;

        const auto got = std::max<sf_count_t> (0, base.readAt (begin + offset, into, std::min (count, size - offset)));

        for (const auto& [at, bytes] : patches)
        {
            const auto from = std::max (at, offset), to = std::min (at + (sf_count_t) bytes.size(), offset + got);

            if (from < to)
                std::memcpy (static_cast<char*> (into) + (from - offset), bytes.data() + (from - at), (size_t) (to - from));
        }

        return got;
    }

private:
    Source& base;
    sf_count_t begin, end, position = 0;
    std::vector<std::pair<sf_count_t, std::string>> patches;
};

/** Reads a source forwards in blocks, for the scans of a stream's pages and frames. */
class Scanner
{
public:
    explicit Scanner (Source& sourceIn)
        : size (sourceIn.length())
        , source (sourceIn)
    {
    }

    /** `count` bytes at `offset`, valid until the next call, or nullptr where the source
        holds fewer. */
    const unsigned char* at (sf_count_t offset, sf_count_t count)
    {
        if (offset < 0 || count < 0 || offset + count > size)
            return nullptr;

        if (offset < start || offset + count > start + held)
        {
            block.resize ((size_t) std::max<sf_count_t> (1 << 16, count));
            start = offset;
            held = std::max<sf_count_t> (0, source.readAt (offset, block.data(), (sf_count_t) block.size()));

            if (offset + count > start + held)
                return nullptr;
        }

        return block.data() + (offset - start);
    }

    const sf_count_t size;

private:
    Source& source;
    std::vector<unsigned char> block;
    sf_count_t start = 0, held = 0;
};

std::uint32_t bigEndian32 (const unsigned char* b)
{
    return (std::uint32_t) b[0] << 24 | (std::uint32_t) b[1] << 16 | (std::uint32_t) b[2] << 8 | b[3];
}

std::uint32_t littleEndian32 (const unsigned char* b)
{
    return (std::uint32_t) b[3] << 24 | (std::uint32_t) b[2] << 16 | (std::uint32_t) b[1] << 8 | b[0];
}

std::uint64_t littleEndian64 (const unsigned char* b)
{
    std::uint64_t value = 0;

    for (int i = 7; i >= 0; --i)
        value = value << 8 | b[i];

    return value;
}

std::string bigEndianBytes (std::uint64_t value, int count)
{
    std::string out ((size_t) count, '\0');

    for (int i = count - 1; i >= 0; --i, value >>= 8)
        out[(size_t) i] = (char) (value & 0xff);

    return out;
}

/** Where an Ogg file's links begin, and whether its last one ends as a stream does. */
struct OggLayout
{
    std::vector<sf_count_t> linkStarts{ 0 };
    bool ends = false;
};

/** Walks the pages. A link begins at a beginning-of-stream page after other pages (cat
    joins streams so, each under its own serial); a file whose last page is cut, or whose
    last link has no end-of-stream page, lost its end. Bytes that are no page stop the walk,
    and the decoder's own reading decides the rest. */
OggLayout scanOgg (Source& source)
{
    Scanner in (source);
    OggLayout layout;
    sf_count_t at = 0;
    bool afterBeginning = false, ended = false;

    while (at < in.size)
    {
        const auto* header = in.at (at, 27);

        if (header == nullptr)
            return layout;

        if (std::memcmp (header, "OggS", 4) != 0 || header[4] != 0)
            break;

        const int flags = header[5], segments = header[26];
        const auto* lacing = in.at (at + 27, segments);

        if (lacing == nullptr)
            return layout;

        sf_count_t body = 0;

        for (int i = 0; i < segments; ++i)
            body += lacing[i];

        const auto next = at + 27 + segments + body;

        if (next > in.size)
            return layout;

        const bool beginning = (flags & 0x02) != 0;

        if (beginning && at > 0 && ! afterBeginning)
        {
            layout.linkStarts.push_back (at);
            ended = false;
        }

        afterBeginning = beginning;
        ended = ended || (flags & 0x04) != 0;
        at = next;
    }

    layout.ends = ended;
    return layout;
}

/** An MPEG audio frame's length in bytes and samples, or 0 for bytes that are no frame. */
struct MpegFrame
{
    int bytes = 0, samples = 0, tagOffset = 0;
};

MpegFrame mpegFrame (const unsigned char* h)
{
    static const int bitrates[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
    };
    static const int rates[3] = { 44100, 48000, 32000 };

    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3, bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;

    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0 || version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return {};

    const bool first = version == 3;
    const int rate = rates[rateIndex] >> (first ? 0 : version == 2 ? 1
                                                                   : 2);
    const int kbps = bitrates[first ? 3 - layer : layer == 3 ? 3
                                                             : 4][bitrateIndex];
    const int padding = (h[2] >> 1) & 1;
    const bool mono = (h[3] >> 6) == 3;
    MpegFrame frame;

    if (layer == 3)
    {
        frame.bytes = (12 * kbps * 1000 / rate + padding) * 4;
        frame.samples = 384;
    }
    else
    {
        const bool third = layer == 1, halfFrame = third && ! first;
        frame.bytes = (halfFrame ? 72 : 144) * kbps * 1000 / rate + padding;
        frame.samples = halfFrame ? 576 : 1152;
    }

    // The Xing or Info tag of a layer III stream sits after the side information.
    frame.tagOffset = 4 + ((h[1] & 1) == 0 ? 2 : 0) + (first ? (mono ? 17 : 32) : (mono ? 9 : 17));
    return frame;
}

/** One MP3 stream of a file: from its start (or its Xing/Info frame's ID3 tag) on. */
struct MpegStream
{
    sf_count_t begin = 0, frameAt = 0, tagAt = -1, end = 0;
    std::uint32_t tagFlags = 0, declaredFrames = 0;
    juce::int64 frames = 0;
    int samplesPerFrame = 0;
};

/** The byte offsets of a RIFF-family file's metadata lists (LIST, or INFO where a writer
    put one at the top) whose entries run past the list's end. libsndfile sums an entry's
    size into a 32-bit count of what it has read, so a size near 4 GB wraps that count and
    it walks the list for minutes; such a list is metadata that no entry can be trusted in. */
std::vector<sf_count_t> damagedLists (Source& source)
{
    Scanner scan (source);
    std::vector<sf_count_t> damaged;
    const auto* head = scan.at (0, 12);

    if (head == nullptr || std::memcmp (head + 8, "WAVE", 4) != 0)
        return damaged;

    const bool bigEndian = std::memcmp (head, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0;

    if (! bigEndian && ! rf64 && std::memcmp (head, "RIFF", 4) != 0)
        return damaged;

    const auto size32 = [bigEndian] (const unsigned char* b) -> std::uint64_t
    {
        return bigEndian ? bigEndian32 (b) : littleEndian32 (b);
    };
    const auto isId = [] (const unsigned char* b, const char* id)
    { return std::memcmp (b, id, 4) == 0; };
    std::uint64_t rf64DataSize = 0;

    for (sf_count_t at = 12; at + 8 <= scan.size;)
    {
        const auto* chunk = scan.at (at, 8);
        auto size = size32 (chunk + 4);

        if (isId (chunk, "ds64") && scan.at (at + 8, 24) != nullptr)
            rf64DataSize = littleEndian64 (scan.at (at + 8, 24) + 8);

        if (isId (chunk, "data") && size == 0xFFFFFFFFu)
        {
            // A streaming writer's "unknown": the audio runs to the end, or RF64's ds64 says.
            if (! rf64 || rf64DataSize == 0)
                break;

            size = rf64DataSize;
        }

        if ((isId (chunk, "LIST") || isId (chunk, "INFO")) && size > 8)
        {
            // The entries as libsndfile walks them: while it has read less than the list
            // holds (its size, or the rest of the file if that is less), INFO and adtl are bare
            // markers, a data or a zero marker ends the list, and anything else is an id and a
            // padded size, read even where it lies past the list's end.
            const auto begin = at + 8;
            const auto length = std::min<std::uint64_t> (size, (std::uint64_t) (scan.size - begin));

            for (sf_count_t q = begin; (std::uint64_t) (q - begin) < length && q + 4 <= scan.size;)
            {
                const auto* entry = scan.at (q, 4);

                if (isId (entry, "INFO") || isId (entry, "adtl"))
                {
                    q += 4;
                    continue;
                }

                if (isId (entry, "data") || isId (entry, "\0\0\0\0") || q + 8 > scan.size)
                    break;

                const auto entrySize = size32 (scan.at (q + 4, 4));
                const auto padded = entrySize + (entrySize & 1);

                if ((std::uint64_t) (q + 8 - begin) + padded > length)
                {
                    damaged.push_back (at);
                    break;
                }

                q += 8 + (sf_count_t) padded;
            }
        }

        at += 8 + (sf_count_t) std::min<std::uint64_t> (size + (size & 1), (std::uint64_t) 1 << 62);
    }

    return damaged;
}

/** The MP3 streams of a file, each from a Xing/Info frame on (MP3s joined with cat keep
    each one's own), with the frames each really holds. An empty list for a file whose
    frames cannot all be walked: then the decoder alone decides. */
std::vector<MpegStream> scanMpeg (Source& source)
{
    Scanner in (source);
    std::vector<MpegStream> streams;
    sf_count_t at = 0, tagStart = -1;

    while (at < in.size)
    {
        const auto* b = in.at (at, std::min<sf_count_t> (10, in.size - at));

        if (b == nullptr)
            return {};

        const auto left = in.size - at;

        if (left >= 10 && std::memcmp (b, "ID3", 3) == 0)
        {
            if (tagStart < 0)
                tagStart = at;

            const sf_count_t size = (sf_count_t) (b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f);
            at += 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
            continue;
        }

        if (left >= 128 && std::memcmp (b, "TAG", 3) == 0)
        {
            at += 128;
            continue;
        }

        if (left < 4)
            return {};

        const auto frame = mpegFrame (b);

        if (frame.bytes == 0)
            return {};

        // A frame cut at the end of the file holds nothing the decoder delivers.
        if (at + frame.bytes > in.size)
            break;

        const auto* tag = in.at (at + frame.tagOffset, 12);
        const bool tagged = tag != nullptr && (std::memcmp (tag, "Xing", 4) == 0 || std::memcmp (tag, "Info", 4) == 0);

        if (tagged || streams.empty())
        {
            MpegStream stream;
            stream.begin = streams.empty() ? 0 : tagStart >= 0 ? tagStart
                                                               : at;
            stream.samplesPerFrame = frame.samples;

            if (tagged)
            {
                stream.frameAt = at;
                stream.tagAt = at + frame.tagOffset;
                stream.tagFlags = bigEndian32 (tag + 4);
                stream.declaredFrames = bigEndian32 (tag + 8);
            }

            if (! streams.empty())
                streams.back().end = stream.begin;

            streams.push_back (stream);
        }

        if (! tagged)
            ++streams.back().frames;

        tagStart = -1;
        at += frame.bytes;
    }

    if (! streams.empty())
        streams.back().end = in.size;

    return streams;
}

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

// The GUIDs that stand for Wave64's "riff", "wave" and "data".
const unsigned char kWave64Riff[16] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
const unsigned char kWave64Wave[16] = { 'w', 'a', 'v', 'e', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
const unsigned char kWave64Data[16] = { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };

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
struct AudioInput::Part
{
    sf_count_t begin = 0, end = -1;
    /** Bytes replaced where the file is read: a length field corrected to the stream. */
    std::vector<std::pair<sf_count_t, std::string>> patches;
    /** Frames the part decodes to, and what its header says, -1 where it says nothing. */
    juce::int64 frames = 0, declared = -1;
    /** For a corrected MP3 count: the header's frames are the decoder's less this. */
    juce::int64 correction = 0;
    bool countByDecoding = false;
};

namespace
{
View::View (Source& baseIn, const AudioInput::Part& part)
    : base (baseIn)
    , begin (part.begin)
    , end (part.end)
    , patches (part.patches)
{
}
} // namespace

AudioInput::AudioInput (const Path& file)
    : shownName (displayPath (file))
{
    std::error_code error;

    if (std::filesystem::is_directory (file, error))
        throw Failure (ExitCode::badInput, "the input " + shownName + " is a folder; give an audio file");

    // Without O_NONBLOCK a pipe nobody writes to would hold the run here for good.
    const auto fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
    {
        const auto reason = errno;

        if (reason == ENOENT)
            throw Failure (ExitCode::badInput, "the input " + shownName + " does not exist; check the path");

        throw Failure (ExitCode::badInput, "cannot open the input " + shownName + " (" + systemErrorText (reason) + "); check its permissions");
    }

    source = std::make_unique<FileSource> (fd);
    struct stat status
    {
    };

    if (::fstat (fd, &status) != 0)
        throw Failure (ExitCode::badInput, "cannot read the input " + shownName + " (" + systemErrorText (errno) + ")");

    // The checks of a file as a whole (its header's sizes against its length, the end of its
    // stream) need all of it before the first sample is rendered.
    if (! S_ISREG (status.st_mode))
        throw Failure (ExitCode::badInput, "the input " + shownName + " is not a regular file but a pipe or a device; opx7-render checks a file as a whole before it renders it, so save the audio to a file first");

    const auto flags = ::fcntl (fd, F_GETFL);

    if (flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw Failure (ExitCode::badInput, "cannot read the input " + shownName + " (" + systemErrorText (errno) + ")");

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

void AudioInput::findParts()
{
    parts.assign (1, Part{});

    // A damaged metadata list is hidden from libsndfile as padding, which it skips whole;
    // the audio does not depend on it.
    for (const auto at : damagedLists (*source))
    {
        parts[0].patches.emplace_back (at, "JUNK");
        warningLines.add ("warning: the metadata list at byte " + juce::String (at) + " of " + shownName + " is damaged; it was skipped");
    }

    unsigned char head[26]{};
    const auto got = source->readAt (0, head, sizeof (head));

    // A FLAC's STREAMINFO count is 0 from a writer that could not seek back to it, and may
    // be wrong; libsndfile stops at whatever it says, but reads to the end of the frames
    // when it says 0 ("unknown").
    if (got == (sf_count_t) sizeof (head) && std::memcmp (head, "fLaC", 4) == 0 && (head[4] & 0x7f) == 0)
    {
        std::uint64_t packed = 0;

        for (int i = 18; i < 26; ++i)
            packed = packed << 8 | head[i];

        constexpr auto countBits = (std::uint64_t (1) << 36) - 1;
        const auto declared = packed & countBits;
        parts[0].patches.emplace_back (18, bigEndianBytes (packed & ~countBits, 8));
        parts[0].declared = declared > 0 ? (juce::int64) declared : -1;
        parts[0].countByDecoding = true;
        return;
    }

    if (got >= 4 && std::memcmp (head, "OggS", 4) == 0)
    {
        // libsndfile reads an Ogg file's first link only.
        const auto layout = scanOgg (*source);
        parts.clear();

        for (size_t i = 0; i < layout.linkStarts.size(); ++i)
        {
            Part link;
            link.begin = layout.linkStarts[i];
            link.end = i + 1 < layout.linkStarts.size() ? layout.linkStarts[i + 1] : -1;
            parts.push_back (link);
        }

        oggEnds = layout.ends;
        return;
    }

    if (got >= 4 && (std::memcmp (head, "ID3", 3) == 0 || mpegFrame (head).bytes > 0))
    {
        // The decoder stops where the first Xing/Info frame's count says, whether that
        // count covers the whole file or not; each stream is opened on its own, its count
        // set to the frames it holds. The tag's byte count follows, or the decoder warns
        // on its own about a size it no longer matches.
        const auto streams = scanMpeg (*source);

        if (streams.empty())
            return;

        parts.clear();

        for (size_t i = 0; i < streams.size(); ++i)
        {
            const auto& stream = streams[i];
            Part link;
            link.begin = stream.begin;
            link.end = i + 1 < streams.size() ? stream.end : -1;

            if (stream.tagAt >= 0 && (stream.tagFlags & 1) != 0)
            {
                if (stream.frames != (juce::int64) stream.declaredFrames)
                {
                    link.patches.emplace_back (stream.tagAt + 8 - link.begin, bigEndianBytes ((std::uint64_t) stream.frames, 4));
                    link.correction = ((juce::int64) stream.declaredFrames - stream.frames) * stream.samplesPerFrame;
                }

                if ((stream.tagFlags & 2) != 0)
                {
                    // The tag counts the bytes of its stream's frames, its own frame's too.
                    link.patches.emplace_back (stream.tagAt + 12 - link.begin, bigEndianBytes ((std::uint64_t) std::max<sf_count_t> (0, stream.end - stream.frameAt), 4));
                }
            }

            parts.push_back (link);
        }
    }
}

LibraryFile AudioInput::openPart (size_t index, std::unique_ptr<Source>& into, void* info)
{
    into = std::make_unique<View> (*source, parts[index]);
    SF_VIRTUAL_IO io{ sourceLength, sourceSeek, sourceRead, refuseWrite, sourceTell };
    return LibraryFile (sf_open_virtual (&io, SFM_READ, static_cast<SF_INFO*> (info), into.get()));
}

juce::int64 AudioInput::countFrames (size_t index)
{
    std::unique_ptr<Source> countingView;
    SF_INFO info{};
    auto counting = openPart (index, countingView, &info);

    if (counting == nullptr)
        throw Failure (ExitCode::badInput, "cannot read the input " + shownName + " (libsndfile: " + libraryText (sf_strerror (nullptr)) + "); the file is damaged");

    std::vector<int> block (4096 * (size_t) std::max (1, info.channels));
    juce::int64 counted = 0;

    for (;;)
    {
        const auto got = sf_readf_int (asFile (counting), block.data(), 4096);

        if (got <= 0)
            break;

        counted += got;
    }

    if (sf_error (asFile (counting)) != SF_ERR_NO_ERROR)
    {
        const auto why = libraryText (sf_strerror (asFile (counting)));

        // A stream cut short is the likelier story when its header promised more.
        if (parts[index].declared > counted)
            return counted;

        failDamaged (counted, why);
    }

    return counted;
}

void AudioInput::open()
{
    findParts();
    SF_INFO info{};
    handle = openPart (0, view, &info);

    if (handle == nullptr)
    {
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

    openedLength = (juce::int64) source->length();
    channels = info.channels;
    rate = (double) info.samplerate;
    libraryFormat = info.format;
    samples = sampleFormatOf (info.format & SF_FORMAT_SUBMASK);
    format = containerName (info.format);
    lengthIsExact = samples.kind != SampleFormat::Kind::lossy;

    if (channels < 1 || channels > 2)
        throw Failure (ExitCode::badInput, "the input " + shownName + " has " + juce::String (channels) + " channels; OPX-7 takes mono or stereo, so split it into stereo pairs first");

    if (rate <= 0.0 || info.frames < 0)
        throw Failure (ExitCode::badInput, "the input " + shownName + " has no valid sample rate or length; the file is damaged");

    if (rate < kLowestRate || rate > kHighestRate)
        throw Failure (ExitCode::badInput, "the input " + shownName + " has a sample rate of " + juce::String (info.samplerate) + " Hz; opx7-render renders rates from " + juce::String (kLowestRate, 0) + " to " + juce::String (kHighestRate, 0) + " Hz, so resample it first");

    // Every part's length, from its header or, where the header cannot tell (a stream's
    // end not found, a FLAC's count that may be wrong), by decoding it once.
    juce::int64 total = 0, headerTotal = 0;
    bool headerWrong = false;

    for (size_t i = 0; i < parts.size(); ++i)
    {
        auto& p = parts[i];
        auto length = (juce::int64) info.frames;

        if (i > 0)
        {
            std::unique_ptr<Source> linkView;
            SF_INFO linkInfo{};
            const auto link = openPart (i, linkView, &linkInfo);

            if (link == nullptr)
                throw Failure (ExitCode::badInput, "cannot read the input " + shownName + " after " + secondsText (total, rate) + ", where its stream number " + juce::String ((int) i + 1) + " begins (libsndfile: " + libraryText (sf_strerror (nullptr)) + "); the file is damaged");

            if (linkInfo.channels != channels || linkInfo.samplerate != info.samplerate || (linkInfo.format & SF_FORMAT_SUBMASK) != (info.format & SF_FORMAT_SUBMASK))
                throw Failure (ExitCode::badInput, "the input " + shownName + " joins streams that differ: the one from " + secondsText (total, rate) + " is " + juce::String (linkInfo.channels) + "-channel at " + juce::String (linkInfo.samplerate) + " Hz, the first " + juce::String (channels) + "-channel at " + juce::String (info.samplerate) + " Hz; render its streams one by one");

            length = linkInfo.frames;
        }

        if (length < 0)
            throw Failure (ExitCode::badInput, "the input " + shownName + " has no valid length; the file is damaged");

        if (p.countByDecoding || length == SF_COUNT_MAX)
            length = countFrames (i);

        if (p.correction != 0)
            p.declared = length + p.correction;

        p.frames = length;

        if (p.declared > length)
            failCutShort (total + length, total + p.declared, {});

        headerWrong = headerWrong || (p.declared >= 0 && p.declared != length);
        headerTotal += p.declared >= 0 ? p.declared : length;
        total += length;
    }

    frames = total;

    // A stream that stops without its end-of-stream page lost its end, whatever decodes.
    if ((libraryFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && ! oggEnds)
        throw Failure (ExitCode::badInput, "the input " + shownName + " is cut short: its audio stops at " + secondsText (frames, rate) + " (sample " + juce::String (frames) + ") before the end of its stream; copy or download it again");

    if (headerWrong)
        warningLines.add ("warning: the header of " + shownName + " gives its length as " + secondsText (headerTotal, rate) + ", but its audio runs to " + secondsText (frames, rate) + "; it was read to its end");

    checkWhole();
}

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

        if (promised > frames)
            failCutShort (frames, promised, {});
    }

    const auto width = (juce::int64) bytesPerSample (libraryFormat & SF_FORMAT_SUBMASK) * channels;
    // Frames a 64-bit audio size holds; 0 where it is unknown (0, or all ones).
    const auto dataChunkFrames = [file, width] (std::uint64_t size) -> juce::int64
    {
        return file != nullptr && width > 0 && size < ((std::uint64_t) 1 << 62) ? (juce::int64) size / width : 0;
    };
    const auto wave64DataSize = [this, available]() -> std::uint64_t
    {
        for (sf_count_t at = 40; at + 24 <= available;)
        {
            unsigned char chunk[24]{};

            if (source->readAt (at, chunk, 24) != 24)
                break;

            const auto size = littleEndian64 (chunk + 16);

            if (std::memcmp (chunk, kWave64Data, 16) == 0)
                return size >= 24 ? size - 24 : 0;

            if (size < 24 || size > ((std::uint64_t) 1 << 62))
                break;

            at += (sf_count_t) ((size + 7) & ~(std::uint64_t) 7);
        }

        return 0;
    };

    // The container's own size: RIFF, RF64, Wave64 and FORM files say how many bytes they
    // hold, and one that promises more than the file has lost its end, even when the audio
    // itself is whole and only the metadata after it is cut. One byte less is the pad byte
    // that some writers count but never write. A streaming writer that cannot seek back
    // leaves a RIFF size of 0xFFFFFFFF, "unknown".
    unsigned char head[40]{};
    const auto got = source->readAt (0, head, sizeof (head));

    if (got >= 12)
    {
        const auto little = (juce::int64) littleEndian32 (head + 4);
        const auto big = (juce::int64) bigEndian32 (head + 4);
        const bool wave = std::memcmp (head + 8, "WAVE", 4) == 0;
        juce::int64 declared = -1;

        if (std::memcmp (head, "RIFF", 4) == 0 && wave && little != 0xFFFFFFFFLL)
            declared = little + 8;
        else if (std::memcmp (head, "RIFX", 4) == 0 && wave && big != 0xFFFFFFFFLL)
            declared = big + 8;
        else if (std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0))
            declared = big + 8;
        else if ((std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0) && wave && got >= 36 && std::memcmp (head + 12, "ds64", 4) == 0)
        {
            // RF64 keeps its sizes in ds64, 64 bits each: the file's, then the audio's.
            const auto riffSize = littleEndian64 (head + 20), dataSize = littleEndian64 (head + 28);

            if (riffSize != 0 && riffSize < ((std::uint64_t) 1 << 62))
                declared = (juce::int64) riffSize + 8;

            promised = std::max (promised, dataChunkFrames (dataSize));
        }
        else if (got >= 40 && std::memcmp (head, kWave64Riff, 16) == 0 && std::memcmp (head + 24, kWave64Wave, 16) == 0)
        {
            // Wave64 counts its chunks' sizes with their 24-byte headers, the file's too.
            declared = (juce::int64) std::min<std::uint64_t> (littleEndian64 (head + 16), (std::uint64_t) 1 << 62);
            promised = std::max (promised, dataChunkFrames (wave64DataSize()));
        }

        if (file != nullptr && promised > frames)
            failCutShort (frames, promised, {});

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

void AudioInput::failDamaged (juce::int64 at, const juce::String& why)
{
    throw Failure (ExitCode::badInput, "the input " + shownName + " is damaged at " + secondsText (at, rate) + " (sample " + juce::String (at) + "): " + why + "; copy or download it again");
}

int AudioInput::read (juce::AudioBuffer<float>& into, int numSamples)
{
    jassert (into.getNumChannels() >= channels && into.getNumSamples() >= numSamples);
    const auto wanted = (int) std::min<juce::int64> (numSamples, frames - position);
    int done = 0;

    while (done < wanted)
    {
        auto* file = asFile (handle);
        const auto asked = (int) std::min<juce::int64> (wanted - done, parts[part].frames - partPosition);
        const auto total = (size_t) asked * (size_t) channels;
        sf_count_t got = 0;

        if (asked > 0 && samples.isInteger())
        {
            integers.resize (std::max (integers.size(), total));
            got = std::max<sf_count_t> (0, sf_readf_int (file, integers.data(), asked));

            for (int c = 0; c < channels; ++c)
            {
                auto* to = into.getWritePointer (c, done);

                for (sf_count_t i = 0; i < got; ++i)
                    to[i] = (float) integers[(size_t) (i * channels + c)] * kIntegerScale;
            }
        }
        else if (asked > 0)
        {
            floats.resize (std::max (floats.size(), total));
            got = std::max<sf_count_t> (0, sf_readf_float (file, floats.data(), asked));

            for (int c = 0; c < channels; ++c)
            {
                auto* to = into.getWritePointer (c, done);

                for (sf_count_t i = 0; i < got; ++i)
                    to[i] = floats[(size_t) (i * channels + c)];
            }
        }

        done += (int) got;
        position += got;
        partPosition += got;

        if (got == asked && partPosition < parts[part].frames)
            continue;

        if (partPosition < parts[part].frames)
        {
            const auto error = sf_error (file);
            const auto why = error != SF_ERR_NO_ERROR ? libraryText (sf_strerror (file)) : juce::String();

            // A stream whose length was only estimated may end early, unless the file itself
            // got shorter while it was read.
            if (lengthIsExact || (juce::int64) source->length() < openedLength)
                failCutShort (position, frames, why);

            if (error != SF_ERR_NO_ERROR)
                failDamaged (position, why);

            // The decoder's length was an estimate and this stream ends here.
            frames -= parts[part].frames - partPosition;
            parts[part].frames = partPosition;
        }

        if (part + 1 >= parts.size())
            break;

        // The next link of a chained stream, checked when the file was opened.
        SF_INFO info{};
        handle.reset();
        handle = openPart (++part, view, &info);
        partPosition = 0;

        if (handle == nullptr)
            failDamaged (position, libraryText (sf_strerror (nullptr)));
    }

    return done;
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
