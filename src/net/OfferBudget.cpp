/*
 * Counts announced files and bytes against an offer; a refused file changes neither count.
 */
#include "net/OfferBudget.h"

namespace corvala
{
OfferBudget::OfferBudget (int files, juce::int64 bytes) noexcept : offeredFiles (files), offeredBytes (bytes) {}

OfferBudget::Refusal OfferBudget::begin (juce::int64 announcedSize) noexcept
{
    if (filesBegun >= offeredFiles)
        return Refusal::tooManyFiles;
    // With 100 bytes offered and 70 announced, 30 passes and 31 is refused; subtracting avoids
    // overflow.
    if (announcedSize < 0 || announcedSize > offeredBytes - announcedBytes)
        return Refusal::tooManyBytes;
    ++filesBegun;
    announcedBytes += announcedSize;
    return Refusal::none;
}
} // namespace corvala
