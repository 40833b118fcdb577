// Writes the audio-input fuzzer's seeds: one small file of every format the renderer reads,
// made by libsndfile, and the files streaming writers, cat and cut copies leave: length
// fields unknown or wrong, streams joined, files cut inside their audio. An ordinary
// program, run by hand when the list of formats changes:
//   opx7_fuzz_audio_input_seeds tests/fuzz/corpus/audio_input
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Creates or overwrites the file and returns true only if all frames were written and the file
// closed without error. If it cannot be opened, the reason goes to stderr.
bool writeTone (const std::string& path, int format, int channels, int rate, int frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
    {
        // There is no file handle to ask after a failed open; given null, sf_strerror reports the
        // error of that open.
        std::fprintf (stderr, "%s: %s\n", path.c_str(), sf_strerror (nullptr));
        return false;
    }

    // Samples are interleaved, frame by frame, as sf_writef_float takes them. Channel c advances
    // by 0.1 * (c + 1) per frame, so the sides of a stereo file differ and a mix-up of channels
    // would change the data.
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back (0.5f * (float) std::sin (0.1 * i * (c + 1)));

    const bool written = sf_writef_float (file, samples.data(), frames) == frames;
    // sf_close stands first so that it runs even after a short write. It also finishes the header,
    // so its result counts as much as the number of frames.
    return sf_close (file) == 0 && written;
}

