/*
 * Formats byte counts and transfer progress as short text in MB, leaving out a total that is not
 * known.
 */
#include "session/TransferText.h"

namespace corvala::transfertext
{
juce::String mebibytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / 1048576.0, 1);
}

juce::String progress (juce::int64 done, juce::int64 total)
{
    return mebibytes (done) + (total >= 1 ? " / " + mebibytes (total) : juce::String()) + " MB";
}
} // namespace corvala::transfertext
