/*
 * Turns parsed command-line options into one complete run: a file render, a demo that synthesises
 * its own input, or a static curve measurement. A run first resolves and checks its file names,
 * then loads the settings, opens its outputs as pending files, does the audio work, and commits
 * those files together at the end. The demo is a file render with a prepared input, so both go
 * through the same function and share its checks and report. Problems travel as exceptions, so a
 * run that fails part way never reaches the commit. The returned report holds the warnings and the
 * one-line summary and is built after the commit, so it names files as written once they are in
 * place.
 */
#include "Session.h"

#include "AudioFiles.h"
#include "Curve.h"
#include "Demo.h"
#include "Failure.h"
#include "Loudness.h"
#include "Plot.h"
#include "Progress.h"
#include "Renderer.h"

#include <algorithm>

namespace QLM::Render
{
namespace
{
// A level for messages, to one decimal. Silence has no finite level in dB, so a value that is not
// finite is shown as -inf rather than passed to the number formatter.
juce::String dbText (double db)
{
    return std::isfinite (db) ? juce::String (db, 1) : juce::String ("-inf");
}

/** A file this run reads, and what to call it when an output would overwrite it. */
struct ReadFile
{
    // May be empty when the run does not use such a file; the check then skips it.
    Path path;
    // Completes the sentence "X is the ...", so it carries no article of its own.
    const char* role;
};

/** Every file this run writes must differ from every file it reads and from each other. */
void checkDistinct (const std::vector<ReadFile>& inputs, const std::vector<Path>& outputs)
{
    // Optional outputs arrive as empty paths and are skipped, so two outputs that were not asked
    // for do not count as the same file. The comparison goes through isSameFile() and not through
    // the text of the names, so a link to the input is caught too.
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        if (outputs[i].empty())
            continue;

        for (const auto& input : inputs)
            if (! input.path.empty() && isSameFile (outputs[i], input.path))
                throw Failure (ExitCode::badOutput, displayPath (outputs[i]) + " is the " + input.role + "; opx7-render never overwrites its input, so give another output name");

        // Starting at i + 1 compares each pair once: with three outputs the pairs are 0-1, 0-2 and
        // 1-2.
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (! outputs[j].empty() && isSameFile (outputs[i], outputs[j]))
                throw Failure (ExitCode::badOutput, displayPath (outputs[i]) + " is named for two outputs; give each output its own file");
    }
}

// Gathers what the processor is to be set to, without applying it; the render or the curve
// measurement gets the result in its request. A preset name wins over a program number, and a
// negative number means none was given. A state file is read in addition to either one, not
// instead of it.
ProcessorSettings resolveSettings (BaseProcessor& processor, const Options& options)
{
    ProcessorSettings settings;
    settings.controls = options.controls;

    if (options.presetName.isNotEmpty())
        settings.program = findProgram (processor, options.presetName);
    else if (options.programNumber >= 0)
    {
        checkProgramNumber (processor, options.programNumber);
        settings.program = options.programNumber;
    }

    if (! options.statePath.empty())
    {
        // The state is read here, before callers open their pending outputs, so a bad state file
        // ends the run first.
        const auto file = resolvePath (options.statePath);
        settings.state = readStateChunk (file);
        settings.stateName = displayPath (file);
    }

    return settings;
}

/** Text into a PendingFile through a buffer, so a row costs no system call of its own and
    the whole table costs time in proportion to its length. A failed write stops the run. */
class TextWriter
{
public:
    // Holds a reference, so the PendingFile must outlive the writer. There is no flush on
    // destruction: whoever creates a writer must call flush() after the last append, or the tail
    // of the text is lost.
    explicit TextWriter (PendingFile& fileIn)
        : file (fileIn)
    {
        buffer.reserve (kBufferBytes);
    }

    void append (const char* text, size_t length)
    {
        // The text goes in whole before the size is tested, so a piece longer than the buffer is
        // still written in one go and the buffer simply grows for it. With rows of 16 bytes, such
        // as "1.000000,3.2500" and its newline, about 4096 rows share one write.
        buffer.append (text, length);

        if (buffer.size() >= kBufferBytes)
            flush();
    }

