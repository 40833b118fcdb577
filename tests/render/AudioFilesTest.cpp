// opx7-render against the files users have: every format it reads, damaged and unusual
// files, files cut while they are read, full disks and interrupted runs, loudness.

#include "fixtures/AudioFileFixtures.h"
#include "fixtures/RenderRuns.h"

#include <AudioFiles.h>
#include <Failure.h>
#include <Loudness.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace QLM::Test
{
namespace
{
constexpr int kRate = 48000;

/** A tone written by libsndfile in `format`. */
std::function<void (const juce::File&)> library (int format, int channels = 2, int frames = 9600, int rate = kRate)
{
    // The arguments are captured by value because the maker runs after library has returned.
    return [=] (const juce::File& file)
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (handle, nullptr) << sf_strerror (nullptr);

        // Channel c turns by 0.03 * (c + 1) radians per frame, so swapped or merged channels show
        // up in a comparison. The peak of 0.4 leaves headroom for lossy encoders, which can
        // overshoot.
        std::vector<float> samples;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                samples.push_back (0.4f * (float) std::sin (0.03 * i * (c + 1)));

        EXPECT_EQ (sf_writef_float (handle, samples.data(), frames), frames);
        // Closing completes the header and flushes the encoder, so an error here means a damaged
        // fixture even when every frame was accepted.
        EXPECT_EQ (sf_close (handle), 0);
    };
}

// Writes `content` exactly as given, zero bytes included, for files that no library would produce.
// The closure keeps its own copy of the bytes.
std::function<void (const juce::File&)> bytes (const std::string& content)
{
    return [content] (const juce::File& file)
    { ASSERT_TRUE (file.replaceWithData (content.data(), content.size())); };
}

using Maker = std::function<void (const juce::File&)>;

/** What `make` writes, its bytes then changed by `change`. */
Maker changed (Maker make, std::function<std::string (std::string)> change)
{
    // Works on the finished file, so the encoder never sees the change: the result is a valid file
    // with just those bytes altered.
    return [make, change] (const juce::File& file)
    {
        make (file);
        const auto content = change (fileBytes (file));
        ASSERT_TRUE (file.replaceWithData (content.data(), content.size()));
    };
}

/** What `make` writes, cut to `fraction` of its bytes. */
Maker cutTo (Maker make, double fraction)
{
    // The product is cut down to a whole number of bytes: half of 101 bytes keeps 50.
    return changed (make, [fraction] (std::string content)
                    { return content.substr (0, (size_t) ((double) content.size() * fraction)); });
}

/** What `first` and `second` write, one after the other, as cat joins files. */
Maker joined (Maker first, Maker second)
{
    return [first, second] (const juce::File& file)
    {
        // The second maker needs a file of its own, since each maker writes its file from the
        // start.
        const auto other = file.getSiblingFile (file.getFileName() + ".second");
        first (file);
        second (other);
        const auto content = fileBytes (file) + fileBytes (other);
        // The helper file has to go, because the tests list the folder after the input is made and
        // expect only known files in it.
        ASSERT_TRUE (other.deleteFile());
        ASSERT_TRUE (file.replaceWithData (content.data(), content.size()));
    };
}

/** A float WAV of what libsndfile decodes of `first` and then of `second`, each read alone. */
Maker decodedOneAfterTheOther (Maker first, Maker second)
{
    return [first, second] (const juce::File& file)
    {
        // Gives the expected audio of a joined file without relying on how libsndfile handles the
        // seam: each stream is decoded from its own file and the channels are appended.
        FloatChannels all;
        double rate = 0.0;

        for (const auto& make : { first, second })
        {
            const auto piece = file.getSiblingFile ("piece");
            make (piece);
            const auto back = readAudio (piece);
            ASSERT_TRUE (piece.deleteFile());
            // Rate and channel count end up as those of the last piece, so both makers must agree
            // on them.
            rate = back.rate;
            all.resize (back.samples.size());
            for (size_t c = 0; c < all.size(); ++c)
                all[c].insert (all[c].end(), back.samples[c].begin(), back.samples[c].end());
        }

        // Float samples keep the decoded values as they are, so the comparison with the render can
        // be exact.
        writeAudio (file, all, rate, 32);
    };
}

/** A small FLAC whose header promises `frames` frames (the 36-bit count of its STREAMINFO). */
Maker flacPromising (std::uint64_t frames)
{
    // The audio stays 4800 mono frames, 0.10 s at 48 kHz, whatever the header promises; only the
    // count is replaced.
    return changed (library (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 4800), [frames] (std::string content)
                    { return withFlacCount (std::move (content), frames); });
}

/** An AIFF's bytes with the FORM size made to match their length. */
std::string withFormSize (std::string aiff)
{
    // The FORM size sits in bytes 4 to 7, big-endian, and leaves out the 8 bytes up to its own
    // end: a file of 38 bytes gets 30. Without this a shortened AIFF would look cut, not merely
    // short of a chunk.
    return aiff.replace (4, 4, bigEndian (aiff.size() - 8, 4));
}

// One channel of two-byte samples in WAV's little-endian order, so 4800 frames make 9600 bytes.
std::string pcm16Data (int frames) { return packedSamples (toneIntegers (16, 1, frames), 16, false); }

/** Starts the renderer in `folder` without waiting for it, with SIGINT, SIGTERM and SIGHUP
    at their default actions as an interactive shell starts a program (a test runner started
    in the background ignores SIGINT, and its children would inherit that), except those in
    `ignored`, which it starts ignoring as nohup does. */
pid_t startRenderer (const juce::File& folder, const std::vector<std::string>& arguments, std::initializer_list<int> ignored = {})
{
    // The program's path comes first, as its argument 0, followed by the arguments in the order
    // given.
    std::vector<std::string> command{ OPX7_RENDER_PATH };
    command.insert (command.end(), arguments.begin(), arguments.end());

    sigset_t defaults;
    sigemptyset (&defaults);
    // A signal in this set is put back to its default action in the child, so one that is meant to
    // stay ignored must be left out, or the setting made below would be undone.
    for (const auto s : { SIGINT, SIGTERM, SIGHUP })
        if (std::find (ignored.begin(), ignored.end(), s) == ignored.end())
            sigaddset (&defaults, s);

    // An ignored disposition passes to the child; the parent's own is put back at once.
    std::vector<std::pair<int, sighandler_t>> previous;
    // This changes the test process itself for a moment, so each old handler is kept to be put
    // back. The spawn has to fall between the two loops.
    for (const auto s : ignored)
        previous.emplace_back (s, ::signal (s, SIG_IGN));

    const auto pid = spawnIn (folder, command, defaults, true);

    for (const auto& [s, handler] : previous)
        ::signal (s, handler);

    return pid;
}

class RenderFiles : public RenderFolder
{
protected:
    // Checks a failed run from outside: the exit code, nothing on standard output, one line on
    // standard error that starts with the program's name and holds `says`, and an unchanged
    // folder. Take `filesBefore` after the inputs exist and before the run starts.
    void expectCleanFailure (const RenderRun& run, int exitCode, const std::string& says, const std::string& filesBefore)
    {
        EXPECT_EQ (run.exitCode, exitCode);
        EXPECT_EQ (run.out, "");
        EXPECT_NE (run.err.find (says), std::string::npos) << run.err;
        // Counting line ends catches both a second message and a message without its final
        // newline.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ (run.err.rfind ("opx7-render: ", 0), 0u) << run.err;
        EXPECT_EQ (filesInFolder(), filesBefore) << "no output and no temporary file left";
    }
};
} // namespace

