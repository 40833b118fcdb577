// opx7-render: audio files through OPX-7 from the command line.

#include "Failure.h"
#include "OutputFiles.h"
#include "Session.h"
#include "Settings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <new>

int main (int argc, char** argv)
{
    using namespace QLM::Render;

    // The arguments stay bytes: a file name need not be UTF-8.
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    if (arguments.empty())
    {
        std::cerr << usageText();
        return (int) ExitCode::usage;
    }

    try
    {
        const auto options = parseOptions (arguments);

        if (options.help)
        {
            std::cout << usageText();
            return 0;
        }

        if (options.version)
        {
            std::cout << versionText();
            return 0;
        }

        removeTemporaryFilesOnSignals();

        // The processor's parameter tree and the plot's text rendering need the framework's
        // message manager and font machinery; neither opens a display.
        juce::ScopedJuceInitialiser_GUI framework;

        if (options.listPresets)
        {
            auto processor = createProcessor();
            std::cout << listPrograms (*processor);
            return 0;
        }

        const auto report = options.measuresCurve() ? renderCurve (options, ! options.quiet)
                            : options.demo          ? renderDemo (options, ! options.quiet)
                                                    : renderFiles (options, ! options.quiet);

        // With a table on standard output, the summary goes beside the progress bar instead,
        // so what a pipe reads is the table alone.
        if (! options.quiet)
            (report.summaryToStandardError ? std::cerr : std::cout) << report.summary << std::endl;

        // A warning is about the files written (clipped samples, say), so a script that
        // silences the summary still hears it.
        for (const auto& warning : report.warnings)
            std::cerr << "opx7-render: " << warning << std::endl;

        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "opx7-render: " << failure.what() << std::endl;
        return (int) failure.code;
    }
    catch (const std::bad_alloc&)
    {
        // Reached only after the unwinding destroyed every pending output, and with it its
        // temporary file; the message allocates nothing, as there may be nothing to allocate.
        std::cerr << "opx7-render: out of memory; free some memory or raise the process's limit (ulimit -v), then run it again" << std::endl;
        return (int) ExitCode::failed;
    }
    catch (const std::exception& e)
    {
        std::cerr << "opx7-render: unexpected failure: " << e.what() << "; please report it" << std::endl;
        return (int) ExitCode::failed;
    }
}
