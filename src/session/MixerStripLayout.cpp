/*
 * Works out the strip column's size: 10 rows need 340 px, so a viewport 200 wide and 300 high
 * leaves a width of 188.
 */
#include "session/MixerStripLayout.h"

#include <algorithm>

namespace corvala
{
MixerStripLayout MixerStripLayout::make (int rows, int viewportWidth, int viewportHeight) noexcept
{
    MixerStripLayout layout;
    layout.contentHeight = std::max (0, rows) * pitch;
    const auto scrolls = viewportHeight < layout.contentHeight;
    layout.contentWidth = std::max (0, viewportWidth - (scrolls ? scrollBarRoom : 0));
    return layout;
}
} // namespace corvala
