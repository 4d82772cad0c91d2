#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/**
    What an accepted offer allows of the transfer that follows it: so many files and so many bytes in
    all. Each file is counted as it begins, by the size it announces, before a byte of it is written,
    so a peer that sends more than it offered is stopped at the first file too many. Used by whoever
    receives: the musician a recording, the host an upload. Not thread-safe.
*/
class OfferBudget
{
public:
    enum class Refusal
    {
        none,
        tooManyFiles,
        tooManyBytes
    };

    OfferBudget() = default;
    OfferBudget (int files, juce::int64 bytes) noexcept;

    /** Whether a file announcing this size may begin; it is counted when it may. */
    Refusal begin (juce::int64 announcedSize) noexcept;

    int getFiles() const noexcept { return offeredFiles; }
    juce::int64 getBytes() const noexcept { return offeredBytes; }
    int getFilesBegun() const noexcept { return filesBegun; }

private:
    int offeredFiles = 0, filesBegun = 0;
    juce::int64 offeredBytes = 0, announcedBytes = 0;
};
} // namespace corvala
