/*
 * Wraps a file output stream and gathers failures in a shared outcome that is never reset, so one
 * failed step makes close() return false. Successful writes move the end mark, against which
 * close() measures the finished file.
 */
#include "storage/CheckedFileStream.h"

namespace corvala
{
CheckedFileStream::CheckedFileStream (const juce::File& f, size_t bufferSize, std::shared_ptr<Outcome> o)
    : file (f), stream (std::make_unique<juce::FileOutputStream> (f, bufferSize)), outcome (std::move (o))
{
    // JUCE opens an existing file at its end; this stream replaces the content.
    if (stream->failedToOpen() || !stream->setPosition (0) || stream->truncate().failed())
    {
        stream.reset();
        outcome->failed = true;
    }
}

CheckedFileStream::~CheckedFileStream()
{
    close();
}

bool CheckedFileStream::close()
{
    if (stream != nullptr)
    {
        // Flushed explicitly because the status can no longer be asked for once the stream is
        // gone; a second close() skips all this and repeats the result.
        stream->flush();
        check (stream->getStatus().wasOk());
        stream.reset();
        // A short write leaves no error behind; the file's length shows it.
        check (file.existsAsFile() && file.getSize() == end);
    }
    return !outcome->failed.load();
}

void CheckedFileStream::flush()
{
    if (stream != nullptr)
    {
        stream->flush();
        check (stream->getStatus().wasOk());
    }
}

bool CheckedFileStream::setPosition (juce::int64 newPosition)
{
    return check (stream != nullptr && stream->setPosition (newPosition));
}

juce::int64 CheckedFileStream::getPosition()
{
    return stream != nullptr ? stream->getPosition() : 0;
}

bool CheckedFileStream::write (const void* data, size_t numBytes)
{
    if (!check (stream != nullptr && stream->write (data, numBytes)))
        return false;
    // Seeking back must not shrink the mark: after 1000 bytes, rewriting the first 44 leaves it at
    // 1000.
    end = juce::jmax (end, stream->getPosition());
    return true;
}

bool CheckedFileStream::check (bool ok)
{
    if (!ok)
        outcome->failed = true;
    return ok;
}
} // namespace corvala
