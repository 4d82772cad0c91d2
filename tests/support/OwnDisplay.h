#pragma once

namespace tambrel::test
{
/** Moves this test process to an X display of its own (Xvfb without a window manager, with the
    window-manager atoms interned and a settings manager, as the shared one). For tests that depend
    on which window has the keyboard focus: on the display the tests share, a test running beside
    this one may take the focus at any moment. JUCE opens its display once per process, so call it
    before the test shows any window; the display lasts until the process ends. False when it could
    not start. */
bool useOwnDisplay();

/** True once useOwnDisplay() has moved this process to its own display. */
bool isOnOwnDisplay();
} // namespace tambrel::test
