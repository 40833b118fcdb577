// opx7-render as a user runs it: files in, files out, errors, the demo.

#include "fixtures/AudioFileFixtures.h"
#include "fixtures/RenderRuns.h"

#include <Curve.h>
#include <Demo.h>
#include <OPX7Programs.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace QLM::Test
{
namespace
{
/** A state chunk in the stored layout around `xml`. */
void writeChunk (const juce::File& file, const std::string& xml)
{
    // The layout is a four-byte tag, the text's length as a 32-bit little-endian integer, the text
    // itself and a zero byte that the length does not count. For the nine characters "<OK></OK>"
    // the file holds 4 + 4 + 9 + 1 = 18 bytes.
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) xml.size());
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    // A fatal failure in a helper returns from the helper only; the calling test is marked as
    // failed but goes on.
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

/** A figure from the summary line, e.g. "out peak ([-0-9.inf]+) dBFS"; NaN when absent. */
double summaryFigure (const std::string& summary, const char* pattern)
{
    // The pattern must hold one capture group around the number, as match[1] is what gets read.
    std::smatch match;

    // NaN makes each ordered comparison false, so a summary that lacks the figure fails the
    // caller's EXPECT_LT or EXPECT_GE instead of passing with a made-up number.
    if (! std::regex_search (summary, match, std::regex (pattern)))
        return std::nan ("");

    // Silence is a valid figure here: minus infinity passes a check such as "under -1 dBFS",
    // unlike the NaN of a missing one.
    return match[1] == "-inf" ? -std::numeric_limits<double>::infinity() : std::stod (match[1]);
}

/** The channels of a buffer, scaled so the loudest sample sits at peakDb. */
FloatChannels atPeak (const juce::AudioBuffer<float>& buffer, double peakDb)
{
    // One factor, from the loudest sample of the whole buffer, scales the channels together, so
    // the balance between them stays. A buffer peaking at 0.25 and asked for -6 dB gets 0.501 /
    // 0.25, about 2.0. The buffer must hold some sound, since the peak is the divisor.
    const auto scale = (float) (juce::Decibels::decibelsToGain (peakDb) / buffer.getMagnitude (0, buffer.getNumSamples()));
    FloatChannels channels;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // The two pointers are the begin and end of a copy, so the scaling below works on the new
        // channel and leaves the caller's buffer as it was.
        auto& channel = channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
        for (auto& sample : channel)
            sample *= scale;
    }

    return channels;
}

// Adds nothing to RenderFolder; it only gives these tests a suite name of their own. The inherited
// folder is where each test puts its files and where the renderer is run.
class RenderCommand : public RenderFolder
{
};
} // namespace

TEST_F (RenderCommand, OutputMatchesAHostPlayingTheSameBlocksBitForBit)
{
    // 25000 samples are 97 blocks of 256 and a rest of 168, so the comparison also covers a short
    // last block.
    const auto input = loudPassage (2, 25000, 21);
    // 32 bits means a float file on both sides, since the output keeps the input's depth. An
    // integer file would round the samples and the exact comparison below could not hold.
    writeAudio (folder.getChildFile ("in.wav"), input, 44100.0, 32);

    // The preset is written in lower case on purpose: the factory list spells it VoiceBackings, so
    // this run also needs the name lookup to ignore case.
    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--preset", "voicebackings", "--gain", "55.5", "--block", "256", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "") << "--quiet prints nothing on success";

    const auto out = readAudio (folder.getChildFile ("out.wav"));
    // The host side names the same settings in its own terms: program 5 is VoiceBackings, and
    // parameter 1 is the gain knob on a 0 to 1 scale, so 55.5 becomes 0.555.
    EXPECT_EQ (out.samples, playAsHost (input, 44100.0, 256, 5, { { 1, 0.555f } }));
}

TEST_F (RenderCommand, WritesTheFormatItsExtensionNamesAtTheInputsRateAndDepth)
{
    // The expected fields describe the file read back. Where bitsOption stays null, the depth has
    // to follow from the input and from what the output format can hold.
    struct Case
    {
        const char *in, *out;
        int channels, bits;
        double rate;
        int expectedBits;
        bool expectedFloat;
        const char* bitsOption = nullptr; // --bits, when given
    };

    // The rows without a --bits value pin the default: the depth is carried over unless the format
    // has no room for it. The last four pin the override, both downwards (24 to 16) and from
    // integer to float (16 to 32f).
    const Case cases[] = {
        { "a.wav", "a.flac", 2, 32, 44100.0, 24, false }, // float into FLAC: its deepest
        { "b.wav", "b.aiff", 1, 16, 48000.0, 16, false },
        { "c.aif", "c.wav", 2, 24, 96000.0, 24, false },
        { "d.flac", "d.wav", 1, 24, 22050.0, 24, false },
        { "e.wav", "e.wav", 2, 32, 44100.0, 32, true },
        { "f.wav", "f.flac", 1, 8, 8000.0, 8, false }, // 8 bits stay 8 bits
        { "g.wav", "g.wav", 2, 24, 48000.0, 16, false, "16" },
        { "h.flac", "h.wav", 1, 16, 48000.0, 32, true, "32f" },
        { "i.wav", "i.flac", 2, 32, 48000.0, 24, false, "24" },
        { "j.wav", "j.aiff", 1, 32, 48000.0, 16, false, "16" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.in) + " -> " + c.out);
        // 3001 or 3002 frames are no multiple of the default block of 512, so a renderer that
        // wrote whole blocks only would give a wrong length below.
        const int length = 3000 + c.channels;
        writeAudio (folder.getChildFile (c.in), loudPassage (c.channels, length, 9), c.rate, c.bits);
        // Outputs go into a folder of their own because rows such as e.wav to e.wav use one name
        // twice, and the renderer refuses to overwrite its input. The folder is made first, since
        // a missing output folder is refused as well.
        const auto output = folder.getChildFile ("out").getChildFile (c.out);
        output.getParentDirectory().createDirectory();

        juce::StringArray arguments{ c.in, "out/" + juce::String (c.out), "--quiet" };
        if (c.bitsOption != nullptr)
            arguments.addArray ({ "--bits", c.bitsOption });

        const auto run = runRenderer (folder, arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto back = readAudio (output);
        EXPECT_EQ (back.rate, c.rate);
        EXPECT_EQ (back.channels, c.channels);
        EXPECT_EQ (back.bits, c.expectedBits);
        EXPECT_EQ (back.isFloat, c.expectedFloat);
        ASSERT_EQ (back.samples.size(), (size_t) c.channels);
        EXPECT_EQ (back.samples[0].size(), (size_t) length);
    }
}

