// opx7-render against the built VST3 in a host: the same file, program, control and block
// size must give the same samples once the host's output is shifted by the latency.

#include "HostedPlugin.h"

#include "../fixtures/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace QLM::Hosting
{
namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kLength = 3 * 44100 + 123;
constexpr int kProgram = 4; // "Voice"
constexpr float kGain = 0.62f;

/** Seeded stereo noise with a loud middle third, so the leveler works. */
juce::AudioBuffer<float> testSignal()
{
    juce::AudioBuffer<float> signal (2, kLength);

    for (int c = 0; c < 2; ++c)
    {
        const auto noise = QLM::Test::seededNoise ((size_t) kLength, 40 + (std::uint64_t) c, 0.1);

        for (int i = 0; i < kLength; ++i)
            signal.setSample (c, i, (float) (noise[(size_t) i] * (i > kLength / 3 && i < 2 * kLength / 3 ? 7.0 : 1.0)));
    }

    return signal;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    juce::AudioBuffer<float> audio;

    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }

    return audio;
}

/** The signal through the hosted VST3 as a host plays it from the start: the program sent
    after an empty first block, then the control, an empty block to hand it over and the
    same preparation again (transport start), then the file and the latency in silence in
    fixed blocks; returns the output from the latency on. */
juce::AudioBuffer<float> playThroughVst3 (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& signal, int program)
{
    plugin.setRateAndBufferSizeDetails (kRate, kBlock);
    plugin.prepareToPlay (kRate, kBlock);
    processSilence (plugin, 0);
    pumpMessages();

    if (program >= 0)
        plugin.setCurrentProgram (program);

    // A program change in the same block as a parameter change lands after it.
    processSilence (plugin, 0);
    pumpMessages();

    if (auto* gain = findParameter (plugin, "Gain"))
    {
        gain->beginChangeGesture();
        gain->setValueNotifyingHost (kGain);
        gain->endChangeGesture();
    }

    processSilence (plugin, 0);
    plugin.releaseResources();
    plugin.prepareToPlay (kRate, kBlock);
    pumpMessages();

    const int latency = plugin.getLatencySamples();
    const int total = kLength + latency;
    juce::AudioBuffer<float> aligned (2, kLength);
    juce::AudioBuffer<float> block (2, kBlock);

    for (int start = 0; start < total; start += kBlock)
    {
        const int n = std::min (kBlock, total - start);
        block.setSize (2, n, false, false, true);
        block.clear();

        for (int c = 0; c < 2; ++c)
            if (start < kLength)
                block.copyFrom (c, 0, signal, c, start, std::min (n, kLength - start));

        process (plugin, block);

        for (int i = 0; i < n; ++i)
            if (const int at = start + i - latency; at >= 0 && at < kLength)
                for (int c = 0; c < 2; ++c)
                    aligned.setSample (c, at, block.getSample (c, i));
    }

    return aligned;
}
} // namespace

TEST (RendererAgreement, Vst3OutputMatchesTheRendererAfterLatencyAlignment)
{
    const auto renderer = artefacts().renderer;
    ASSERT_TRUE (renderer.existsAsFile()) << renderer.getFullPathName();

    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("in.wav");
    const auto output = folder.getChildFile ("out.wav");

    const auto signal = testSignal();
    ASSERT_TRUE (writeFloatWav (input, signal));

    juce::ChildProcess render;
    ASSERT_TRUE (render.start (juce::StringArray{ renderer.getFullPathName(), input.getFullPathName(), output.getFullPathName(), "--program", juce::String (kProgram), "--gain", juce::String (kGain * 100.0f), "--block", juce::String (kBlock), "--quiet" }));
    const auto messages = render.readAllProcessOutput();
    ASSERT_EQ (render.getExitCode(), 0u) << messages;
    const auto rendered = readWav (output);
    folder.deleteRecursively();

    HostedFormat vst3 (vst3Format());
    ASSERT_TRUE (vst3.isValid()) << vst3.error();
    auto plugin = vst3.createInstance (kRate, kBlock);
    ASSERT_NE (plugin, nullptr) << vst3.error();
    const auto hosted = playThroughVst3 (*plugin, signal, kProgram);

    // The same without the program must sound different, or both sides could be agreeing
    // on a program change that never happened. (This host does not show the values a
    // program sets inside the plug-in, so the sound is the evidence.)
    auto withoutProgram = vst3.createInstance (kRate, kBlock);
    ASSERT_NE (withoutProgram, nullptr) << vst3.error();
    const auto defaults = playThroughVst3 (*withoutProgram, signal, -1);
    bool programChangedTheSound = false;
    for (int i = 0; i < kLength && ! programChangedTheSound; ++i)
        programChangedTheSound = defaults.getSample (0, i) != hosted.getSample (0, i);
    EXPECT_TRUE (programChangedTheSound);

    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_EQ (rendered.getNumSamples(), kLength);

    int differing = 0, first = -1;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kLength; ++i)
            if (rendered.getSample (c, i) != hosted.getSample (c, i))
                if (++differing == 1)
                    first = i;

    EXPECT_EQ (differing, 0) << "first difference at sample " << first;

    // Not two silent files agreeing.
    EXPECT_GT (rendered.getMagnitude (0, kLength), 0.1f);
}

} // namespace QLM::Hosting
