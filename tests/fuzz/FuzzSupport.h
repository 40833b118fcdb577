#pragma once

#include <OPX7Processor.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace QLM::Fuzz
{

/** The framework's message manager for the whole process, as a host has one. Never shut
    down: the framework's own statics are made after it and so would be destroyed before
    it at exit, leaving its shutdown to free them twice. It stays reachable, so the leak
    checker does not count it. */
inline void initialiseFramework()
{
    static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
}

/** A processor built through the plug-in's entry point, as a host builds it. */
inline std::unique_ptr<BaseProcessor> makeProcessor()
{
    initialiseFramework();
    auto processor = std::unique_ptr<BaseProcessor> (dynamic_cast<BaseProcessor*> (createPluginFilter()));

    if (processor == nullptr)
        std::abort();

    return processor;
}

/** A broken property: says which, then ends the run so libFuzzer keeps the input. */
[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "property violated: %s\n", what);
    std::fflush (stderr);
    std::abort();
}

} // namespace QLM::Fuzz