TEST_F (RenderCommand, RefusesBadRequestsWithOneLineAndLeavesNoOutput)
{
    const auto good = loudPassage (2, 2000, 1);
    writeAudio (folder.getChildFile ("in.wav"), good, 44100.0, 24);
    writeAudio (folder.getChildFile ("three.wav"), { good[0], good[1], good[0] }, 44100.0, 16);
    folder.getChildFile ("broken.wav").replaceWithText ("this is not a RIFF file at all");
    folder.getChildFile ("notes.txt").replaceWithText ("hello");
    folder.getChildFile ("state.bin").replaceWithText ("VC2!\x05\x00\x00\x00<NO/>");
    // Chunks that look like ours but that the processor refuses.
    writeChunk (folder.getChildFile ("repeated.bin"), "<OK><PARAM id=\"Gain\" value=\"0.3\" value=\"0.9\"/></OK>");
    // The text around the instruction is otherwise well formed and names a real parameter, so the
    // instruction inside the root element is what sets this chunk apart.
    writeChunk (folder.getChildFile ("instruction.bin"), "<?xml version=\"1.0\"?><OK><?x?><PARAM id=\"Gain\" value=\"0.3\"/></OK>");
    // 33333 tags of three characters make about 100 KB, well below the 1 MiB at which a state file
    // is refused for its size, so the refusal has to come from reading the chunk itself.
    writeChunk (folder.getChildFile ("nested.bin"), "<OK>" + juce::String::repeatedString ("<a>", 33333).toStdString() + "</OK>");
    // Files cut short: the header promises 44 100 frames, the data stops about half-way.
    const auto second = loudPassage (2, 44100, 3);
    for (const auto* name : { "cut.wav", "cut.aiff", "cut.flac" })
    {
        const auto file = folder.getChildFile (name);
        writeAudio (file, second, 44100.0, 16);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    }
    // This folder serves three kinds of case: an input or output that is a folder, a detour such
    // as sub/../in.wav that leads back to a file in use, and a place that must still be empty
    // after each run.
    folder.getChildFile ("sub").createDirectory();
    // The name ends in a known audio extension so that the run gets past the choice of format and
    // is refused for being a folder.
    folder.getChildFile ("folder.wav").createDirectory();
    folder.getChildFile ("empty.bin").create();
    // A demo written to demo.wav puts its input beside it as demo-input.wav. With the state file
    // under that very name, the clash is with an output the user never typed.
    ASSERT_TRUE (folder.getChildFile ("state.bin").copyFileTo (folder.getChildFile ("demo-input.wav")));
    // The link gives the state file a second name, so comparing the paths as text would not reveal
    // that the table is about to replace it.
    ASSERT_TRUE (folder.getChildFile ("state.bin").createSymbolicLink (folder.getChildFile ("state-link"), false));
    const auto inputBefore = folder.getChildFile ("in.wav").loadFileAsString();
    // Taken after the last fixture is in place and before the first run. A fixture added below
    // this line would make each case look as if it had left a file behind.
    const auto filesBefore = filesInFolder();

    // The field says is a part of the one-line message that tells this refusal from the others.
    // Several wrong requests share an exit code, so the code alone would not show that the
    // intended check answered.
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        const char* says;
    };

    // Programs are numbered from 0, so the count itself is the first number that does not exist.
    // The strings are named variables because the table keeps only their c_str() pointers, which
    // would dangle if they came from temporaries.
    const auto pastTheLast = std::to_string (OPX7Programs::count), farPastTheLast = std::to_string (4 * OPX7Programs::count);
    const auto theNumbers = "does not exist; give 0 to " + std::to_string (OPX7Programs::count - 1);

    // The exit codes fall into groups: 2 for a command line that asks for something impossible, 3
    // for an input or state file that cannot be used, 4 for an output that cannot be written. Some
    // rows break two rules at once and so fix which check speaks first: a plot aimed at in.wav is
    // refused for not being named as a PNG, not for being the input.
    const Case cases[] = {
        { "missing input", { "absent.wav", "out.wav" }, 3, "does not exist" },
        { "input is a folder", { "sub", "out.wav" }, 3, "is a folder" },
        { "input that is no audio file", { "broken.wav", "out.wav" }, 3, "is not a format opx7-render reads" },
        { "unknown input format", { "notes.txt", "out.wav" }, 3, "not a format opx7-render reads" },
        { "more than two channels", { "three.wav", "out.wav" }, 3, "has 3 channels" },
        { "unknown output format", { "in.wav", "out.txt" }, 4, "cannot tell the output format" },
        { "output rate the format cannot hold", { "in.wav", "out.opus" }, 4, "Opus only supports sample rates of 8000, 12000, 16000, 24000, and 48000" },
        { "bits for an encoded output", { "in.wav", "out.mp3", "--bits", "16" }, 2, "MP3 is encoded and takes none" },
        { "state file as an output", { "in.wav", "out.wav", "--state", "state.bin", "--gr-csv", "./state.bin" }, 4, "is the state file this run reads; opx7-render never overwrites its input" },
        { "state file as the curve's table", { "--curve-csv", "state.bin", "--state", "state.bin" }, 4, "is the state file this run reads" },
        { "state file as the demo's input", { "--demo", "demo.wav", "--state", "demo-input.wav" }, 4, "demo-input.wav is the state file this run reads" },
        { "state file as the demo's table, by a link", { "--demo", "take.wav", "--state", "state.bin", "--gr-csv", "state-link" }, 4, "is the state file this run reads" },
        { "empty state file", { "in.wav", "out.wav", "--state", "empty.bin" }, 3, "empty.bin is not an OPX-7 state chunk" },
        { "state from /dev/null", { "--curve-csv", "c.csv", "--state", "/dev/null" }, 3, "/dev/null is not an OPX-7 state chunk" },
        { "empty preset", { "in.wav", "out.wav", "--preset", "" }, 2, "--preset needs a program name" },
        { "blank preset for the demo", { "--demo", "demo.wav", "--preset= " }, 2, "--preset needs a program name" },
        { "empty program", { "in.wav", "out.wav", "--program", "" }, 2, "--program expects a program number, not \"\" (see --list-presets)" },
        { "audio into a device", { "in.wav", "/dev/null" }, 2, "/dev/null is a character device; the audio output is written only as a file" },
        { "audio to standard output", { "in.wav", "-" }, 2, "is standard output; the audio output is written only as a file" },
        { "demo to standard output", { "--demo", "/dev/stdout" }, 2, "is standard output; the audio output is written only as a file" },
        { "name with a newline and an escape", { "new\nline\x1b[2J.wav", "out.wav" }, 3, "new\\x0aline\\x1b[2J.wav does not exist" },
        { "state file that never ends", { "in.wav", "out.wav", "--state", "/dev/zero" }, 3, "holds more than 1 MiB, far more than a saved OPX-7 state" },
        { "flag given a value", { "in.wav", "out.wav", "--quiet=yes" }, 2, "--quiet takes no value" },
        { "file name after an equals sign left out", { "in.wav", "out.wav", "--plot=" }, 2, "--plot needs a file name" },
        { "output without extension", { "in.wav", "out" }, 4, "cannot tell the output format" },
        { "output is the input", { "in.wav", "in.wav" }, 4, "never overwrites its input" },
        { "output is the input by another path", { "in.wav", "sub/../in.wav" }, 4, "never overwrites its input" },
        { "plot is the input", { "in.wav", "out.wav", "--plot", "in.wav" }, 4, "written as PNG" },
        { "CSV is the input", { "in.wav", "out.wav", "--gr-csv", "./in.wav" }, 4, "never overwrites its input" },
        { "two outputs in one file", { "in.wav", "out.wav", "--gr-csv", "out.wav" }, 4, "named for two outputs" },
        { "output folder missing", { "in.wav", "nowhere/out.wav" }, 4, "does not exist; create it" },
        { "output is a folder", { "in.wav", "folder.wav" }, 4, "is a folder" },
        { "gain above range", { "in.wav", "out.wav", "--gain", "100.5" }, 2, "out of range" },
        { "gain below range", { "in.wav", "out.wav", "--gain", "-1" }, 2, "out of range" },
        { "gain not a number", { "in.wav", "out.wav", "--gain", "loud" }, 2, "expects a number" },
        { "peak reduction with trailing text", { "in.wav", "out.wav", "--peak-reduction", "50%" }, 2, "expects a number" },
        { "peak reduction not finite", { "in.wav", "out.wav", "--peak-reduction", "nan" }, 2, "expects a number" },
        { "unknown preset", { "in.wav", "out.wav", "--preset", "Drums" }, 2, "unknown preset \"Drums\"" },
        { "program beyond the list", { "in.wav", "out.wav", "--program", pastTheLast.c_str() }, 2, theNumbers.c_str() },
        { "program far beyond the list", { "in.wav", "out.wav", "--program", farPastTheLast.c_str() }, 2, theNumbers.c_str() },
        { "program by name", { "in.wav", "out.wav", "--program", "Voice" }, 2, "give --preset Voice" },
        { "list of presets with a file", { "--list-presets", "in.wav" }, 2, "--list-presets takes nothing else" },
        { "list of presets with an option", { "--list-presets", "--gain", "50" }, 2, "--list-presets takes nothing else" },
        { "bits not offered", { "in.wav", "out.wav", "--bits", "32" }, 2, "--bits expects 16, 24 or 32f" },
        { "float bits into FLAC", { "in.wav", "out.flac", "--bits", "32f" }, 2, "--bits 32f needs a .wav output" },
        { "float bits into AIFF", { "in.wav", "out.aiff", "--bits", "32f" }, 2, "--bits 32f needs a .wav output" },
        { "program and preset", { "in.wav", "out.wav", "--program", "1", "--preset", "Toms" }, 2, "give only one" },
        { "block of zero", { "in.wav", "out.wav", "--block", "0" }, 2, "--block expects" },
        { "fractional block", { "in.wav", "out.wav", "--block", "2.5" }, 2, "--block expects" },
        { "unknown mode", { "in.wav", "out.wav", "--mode", "squash" }, 2, "compress" },
        { "unknown power", { "in.wav", "out.wav", "--power", "maybe" }, 2, "expects off or on, not \"maybe\"" },
        { "option without value", { "in.wav", "out.wav", "--gain" }, 2, "needs a value" },
        { "unknown option", { "in.wav", "out.wav", "--wet", "50" }, 2, "unknown option --wet" },
        { "one file only", { "in.wav" }, 2, "give an input and an output" },
        { "missing state file", { "in.wav", "out.wav", "--state", "absent.bin" }, 3, "cannot read the state file" },
        { "foreign state chunk", { "in.wav", "out.wav", "--state", "state.bin" }, 3, "not an OPX-7 state chunk" },
        { "state chunk repeating an attribute", { "in.wav", "out.wav", "--preset", "VoiceBackings", "--gain", "50", "--state", "repeated.bin" }, 3, "not an OPX-7 state chunk" },
        { "state chunk with an instruction inside", { "in.wav", "out.wav", "--state", "instruction.bin" }, 3, "not an OPX-7 state chunk" },
        { "state chunk nested too deep", { "in.wav", "out.wav", "--state", "nested.bin" }, 3, "not an OPX-7 state chunk" },
        { "WAV cut short", { "cut.wav", "out.wav" }, 3, "but its header promises 1.00 s (44100 samples)" },
        { "AIFF cut short", { "cut.aiff", "out.wav" }, 3, "but its header promises 1.00 s (44100 samples)" },
        { "FLAC cut short", { "cut.flac", "out.flac" }, 3, "but its header promises 1.00 s (44100 samples)" },
        { "curve without a file name", { "--curve" }, 2, "--curve needs a value" },
        { "curve followed by an option", { "--curve", "--peak-reduction", "50" }, 2, "--curve needs a file name before --peak-reduction" },
        { "curve CSV followed by an option", { "--curve", "c.png", "--curve-csv", "--gain", "30" }, 2, "--curve-csv needs a file name before --gain" },
        { "plot followed by an option", { "in.wav", "out.wav", "--plot", "--gain", "30" }, 2, "--plot needs a file name before --gain" },
        { "gain reduction CSV followed by an option", { "in.wav", "out.wav", "--gr-csv", "--quiet" }, 2, "--gr-csv needs a file name before --quiet" },
        { "state followed by an option", { "in.wav", "out.wav", "--state", "--mode", "limit" }, 2, "--state needs a file name before --mode" },
        { "curve with audio files", { "in.wav", "out.wav", "--curve", "c.png" }, 2, "takes no audio files (\"in.wav\" was given)" },
        { "curve CSV with an audio file", { "--curve-csv", "c.csv", "in.wav" }, 2, "--curve-csv measures with steady tones and takes no audio files" },
        { "curve with the demo", { "--demo", "demo.wav", "--curve", "c.png" }, 2, "--demo renders a file; run them one at a time" },
        { "curve with a plot", { "--curve", "c.png", "--plot", "p.png" }, 2, "--plot belongs to a file render" },
        { "curve with a gain-reduction CSV", { "--curve-csv", "c.csv", "--gr-csv", "gr.csv" }, 2, "--gr-csv belongs to a file render" },
        { "curve with bits", { "--curve", "c.png", "--bits", "24" }, 2, "--bits belongs to a file render" },
        { "rate for a file render", { "in.wav", "out.wav", "--rate", "96000" }, 2, "--rate sets the rate of a --curve measurement" },
        { "rate below the engine's", { "--curve", "c.png", "--rate", "8000" }, 2, "--rate expects a sample rate in Hz from 22050 to 384000" },
        { "rate not a whole number", { "--curve", "c.png", "--rate", "44.1k" }, 2, "--rate expects a sample rate in Hz" },
        { "curve with an unknown preset", { "--curve", "c.png", "--preset", "Drums" }, 2, "unknown preset \"Drums\"" },
        { "curve not a PNG", { "--curve", "curve.jpg" }, 4, "is drawn as PNG; end its name in .png" },
        { "curve and its CSV in one file", { "--curve", "c.png", "--curve-csv", "sub/../c.png" }, 4, "named for two outputs" },
        { "curve folder missing", { "--curve", "nowhere/c.png" }, 4, "does not exist; create it" },
        { "curve CSV is a folder, after a good plot", { "--curve", "c.png", "--curve-csv", "sub" }, 4, "is a folder" },
        { "curve with a missing state file", { "--curve", "c.png", "--state", "absent.bin" }, 3, "cannot read the state file" },
        { "curve with a foreign state chunk, found once measuring", { "--curve", "c.png", "--curve-csv", "c.csv", "--state", "state.bin" }, 3, "not an OPX-7 state chunk" },
    };

    // The cases run one after another in the same folder, so a file left by one of them also fails
    // the checks of those after it; the first case reported is the one to look at.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRenderer (folder, c.arguments);

        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_EQ (run.out, "");
        EXPECT_NE (run.err.find (c.says), std::string::npos) << run.err;
        // Exactly one newline means one complete line. It is also why the case with a newline in
        // its file name expects \x0a in the message: printed raw, the name would split the line
        // and the count would be 2.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // rfind with position 0 can match only at the very start, so this reads as "starts with".
        EXPECT_EQ (run.err.rfind ("opx7-render: ", 0), 0u) << run.err;

        EXPECT_EQ (filesInFolder(), filesBefore) << "no output and no temporary file left";
        EXPECT_EQ (folder.getChildFile ("sub").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (folder.getChildFile ("in.wav").loadFileAsString(), inputBefore);
    }
}