    // The length is in bytes, not characters, and leaves out the terminating zero, so text outside
    // ASCII is written completely.
    void append (const juce::String& text) { append (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

    void flush()
    {
        // An empty buffer is no write at all, so calling this twice in a row is harmless.
        if (! buffer.empty() && ! file.write (buffer.data(), buffer.size()))
            file.close(); // throws, naming the reason

        buffer.clear();
    }

private:
    // 65536 bytes, reserved at construction so that ordinary rows do not make the string
    // reallocate.
    static constexpr size_t kBufferBytes = 1 << 16;
    PendingFile& file;
    std::string buffer;
};

// Encodes the whole image in memory before touching the file, which keeps the two failures apart:
// an encoder that fails is reported here with `what` and the target's name, while a failed file
// write is reported from TextWriter::flush().
void writePngTo (PendingFile& file, const juce::Image& image, const char* what)
{
    juce::MemoryOutputStream png;

    if (! writePng (image, png))
        throw Failure (ExitCode::badOutput, juce::String ("drawing the ") + what + " " + displayPath (file.target()) + " failed");

    TextWriter writer (file);
    writer.append (static_cast<const char*> (png.getData()), png.getDataSize());
    writer.flush();
}

// Null entries stand for outputs that were not asked for, so callers can pass the get() of an
// empty unique_ptr.
bool takesStandardOutput (std::initializer_list<const PendingFile*> files)
{
    return std::any_of (files.begin(), files.end(), [] (const PendingFile* file)
                        { return file != nullptr && file->writesStandardOutput(); });
}

// A null result means "not asked for", and the callers test for it before producing that output.
std::unique_ptr<PendingFile> pendingUnlessEmpty (const Path& path)
{
    return path.empty() ? nullptr : std::make_unique<PendingFile> (path);
}

/** The input of a file render: where it is read from, and what the summary calls it (the
    demo reads its synthesised input from that file's temporary name). */
struct RenderInput
{
    // Only opening the audio uses `path`; the overwrite check, the title and the summary use
    // `shownAs`. For a plain file render the two are equal.
    Path path, shownAs;
    /** A file written by this run that must be committed with its outputs (the demo's input). */
    PendingFile* alsoCommit = nullptr;
};

// Renders one input to the audio output and, where asked, the gain-reduction table and the plot.
// The order matters: name checks come before any file is opened, the input is opened before the
// outputs because its rate, channels and length shape them, and everything is flushed before the
// commit.
Report renderInput (const Options& options, const RenderInput& source, bool showProgress)
{
    const auto output = resolveOutputPath (options.outputPath);
    const auto csv = resolveOutputPath (options.gainReductionCsvPath);
    const auto plot = resolveOutputPath (options.plotPath);
    const auto statePath = resolvePath (options.statePath);

    requireFileOutput (output, "the audio output");
    // Null when the name's ending matches no format. The pointer is dereferenced from here on, so
    // the check below must stay ahead of its uses.
    auto* outputFormat = outputFormatFor (output);

    if (outputFormat == nullptr)
        throw Failure (ExitCode::badOutput, "cannot tell the output format of " + displayPath (output) + "; end its name in " + outputExtensionsText());

    if (! plot.empty() && extensionOf (plot) != "png")
        throw Failure (ExitCode::badOutput, "the plot " + displayPath (plot) + " is written as PNG; end its name in .png");

    checkDistinct ({ { source.shownAs, "input file" }, { statePath, "state file this run reads" } }, { output, csv, plot });

    auto processor = createProcessor();
    auto settings = resolveSettings (*processor, options);
    // Must be built before the settings are moved into the request below. A negative program means
    // none was chosen, and the label is then empty.
    const auto programLabel = settings.program >= 0 ? "program " + processor->getProgramName (settings.program) + ": " : juce::String();

    AudioInput input (source.path);
    // Depends on the input's own sample format as well as on the requested bits, so it cannot be
    // settled before the input is open.
    const auto samples = outputSampleFormat (*outputFormat, input.sampleFormat(), options.outputBits);
    const int numChannels = input.numChannels();

    // Every output is opened before the first block, so an unwritable one stops the run
    // before any work.
    PendingFile pendingOutput (output, PendingFile::Streams::refused);
    // Declared before the writers that refer to them, so that the writers are destroyed first.
    auto pendingCsv = pendingUnlessEmpty (csv);
    auto pendingPlot = pendingUnlessEmpty (plot);

    AudioOutput writer (pendingOutput, *outputFormat, samples, input.sampleRate(), numChannels, input.length());
    std::unique_ptr<TextWriter> csvWriter;

    if (pendingCsv != nullptr)
    {
        csvWriter = std::make_unique<TextWriter> (*pendingCsv);
        csvWriter->append (juce::String ("time_s,gain_reduction_db\n"));
    }

    RunLoudness loudness (numChannels, input.sampleRate());

    Stream stream;
    stream.numChannels = numChannels;
    stream.sampleRate = input.sampleRate();
    stream.length = input.length();
    // The position is ignored: samples come from wherever the input's last read ended, so this
    // works only while the renderer asks for blocks in order from the start.
    stream.read = [&input] (juce::AudioBuffer<float>& into, int numSamples, juce::int64)
    { return input.read (into, numSamples); };
    stream.write = [&writer] (const juce::AudioBuffer<float>& from, int start, int numSamples)
    {
        writer.write (from, start, numSamples);
        return true;
    };

    ProgressBar progress (showProgress);
    RenderRequest request;
    // `settings` is empty-handed after this move and must not be read again.
    request.settings = std::move (settings);
    request.blockSize = options.blockSize;
    request.doublePrecision = options.doublePrecision;
    request.progress = [&progress] (juce::int64 done, juce::int64 total)
    { progress.update (done, total); };
    request.inputBlock = [&loudness] (const juce::AudioBuffer<float>& block, int start, int numSamples)
    { loudness.addInput (block, start, numSamples); };
    request.outputBlock = [&loudness] (const juce::AudioBuffer<float>& block, int start, int numSamples)
    { loudness.addOutput (block, start, numSamples); };

    if (csvWriter != nullptr)
    {
        // Left unset when no table is wanted, which the renderer accepts. The callbacks capture
        // locals by reference, which holds because render() finishes before this function returns.
        request.gainReductionRow = [&csvWriter] (double seconds, double reductionDb)
        {
            char row[64];
            const auto length = std::snprintf (row, sizeof (row), "%.6f,%.4f\n", seconds, reductionDb);
            // snprintf returns the length the row would have had, or a negative number on error.
            // The limit keeps the count within 0 to 63, the characters that `row` can really hold.
            csvWriter->append (row, (size_t) juce::jlimit (0, (int) sizeof (row) - 1, length));
        };
    }

    const auto result = render (*processor, stream, request);
    progress.finish();

    // Ends the audio file before the commit further down puts it in place.
    writer.finish();

    if (csvWriter != nullptr)
        csvWriter->flush();

    // The input's length as read: an encoded stream may end before its estimate.
    const auto duration = (double) input.length() / input.sampleRate();
    // Decides the wording about overs and whether the silence test applies; a float or lossy file
    // keeps its measured levels however low they are.
    const auto holdsIntegers = samples.isInteger();
    // The model's rest leaves residues far below anything an integer file holds; when every
    // sample is under half a step of the written depth, the file is digital silence.
    const bool silentFile = holdsIntegers && result.output.peakLinear() < std::ldexp (1.0, -samples.bits);
    const auto outputDb = [silentFile] (double db)
    { return silentFile ? juce::String ("-inf") : dbText (db); };

    // Finishing the loudness measurement happens outside the timed block loop, so its milliseconds
    // are added to keep the reported time honest. The loudness values are read after finish().
    const auto measuring = juce::Time::getMillisecondCounterHiRes();
    loudness.finish();
    const auto seconds = result.seconds + (juce::Time::getMillisecondCounterHiRes() - measuring) / 1000.0;
    const auto inputLufs = loudness.input().integratedLufs(), inputDbtp = loudness.input().truePeakDbtp();
    // The meters saw the samples before they were rounded to the file's depth. At 16 bits the
    // threshold is 2^-16, half of the 2^-15 step, and below it the report follows the silent file
    // instead of the residue.
    const auto outputLufs = silentFile ? -HUGE_VAL : loudness.output().integratedLufs();
    const auto outputDbtp = silentFile ? -HUGE_VAL : loudness.output().truePeakDbtp();

    if (pendingPlot != nullptr)
    {
        PlotData data;
        data.title = "OPX-7  " + displayPath (source.shownAs.filename()) + "  (" + programLabel + result.controls + ")  in "
                     + lufsText (inputLufs) + ", " + dbtpText (inputDbtp) + "  out " + lufsText (outputLufs) + ", " + dbtpText (outputDbtp);
        data.durationSeconds = duration;
        // Pointers into `result`, which outlives the drawing.
        data.input = &result.inputEnvelope;
        data.output = &result.outputEnvelope;
        data.gainReduction = &result.gainReduction;
        data.overFullScale = holdsIntegers ? "clipped in the file" : "over 0 dBFS";
        writePngTo (*pendingPlot, drawPlot (data), "plot");
    }

    // Null entries are outputs this run does not have. This stays after the last write and ahead
    // of the report, since a failure here must not be followed by a summary that claims the files
    // exist.
    commitTogether ({ source.alsoCommit, &pendingOutput, pendingCsv.get(), pendingPlot.get() });

    // Seconds of audio per second of work: 60 s rendered in 0.5 s gives 120x. A measured time of
    // zero gives 0 instead of a division by zero.
    const auto realTime = seconds > 0.0 ? duration / seconds : 0.0;
    const auto precision = options.doublePrecision ? "double" : "float";
    Report report;
    // What the input said of itself that the stream contradicted (a length its header got
    // wrong) comes first.
    report.warnings.addArray (input.warnings());

    // The plug-in's gain can take a file past full scale: integer samples stop there, and
    // a float file keeps the overs that most players then clip.
    const auto overs = result.output.samplesOverFullScale();

    // The advice depends on the file: integer samples are clipped, while float and encoded files
    // are described as keeping the overs.
    if (overs > 0)
    {
        const auto count = juce::String (overs) + (overs == 1 ? " sample is " : " samples are ");
        report.warnings.add ("warning: the output peaks at " + dbText (result.output.peakDb()) + " dBFS; " + count
                             + (holdsIntegers ? "clipped in the " + juce::String (samples.bits) + "-bit file; lower --gain, or keep the overs with --bits 32f and a .wav output"
                                              : "above full scale, kept by the " + juce::String (samples.kind == SampleFormat::Kind::lossy ? "encoded" : "float") + " file but clipped by most players; lower --gain"));
    }

    report.summary = "opx7-render: " + displayPath (source.shownAs.filename()) + " -> " + displayPath (output.filename()) + " ("
                     + describe (*outputFormat, samples) + ", "
                     + (numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (stream.sampleRate, 0) + " Hz, "
                     + juce::String (duration, 2) + " s) | " + programLabel + result.controls
                     + " | in peak " + dbText (result.input.peakDb()) + " dBFS, RMS " + dbText (result.input.rmsDb()) + " dBFS, "
                     + lufsText (inputLufs) + ", " + dbtpText (inputDbtp)
                     + " | out peak " + outputDb (result.output.peakDb()) + " dBFS, RMS " + outputDb (result.output.rmsDb()) + " dBFS, "
                     + lufsText (outputLufs) + ", " + dbtpText (outputDbtp)
                     + " | gain reduction max " + juce::String (result.gainReduction.maximumDb(), 1) + " dB, avg "
                     + juce::String (result.gainReduction.averageDb(), 1) + " dB"
                     + " | took " + juce::String (seconds, 3) + " s, " + juce::String (realTime, 1) + "x real time ("
                     + juce::String (options.blockSize) + "-sample blocks, " + precision + ")";

    // Every file written (a demo adds the input it synthesised).
    juce::StringArray written{ displayPath (output) };
    for (const auto& file : { csv, plot })
        if (! file.empty())
            written.add (displayPath (file));

    if (source.alsoCommit != nullptr)
        written.add (displayPath (source.shownAs));

    report.summary << " | wrote " << written.joinIntoString (", ");
    // When a table or image goes to standard output, the summary must go elsewhere or it would be
    // mixed into that data.
    report.summaryToStandardError = takesStandardOutput ({ pendingCsv.get(), pendingPlot.get() });
    return report;
}
} // namespace

Report renderFiles (const Options& options, bool showProgress)
{
    const auto input = resolvePath (options.inputPath);
    return renderInput (options, { input, input, nullptr }, showProgress);
}

// Measures output level and gain reduction against input level with a synthesised tone, so there
// is no input file to protect and only the state file is checked against the outputs. It follows
// the same order as a file render.
Report renderCurve (const Options& options, bool showProgress)
{
    const auto plot = resolveOutputPath (options.curvePath);
    const auto csv = resolveOutputPath (options.curveCsvPath);
    const auto statePath = resolvePath (options.statePath);

    if (! plot.empty() && extensionOf (plot) != "png")
        throw Failure (ExitCode::badOutput, "the curve " + displayPath (plot) + " is drawn as PNG; end its name in .png");

    checkDistinct ({ { statePath, "state file this run reads" } }, { plot, csv });

    auto processor = createProcessor();
    auto settings = resolveSettings (*processor, options);
    const auto programLabel = settings.program >= 0 ? "program " + processor->getProgramName (settings.program) + ": " : juce::String();

    auto pendingPlot = pendingUnlessEmpty (plot);
    auto pendingCsv = pendingUnlessEmpty (csv);

    ProgressBar progress (showProgress);
    CurveRequest request;
    request.settings = std::move (settings);
    request.sampleRate = options.curveSampleRate;
    request.blockSize = options.blockSize;
    request.doublePrecision = options.doublePrecision;
    request.progress = [&progress] (int done, int total)
    { progress.update (done, total); };

    const auto curve = measureCurve (*processor, request);
    progress.finish();

    const auto rate = juce::String (request.sampleRate, 0) + " Hz";
    // The tone's frequency is shown in whole kilohertz.
    const auto tone = juce::String (kCurveToneHz / 1000.0, 0) + " kHz sine";

    if (pendingCsv != nullptr)
    {
        TextWriter writer (*pendingCsv);
        writer.append (curveCsvText (curve.points));
        writer.flush();
    }

    if (pendingPlot != nullptr)
    {
        CurvePlotData data;
        data.title = "OPX-7  static curve, " + tone + ", " + rate + "  (" + programLabel + curve.controls + ")";
        data.points = curve.points;
        writePngTo (*pendingPlot, drawCurvePlot (data), "curve");
    }

    commitTogether ({ pendingPlot.get(), pendingCsv.get() });

    // The summary uses the first and last points, so the curve must hold at least one. Points run
    // from the lowest input to the highest, which makes the last the loudest.
    const auto& loudest = curve.points.back();
    // Adds a plus sign to positive levels, since the minus comes with the number: 6 becomes "+6.0"
    // and -60 becomes "-60.0".
    const auto signedDb = [] (double db)
    { return (db > 0.0 ? "+" : "") + dbText (db); };

    Report report;

    if (! curve.unsettledDb.empty())
    {
        juce::StringArray levels;
        for (const auto level : curve.unsettledDb)
            levels.add (signedDb (level));

        report.warnings.add ("warning: at " + levels.joinIntoString (", ") + " dBFS RMS in, the leveling was still moving after "
                             + juce::String (request.maximumSeconds, 0) + " s of tone; those points are where it had got to");
    }

    report.summary = "opx7-render: static curve, " + tone + " from " + signedDb (curve.points.front().inputDb) + " to "
                     + signedDb (loudest.inputDb) + " dBFS RMS in " + juce::String (curve.points.size()) + " levels, " + rate
                     + " | " + programLabel + curve.controls
                     + " | at " + signedDb (loudest.inputDb) + " dBFS RMS in: out " + signedDb (loudest.outputDb)
                     + " dBFS RMS, gain reduction " + juce::String (loudest.gainReductionDb, 1) + " dB"
                     + " | took " + juce::String (curve.seconds, 3) + " s for " + juce::String (curve.toneSeconds, 1) + " s of tone ("
                     + juce::String (options.blockSize) + "-sample blocks, "
                     + (options.doublePrecision ? "double" : "float") + ")";

    juce::StringArray written;
    for (const auto& file : { plot, csv })
        if (! file.empty())
            written.add (displayPath (file));

    report.summary << " | wrote " << written.joinIntoString (", ");
    report.summaryToStandardError = takesStandardOutput ({ pendingCsv.get(), pendingPlot.get() });
    return report;
}

// The name of the demo's synthesised input, beside the output: "out/take.flac" gives
// "out/take-input.wav". Only the last extension is dropped, so "a.b.wav" gives "a.b-input.wav".
Path demoInputFile (const Path& output)
{
    auto name = output.stem();
    name += "-input.wav";
    return output.parent_path() / name;
}

// Works on a copy because replace_extension() changes the path in place: "take.wav" gives
// "take.png".
Path defaultPlotFile (const Path& output)
{
    return Path (output).replace_extension (".png");
}

// Synthesises an input, writes it to a pending file and renders that file like any other. The
// output's name is checked here although renderInput() checks it again, because by then the
// synthesised input would already have been written.
Report renderDemo (const Options& options, bool showProgress)
{
    const auto output = resolveOutputPath (options.outputPath);
    requireFileOutput (output, "the audio output");

    if (outputFormatFor (output) == nullptr)
        throw Failure (ExitCode::badOutput, "cannot tell the output format of " + displayPath (output) + "; end its name in " + outputExtensionsText());

    // The synthesised input is one of the run's outputs: written first under its temporary
    // name, rendered from there, and put in place with the others or not at all; so every
    // output is checked against the state file before it is written.
    const auto dry = demoInputFile (output);
    requireFileOutput (dry, "the demo's input");
    // Unlike a file render, the demo draws a plot even when none was asked for.
    const auto plot = options.plotPath.empty() ? defaultPlotFile (output) : resolveOutputPath (options.plotPath);
    checkDistinct ({ { resolvePath (options.statePath), "state file this run reads" } }, { dry, output, resolveOutputPath (options.gainReductionCsvPath), plot });
    const auto program = synthesiseDemo (kDemoSampleRate);
    PendingFile pending (dry, PendingFile::Streams::refused);

    {
        // The inner scope destroys the writer before the render opens the same temporary file for
        // reading. Float samples keep the synthesised signal free of integer rounding.
        AudioOutput writer (pending, *outputFormatFor (dry), { SampleFormat::Kind::floating, 32 }, kDemoSampleRate, program.getNumChannels(), program.getNumSamples());
        writer.write (program, 0, program.getNumSamples());
        writer.finish();
    }

    // A copy, since the caller's options are const and the demo fills in its defaults.
    auto demo = options;

    // With nothing else asked for, the demo's own setting: its program, with the gain
    // lowered so the output stays under full scale at about the input's loudness.
    if (demo.presetName.isEmpty() && demo.programNumber < 0 && demo.statePath.empty())
    {
        demo.presetName = kDemoProgram;

        // A reference into the copied options, so the assignment below sets the demo's gain. A
        // gain given on the command line is kept, even with the demo's own program.
        auto& gain = demo.controls.shown[OPX7Parameters::gain];

        if (! gain.has_value())
            gain = kDemoGain;
    }

    // Hands on the resolved name, default included, as the system's own bytes without a text
    // conversion.
    demo.plotPath = plot.native();

    // `pending` must live until this returns: the render reads its temporary file and commits it
    // with the other outputs.
    return renderInput (demo, { pending.temporary(), dry, &pending }, showProgress);
}

} // namespace QLM::Render
