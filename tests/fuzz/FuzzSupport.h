#pragma once

#include <OPX7Processor.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

// libFuzzer's entry point, which each fuzz target defines.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace QLM::Fuzz
{

/** Lets the main thread's stack grow to 512 KiB only, what a secondary thread gets by
    default on macOS, where hosts restore state on threads of their own. A reader that
    recurses once per nesting level of its input then overflows at a depth the fuzzer
    reaches within a minute or two, rather than only past what Linux's 8 MiB allows. The
    fuzzer keeps running on this thread, so its stack-depth coverage still leads it towards
    deeper nesting. */
inline void limitStackToHostSize()
{
    rlimit limit{};
    getrlimit (RLIMIT_STACK, &limit);
    limit.rlim_cur = std::min<rlim_t> (limit.rlim_cur, (rlim_t) 512 << 10);
    setrlimit (RLIMIT_STACK, &limit);
}

/** The framework asserts on malformed input that it then handles (text that is not UTF-8,
    names that are not XML names); a fuzzer offers little else, so in the build that keeps
    assertions their reports are dropped here instead of flooding the run's log. Crashes,
    leaks, undefined behaviour and the targets' own properties still end the run. */
class DropAssertionReports : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith ("JUCE Assertion failure"))
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }
};

/** The framework's message manager for the whole process, as a host has one. Never shut
    down: the framework's own statics are made after it and so would be destroyed before
    it at exit, leaving its shutdown to free them twice. It stays reachable, so the leak
    checker does not count it. */
inline void initialiseFramework()
{
    static const auto* framework = []
    {
        limitStackToHostSize();
        juce::Logger::setCurrentLogger (new DropAssertionReports());
        return new juce::ScopedJuceInitialiser_GUI();
    }();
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
