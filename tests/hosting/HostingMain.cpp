#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <iostream>

// Last: the X headers define names that clash with the others.
#include "fixtures/WindowManagerAtoms.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    auto& paths = QLM::Hosting::artefacts();

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument.startsWith ("--vst3="))
            paths.vst3Bundle = juce::File (argument.fromFirstOccurrenceOf ("=", false, false));
        else if (argument.startsWith ("--lv2="))
            paths.lv2Bundle = juce::File (argument.fromFirstOccurrenceOf ("=", false, false));
        else if (argument.startsWith ("--lv2-uri="))
            paths.lv2Uri = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (argument.startsWith ("--render="))
            paths.renderer = juce::File (argument.fromFirstOccurrenceOf ("=", false, false));
    }

    if (paths.vst3Bundle == juce::File() || paths.lv2Bundle == juce::File() || paths.lv2Uri.isEmpty() || paths.renderer == juce::File())
    {
        std::cerr << "usage: " << argv[0] << " --vst3=<bundle.vst3> --lv2=<bundle.lv2> --lv2-uri=<uri> --render=<opx7-render> [gtest options]\n";
        return 2;
    }

    // The hosted plug-ins post to the message thread (VST3 latency changes, editors):
    // this thread is it, and the tests pump it where they wait for the plug-in.
    QLM::Test::WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI framework;

    return RUN_ALL_TESTS();
}
