#include <csignal>
#include <cstdlib>
#include <dlfcn.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "TestEnvironment.h"

namespace
{
/** The program ignores X errors (JUCE installs that handler for a standalone application only);
    without it Xlib ends a test process when a request names a window that was just closed,
    which views with several desktop windows make likely. */
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
        if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE's socket writes raise SIGPIPE on Linux when the peer has gone.
    std::signal (SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests must not touch the machine.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    tambrel::test::isolateHome();
    ignoreXErrors();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        tambrel::test::runShutdownHooks();
    }
    tambrel::test::removeIsolatedHome();
    return result;
}