// Gives an empty string for a file that cannot be opened, with no error of its own.
std::string load (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

bool save (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    // Closes before asking for the state, because bytes still in the buffer may fail only when
    // they are flushed.
    out.close();
    return out.good();
}

// Changes and returns its own copy, so the caller's bytes stay as they were. It fills the field
// from its last byte back: value 1 at width 4 becomes 00 00 00 01. The last byte is also the first
// one tested against the end, so a field that does not fit whole is not written at all.
std::string withBigEndian (std::string bytes, size_t offset, std::uint64_t value, int width)
{
    for (int i = width - 1; i >= 0 && offset + (size_t) i < bytes.size(); --i, value >>= 8)
        bytes[offset + (size_t) i] = (char) (value & 0xff);
    return bytes;
}

/** Made from libsndfile's files: what a writer to a pipe, cat or a cut copy leaves. */
bool writeDamagedSeeds (const std::string& folder)
{
    const auto scratch = folder + "/.scratch";
    bool ok = true;
    // Makes one file under the scratch name, reads it back as bytes and removes it, so the next
    // call can use the same name and nothing stays behind in the corpus folder.
    const auto tone = [&] (int format, int channels, int rate, int frames)
    {
        // The call stands before "&& ok" so that it runs even after an earlier failure; in the
        // other order one failure would skip all later files.
        ok = writeTone (scratch, format, channels, rate, frames) && ok;
        const auto bytes = load (scratch);
        std::remove (scratch.c_str());
        return bytes;
    };
    const auto put = [&] (const char* name, const std::string& bytes)
    { ok = save (folder + "/" + name, bytes) && ok; };

    // A FLAC's sample count is the low 36 bits of the 8 bytes from offset 18.
    const auto flac = tone (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 400);
    // Rebuilds the 8 bytes as one number, keeps the upper 28 bits, which hold the rate, channels
    // and sample depth, and puts the new count into the lower 36. The count must fit in 36 bits,
    // or it would spill into the sample depth.
    const auto flacCount = [&flac] (std::uint64_t frames)
    {
        std::uint64_t packed = 0;
        for (size_t i = 18; i < 26 && i < flac.size(); ++i)
            packed = packed << 8 | (unsigned char) flac[i];
        return withBigEndian (flac, 18, (packed & ~((std::uint64_t (1) << 36) - 1)) | frames, 8);
    };
    // In FLAC a count of 0 means unknown. The next seed claims 100 samples while the stream holds
    // 400.
    put ("flac-count-unknown.flac", flacCount (0));
    put ("flac-count-low.flac", flacCount (100));

    auto wav = tone (SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 200);
    // The four bytes at offset 4 are the RIFF size. With all bits set, as in the data chunk's size
    // below, they give the length that streaming writers leave when they cannot go back.
    wav.replace (4, 4, "\xff\xff\xff\xff");
    if (const auto data = wav.find ("data"); data != std::string::npos)
        wav.replace (data + 4, 4, "\xff\xff\xff\xff");
    put ("wav-sizes-unknown.wav", wav);

    const auto vorbis = tone (SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, 300);
    const auto opus = tone (SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000, 300);
    const auto mp3 = tone (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, 3000);
    // The second part is a complete stream with headers of its own, so the file holds 300 frames
    // followed by 200.
    put ("vorbis-joined.ogg", vorbis + tone (SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, 200));
    put ("opus-joined.opus", opus + tone (SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000, 200));
    put ("mp3-joined.mp3", mp3 + tone (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, 2000));

    // The Xing or Info tag's frame count follows its flags.
    if (const auto tag = mp3.find ("Xing") != std::string::npos ? mp3.find ("Xing") : mp3.find ("Info"); tag != std::string::npos)
        put ("mp3-count-low.mp3", withBigEndian (mp3, tag + 8, 1, 4));

    const auto half = [] (const std::string& bytes)
    { return bytes.substr (0, bytes.size() / 2); };
    // RF64 and Wave64 state their sizes in the header, so after the cut the header promises more
    // audio than the file still has.
    put ("rf64-cut.rf64", half (tone (SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 48000, 200)));
    put ("wave64-cut.w64", half (tone (SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 48000, 200)));
    // An Ogg stream cut near its end still opens: its last pages are gone.
    const auto mostOf = [] (const std::string& bytes)
    { return bytes.substr (0, bytes.size() * 9 / 10); };
    // A full second, 48000 frames, is long enough that a tenth can go from the end while the
    // headers and the earlier pages stay whole.
    put ("vorbis-cut.ogg", mostOf (tone (SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, 48000)));
    put ("opus-cut.opus", mostOf (tone (SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000, 48000)));
    put ("mp3-cut.mp3", half (tone (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, 20000)));
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }

    struct Seed
    {
        // The suffix is for the reader of the folder; the format field decides what libsndfile
        // writes.
        const char* name;
        int format, channels, rate;
    };

    const Seed seeds[] = {
        { "pcm-u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000 },
        { "pcm-16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100 },
        { "pcm-24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000 },
        { "pcm-32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 48000 },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000 },
        { "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 96000 },
        { "alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000 },
        { "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000 },
        { "ima-adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050 },
        { "extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 48000 },
        { "rf64.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 48000 },
        { "wave64.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 1, 48000 },
        { "pcm-16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100 },
        { "pcm-24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 48000 },
        { "float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 48000 },
        { "pcm-16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000 },
        { "pcm-24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 1, 48000 },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000 },
        { "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000 },
        { "mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100 },
    };

    // Failures are counted rather than ending the run, so a libsndfile that lacks one encoder
    // still writes the other seeds, and the program returns 1 at the end.
    int failures = 0;

    for (const auto& seed : seeds)
    {
        const auto path = std::string (argv[1]) + "/" + seed.name;
        SF_INFO info{};
        info.samplerate = seed.rate;
        info.channels = seed.channels;
        info.format = seed.format;
        auto* file = sf_open (path.c_str(), SFM_WRITE, &info);

        if (file == nullptr)
        {
            std::fprintf (stderr, "%s: %s\n", seed.name, sf_strerror (nullptr));
            ++failures;
            continue;
        }

        // 200 frames whatever the rate, 25 ms at 8000 and about 4 ms at 48000, which keeps the
        // seeds small.
        constexpr int frames = 200;
        std::vector<float> samples;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < seed.channels; ++c)
                samples.push_back (0.5f * (float) std::sin (0.1 * i * (c + 1)));

        sf_writef_float (file, samples.data(), frames);
        sf_close (file);
    }

    if (! writeDamagedSeeds (argv[1]))
        ++failures;

    return failures == 0 ? 0 : 1;
}
