#pragma once

#include <functional>

#include "net/JamServerConnection.h"
#include "net/OfferBudget.h"

namespace corvala
{
/** The song upload a connection receives: its part folder, named after the offer id, in the server's
    incoming folder, the file being written, and the checks that decide whether what arrived may
    count as the song. Nothing is created, written or deleted outside the part folder (and the part
    folder itself). Used on the connection's thread only. */
class JamServer::Connection::UploadReceiver
{
public:
    /** Uploads go into partsFolder (created when needed); without one every upload fails. */
    explicit UploadReceiver (const juce::File& partsFolder) : incoming (partsFolder) {}
    /** Abandons an unfinished upload. */
    ~UploadReceiver();

    /** The largest song a musician may upload. */
    static constexpr juce::int64 maxUploadBytes = juce::int64 (2) << 30;

    /** Called once when the upload fails, with the reason. */
    std::function<void (const juce::String& error)> onFailure;

    /** The offer being received; empty when none. */
    const juce::String& offerId() const noexcept { return id; }
    bool isReceiving() const noexcept { return id.isNotEmpty(); }

    /** Starts receiving offerId (already checked and accepted as numFiles files of offerTotal bytes in all)
        into an empty part folder, abandoning any other upload. */
    void begin (const juce::String& offerId, int numFiles, juce::int64 offerTotal);
    /** Opens the upload's next file; fileName must have passed the peer-name check. A file past the
        offer's count or the bytes left of its total fails the upload. */
    void openFile (const juce::String& fileName, juce::int64 announcedSize);
    /** Appends to the open file; dropped when no file is open. More than the file announced fails
        the upload. */
    void write (const void* data, size_t size);
    /** Closes the open file, failing the upload when it was not written whole. */
    void closeFile();
    /** Fails the upload: the part folder goes at once and whatever else arrives for it is dropped. */
    void fail (const juce::String& error);
    /** Ends the upload. Returns the part folder when the musician reported success and every file
        arrived whole, with fileNames set to its files in the order they began; otherwise deletes it,
        returns an invalid File and, when the failure was ours, puts its reason into error. */
    juce::File finish (bool musicianOk, juce::String& error, juce::StringArray& fileNames);
    /** Ends the upload and deletes its part folder. */
    void abandon();

private:
    void closeStream();

    juce::String id, fileName, failure;
    juce::StringArray fileOrder; // the upload's files in the order they began
    const juce::File incoming;
    juce::File folder;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::int64 expectedBytes = 0, fileBytes = 0, totalBytes = 0;
    OfferBudget offer; // what the accepted offer allows

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UploadReceiver)
};
} // namespace corvala
