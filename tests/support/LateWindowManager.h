#pragma once

#include "ChildProgram.h"

namespace tambrel::test
{
/** A window manager on the test display that maps each window only a while after the program
    showed it, and gives no window the focus: a slow display, deterministically. It manages the
    display while this object exists, and only the test's own display (useOwnDisplay). */
class LateWindowManager
{
public:
    explicit LateWindowManager (int mapDelayMs = 500);

    /** True once it manages the display. */
    bool isReady() const noexcept { return ready; }

private:
    ChildProgram program;
    bool ready = false;
};
} // namespace tambrel::test
