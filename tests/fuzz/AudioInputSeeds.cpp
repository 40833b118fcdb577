// Writes the audio-input fuzzer's seeds: one small file of every format the renderer reads,
// made by libsndfile. An ordinary program, run by hand when the list of formats changes:
//   opx7_fuzz_audio_input_seeds tests/fuzz/corpus/audio_input
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Writes the seeds one by one and goes on after a failed open. Returns 2 for a wrong call, 1 if a
// file could not be opened and 0 otherwise.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }

    struct Seed
    {
        // The format joins a container and a sample encoding; libsndfile goes by it when writing
        // these files, not by the extension in the name.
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

    int failures = 0;

    for (const auto& seed : seeds)
    {
        // sf_open creates the file but not the folder, which must exist already.
        const auto path = std::string (argv[1]) + "/" + seed.name;
        SF_INFO info{};
        info.samplerate = seed.rate;
        info.channels = seed.channels;
        info.format = seed.format;
        auto* file = sf_open (path.c_str(), SFM_WRITE, &info);

        if (file == nullptr)
        {
            // With no handle to ask, a null pointer fetches the error of the failed open. A
            // libsndfile built without one of the codecs ends up here for that format and still
            // writes the others.
            std::fprintf (stderr, "%s: %s\n", seed.name, sf_strerror (nullptr));
            ++failures;
            continue;
        }

        constexpr int frames = 200;
        std::vector<float> samples;
        // Samples are interleaved, and channel c runs at c + 1 times the base frequency, so the
        // channels differ: at i = 1 the first gets 0.5 * sin (0.1), about 0.050, and the second
        // 0.5 * sin (0.2), about 0.099.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < seed.channels; ++c)
                samples.push_back (0.5f * (float) std::sin (0.1 * i * (c + 1)));

        // The count is in frames, not floats: 200 stereo frames take all 400 values.
        sf_writef_float (file, samples.data(), frames);
        sf_close (file);
    }

    return failures == 0 ? 0 : 1;
}
