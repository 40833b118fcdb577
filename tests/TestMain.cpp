#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "fixtures/WindowManagerAtoms.h"

#include <iostream>

namespace
{
/** Where the framework's log goes during the tests. In a build that keeps assertions, a
    failed jassert arrives here as "JUCE Assertion failure in <file>:<line>" and fails the
    test that was running (from whichever thread hit it), instead of only being printed. */
class AssertionsFailTests : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;

        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
    }
};
} // namespace

TEST (Assertions, AHitFailsTheTestThatRan)
{
#if JUCE_LOG_ASSERTIONS
    EXPECT_NONFATAL_FAILURE (jassertfalse, "JUCE Assertion failure");
#else
    GTEST_SKIP() << "this build compiles the framework's assertions out";
#endif
}

// One framework initialiser for the whole run, so parameter trees, timers and
// components work as they do inside a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    QLM::Test::WindowManagerAtoms atoms;
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    const int status = [&]
    {
        juce::ScopedJuceInitialiser_GUI framework;
        return RUN_ALL_TESTS();
    }();
    juce::Logger::setCurrentLogger (nullptr);
    return status;
}
