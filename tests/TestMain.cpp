#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "fixtures/WindowManagerAtoms.h"

#include <atomic>
#include <iostream>

namespace
{
/** Where the framework's log goes during the tests. In a build that keeps assertions, a
    failed jassert arrives here as "JUCE Assertion failure in <file>:<line>" and fails the
    test that was running (from whichever thread hit it), instead of only being printed. */
class AssertionsFailTests : public juce::Logger
{
public:
    /** Set by a hit while no test runs (the framework's start-up or shutdown): the run fails. */
    std::atomic<bool> hitOutsideTests{ false };

private:
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;

        if (! message.startsWith ("JUCE Assertion failure"))
            return;

        if (testing::UnitTest::GetInstance()->current_test_info() != nullptr)
            ADD_FAILURE() << message;
        else
            hitOutsideTests = true;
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

    if (logger.hitOutsideTests)
    {
        std::cerr << "An assertion failed outside every test" << std::endl;
        return status != 0 ? status : 1;
    }

    return status;
}
