#pragma once

namespace corvala
{
/**
    How both roles stack their mixer strips in a scrolling column: 30 px strips at a 34 px pitch from
    the top, as wide as the viewport, less room for the scroll bar when the column is taller than the
    viewport. A master strip over all stems shows only when there is more than one stem.
*/
struct MixerStripLayout
{
    int contentWidth = 0;
    int contentHeight = 0;

    /** The column for `rows` strips in a viewport of that size. */
    static MixerStripLayout make (int rows, int viewportWidth, int viewportHeight) noexcept;

    /** The top of strip `row` (0 first). */
    static constexpr int stripTop (int row) noexcept { return row * pitch; }

    /** The master strip shows over more than one stem only. */
    static constexpr bool showsMaster (int stemCount) noexcept { return stemCount > 1; }

    static constexpr int pitch = 34;
    static constexpr int stripHeight = 30;
    static constexpr int scrollBarRoom = 12;
};
} // namespace corvala
