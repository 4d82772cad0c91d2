#pragma once

#include <atomic>
#include <memory>

#include <juce_core/juce_core.h>

namespace corvala
{
/**
    A file output stream that knows whether every byte reached the file. JUCE's FileOutputStream
    drops the result of its last flush, so on a full disk a file ends short or empty while every
    write seemed to succeed. This one records a failed write or seek, and on closing checks that
    the file is still there and as long as what was written (a folder deleted under it, a short
    write).

    The file is written from its start: an existing file's content is dropped.
*/
class CheckedFileStream : public juce::OutputStream
{
public:
    /** Whether anything failed; shared, so that it outlives a stream that a writer deletes. */
    struct Outcome
    {
        std::atomic<bool> failed{ false };
    };

    CheckedFileStream (const juce::File& file, size_t bufferSize,
                       std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>());
    /** Closes the file, as close() does. */
    ~CheckedFileStream() override;

    bool openedOk() const noexcept { return stream != nullptr; }
    const std::shared_ptr<Outcome>& getOutcome() const noexcept { return outcome; }

    /** Flushes and closes the file, then checks it; true when every byte written reached it. */
    bool close();

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;

private:
    bool check (bool ok);

    juce::File file;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::shared_ptr<Outcome> outcome;
    juce::int64 end = 0; // the furthest byte written

    JUCE_DECLARE_NON_COPYABLE (CheckedFileStream)
};
} // namespace corvala
