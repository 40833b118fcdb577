#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "fixtures/WindowManagerAtoms.h"

// One framework initialiser for the whole run, so parameter trees, timers and
// components work as they do inside a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    QLM::Test::WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