TEST_F (RenderCommand, WritesIntoStreamsAndReplacesOnlyRegularFiles)
{
    writeAudio (folder.getChildFile ("in.wav"), loudPassage (1, 4000, 2), 44100.0, 16);
    // An ordinary run to a plain file gives the table that standard output, the FIFO and the
    // linked file must each receive, byte for byte.
    const auto reference = runRenderer (folder, { "in.wav", "ref.wav", "--gr-csv", "ref.csv", "--quiet" });
    ASSERT_EQ (reference.exitCode, 0) << reference.err;
    const auto table = folder.getChildFile ("ref.csv").loadFileAsString().toStdString();
    // The header line alone is 25 characters with its newline, so more than 30 proves that there
    // are rows. Two empty tables would otherwise compare as equal further down.
    ASSERT_GT (table.size(), 30u);

    const auto path = [this] (const char* name)
    { return folder.getChildFile (name).getFullPathName().toStdString(); };
    // /proc/self is resolved by the process that opens it, so this link leads to the renderer's
    // own standard output and not to that of the test.
    ASSERT_EQ (::symlink ("/proc/self/fd/1", path ("stdout-link").c_str()), 0);
    ASSERT_EQ (::symlink ("/dev/null", path ("null-link").c_str()), 0);
    // The target is relative, so it is looked up in the link's own folder whatever the working
    // directory is. The link may be made before kept.csv exists.
    ASSERT_EQ (::symlink ("kept.csv", path ("file-link").c_str()), 0);
    ASSERT_TRUE (folder.getChildFile ("kept.csv").replaceWithText ("old"));
    ASSERT_EQ (::mkfifo (path ("fifo").c_str(), 0600), 0);

    // Held open for reading and writing, the FIFO takes the renderer's table into its buffer
    // without a reader thread, and nothing blocks if the renderer never opens it.
    const int fifo = ::open (path ("fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE (fifo, 0);

    struct Case
    {
        const char* target;
        bool isStandardOutput;
    };

    // The targets are three ways to name standard output, a link to a device, a FIFO and a link to
    // a regular file. Only the last leads to something that may be replaced; the others have to be
    // written into as they stand.
    const Case cases[] = {
        { "-", true },
        { "/dev/stdout", true },
        { "stdout-link", true }, // what /dev/stdout is
        { "null-link", false },
        { "fifo", false },
        { "file-link", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        const auto run = runRenderer (folder, { "in.wav", "out.wav", "--gr-csv", c.target });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        // A table on standard output is all a pipe reads there; the summary moves aside.
        const auto& summary = c.isStandardOutput ? run.err : run.out;
        EXPECT_EQ (summary.rfind ("opx7-render: in.wav -> out.wav", 0), 0u) << summary;
        EXPECT_EQ (std::count (summary.begin(), summary.end(), '\n'), 1) << summary;

        if (c.isStandardOutput)
        {
            // Equality, not a search: a single extra line on standard output would break a program
            // that reads the table from a pipe.
            EXPECT_EQ (run.out, table);
        }
    }

    std::string fromFifo (1 << 16, '\0');
    // One read is enough: 4000 samples in blocks of 512 make a header and 8 rows, which fit easily
    // into both the pipe and this buffer. As the FIFO is open without blocking, an empty one
    // returns -1 at once instead of hanging the test.
    const auto got = ::read (fifo, fromFifo.data(), fromFifo.size());
    ::close (fifo);
    // A failed read gives -1, which as a size would be enormous and make resize throw. Taken as 0,
    // it leaves an empty string, and the comparison reports the missing table.
    fromFifo.resize ((size_t) std::max<ssize_t> (got, 0));
    EXPECT_EQ (fromFifo, table);

    // The word struct is needed because a function named stat hides the type of the same name.
    struct stat status
    {
    };
    EXPECT_TRUE (::stat ("/dev/null", &status) == 0 && S_ISCHR (status.st_mode));
    // lstat looks at the name itself and does not follow links. Had the renderer moved a finished
    // file over one of these names, it would now be a regular file.
    EXPECT_TRUE (::lstat (path ("fifo").c_str(), &status) == 0 && S_ISFIFO (status.st_mode));

    for (const auto* link : { "stdout-link", "null-link", "file-link" })
        EXPECT_TRUE (::lstat (path (link).c_str(), &status) == 0 && S_ISLNK (status.st_mode)) << link;

    EXPECT_EQ (folder.getChildFile ("kept.csv").loadFileAsString().toStdString(), table) << "the file a link leads to is replaced";
    // The exact list shows both that the names are all still there and that no temporary file
    // stayed behind after the seven runs.
    EXPECT_EQ (filesInFolder(), "fifo file-link in.wav kept.csv null-link out.wav ref.csv ref.wav stdout-link");
}

TEST_F (RenderCommand, TakesTheLongestNamesTheFolderTakes)
{
    writeAudio (folder.getChildFile ("in.wav"), loudPassage (1, 2000, 3), 44100.0, 16);

    // The temporary file's name adds to the output's; these are the longest a name can be.
    for (const size_t length : { 243u, 255u })
    {
        SCOPED_TRACE (length);
        // The extension takes four of the characters, so 255 gives 251 times the letter n and then
        // ".wav", a name of exactly 255 bytes, the usual limit for one file name on Linux.
        const auto stem = std::string (length - 4, 'n');
        // The audio, the table and the plot are all asked for, so each way of writing an output
        // meets the long name.
        const auto run = runRendererWith (folder, {}, { "in.wav", stem + ".wav", "--gr-csv", stem + ".csv", "--plot", stem + ".png", "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        for (const auto* extension : { ".wav", ".csv", ".png" })
            EXPECT_GT (folder.getChildFile (stem + extension).getSize(), 0) << extension;
    }

    // The input and three outputs for each of the two lengths: 1 + 2 x 3 = 7. A leftover temporary
    // file would make it more.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 7) << filesInFolder();
}

TEST_F (RenderCommand, EverySignalThatEndsTheRunRemovesItsTemporaryFiles)
{
    // Two minutes of stereo keep the renderer busy long enough for the signal to arrive in the
    // middle of its work.
    writeAudio (folder.getChildFile ("in.wav"), loudPassage (2, 120 * 48000, 7), 48000.0, 16);
    const auto filesBefore = filesInFolder();

    // Started as a shell starts a program, every signal at its default action and no core
    // file written, with its temporary output well under way.
    const auto start = [this]
    {
        // The full set is handed to spawnIn as the signals to put back to their default action, so
        // that nothing the test runner ignores is passed on to the renderer.
        sigset_t every;
        sigfillset (&every);
        // After sh -c the first argument becomes $0, here the renderer's path, and the rest become
        // "$@". exec replaces the shell, so the pid returned is the renderer's own and the signal
        // does not stop at a shell in between.
        const auto pid = spawnIn (folder, { "/bin/sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\"", OPX7_RENDER_PATH, "in.wav", "out.wav", "--gr-csv", "gr.csv", "--quiet" }, every, false);

        // EXPECT and not ASSERT, as a fatal assertion can only return from a void function and
        // this lambda returns the pid. The wait matters: a signal sent before the temporary file
        // exists would prove nothing about its removal.
        EXPECT_TRUE (waitForTemporaryOutput (folder));
        return pid;
    };

    // Each signal ends its process, so each gets a fresh run. SIGKILL cannot be in such a list,
    // because no program can catch it to tidy up.
    for (const auto signalNumber : { SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPIPE, SIGSEGV, SIGRTMIN + 2 })
    {
        SCOPED_TRACE (strsignal (signalNumber));
        const auto pid = start();
        ASSERT_EQ (::kill (pid, signalNumber), 0);
        int status = 0;
        // waitpid returns only once the process has ended, so the folder is listed after any
        // tidying up and not during it. It also reaps the child.
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);

        // The run must die of the signal itself, not exit with a status after cleaning up, so that
        // a shell or a job runner still sees the real cause.
        EXPECT_TRUE (WIFSIGNALED (status)) << status;
        EXPECT_EQ (WTERMSIG (status), signalNumber);
        EXPECT_EQ (filesInFolder(), filesBefore);
    }

    // The SIGXFSZ of a write past the file-size limit is the write's failure, not an end.
    const auto limited = runRendererWith (folder, "ulimit -f 2048;", { "in.wav", "out.wav", "--gr-csv", "gr.csv" });
    // The whole output would need 120 x 48000 frames x 2 channels x 2 bytes = 23 040 000 bytes.
    // That is far past the limit whether the shell counts its 2048 units as 512 or as 1024 bytes.
    EXPECT_EQ (limited.exitCode, 4);
    EXPECT_NE (limited.err.find ("(File too large)"), std::string::npos) << limited.err;
    EXPECT_EQ (filesInFolder(), filesBefore);
}

namespace
{
/** Whether this build (and so the renderer it runs) carries a sanitizer. */
bool builtWithSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GCC announces a sanitizer by a macro, Clang through __has_feature. The latter stands in a
    // nested #if of its own because a preprocessor without it cannot parse the call, even behind a
    // condition that is false.
    return true;
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
    #else
    return false;
    #endif
#else
    return false;
#endif
}
} // namespace

// Address space short by any amount near what a render needs: the run either writes every
// output or says it ran out of memory, in one line with status 1, and leaves nothing.
TEST_F (RenderCommand, RunningOutOfMemoryAnywhereEndsCleanly)
{
    if (builtWithSanitizer())
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";

    writeAudio (folder.getChildFile ("in.wav"), loudPassage (2, 8 * 48000, 11), 48000.0, 24);
    // Taken before any limited run, so it holds the input alone.
    const auto filesBefore = filesInFolder();
    // A run that renders wrote every output; they are taken away for the next.
    const auto renderUnder = [this] (int kilobytes)
    {
        // The shell sets the limit, counted in KiB, before the renderer starts, so loading the
        // program and its libraries has to fit under it too.
        const auto run = runRendererWith (folder, "ulimit -v " + std::to_string (kilobytes) + ";", { "in.wav", "out.wav", "--preset", "Voice", "--gain", "30", "--gr-csv", "gr.csv", "--plot", "plot.png", "--quiet" });
        for (const auto* name : { "out.wav", "gr.csv", "plot.png" })
        {
            // Only a run that claims success is held to having written its three outputs; a failed
            // one is judged by its status and message in the loop further down.
            if (run.exitCode == 0)
            {
                EXPECT_GT (folder.getChildFile (name).getSize(), 0) << name << " under " << kilobytes << " KiB";
            }

            folder.getChildFile (name).deleteFile();
        }

        return run;
    };

    // The smallest limit that renders, to a quarter MiB.
    int fails = 16 << 10, renders = 1 << 20;
    // 1 GiB must be enough, as the search needs an upper end that is known to render. The lower
    // end, 16 MiB, is taken as too little without being tried.
    ASSERT_EQ (renderUnder (renders).exitCode, 0);

    // Throughout the search, renders holds a limit under which a run succeeded. The gap starts at
    // 1 032 192 KiB and is halved 12 times to reach 252, which is under 256 and ends the loop.
    while (renders - fails > 256)
    {
        // The first limit tried is (16384 + 1048576) / 2 = 532480 KiB, that is 520 MiB. The
        // outcome moves one end of the range to it, and the other stays.
        const auto middle = (fails + renders) / 2;
        (renderUnder (middle).exitCode == 0 ? renders : fails) = middle;
    }

    // Every allocation of the run fails in one of these steps below it, the plot's included.
    for (auto kilobytes = renders - (8 << 10); kilobytes < renders; kilobytes += 256)
    {
        // The steps cover the 8 MiB below the smallest limit found, 256 KiB apart, so 32 runs.
        SCOPED_TRACE (kilobytes);
        const auto run = renderUnder (kilobytes);

        // Success is allowed here too: memory use varies a little between runs, so a limit just
        // under the one found may still be enough.
        if (run.exitCode != 0)
        {
            EXPECT_EQ (run.exitCode, 1);
            // The whole of standard error is compared, so a half-printed message or a second line
            // from elsewhere fails, even though the message has to be produced while memory is
            // short.
            EXPECT_EQ (run.err, "opx7-render: out of memory; free some memory or raise the process's limit (ulimit -v), then run it again\n");
        }

        EXPECT_EQ (filesInFolder(), filesBefore);
    }
}

// A FLAC whose header undercounts its frames (a streaming writer's guess) renders to its
// end, and the user is told in one warning line on standard error.
TEST_F (RenderCommand, SaysWhenAHeaderGotTheLengthWrong)
{
    const auto whole = folder.getChildFile ("whole.flac");
    writeAudio (whole, loudPassage (2, 22050, 2), 44100.0, 16);
    // The patched bytes are written with the original file's size, which holds because only the
    // count inside the header is exchanged and the length stays the same. The header now claims
    // 11025 frames, half of the 22050 that follow.
    folder.getChildFile ("short.flac").replaceWithData (withFlacCount (fileBytes (whole), 11025).data(), fileBytes (whole).size());

    const auto run = runRenderer (folder, { "short.flac", "out.wav", "--power", "off", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // 22050 and not 11025: the audio decides the length of the output, not the header.
    EXPECT_EQ (readAudio (folder.getChildFile ("out.wav")).samples[0].size(), 22050u);
    EXPECT_NE (run.err.find ("warning: the header of"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("it was read to its end"), std::string::npos) << run.err;
    // --quiet drops the summary but not the warning, and the warning is the only line.
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST_F (RenderCommand, LoadsASavedStateBeforeTheKnobOptions)
{
    // The state is made by a real processor and not typed in, so the file holds what a host would
    // save.
    auto source = makeProcessor();
    source->setParameterValue (2, 0.9f); // PeakRedc 90
    source->setParameterValue (3, 1.0f); // Limit
    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);
    ASSERT_TRUE (folder.getChildFile ("state.bin").replaceWithData (chunk.getData(), chunk.getSize()));

    const auto input = loudPassage (1, 6000, 4);
    writeAudio (folder.getChildFile ("in.wav"), input, 44100.0, 32);

    const auto run = runRenderer (folder, { "in.wav", "out.wav", "--state", "state.bin", "--gain", "40" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The options leave peak reduction and mode alone, so those two come from the state, while
    // --gain 40 replaces the gain the state holds.
    EXPECT_NE (run.out.find ("Gain 40.00, PeakRedc 90.00, Mode Limit"), std::string::npos) << run.out;

    // The host repeats the order: first the two values of the state, then the gain. No program is
    // asked for, hence -1 where the first test passes 5, and 512 is the block size used when
    // --block is absent.
    EXPECT_EQ (readAudio (folder.getChildFile ("out.wav")).samples,
               playAsHost (input, 44100.0, 512, -1, { { 2, 0.9f }, { 3, 1.0f }, { 1, 0.4f } }));
}

TEST_F (RenderCommand, WritesTheGainReductionTableAndThePlot)
{
    writeAudio (folder.getChildFile ("in.flac"), loudPassage (2, 22050, 8), 44100.0, 24);

    const auto run = runRenderer (folder, { "in.flac", "out.flac", "--preset", "Voice", "--block", "1024", "--gr-csv", "gr.csv", "--plot", "plot.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("gr.csv").loadFileAsString().trimEnd());
    // One header and one row for each block: 22050 / 1024 is 21.5, so 21 full blocks and a short
    // one make 22 rows.
    ASSERT_EQ (lines.size(), 1 + 22);
    EXPECT_EQ (lines[0], "time_s,gain_reduction_db");
    // A row's time is the end of its block: 1024 / 44100 = 0.023220 s. The reduction is copied
    // from the line itself, so only the time is checked, yet a failure prints the whole row.
    EXPECT_EQ (lines[1], "0.023220," + lines[1].fromFirstOccurrenceOf (",", false, false));
    // The last row ends where the audio ends, 22050 / 44100 = 0.5 s. Counting the short block as a
    // full one would give 0.510839.
    EXPECT_EQ (lines[22].upToFirstOccurrenceOf (",", false, false), "0.500000");

    double largest = 0.0;
    // Starts at 1 to leave out the header line.
    for (int i = 1; i < lines.size(); ++i)
        largest = std::max (largest, lines[i].fromFirstOccurrenceOf (",", false, false).getDoubleValue());
    EXPECT_GT (largest, 1.0);

    const auto plot = juce::ImageFileFormat::loadFrom (folder.getChildFile ("plot.png"));
    EXPECT_EQ (plot.getWidth(), 1200);
    EXPECT_EQ (plot.getHeight(), 700);

    // The summary's reduction figures come from the same trace.
    std::smatch match;
    ASSERT_TRUE (std::regex_search (run.out, match, std::regex ("gain reduction max ([0-9.]+) dB, avg ([0-9.]+) dB"))) << run.out;
    // The tolerance leaves room for a summary figure rounded to one decimal, which can be off by
    // 0.05, and a little for the rounding of the table.
    EXPECT_NEAR (std::stod (match[1]), largest, 0.051);
}

TEST_F (RenderCommand, CurveMeasuresAtTheSettingsTheOptionsName)
{
    // The command's table is the one measured in-process at the same settings: program,
    // state, knobs, mode, rate, block size and precision all reach the measurement.
    auto source = makeProcessor();
    source->setParameterValue (2, 0.9f); // PeakRedc 90
    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);
    ASSERT_TRUE (folder.getChildFile ("state.bin").replaceWithData (chunk.getData(), chunk.getSize()));

    // Each case describes the same settings twice, as command-line arguments and as the request
    // for the in-process measurement; controls is what the summary must print for them. Change one
    // and the other two have to follow.
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        Render::CurveRequest request;
        const char* controls;
    };

    std::vector<Case> cases (3);
    cases[0] = { "program and gain", { "--preset", "Voice", "--gain", "30" }, {}, "program Voice: Power On, Gain 30.00, PeakRedc 60.20, Mode Compress" };
    // Program 4 is Voice. Only the gain is overridden, so the 60.20 of peak reduction in the
    // expected text is the program's own.
    cases[0].request.settings.program = 4;
    cases[0].request.settings.controls.shown[OPX7Parameters::gain] = 30.0;
    cases[1] = { "knob, mode, rate, block and precision", { "--peak-reduction", "70", "--mode", "limit", "--rate", "44100", "--block", "256", "--double" }, {}, "Power On, Gain 25.00, PeakRedc 70.00, Mode Limit" };
    // The shown values are in the units of the knob, 70.0 for 70, unlike setParameterValue above,
    // which takes 0.9 for 90. The mode counts as 0 for Compress and 1 for Limit.
    cases[1].request.settings.controls.shown[OPX7Parameters::peakReduction] = 70.0;
    cases[1].request.settings.controls.shown[OPX7Parameters::mode] = 1.0;
    cases[1].request.sampleRate = 44100.0;
    cases[1].request.blockSize = 256;
    cases[1].request.doublePrecision = true;
    cases[2] = { "saved state", { "--state", "state.bin" }, {}, "Power On, Gain 25.00, PeakRedc 90.00, Mode Compress" };
    cases[2].request.settings.state = chunk;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A copy, as the cases are const and each run needs the two output options added.
        auto arguments = c.arguments;
        arguments.addArray ({ "--curve-csv", "curve.csv", "--curve", "curve.png" });
        const auto run = runRenderer (folder, arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
        EXPECT_NE (run.out.find (c.controls), std::string::npos) << run.out;
        // The plot is named before the table although the options come the other way round, so the
        // order in the summary is fixed.
        EXPECT_TRUE (juce::String (run.out).endsWith (" | wrote " + folder.getChildFile ("curve.png").getFullPathName() + ", "
                                                      + folder.getChildFile ("curve.csv").getFullPathName() + "\n"))
            << run.out;

        // A new processor for each case, so that no setting or level history from the case before
        // reaches this measurement.
        auto processor = Render::createProcessor();
        const auto expected = Render::curveCsvText (Render::measureCurve (*processor, c.request).points);
        // The texts must be equal to the last digit, which holds only while the measurement gives
        // the same result each time it is run.
        EXPECT_EQ (folder.getChildFile ("curve.csv").loadFileAsString(), expected);

        juce::StringArray lines;
        lines.addLines (expected.trimEnd());
        EXPECT_EQ (lines[0], "input_dbfs_rms,output_dbfs_rms,gain_reduction_db");
        // Both ends are included: from -60 to +6 is 66 steps and so 67 points, plus the header.
        EXPECT_EQ (lines.size(), 1 + 67) << "-60 to +6 dBFS RMS in 1 dB steps";
        EXPECT_TRUE (lines[1].startsWith ("-60.000,")) << lines[1];
        EXPECT_TRUE (lines[67].startsWith ("6.000,")) << lines[67];

        const auto plot = juce::ImageFileFormat::loadFrom (folder.getChildFile ("curve.png"));
        EXPECT_EQ (plot.getWidth(), 1200);
        EXPECT_EQ (plot.getHeight(), 700);
    }
}

TEST_F (RenderCommand, CurvePlotPutsTheRestingOutputOnTheUnityLine)
{
    const auto run = runRenderer (folder, { "--curve", "rest.png", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "");
    // With only --curve given, no table and no temporary file may appear beside the plot.
    EXPECT_EQ (filesInFolder(), "rest.png");

    // The level panel spans x = 90 to 1176 for -60 to +6 dBFS in, y = 48 to 390 for +10
    // down to -60 dBFS out. Each measured point is a dot in the output's colour: at rest
    // the dots sit on the diagonal (the small-signal gain is under a pixel), and the
    // gain-reduction dots on the lower panel's zero line (y = 644).
    const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("rest.png"));
    // Finds a dot's centre as the mean height of the pixels of exactly this colour in one column;
    // blended edge pixels do not count. If the column has none the result is -1, which is far from
    // any expected height and fails the check.
    const auto dotAt = [&image] (int x, juce::uint32 colour)
    {
        int sum = 0, count = 0;
        for (int y = 48; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getARGB() == colour)
                sum += y, ++count;
        return count > 0 ? (double) sum / count : -1.0;
    };

    // For -54 dBFS the column is 90 + 1086 x 6 / 66, rounded to 189, and the dot is expected at 48
    // + 342.24 x 64 / 70, about 360.9. The output scale starts at +10 at the top, so a quieter
    // level lies further down.
    for (const auto level : { -54.0, -36.0, -18.0 })
    {
        SCOPED_TRACE (level);
        const auto x = juce::roundToInt (90.0 + 1086.0 * (level + 60.0) / 66.0);
        EXPECT_NEAR (dotAt (x, 0xfff0a040), 48.0 + 342.24 * (10.0 - level) / 70.0, 2.0);
        // The sum walks down the picture: the top margin, the height of the level panel, the gap
        // of 44 and the lower panel as far as its zero line. It does not depend on the level,
        // because nothing is being reduced at rest.
        EXPECT_NEAR (dotAt (x, 0xff58b4f0), 48.0 + 342.24 + 44.0 + 209.76, 2.0);
    }
}

TEST_F (RenderCommand, DemoIsReproducibleAndShowsGainReduction)
{
    // Separate folders let both runs use the same file names, so neither replaces the other's
    // files and any difference in the bytes comes from the rendering or the drawing.
    const auto first = folder.getChildFile ("one");
    const auto second = folder.getChildFile ("two");
    first.createDirectory();
    second.createDirectory();

    const auto runOne = runRenderer (first, { "--demo", "demo.wav" });
    const auto runTwo = runRenderer (second, { "--demo", "demo.wav", "--quiet" });
    ASSERT_EQ (runOne.exitCode, 0) << runOne.err;
    ASSERT_EQ (runTwo.exitCode, 0) << runTwo.err;

    for (const auto* name : { "demo.wav", "demo-input.wav", "demo.png" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock a, b;
        ASSERT_TRUE (first.getChildFile (name).loadFileAsData (a));
        ASSERT_TRUE (second.getChildFile (name).loadFileAsData (b));
        // Two empty files would be equal as well, so the size is checked first.
        EXPECT_GT (a.getSize(), 1000u);
        EXPECT_TRUE (a == b);
    }

    std::smatch match;
    ASSERT_TRUE (std::regex_search (runOne.out, match, std::regex ("gain reduction max ([0-9.]+) dB, avg ([0-9.]+) dB"))) << runOne.out;
    EXPECT_GT (std::stod (match[1]), 4.0);
    EXPECT_GT (std::stod (match[2]), 1.0);
    EXPECT_NE (runOne.out.find ("program Voice: Power On, Gain 35.00,"), std::string::npos) << runOne.out;
    EXPECT_NE (runOne.out.find ("48000 Hz"), std::string::npos) << runOne.out;
    EXPECT_EQ (runOne.err, "") << "the demo is not clipped, so nothing is warned";

    // The first thing a newcomer hears plays on any player: under full scale with headroom.
    EXPECT_LT (summaryFigure (runOne.out, "out peak ([-0-9.inf]+) dBFS"), -1.0) << runOne.out;
    const auto demo = readAudio (first.getChildFile ("demo.wav"));
    for (const auto& channel : demo.samples)
        EXPECT_LT (*std::max_element (channel.begin(), channel.end(), [] (float a, float b)
                                      { return std::abs (a) < std::abs (b); }),
                   juce::Decibels::decibelsToGain (-1.0f));

    // The three files are listed in a fixed order, output, plot, input; the last two were not
    // named on the command line but derived from demo.wav.
    const auto wrote = " | wrote " + first.getChildFile ("demo.wav").getFullPathName() + ", " + first.getChildFile ("demo.png").getFullPathName() + ", "
                       + first.getChildFile ("demo-input.wav").getFullPathName() + "\n";
    EXPECT_TRUE (juce::String (runOne.out).endsWith (wrote)) << runOne.out;

    // The demo's input renders like any file: the same output again.
    const auto again = runRenderer (first, { "demo-input.wav", "again.wav", "--preset", "Voice", "--gain", "35", "--quiet" });
    ASSERT_EQ (again.exitCode, 0) << again.err;
    // Voice with the gain at 35 is what the demo's summary names above. Equal samples then show
    // that demo-input.wav holds exactly what the demo rendered and that the demo takes no path of
    // its own through the renderer.
    EXPECT_EQ (readAudio (first.getChildFile ("again.wav")).samples, readAudio (first.getChildFile ("demo.wav")).samples);
}

TEST_F (RenderCommand, OutputOverFullScaleIsWarnedCountedAndMarkedOnThePlot)
{
    // Noise with a loud middle third, and the gain knob at +15 dB: only the middle goes over.
    writeAudio (folder.getChildFile ("in.wav"), loudPassage (2, 48000, 5), 48000.0, 24);

    // The three runs share one input. The first two differ only in the sample format of the
    // output, so they have the same overs; the third has less gain and is the counter-check
    // without any.
    const auto integer = runRenderer (folder, { "in.wav", "int.wav", "--gain", "50", "--plot", "int.png" });
    const auto floating = runRenderer (folder, { "in.wav", "float.wav", "--gain", "50", "--bits", "32f", "--plot", "float.png" });
    const auto clean = runRenderer (folder, { "in.wav", "clean.wav", "--gain", "25", "--plot", "clean.png" });
    ASSERT_EQ (integer.exitCode, 0) << integer.err;
    ASSERT_EQ (floating.exitCode, 0) << floating.err;
    ASSERT_EQ (clean.exitCode, 0) << clean.err;
    EXPECT_EQ (clean.err, "");

    // The float file keeps the overs, so it says how many the integer file clipped.
    const auto kept = readAudio (folder.getChildFile ("float.wav"));
    ASSERT_TRUE (kept.isFloat);
    long overs = 0;
    // Samples of exactly full scale are not overs, hence the strict comparison. The count runs
    // over both channels, as the one in the warning does.
    for (const auto& channel : kept.samples)
        overs += std::count_if (channel.begin(), channel.end(), [] (float s)
                                { return std::abs (s) > 1.0f; });
    // Guards the test itself: with no or hardly any overs, the warnings and the marks checked
    // below would mean little.
    ASSERT_GT (overs, 100);

    const auto count = std::to_string (overs) + " samples are ";
    // The peak is read from the summary and rounded to one decimal as in the warning, so both must
    // give the same figure. The whole text is compared, so this warning must also be the only one.
    EXPECT_EQ (integer.err, "opx7-render: warning: the output peaks at " + juce::String (summaryFigure (integer.out, "out peak ([-0-9.]+) dBFS"), 1).toStdString() + " dBFS; " + count + "clipped in the 24-bit file; lower --gain, or keep the overs with --bits 32f and a .wav output\n");
    EXPECT_NE (floating.err.find (count + "above full scale, kept by the float file but clipped by most players; lower --gain"), std::string::npos) << floating.err;

    for (const auto& channel : readAudio (folder.getChildFile ("int.wav")).samples)
        for (const auto s : channel)
            ASSERT_LE (std::abs (s), 1.0f);

    // Red marks along the level panel's top edge (y = 48 to 54, above the legend) where the
    // output went over: within the loud middle third of the time axis (which runs from
    // x = 90 to x = 1176), and nowhere on a clean render.
    const auto redColumns = [] (const juce::File& file)
    {
        const auto image = juce::ImageFileFormat::loadFrom (file);
        // Gathers the red columns into a single range from the first to the last, gaps included.
        // One mark outside the loud part would stretch it and fail the limits below.
        juce::Range<int> columns;

        for (int y = 48; y < 54; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getARGB() == 0xffe8433a)
                    columns = columns.isEmpty() ? juce::Range<int> (x, x + 1) : columns.getUnionWith (x);

        return columns;
    };

    for (const auto* plot : { "int.png", "float.png" })
    {
        SCOPED_TRACE (plot);
        const auto columns = redColumns (folder.getChildFile (plot));
        // The middle third is 1086 / 3 = 362 pixels wide, from x = 452 to 814. With two pixels of
        // tolerance the marks must lie within 450 to 816 and span most of that width.
        EXPECT_GT (columns.getLength(), 300);
        EXPECT_GE (columns.getStart(), 90 + 1086 / 3 - 2);
        EXPECT_LE (columns.getEnd(), 90 + 2 * 1086 / 3 + 2);
    }

    EXPECT_TRUE (redColumns (folder.getChildFile ("clean.png")).isEmpty());
}

TEST_F (RenderCommand, EveryReadmeExampleGivesALeveledUnclippedResult)
{
    // Material of the level each example's comment names: parts of the demo, which sound
    // like what the examples' file names promise.
    struct Material
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        double peakDb;
        int bits;
    };

    // The names are the input names the examples use. An example with a new input needs a row
    // here, or it fails below for want of material.
    const Material materials[] = {
        { "vocal.wav", Render::synthesiseDemoPart (48000.0, Render::DemoPart::voice), -6.0, 24 },
        { "drums.aiff", Render::synthesiseDemoPart (48000.0, Render::DemoPart::drums), -6.0, 24 },
        { "mix.wav", Render::synthesiseDemo (48000.0), -1.0, 32 },
    };

    for (const auto& m : materials)
        writeAudio (folder.getChildFile (m.name), atPeak (m.audio, m.peakDb), 48000.0, m.bits);

    juce::StringArray lines, examples;
    lines.addLines (juce::File (OPX7_README_PATH).loadFileAsString());
    bool inShell = false;

    // Collects the commands from shell blocks only. A fence line that is not exactly the opening
    // of a sh block, whether it closes one or opens another language, turns collecting off. The
    // --demo lines are left out, as the demo has a test of its own.
    for (const auto& line : lines)
    {
        if (line.startsWith ("```"))
            inShell = line == "```sh";
        else if (inShell && line.startsWith ("opx7-render ") && ! line.contains ("--demo"))
            examples.add (line);
    }

    // Without this a change in the README's layout could leave the list empty, and the loop below
    // would pass without running anything.
    ASSERT_GE (examples.size(), 3);

    for (const auto& example : examples)
    {
        SCOPED_TRACE (example);
        // Words are split at white space and quotes are not honoured, so an example has to be one
        // plain line: no quoted names with spaces, no comment after the command and no
        // continuation onto a second line.
        auto arguments = juce::StringArray::fromTokens (example, false);
        // Drops the program's name, so that for a file render argument 0 is the input and argument
        // 1 the output.
        arguments.remove (0);

        // A curve example has no audio input or output, so the positions and the loudness checks
        // further down do not apply to it; only its outputs and the absence of warnings are
        // checked.
        if (arguments.contains ("--curve"))
        {
            const auto run = runRenderer (folder, arguments);
            ASSERT_EQ (run.exitCode, 0) << run.err;
            EXPECT_EQ (run.err, "") << "no warning";
            std::cout << "      " << run.out;

            for (int i = 1; i < arguments.size(); ++i)
            {
                if (arguments[i - 1] == "--curve" || arguments[i - 1] == "--curve-csv")
                {
                    EXPECT_TRUE (folder.getChildFile (arguments[i]).existsAsFile()) << arguments[i];
                }
            }

            continue;
        }

        ASSERT_TRUE (folder.getChildFile (arguments[0]).existsAsFile()) << "no material for this example's input";

        const auto run = runRenderer (folder, arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "") << "no warning";
        std::cout << "      " << run.out;

        EXPECT_LT (summaryFigure (run.out, "out peak ([-0-9.inf]+) dBFS"), -1.0) << run.out;
        // At least 1 dB of reduction shows that the example's settings do something to material of
        // this level, and the line above that they leave headroom. A figure missing from the
        // summary is NaN and fails both.
        EXPECT_GE (summaryFigure (run.out, "gain reduction max ([0-9.]+) dB"), 1.0) << run.out;

        for (int i = 1; i < arguments.size(); ++i)
        {
            // Position 1 is the output itself; the other files are those that follow --plot or
            // --gr-csv.
            if (i == 1 || arguments[i - 1] == "--plot" || arguments[i - 1] == "--gr-csv")
            {
                EXPECT_TRUE (folder.getChildFile (arguments[i]).existsAsFile()) << arguments[i];
            }
        }
    }
}

TEST_F (RenderCommand, SilenceInAnIntegerFileReadsAsSilence)
{
    writeAudio (folder.getChildFile ("silence.wav"), { std::vector<float> (48000, 0.0f) }, 48000.0, 16);
    const auto run = runRenderer (folder, { "silence.wav", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The logarithm of zero has to come out as -inf in each of the eight figures, not as a very
    // low number or nan.
    EXPECT_NE (run.out.find ("in peak -inf dBFS, RMS -inf dBFS, -inf LUFS, -inf dBTP | out peak -inf dBFS, RMS -inf dBFS, -inf LUFS, -inf dBTP"), std::string::npos) << run.out;

    const auto back = readAudio (folder.getChildFile ("out.wav"));
    // Exact zeros, with no tolerance: neither the processing nor the conversion back to 16 bits
    // may add noise or dither to silence.
    EXPECT_TRUE (std::all_of (back.samples[0].begin(), back.samples[0].end(), [] (float s)
                              { return s == 0.0f; }));
}

TEST_F (RenderCommand, SaysWhichVersionItIs)
{
    const auto run = runRenderer (folder, { "--version" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // OPX7_VERSION is a string literal that the compiler joins with its neighbours, while the
    // build number is an integer and has to be converted.
    EXPECT_EQ (run.out, "opx7-render, OPX-7 " OPX7_VERSION " build " + std::to_string (OPX7_BUILD_NUMBER) + "\n");
    EXPECT_EQ (run.err, "");
}

TEST_F (RenderCommand, ListsTheFactoryPrograms)
{
    const auto run = runRenderer (folder, { "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::StringArray lines;
    lines.addLines (juce::String (run.out).trimEnd());
    ASSERT_EQ (lines.size(), OPX7Programs::count);
    EXPECT_TRUE (lines[5].startsWith (" 5  VoiceBackings")) << lines[5];
    EXPECT_TRUE (lines[5].contains ("Gain 60.50")) << lines[5];
    EXPECT_TRUE (lines[5].contains ("PeakRedc 80.80")) << lines[5];
    EXPECT_TRUE (lines[5].contains ("Mode Limit")) << lines[5];
}

} // namespace QLM::Test
