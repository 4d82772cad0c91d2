#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/TestEnvironment.h"

int main (int argc, char** argv)
{
    // JUCE's socket writes raise SIGPIPE on Linux when the peer has gone.
    std::signal (SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests must not touch the machine.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    tambrel::test::isolateHome();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        tambrel::test::runShutdownHooks();
    }
    tambrel::test::removeIsolatedHome();
    return result;
}
