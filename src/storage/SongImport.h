#pragma once

#include <functional>
#include <optional>

#include <juce_audio_formats/juce_audio_formats.h>

#include "storage/LibrarySong.h"

namespace corvala
{
/** Makes a new song folder under a library's root from audio files: reads each file's format, copies
    it in and writes "song.json". It touches the file system only, never a library's list, so it may run
    on a worker thread while the library is read and changed elsewhere; the owner appends the result
    (SongLibrary::addImportedSong). One instance per thread. */
class SongImport
{
public:
    explicit SongImport (const juce::File& libraryRoot);

    /** Asked between file chunks; true ends the import, which then leaves nothing behind. */
    using StopCheck = std::function<bool()>;
    /** Told after each file chunk: the bytes copied so far of all the files' total. */
    using Progress = std::function<void (juce::int64 copied, juce::int64 total)>;

    /** The new song, stored in its folder with "song.json"; or nothing, with error set and no folder
        left behind. An empty name takes the first file's name without extension. */
    std::optional<LibrarySong> run (const juce::String& name, const juce::Array<juce::File>& files, juce::String& error,
                                    const StopCheck& shouldStop = {}, const Progress& progress = {});

    /** What run reports when shouldStop ended it. */
    static constexpr const char* stoppedError = "The import was stopped.";

private:
    /** What one run has copied, for its progress reports. */
    struct Copied
    {
        juce::int64 done = 0, total = 0;
        const Progress* report = nullptr;

        void add (juce::int64 bytes);
    };

    bool importStem (LibrarySong& song, const juce::File& source, juce::String& error, const StopCheck& shouldStop,
                     Copied& copied);
    static bool copyFile (const juce::File& source, const juce::File& destination, const StopCheck& shouldStop,
                          bool& stopped, Copied& copied);

    const juce::File root;
    juce::AudioFormatManager formatManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongImport)
};
} // namespace corvala