// Each case gets an emptied folder, its input and one run of the command. An input that must fail
// is checked for its message and for leftovers; one that must render is compared sample by sample
// with its own audio, then opened again in-process for its length and warnings.
TEST_F (RenderFiles, EveryFormatReadsAndEveryDamagedFileFailsCleanly)
{
    const int frames = 4800;
    const auto tone = pcm16Data (frames);
    // One cue point: the count 1, then identifier 1, position 0, the chunk it refers to, two zero
    // offsets and sample 100. The label in the list below names the same identifier 1.
    const auto cue = riffChunk ("cue ", littleEndian (1, 4) + littleEndian (1, 4) + littleEndian (0, 4) + "data" + littleEndian (0, 4) + littleEndian (0, 4) + littleEndian (100, 4));
    // The length 10 takes in the terminating zero of the nine letters, which also keeps the chunk
    // at an even size, as RIFF wants.
    const auto markers = riffChunk ("LIST", "adtl" + riffChunk ("labl", littleEndian (1, 4) + std::string ("Verse one", 10)));
    const auto withMarkers = wavFile ({ fmtChunk (1, kRate, 16), riffChunk ("data", tone), cue, markers });
    // The same audio without the extra chunks: what a reader should still find in the file with
    // the damaged list.
    const auto clean = wavFile ({ fmtChunk (1, kRate, 16), riffChunk ("data", tone) });
    // An entry of nearly 4 GB in a list of a few bytes: libsndfile's count of the list wraps.
    const auto damagedList = riffChunk ("LIST", "INFO" + std::string ("IXYZ") + littleEndian (0xFFFFFFF4u, 4) + "abcd");
    // The description chunk stands before the audio and fills bytes 44 to 645, so a cut at byte
    // 300 falls inside it and no audio is left.
    const auto broadcast = wavFile ({ fmtChunk (1, kRate, 16), riffChunk ("bext", std::string (602, ' ')), riffChunk ("data", tone) });
    // The AIFF body holds the same kind of tone as the WAV data, but with the high byte first.
    const auto aiffBody = packedSamples (toneIntegers (16, 1, frames), 16, true);

    // The second stream is half as long as the first, 4800 frames after 9600. Reading one stream
    // only, or the two in the wrong order, therefore cannot pass for the joined 14400 frames.
    const auto vorbis = library (SF_FORMAT_OGG | SF_FORMAT_VORBIS), shortVorbis = library (SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 4800);
    const auto opus = library (SF_FORMAT_OGG | SF_FORMAT_OPUS), shortOpus = library (SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 4800);
    const auto mp3 = library (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III), shortMp3 = library (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 4800);
    // The settings match those inside flacPromising, so this file also serves as the true audio of
    // the one with half the count.
    const auto flac = library (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 4800);
    const auto pcmWav = library (SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // Leaving out the last members makes a plain case: the file renders, its own decoding is the
    // reference, and no warning is expected.
    struct Case
    {
        const char* name;
        const char* file;
        Maker make;
        /** What the one line says; nullptr: the file renders. */
        const char* fails = nullptr;
        /** Where libsndfile reads less than the file holds: a file of the audio it holds. */
        Maker holds = nullptr;
        /** What the input's one warning says; nullptr: it has none. */
        const char* warns = nullptr;
    };

    // The figures in the messages follow from the files. A cut at 44 + 4000 bytes leaves 2000 mono
    // 16-bit samples, or 0.04 s at 48 kHz. The damaged list starts at byte 36, after 12 bytes of
    // RIFF header and 24 of format chunk. The longest promise is 2^32 + 100 = 4294967396 frames,
    // or 89478.49 s.
    const Case cases[] = {
        // Formats the renderer reads: with the power off, the output is the input.
        { "8-bit WAV", "u8.wav", library (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) },
        { "12-bit WAV", "12.wav", bytes (wavFile ({ fmtChunk (1, kRate, 12), riffChunk ("data", packedSamples (toneIntegers (12, 1, frames), 12, false)) })) },
        { "20-bit WAV", "20.wav", bytes (wavFile ({ fmtChunk (2, kRate, 20), riffChunk ("data", packedSamples (toneIntegers (20, 2, frames), 20, false)) })) },
        { "32-bit integer WAV", "i32.wav", library (SF_FORMAT_WAV | SF_FORMAT_PCM_32) },
        { "64-bit float WAV", "f64.wav", library (SF_FORMAT_WAV | SF_FORMAT_DOUBLE) },
        { "A-law WAV", "alaw.wav", library (SF_FORMAT_WAV | SF_FORMAT_ALAW) },
        { "u-law WAV", "ulaw.wav", library (SF_FORMAT_WAV | SF_FORMAT_ULAW) },
        { "WAVE_FORMAT_EXTENSIBLE", "ext.wav", library (SF_FORMAT_WAVEX | SF_FORMAT_PCM_24) },
        { "RF64", "a.rf64", library (SF_FORMAT_RF64 | SF_FORMAT_PCM_24) },
        { "Wave64", "a.w64", library (SF_FORMAT_W64 | SF_FORMAT_FLOAT) },
        { "12-bit AIFF", "12.aiff", bytes (aiffFile (1, (std::uint32_t) frames, 12, packedSamples (toneIntegers (12, 1, frames), 12, true))) },
        { "20-bit AIFF", "20.aiff", bytes (aiffFile (1, (std::uint32_t) frames, 20, packedSamples (toneIntegers (20, 1, frames), 20, true))) },
        { "AIFF-C, float", "float.aifc", library (SF_FORMAT_AIFF | SF_FORMAT_FLOAT) },
        { "AIFF-C, A-law", "alaw.aifc", library (SF_FORMAT_AIFF | SF_FORMAT_ALAW) },
        { "FLAC", "a.flac", library (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) },
        { "CAF", "a.caf", library (SF_FORMAT_CAF | SF_FORMAT_PCM_16) },
        { "Ogg Vorbis", "a.ogg", library (SF_FORMAT_OGG | SF_FORMAT_VORBIS) },
        { "Opus", "a.opus", library (SF_FORMAT_OGG | SF_FORMAT_OPUS) },
        { "MP3", "a.mp3", library (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) },
        { "RIFF size smaller than its data", "small-riff.wav", bytes (wavFile ({ fmtChunk (1, kRate, 16), riffChunk ("data", tone) }, 100)) },
        { "a WAV that says it is empty, consistently", "empty.wav", bytes (wavFile ({ fmtChunk (1, kRate, 16), riffChunk ("data", "") })) },
        { "a WAV with markers after its audio", "markers.wav", bytes (withMarkers) },

        // Files whose header a writer to a pipe could not finish, or that are joined from
        // streams: the stream is read to its end.
        { "FLAC whose count is 0, unknown", "count-0.flac", changed (flac, [] (std::string c)
                                                                     { return withFlacCount (std::move (c), 0); }),
          nullptr,
          flac },
        { "FLAC whose count is half its frames", "count-half.flac", flacPromising (2400), nullptr, flac, "gives its length as 0.05 s, but its audio runs to 0.10 s" },
        { "WAV whose RIFF and data sizes are unknown", "unknown-sizes.wav", changed (pcmWav, withUnknownWavSizes), nullptr, pcmWav },
        { "two Ogg Vorbis streams joined", "joined.ogg", joined (vorbis, shortVorbis), nullptr, decodedOneAfterTheOther (vorbis, shortVorbis) },
        { "two Opus streams joined", "joined.opus", joined (opus, shortOpus), nullptr, decodedOneAfterTheOther (opus, shortOpus) },
        { "two MP3s joined", "joined.mp3", joined (mp3, shortMp3), nullptr, decodedOneAfterTheOther (mp3, shortMp3) },
        { "MP3 whose Xing count is a tenth of its frames", "low-count.mp3", changed (mp3, [] (std::string c)
                                                                                     { return withXingCount (std::move (c), 2); }),
          nullptr,
          mp3,
          "gives its length as 0.01 s, but its audio runs to 0.20 s" },
        { "WAV whose metadata list has an entry of 4 GB", "bad-list.wav", bytes (wavFile ({ fmtChunk (1, kRate, 16), damagedList, riffChunk ("data", tone) })), nullptr, bytes (clean), "the metadata list at byte 36 of" },

        // Files that must fail, with what the line says.
        { "WAV cut inside its marker list", "cut-markers.wav", bytes (withMarkers.substr (0, withMarkers.size() - 5)), "is cut short after its audio" },
        { "Broadcast WAV cut inside its metadata", "cut-bext.wav", bytes (broadcast.substr (0, 300)), "is cut short before its audio" },
        { "WAV cut inside its audio", "cut-audio.wav", bytes (withMarkers.substr (0, 44 + 4000)), "its audio ends at 0.04 s (sample 2000) but its header promises 0.10 s (4800 samples)" },
        { "WAV without a data chunk", "no-data.wav", bytes (wavFile ({ fmtChunk (1, kRate, 16) })), "No 'data' chunk" },
        { "WAV with its data chunk before fmt", "data-first.wav", bytes (wavFile ({ riffChunk ("data", tone), fmtChunk (1, kRate, 16) })), "cannot read the input" },
        { "WAV whose data size is 0, audio after it", "data-0.wav", bytes (wavFile ({ fmtChunk (1, kRate, 16), "data" + littleEndian (0, 4) + tone })), "holds no audio that can be read" },
        { "AIFF of 4-bit samples", "4bit.aiff", bytes (aiffFile (1, (std::uint32_t) frames, 4, std::string ((size_t) frames, '\x70'))), "cannot read the input" },
        { "AIFF whose sample size is 0", "0bit.aiff", bytes (aiffFile (1, (std::uint32_t) frames, 0, std::string ((size_t) frames, '\x70'))), "cannot read the input" },
        { "AIFF without an SSND chunk", "no-ssnd.aiff", bytes (withFormSize (aiffFile (1, (std::uint32_t) frames, 16, aiffBody).substr (0, 12 + 26))), "cannot read the input" },
        { "AIFF cut inside its audio", "cut.aiff", bytes (aiffFile (1, (std::uint32_t) frames, 16, aiffBody).substr (0, 4000)), "is cut short" },
        { "RF64 cut inside its audio", "cut.rf64", cutTo (library (SF_FORMAT_RF64 | SF_FORMAT_PCM_16), 0.5), "its header promises 0.20 s (9600 samples)" },
        { "Wave64 cut inside its audio", "cut.w64", cutTo (library (SF_FORMAT_W64 | SF_FORMAT_PCM_16), 0.5), "its header promises 0.20 s (9600 samples)" },
        { "Ogg Vorbis cut at 90 %", "cut.ogg", cutTo (library (SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, kRate), 0.9), "before the end of its stream" },
        { "Opus cut in half", "cut.opus", cutTo (library (SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, kRate), 0.5), "before the end of its stream" },
        { "MP3 cut in half, its Info tag counting all", "cut.mp3", cutTo (library (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, kRate), 0.5), "but its header promises 1.00 s (48000 samples)" },
        { "a pipe", "pipe.wav", [] (const juce::File& file)
          { ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); },
          "is not a regular file but a pipe or a device" },
        { "FLAC promising more than 2^32 frames", "long.flac", flacPromising ((std::uint64_t (1) << 32) + 100), "its audio ends at 0.10 s (sample 4800) but its header promises 89478.49 s (4294967396 samples)" },
        { "text", "notes.wav", bytes ("not audio at all, only words"), "is not a format opx7-render reads" },
        { "a rate of 1 Hz", "slow.wav", library (SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 100, 1), "has a sample rate of 1 Hz; opx7-render renders rates from 8000 to 768000 Hz" },
        { "a rate of 100 MHz", "fast.wav", library (SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 100, 100000000), "has a sample rate of 100000000 Hz" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starting from an empty folder keeps one case's outputs from hiding or faking those of
        // the next.
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        const auto input = folder.getChildFile (c.file);
        c.make (input);
        const auto filesBefore = filesInFolder();

        // The table and the plot are asked for as well, so a failing input has to leave none of
        // three outputs behind. With the power off a rendered file can be compared exactly.
        const auto run = runRenderer (folder, { c.file, "out.wav", "--power", "off", "--gr-csv", "gr.csv", "--plot", "plot.png" });

        if (c.fails != nullptr)
        {
            expectCleanFailure (run, 3, c.fails, filesBefore);
            continue;
        }

        ASSERT_EQ (run.exitCode, 0) << run.err;
        // The reference is made after the run, so it cannot count as a leftover or get in the
        // renderer's way.
        const auto reference = folder.getChildFile ("reference");
        if (c.holds != nullptr)
            c.holds (reference);
        // Where libsndfile would stop early or trust a wrong header, the reference stands in for
        // the input; otherwise the input is decoded directly.
        const auto in = readAudio (c.holds != nullptr ? reference : input);
        const auto out = readAudio (folder.getChildFile ("out.wav"));
        EXPECT_EQ (out.rate, in.rate);
        ASSERT_EQ (out.samples.size(), in.samples.size());
        EXPECT_EQ (out.samples, in.samples) << "with the power off the output is the input";
        // The summary must give the length that was rendered, not the one promised: 9600 frames at
        // 48 kHz read as "0.20 s)", an empty file as "0.00 s)".
        EXPECT_NE (run.out.find (juce::String ((double) in.samples[0].size() / in.rate, 2).toStdString() + " s)"), std::string::npos) << run.out;

        const Render::AudioInput opened (input.getFullPathName().toStdString());
        // The length has to be the counted one. For the FLAC whose header says 2400 frames, this
        // expects 4800.
        EXPECT_EQ (opened.length(), (juce::int64) in.samples[0].size());
        // The count is checked as well as the text, so an extra warning on a sound file fails too.
        ASSERT_EQ (opened.warnings().size(), c.warns != nullptr ? 1 : 0) << opened.warnings().joinIntoString ("\n");
        if (c.warns != nullptr)
        {
            EXPECT_TRUE (opened.warnings()[0].contains (c.warns)) << opened.warnings()[0];
        }
    }
}

TEST_F (RenderFiles, WritesEveryFormatItsExtensionNames)
{
    // A loud 24-bit passage is the source for every row, and the uncompressed and lossless outputs
    // below are expected to keep its 24 bits.
    writeAudio (folder.getChildFile ("in.wav"), loudPassage (2, 9600, 3), kRate, 24);

    struct Row
    {
        const char* output;
        int container, subtype;
    };

    const Row rows[] = {
        { "out.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24 },
        { "out.w64", SF_FORMAT_W64, SF_FORMAT_PCM_24 },
        { "out.rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_24 },
        { "out.aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_24 },
        { "out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24 },
        { "out.caf", SF_FORMAT_CAF, SF_FORMAT_PCM_24 },
        { "out.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS },
        { "out.opus", SF_FORMAT_OGG, SF_FORMAT_OPUS },
        { "out.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.output);
        const auto run = runRenderer (folder, { "in.wav", row.output, "--peak-reduction", "60" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        // The file is opened with libsndfile and an empty description, so container and encoding
        // are found from the content and a wrong extension cannot help.
        SF_INFO info{};
        auto* file = sf_open (folder.getChildFile (row.output).getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
        sf_close (file);
        // The format word packs the container and the sample encoding into separate bits; each
        // mask picks out one of them.
        EXPECT_EQ (info.format & SF_FORMAT_TYPEMASK, row.container);
        EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, row.subtype);
        EXPECT_EQ (info.samplerate, kRate);
        EXPECT_EQ (info.channels, 2);
        // This holds for the lossy formats too: the padding that their encoders add must not show
        // up as extra frames.
        EXPECT_EQ (info.frames, 9600);
    }

    // A WAV longer than a RIFF header can count is written as RF64; the header is chosen
    // from the length to come, so a few frames show it.
    {
        // The inner block ends the life of the writer and the pending file before the result is
        // read below.
        Render::PendingFile pending (folder.getChildFile ("huge.wav").getFullPathName().toStdString());
        // The promised 2^30 frames of two 3-byte samples come to 6442450944 bytes, above the
        // 4294967295 that a 32-bit RIFF size can hold. Only 100 frames are then written.
        Render::AudioOutput writer (pending, *Render::outputFormatFor ("huge.wav"), { Render::SampleFormat::Kind::integer, 24 }, kRate, 2, (juce::int64) 1 << 30);
        juce::AudioBuffer<float> block (2, 100);
        // juce::AudioBuffer does not clear its memory on construction, so without this the test
        // would write arbitrary samples.
        block.clear();
        writer.write (block, 0, 100);
        writer.finish();
        // The audio is finished before it is committed, and the test looks for the file under its
        // own name only afterwards.
        Render::commitTogether ({ &pending });
    }

    EXPECT_EQ (readAudio (folder.getChildFile ("huge.wav")).container, SF_FORMAT_RF64);
}

TEST_F (RenderFiles, IntegerFilesComeBackBitForBitWithThePowerOff)
{
    struct Row
    {
        const char* file;
        int container, bits;
    };

    const Row rows[] = {
        { "in16.wav", SF_FORMAT_WAV, 16 },
        { "in24.wav", SF_FORMAT_WAV, 24 },
        { "in16.aiff", SF_FORMAT_AIFF, 16 },
        { "in24.aiff", SF_FORMAT_AIFF, 24 },
        { "in16.flac", SF_FORMAT_FLAC, 16 },
        { "in24.flac", SF_FORMAT_FLAC, 24 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        // A tone and both ends of the integer range, where a scale of 2^(n-1) - 1 one way and
        // 2^(n-1) the other moves samples by a step and the positive limit clips.
        auto samples = toneIntegers (row.bits, 2, 6000);
        // For 16 bits this is 32767, and -largest - 1 is -32768.
        const auto largest = (1 << (row.bits - 1)) - 1;
        // The eight values make four stereo frames, arranged so that both channels meet the
        // largest and the smallest value.
        samples.insert (samples.end(), { largest, -largest - 1, -largest - 1, largest, largest - 1, 1 - largest, 1, -1 });
        writeIntegers (folder.getChildFile (row.file).getFullPathName().toStdString(), row.container, row.bits, 2, kRate, samples);

        // Keeping the extension keeps the container, so each format is tested against itself.
        const auto output = juce::String ("out-") + row.file;
        const auto run = runRenderer (folder, { row.file, output, "--power", "off" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto back = readAudio (folder.getChildFile (output));
        EXPECT_EQ (back.bits, row.bits);
        // The stored integers are compared, not floats made from them, so a rounding step of one
        // unit fails.
        EXPECT_EQ (back.integers, samples);
    }
}

TEST_F (RenderFiles, AFileCutWhileItIsReadFailsAndLeavesNothing)
{
    // In-process first, so the place is exact: the reader finds the file shorter than its
    // header promised part-way through.
    const auto file = folder.getChildFile ("long.wav");
    writeIntegers (file.getFullPathName().toStdString(), SF_FORMAT_WAV, 16, 2, kRate, toneIntegers (16, 2, 48000));

    // Reads one block, shortens the file under the open reader, reads on, and returns the text of
    // the failure. If the reader takes the early end for a normal one, the loop stops at 0 and "no
    // failure" comes back, which none of the searches match.
    const auto readCut = [] (const juce::File& cut, juce::int64 keptBytes) -> std::string
    {
        Render::AudioInput input (cut.getFullPathName().toStdString());
        juce::AudioBuffer<float> block (2, 4800);
        // The reader must have opened the file and taken its length while it was still whole; a
        // cut before this would test the opening instead.
        EXPECT_EQ (input.read (block, 4800), 4800);
        EXPECT_EQ (::truncate (cut.getFullPathName().toRawUTF8(), keptBytes), 0);

        try
        {
            while (input.read (block, 4800) > 0)
            {
            }
        }
        catch (const Render::Failure& failure)
        {
            // The failure must carry the code for a bad input, not one for a failed write.
            EXPECT_EQ (failure.code, Render::ExitCode::badInput);
            return failure.what();
        }

        return "no failure";
    };

    // After a 44-byte header each stereo 16-bit frame takes 4 bytes, so exactly 10000 frames are
    // left: 10000 / 48000 = 0.21 s.
    EXPECT_NE (readCut (file, 44 + 4 * 10000).find ("is cut short: its audio ends at 0.21 s (sample 10000) but its header promises 1.00 s (48000 samples)"), std::string::npos);

    // The same for the formats whose length is counted by a decoder.
    for (const auto format : { SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III })
    {
        SCOPED_TRACE (format);
        const auto encoded = folder.getChildFile ("encoded");
        // Five seconds put a cut at a third of the bytes far beyond the first block of 4800
        // frames.
        library (format, 2, 5 * kRate) (encoded);
        // Only the general wording is checked here, because a byte position in compressed audio
        // does not map to a known sample.
        EXPECT_NE (readCut (encoded, encoded.getSize() / 3).find ("is cut short"), std::string::npos);
        encoded.deleteFile();
    }

    // The command, with the file cut by another program while it renders (or, on a slow
    // machine, before it opens the file): exit 3 either way, and nothing is left.
    file.deleteFile();
    // Ninety seconds of 24-bit stereo are 25920000 bytes, meant to keep the renderer busy when the
    // cut comes after 300 ms.
    writeIntegers (file.getFullPathName().toStdString(), SF_FORMAT_WAV, 24, 2, kRate, toneIntegers (24, 2, 90 * kRate));
    const auto filesBefore = filesInFolder();
    std::thread cutter ([&file]
                        {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), file.getSize() / 3), 0); });
    const auto run = runRenderer (folder, { "long.wav", "out.flac", "--gr-csv", "gr.csv", "--plot", "plot.png" });
    // The thread uses `file` by reference and reports to the running test, so it has to end before
    // the checks and before the test returns.
    cutter.join();
    expectCleanFailure (run, 3, "is cut short", filesBefore);
}

TEST_F (RenderFiles, AFullDiskFailsTheRunAndLeavesNoOutput)
{
    // Two inputs of different length let a row choose how large its audio is compared with its
    // table or plot.
    writeIntegers (folder.getChildFile ("in.wav").getFullPathName().toStdString(), SF_FORMAT_WAV, 16, 2, kRate, toneIntegers (16, 2, 2 * kRate));
    writeIntegers (folder.getChildFile ("short.wav").getFullPathName().toStdString(), SF_FORMAT_WAV, 16, 1, kRate, toneIntegers (16, 1, kRate / 10));

    struct Row
    {
        const char* name;
        // The limit applies to each file on its own, so a row's arguments must make the failing
        // output the largest file of its run.
        std::vector<std::string> arguments;
        /** The output whose end does not fit: the file-size limit is one byte short of it. */
        const char* failing;
    };

    const std::vector<Row> rows = {
        { "WAV, its last block", { "in.wav", "out.wav" }, "out.wav" },
        { "AIFF, its last block", { "in.wav", "out.aiff" }, "out.aiff" },
        { "FLAC, its last frames", { "in.wav", "out.flac" }, "out.flac" },
        { "the gain-reduction table", { "in.wav", "out.wav", "--block", "1", "--gr-csv", "gr.csv" }, "gr.csv" },
        { "the plot, after the audio and the table", { "short.wav", "out.wav", "--gr-csv", "gr.csv", "--plot", "plot.png" }, "plot.png" },
    };

    const auto scratch = folder.getChildFile ("scratch");

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        // Learn the finished sizes, then fail the run one byte short of the failing file.
        scratch.deleteRecursively();
        // A first run without a limit goes to a folder of its own and shows how large each output
        // becomes. The second run repeats the same arguments, so its files should reach the same
        // sizes.
        ASSERT_TRUE (scratch.createDirectory());
        for (const auto* input : { "in.wav", "short.wav" })
            ASSERT_TRUE (folder.getChildFile (input).copyFileTo (scratch.getChildFile (input)));
        ASSERT_EQ (runRendererWith (scratch, {}, row.arguments).exitCode, 0);
        // For an output of 1000 bytes the limit is 999: all but its last byte fits.
        const auto limit = std::to_string (scratch.getChildFile (row.failing).getSize() - 1);

        // The pattern picks out the outputs only; the copied inputs may be larger, since they are
        // read and not written.
        for (const auto& f : scratch.findChildFiles (juce::File::findFiles, false, "out.*;gr.csv;plot.png"))
        {
            if (f.getFileName() != row.failing)
            {
                // Smaller than the failing file means at most the limit, so every other output
                // still fits and the expected one is the first to fail.
                ASSERT_LT (f.getSize(), scratch.getChildFile (row.failing).getSize()) << f.getFileName() << " would fail first";
            }
        }

        scratch.deleteRecursively();
        // The listing is taken once the scratch folder is gone; otherwise the comparison after the
        // run would see a difference that the renderer did not make.
        const auto filesBefore = filesInFolder();
        // Soft and hard limit are set to the same value. Writing past it also raises SIGXFSZ,
        // which by default kills the process, so the expected exit code 4 shows as well that the
        // signal did not end the run.
        const auto run = runRendererWith (folder, "prlimit --fsize=" + limit + ":" + limit, row.arguments);
        expectCleanFailure (run, 4, "writing " + folder.getChildFile (row.failing).getFullPathName().toStdString() + " failed (File too large)", filesBefore);
    }
}

TEST_F (RenderFiles, ARealFullDiskFailsTheRunAndLeavesNoOutput)
{
    const auto disk = folder.getChildFile ("disk");
    ASSERT_TRUE (disk.createDirectory());

    // The mount is tried only as root, since the second test is skipped once the first decides;
    // GTEST_SKIP then leaves the test before anything is written.
    if (::getuid() != 0 || ::mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a small tmpfs needs root; the file-size limit stands in for it in the test above";

    // 375 KiB of audio for a 256 KiB disk.
    writeIntegers (folder.getChildFile ("in.wav").getFullPathName().toStdString(), SF_FORMAT_WAV, 16, 2, kRate, toneIntegers (16, 2, 2 * kRate));
    // Only the outputs go to the small disk. The input stays outside it, so the space is used up
    // by the renderer alone.
    const auto run = runRenderer (folder, { "in.wav", "disk/out.wav", "--plot", "disk/plot.png" });
    // The files are counted while the disk is still mounted, because unmounting uncovers the empty
    // folder beneath it and would give 0 in any case.
    const auto left = disk.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    ::umount (disk.getFullPathName().toRawUTF8());

    // The checks wait until the disk is unmounted, so a failing one cannot leave it mounted.
    EXPECT_EQ (run.exitCode, 4);
    EXPECT_NE (run.err.find ("failed (No space left on device)"), std::string::npos) << run.err;
    EXPECT_EQ (left, 0) << "nothing on the full disk";
}

TEST_F (RenderFiles, ASignalEndsTheRunAndRemovesItsTemporaryFiles)
{
    // Five minutes of stereo, 57600000 bytes, are meant to keep the run from finishing before the
    // signal reaches it.
    writeIntegers (folder.getChildFile ("in.wav").getFullPathName().toStdString(), SF_FORMAT_WAV, 16, 2, kRate, toneIntegers (16, 2, 300 * kRate));
    const auto filesBefore = filesInFolder();

    // Started with the renderer's temporary output well under way.
    const auto startAndWait = [this] (const std::vector<std::string>& arguments, std::initializer_list<int> ignored)
    {
        const auto pid = startRenderer (folder, arguments, ignored);
        // Without this wait the signal could arrive before there is a temporary file, and the
        // check for leftovers would prove nothing. EXPECT is used because a fatal assertion cannot
        // stand in a function that returns a value.
        EXPECT_TRUE (waitForTemporaryOutput (folder));
        return pid;
    };

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signalNumber);
        const auto pid = startAndWait ({ "in.wav", "out.wav", "--gr-csv", "gr.csv", "--plot", "plot.png" }, {});
        ASSERT_EQ (::kill (pid, signalNumber), 0);
        int status = 0;
        // Waiting collects the child and makes sure it is gone before the folder is listed.
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);

        // Ended by the signal, which a shell reports as 128 + its number.
        EXPECT_TRUE (WIFSIGNALED (status));
        // A program that caught the signal and then exited with 130 would not pass: the renderer
        // must clean up and still die of the signal itself.
        EXPECT_EQ (WTERMSIG (status), signalNumber);
        EXPECT_EQ (filesInFolder(), filesBefore);
    }

    // Under nohup (SIGHUP ignored from the start) a hang-up leaves the run going.
    writeIntegers (folder.getChildFile ("short.wav").getFullPathName().toStdString(), SF_FORMAT_WAV, 16, 2, kRate, toneIntegers (16, 2, 20 * kRate));
    const auto pid = startAndWait ({ "short.wav", "out.wav" }, { SIGHUP });
    // The signal is sent once output is under way, so the run has to survive it in the middle of
    // its work.
    ASSERT_EQ (::kill (pid, SIGHUP), 0);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    // Exit code 0 alone would also fit a run that stopped early; the full 960000 frames show that
    // it went on to the end.
    EXPECT_EQ (readAudio (folder.getChildFile ("out.wav")).samples[0].size(), (size_t) (20 * kRate));
}

TEST_F (RenderFiles, OptionsTakeTheirValueAfterAnEqualsSignAndNamesNeedNotBeUtf8)
{
    writeAudio (folder.getChildFile ("in.wav"), loudPassage (2, 24000, 6), kRate, 24);

    // The two runs differ only in how the values are attached and in their output names, so audio
    // and table must agree exactly.
    const auto spaced = runRenderer (folder, { "in.wav", "spaced.wav", "--preset", "Voice", "--gain", "40", "--block", "256", "--gr-csv", "spaced.csv" });
    const auto joined = runRenderer (folder, { "in.wav", "joined.wav", "--preset=Voice", "--gain=40", "--block=256", "--gr-csv=joined.csv" });
    ASSERT_EQ (spaced.exitCode, 0) << spaced.err;
    ASSERT_EQ (joined.exitCode, 0) << joined.err;
    EXPECT_EQ (readAudio (folder.getChildFile ("joined.wav")).integers, readAudio (folder.getChildFile ("spaced.wav")).integers);
    EXPECT_EQ (folder.getChildFile ("joined.csv").loadFileAsString(), folder.getChildFile ("spaced.csv").loadFileAsString());

    // A name in a legacy encoding (Latin-1 "é") is still a file, in and out.
    const std::string latin1In = "caf\xe9.wav", latin1Out = "caf\xe9-out.flac";
    ASSERT_TRUE (folder.getChildFile ("in.wav").copyFileTo (folder.getChildFile ("ascii-copy.wav")));
    // juce::File holds names as Unicode text and cannot carry the single byte 0xE9, so the copy is
    // made under an ASCII name and then renamed through the system call with the raw bytes.
    ASSERT_EQ (::rename (folder.getChildFile ("ascii-copy.wav").getFullPathName().toRawUTF8(), (folder.getFullPathName().toStdString() + "/" + latin1In).c_str()), 0);
    const auto legacy = runRendererWith (folder, {}, { latin1In, latin1Out });
    ASSERT_EQ (legacy.exitCode, 0) << legacy.err;
    // The doubled backslash stands for a real one: the summary prints the odd byte as the four
    // characters \xe9, which keeps the output valid text.
    EXPECT_NE (legacy.out.find ("caf\\xe9.wav -> caf\\xe9-out.flac"), std::string::npos) << legacy.out;
    // The output is looked up by its raw bytes as well, for the same reason as the rename.
    EXPECT_EQ (::access ((folder.getFullPathName().toStdString() + "/" + latin1Out).c_str(), R_OK), 0);
}

TEST_F (RenderFiles, QuietSilencesTheSummaryButNotTheWarnings)
{
    writeAudio (folder.getChildFile ("in.wav"), loudPassage (2, 24000, 5), kRate, 24);
    // The high gain drives the loud passage past full scale, which gives the run something to warn
    // about.
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--gain", "60", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "");
    // Warnings go to standard error, so they must still appear there while standard output stays
    // empty.
    EXPECT_NE (run.err.find ("opx7-render: warning: the output peaks at"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("clipped in the 24-bit file"), std::string::npos) << run.err;
}

TEST_F (RenderFiles, NonFiniteSamplesInAFloatFileLeaveTheFiguresAndThePlotFinite)
{
    auto input = loudPassage (2, 24000, 7);
    // The three values stand in different frames and cover both channels and both signs, so none
    // can mask another.
    input[0][5000] = std::numeric_limits<float>::quiet_NaN();
    input[1][7001] = std::numeric_limits<float>::infinity();
    input[0][9002] = -std::numeric_limits<float>::infinity();
    // Written as float, since integer samples cannot hold these values.
    writeAudio (folder.getChildFile ("in.wav"), input, kRate, 32);

    // The plot's scale once grew without end on an infinite peak: the run never ended.
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--peak-reduction", "60", "--plot", "plot.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out.find ("nan"), std::string::npos) << run.out;
    // The space before "inf" limits the search to a positive infinity; a peak of "-inf dBFS" would
    // not match.
    EXPECT_EQ (run.out.find (" inf dBFS"), std::string::npos) << run.out;
    EXPECT_EQ (run.out.find ("-inf LUFS"), std::string::npos) << run.out;
    // An image that cannot be decoded has width 0, so the expected 1200 also shows that the plot
    // is a complete, readable file.
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (folder.getChildFile ("plot.png")).getWidth(), 1200);
}

TEST (Loudness, MatchesTheReferenceCases)
{
    // EBU Tech 3341's first case: a 1 kHz sine at -23 dBFS in both channels reads -23 LUFS.
    const int seconds = 20;
    juce::AudioBuffer<float> sine (2, seconds * kRate);
    // The level is that of the sine's peak, about 0.0708. Each channel's mean square lies 3 dB
    // lower, and adding two equal channels brings the sum back to -23.
    const auto amplitude = std::pow (10.0, -23.0 / 20.0);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            sine.setSample (c, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / kRate)));

    Render::LoudnessMeter loudness (2, kRate);
    // The last block is shorter: 960000 samples are 234 blocks of 4096 and a rest of 1536.
    for (int start = 0; start < sine.getNumSamples(); start += 4096)
        loudness.add (sine, start, std::min (4096, sine.getNumSamples() - start));
    EXPECT_NEAR (loudness.integratedLufs(), -23.0, 0.1);

    // A sine at a quarter of the rate whose samples fall 45 degrees off its crests: the
    // samples peak 3 dB under the wave, and the true peak finds the wave.
    juce::AudioBuffer<float> quarter (1, kRate);
    // The sine of 45, 135, 225 and 315 degrees is 0.707 in size each time, so the samples reach
    // 0.354 while the wave between them reaches 0.5.
    for (int i = 0; i < kRate; ++i)
        quarter.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0)));

    Render::LoudnessMeter peaks (1, kRate);
    peaks.add (quarter, 0, kRate);
    const auto samplePeakDb = 20.0 * std::log10 (quarter.getMagnitude (0, kRate));
    // The expected gap is 20 * log10(1 / 0.707) = 3.01 dB; the tolerance allows for the
    // interpolation that estimates the wave.
    EXPECT_NEAR (peaks.truePeakDbtp() - samplePeakDb, 3.01, 0.3);

    // Measured beside the render, from blocks of any size, the figures are the same.
    Render::RunLoudness beside (2, kRate);
    // The sizes run 1, 8, 57, 400, 801 and on, between 1 and 1000, so the loop always moves
    // forward and block edges fall at uneven places.
    for (int start = 0, size = 1; start < sine.getNumSamples(); start += size, size = size * 7 % 1000 + 1)
    {
        const auto n = std::min (size, sine.getNumSamples() - start);
        beside.addInput (sine, start, n);
        beside.addOutput (sine, start, n);
    }
    // The figures are read only after finish.
    beside.finish();
    // Exact equality is intended: how the audio is divided into blocks must not change even the
    // last bit. Both sides were given the same sine, so one meter serves as the reference for
    // input and output.
    EXPECT_EQ (beside.input().integratedLufs(), loudness.integratedLufs());
    EXPECT_EQ (beside.output().truePeakDbtp(), loudness.truePeakDbtp());

    // Silence has no loudness and no peak.
    Render::LoudnessMeter silence (2, kRate);
    juce::AudioBuffer<float> zeros (2, kRate);
    zeros.clear();
    silence.add (zeros, 0, kRate);
    EXPECT_TRUE (std::isinf (silence.integratedLufs()));
    // The check above accepts an infinity of either sign; the text settles that it is the negative
    // one.
    EXPECT_EQ (Render::lufsText (silence.integratedLufs()), "-inf LUFS");
}

} // namespace QLM::Test
