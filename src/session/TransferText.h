#pragma once

#include <juce_core/juce_core.h>

namespace corvala::transfertext
{
/** Bytes in MiB (1,048,576 bytes) with exactly one decimal: 13,002,342 gives "12.4". */
juce::String mebibytes (juce::int64 bytes);

/** How far a transfer has come: "1.2 / 3.5 MB", or "1.2 MB" while the total is unknown (below 1). */
juce::String progress (juce::int64 done, juce::int64 total);
} // namespace corvala::transfertext
