// One real jam from the host view's own buttons: the view's engine on the private sound server,
// two musicians (a HostConnection and a PlayCaptureEngine each, on devices of their own played in
// real time) that download the song, load it and play a tone; the take is read back with sox.

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/EngineTestRig.h"
#include "audio/PlayCaptureEngine.h"
#include "HostViewJamTestAccess.h"
#include "net/HostConnection.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/PulseTestServer.h"
#include "support/SongFixtures.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace
{
using namespace tambrel::test;
using corvala::HostView;

// The stems are decoded at this rate too, so what a musician plays matches its device. It also
// turns frames into time: 480 / 48000 is one block every 10 ms.
constexpr double deviceRate = 48000.0;
constexpr int blockSize = 480; // 10 ms

/** The text a label had each time it came on screen. A late message loop may handle the click that
    shows the count-in and the tick that ends it before the test looks again. */
class ShownTexts : private juce::ComponentListener
{
public:
    // The label is held by reference and has to outlive this object, which stops listening in its
    // destructor.
    explicit ShownTexts (juce::Label& shown) : label (shown) { label.addComponentListener (this); }
    ~ShownTexts() override { label.removeComponentListener (this); }

    juce::StringArray texts;

private:
    void componentVisibilityChanged (juce::Component&) override
    {
        // Hiding the label calls this as well, and that is skipped. The text is read at the moment
        // of showing, so changes made while the label stays visible add no entry.
        if (label.isVisible())
            texts.add (label.getText());
    }

    juce::Label& label;
};

/** A musician as its view would play it: signs in, downloads the jam's stems when asked to prepare,
    loads them, reports ready, monitors its input during the soundcheck and plays on "go". Its device
    is played in real time by a thread of its own; its input is a tone. */
class LiveMusician
{
public:
    // Sets everything up before the playing thread starts: the engine on its own virtual device
    // first, then the callbacks both ways between engine and connection. Signing in is left to
    // connect().
    LiveMusician (const juce::String& musicianName, double toneHz) : name (musicianName)
    {
        corvala::PlayCaptureEngine::Options options;
        auto settings = fixedDevice (deviceRate, blockSize);
        settings.name = name + " Device";
        settings.numInputChannels = 1;
        // The phase comes from the absolute frame number, so the sine runs on without a jump from
        // block to block. An amplitude of 0.3 gives an RMS level of 0.3 / sqrt(2), about 0.21,
        // which the test later looks for in the take.
        settings.inputSignal = [toneHz] (int, juce::int64 frame)
        { return 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * (double) frame / deviceRate); };
        // The settings are captured by value because the engine may ask for its device types after
        // this constructor's locals are gone.
        options.deviceTypes = [settings] (juce::OwnedArray<juce::AudioIODeviceType>& types)
        { types.add (new VirtualAudioDeviceType ({ settings })); };
        engine = std::make_unique<corvala::PlayCaptureEngine> (options);
        engine->openAudioDevice();
        device = getVirtualDevice (engine->deviceManager);
        engine->onJamBlock = [this] (juce::int64 position, const float* samples, int count)
        { connection.sendJamAudio (position, samples, count); };
        engine->onMonitorBlock = [this] (juce::int64 position, const float* samples, int count)
        { connection.sendMonitorAudio (position, samples, count); };

        connection.onConnected = [this] (const juce::String& host) { hostName = host; };
        connection.onDisconnected = [this] (const juce::String& reason) { failure = "disconnected: " + reason; };
        connection.onSongList = [this] (const juce::var& list) { songList = list; };
        connection.onJamPrepare = [this] (const juce::var& message) { prepare (message); };
        connection.onStemFinished = [this] (const juce::String&, const juce::String&, bool ok,
                                            const juce::String& error) { stemFinished (ok, error); };
        connection.onJamGo = [this] (const juce::var&) { go(); };
        connection.onJamEnded = [this] (const juce::String& reason)
        {
            ended = reason;
            engine->stopJam();
        };

        // Started last: play() reads the device pointer without a lock, so the pointer must be set
        // before the thread exists and stay unchanged afterwards.
        player = std::thread ([this] { play(); });
    }

    // The thread is joined first, since it drives a device that belongs to the engine, and
    // destroying a thread that is still joinable would end the program. Only then are the jam, the
    // monitor and the connection shut down.
    ~LiveMusician()
    {
        stopPlaying = true;
        player.join();
        engine->stopJam();
        engine->stopMonitor();
        connection.disconnect();
    }

    // True here does not yet mean signed in. That shows later, when onConnected delivers a host
    // name, so signedIn() needs the host's name to be non-empty.
    bool connect (int port) { return connection.connect ("127.0.0.1", port, name); }
    bool signedIn() const { return hostName.isNotEmpty(); }

    const juce::String name;
    juce::String hostName, failure, ended;
    std::atomic<bool> playing{ false };
    VirtualAudioDevice* device = nullptr;

private:
    void play()
    {
        // Keeps an absolute timetable: the next due time grows by exactly 10 ms a block, however
        // long the block or the sleep took, so small delays do not add up. If processing takes 3
        // ms, the thread sleeps about 7 ms; if it is 25 ms late, it plays blocks without sleeping
        // until it has caught up.
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (!stopPlaying.load())
        {
            if (device != nullptr)
                device->process (1);
            next += 1000.0 * blockSize / deviceRate;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (wait * 1000.0)));
        }
    }

    // Starts the chain prepare, requestNextStem, stemFinished, load. It looks the song up by id in
    // the last song list received, and clears the old stems first so that a repeated prepare does
    // not mix two songs.
    void prepare (const juce::var& message)
    {
        const auto prepared = corvala::JamPrepareMessage::fromVar (message);
        jamId = prepared.jamId;
        stems.clear();
        if (auto* songs = songList.getArray())
            for (const auto& s : *songs)
                if (s["id"].toString() == prepared.songId)
                {
                    song = s;
                    for (const auto& stem : *s["stems"].getArray())
                        stems.add (stem);
                }
        // Covers a song list that has not come, an id that is not in it and a song without stems.
        if (stems.isEmpty())
        {
            failure = "the jam's song is not in the song list";
            return;
        }
        folder = makeTempFolder (name);
        nextStem = 0;
        sendState ("downloading", 0);
        requestNextStem();
    }

    // Asks for one stem only; the next request waits for stemFinished(). A refused request ends
    // the chain, and the failure text is what the waiting test sees.
    void requestNextStem()
    {
        const auto& stem = stems.getReference (nextStem);
        if (!connection.requestStem (song["id"].toString(), stem["id"].toString(), stemFile (nextStem),
                                     (juce::int64) stem["fileSize"]))
            failure = "the stem request was refused";
    }

    // Used both as the download target and as the decoder's source, so the two agree on the name
    // by index.
    juce::File stemFile (int index) const { return folder.getChildFile ("stem" + juce::String (index) + ".wav"); }

    void stemFinished (bool ok, const juce::String& error)
    {
        if (!ok)
        {
            failure = "download: " + error;
            return;
        }
        // With two stems, the first finish makes nextStem 1 and requests the second; the next
        // finish makes it 2, which is no longer below the size, and loading begins.
        if (++nextStem < stems.size())
        {
            requestNextStem();
            return;
        }

        sendState ("loading", 100);
        std::vector<corvala::songloader::StemRequest> requests;
        for (int i = 0; i < stems.size(); ++i)
            requests.push_back ({ stemFile (i), stems[i]["name"].toString(), 0.0f, false });
        // Decoding runs asynchronously, so returning from here does not mean ready; load() reports
        // that once it has the result.
        corvala::songloader::decodeAsync (
            requests, deviceRate, [this] (std::shared_ptr<corvala::songloader::Result> result) { load (*result); });
    }

    void load (corvala::songloader::Result& result)
    {
        juce::String error;
        corvala::LibrarySong loaded;
        loaded.id = song["id"].toString();
        loaded.name = song["name"].toString();
        loaded.sampleRate = (double) song["sampleRate"];
        // The order matters and the first failure skips the rest: decode result, then stems into
        // the engine, then monitoring. The message joins both error texts because either the
        // decoder or the engine may have filled its own.
        if (!result.ok || !engine->loadStems (loaded, result.stems, error) || !engine->startMonitor (error))
        {
            failure = "load: " + result.error + error;
            sendState ("error", 0, failure);
            return;
        }
        // Sent only after monitoring has started, so a musician that counts as ready is already in
        // the soundcheck.
        sendState ("ready", 100);
    }

    void go()
    {
        juce::String error;
        if (!engine->startJam (error))
            failure = "jam: " + error;
        // Any earlier failure also keeps this false, so the test's wait for playing cannot succeed
        // on a musician that had trouble before the start.
        playing = failure.isEmpty();
    }

    // Each report carries the id from the latest prepare message, so jamId must be set before the
    // first call.
    void sendState (const juce::String& state, int percent, const juce::String& error = {})
    {
        connection.sendMessage ((juce::uint16) corvala::MessageType::jamState,
                                corvala::JamStateMessage{ jamId, state, percent, error }.toVar());
    }

    // Declared before the engine so that it is destroyed after it: the engine's block callbacks
    // send through this connection.
    corvala::HostConnection connection;
    std::unique_ptr<corvala::PlayCaptureEngine> engine;
    std::thread player;
    std::atomic<bool> stopPlaying{ false };
    juce::var songList, song;
    juce::String jamId;
    juce::Array<juce::var> stems;
    int nextStem = 0;
    juce::File folder;
};

/** sox's reading of a WAV file: its length in seconds and its RMS level (negative when sox fails). */
struct SoxReading
{
    // The negative defaults also remain when sox succeeds but an expected line is absent, so the
    // "greater than" checks then fail instead of passing on a zero or stale value.
    double seconds = -1.0, rms = -1.0;
};

SoxReading readWithSox (const juce::File& file)
{
    juce::String output;
    // sox prints its statistics on the error stream, hence the redirection. ADD_FAILURE is used
    // because a fatal assertion cannot return from a function that has a result.
    if (runCommand ("sox " + file.getFullPathName().quoted() + " -n stat 2>&1", &output) != 0)
    {
        ADD_FAILURE() << output;
        return {};
    }
    SoxReading reading;
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        // The prefixes must match sox's output exactly, including the run of spaces in the RMS
        // line. The number is what follows the colon, so "Length (seconds):      4.510000" reads
        // as 4.51.
        if (line.startsWith ("Length (seconds):"))
            reading.seconds = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
        if (line.startsWith ("RMS     amplitude:"))
            reading.rms = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    }
    return reading;
}

/** Saves a picture of the view when TAMBREL_SHOTS names a folder (for looking at it, not for checking). */
void saveShot (juce::Component& view, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS", {});
    if (folder.isEmpty())
        return;
    const auto image = view.createComponentSnapshot (view.getLocalBounds());
    juce::File target (juce::File (folder).getChildFile (name + ".png"));
    // A JUCE file stream appends to an existing file, so a picture from an earlier run has to go
    // first.
    target.deleteFile();
    juce::FileOutputStream out (target);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

TEST (HostViewJamGui, ARealJamFromTheViewsButtonsLeavesEveryTakeOnDisk)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    if (!hasProgram ("sox"))
        GTEST_SKIP() << "sox is not installed";

    // The view opens the library in the data folder: the song goes there first.
    const auto sources = makeTempFolder ("sources");
    // 15 * 48000 frames are 15 seconds, well beyond the four seconds of jam that the test waits
    // for.
    const auto bass = makeSoxFile (sources, { "bass.wav", deviceRate, 2, 15 * 48000, "sine 110", "", "vol 0.3" });
    const auto drums = makeSoxFile (sources, { "drums.wav", deviceRate, 2, 15 * 48000, "square 2", "", "vol 0.2" });
    {
        // The inner scope closes this library before the view opens its own on the same data.
        corvala::SongLibrary library;
        juce::String error;
        ASSERT_TRUE (library.addSong ("Night Train", { bass, drums }, error).isNotEmpty()) << error;
    }
    const auto takes = makeTempFolder ("takes");
    // Both settings are written before the view is made. The folder keeps the takes in a temporary
    // place, and the host name returns in the file name take_Stage.wav.
    corvala::writeSetting (corvala::settingskeys::recordingsFolder, takes.getFullPathName());
    corvala::writeSetting (corvala::settingskeys::hostName, "Stage");

    // The program's look, for the pictures.
    corvala::CorvalaLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    // Destruction runs backwards: the view goes first, then this guard resets the default look,
    // and only then does the look itself go, so nothing is left pointing at it.
    const juce::ScopeGuard restoreLook{ [] { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); } };

    auto view = makeShownHostView();
    auto& session = HostAccess::session (*view);
    auto& engine = session.getEngine();
    // The sound server's own device type, as chosen on the Audio page.
    engine.deviceManager.setCurrentAudioDeviceType ("PulseAudio", true);
    ASSERT_TRUE (engine.isDeviceOpen());
    ASSERT_EQ (engine.deviceManager.getCurrentAudioDeviceType(), "PulseAudio");
    pumpFor (200);
    saveShot (*view, "i15-host-idle");

    // The server, from the Connect menu's dialog.
    const auto port = freePort();
    juce::MenuBarModel& menus = *view;
    menus.menuItemSelected (1, 0);
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    answerDialog (*dialog, { { "name", "Stage" }, { "port", juce::String (port) } }, "Start");
    // A fatal assertion inside answerDialog only leaves that helper, so the outcome is checked
    // here before anyone connects.
    ASSERT_TRUE (session.getServer().isRunning()) << HostAccess::status (*view).getText();

    // Declared after the view, so both musicians disconnect and go before the view and its server
    // do. The names also give the devices and the take files their names.
    LiveMusician anna ("Anna", 330.0), ben ("Ben", 550.0);
    for (auto* musician : { &anna, &ben })
    {
        ASSERT_TRUE (musician->connect (port));
        // A failure ends the wait too, so a disconnect is reported with its reason at once instead
        // of after a timeout.
        ASSERT_TRUE (pumpUntil ([&] { return musician->signedIn() || musician->failure.isNotEmpty(); }))
            << musician->name;
        ASSERT_TRUE (musician->signedIn()) << musician->failure;
    }
    // The musicians knowing that they are signed in does not prove that the view's list has caught
    // up, so that is awaited separately.
    ASSERT_TRUE (pumpUntil ([&] { return HostAccess::musicians (*view).getModel()->getNumRows() == 2; }));

    HostAccess::songs (*view).selectRow (0);
    EXPECT_TRUE (HostAccess::prepare (*view).isEnabled());
    EXPECT_FALSE (HostAccess::start (*view).isEnabled());
    pumpFor (100);
    saveShot (*view, "i15-two-musicians");

    clickAndWait (HostAccess::prepare (*view));
    auto& readiness = HostAccess::readiness (*view);
    // Covers downloading, decoding and loading for both musicians. A failure also ends the wait,
    // so the readiness text checked next is what confirms that everyone is ready.
    ASSERT_TRUE (pumpUntil (
        [&] { return HostAccess::start (*view).isEnabled() || anna.failure.isNotEmpty() || ben.failure.isNotEmpty(); },
        60000))
        << readiness.getText() << " / " << anna.failure << " / " << ben.failure;
    EXPECT_EQ (readiness.getText(), "All musicians ready - soundcheck running. Hit \"Start Jam\"!");
    EXPECT_TRUE (HostAccess::log (*view).getEntriesText().contains ("Prepare Jam: Night Train (\"Anna\", \"Ben\")"));

    clickAndWait (HostAccess::record (*view));
    ASSERT_TRUE (HostAccess::record (*view).getToggleState());
    // Has to listen before the click, or the count-in could come and go unseen.
    ShownTexts countIn (HostAccess::countdown (*view));
    clickAndWait (HostAccess::start (*view));
    EXPECT_FALSE (HostAccess::record (*view).isEnabled());

    // Counted in, then the engine collects every musician's lead and mixes.
    ASSERT_TRUE (pumpUntil ([&] { return anna.playing && ben.playing; }, 10000)) << anna.failure << ben.failure;
    // One entry means that the label was shown once, with "3" as its text at that moment.
    EXPECT_EQ (countIn.texts, juce::StringArray ({ "3" }));
    EXPECT_FALSE (HostAccess::countdown (*view).isVisible());
    ASSERT_TRUE (pumpUntil ([&] { return readiness.getText().startsWith ("JAM RUNNING - "); }, 30000))
        << readiness.getText();
    EXPECT_TRUE (readiness.getText().endsWith ("   (recording)")) << readiness.getText();
    // Taken while the jam runs and kept, because the files are checked after the stop.
    const auto folder = engine.getJamRecordingFolder();
    EXPECT_TRUE (
        HostAccess::log (*view).getEntriesText().contains ("Recording stems into: " + folder.getFullPathName()));
    // The take lengths checked below rest on this: the jam has to pass four seconds before it is
    // stopped.
    ASSERT_TRUE (pumpUntil ([&] { return engine.getJamPositionSeconds() > 4.0; }, 30000));
    saveShot (*view, "i15-jam-running");

    clickAndWait (HostAccess::stopJam (*view));
    EXPECT_EQ (readiness.getText(), "Jam ended: Stopped by host");
    ASSERT_TRUE (pumpUntil ([&] { return anna.ended == "Stopped by host" && ben.ended == "Stopped by host"; }));
    // Stopping the jam does not by itself mean that the files are complete, so the writing is
    // awaited before any of them is read.
    ASSERT_TRUE (engine.waitForRecordings (60000));

    ASSERT_TRUE (folder.isDirectory());
    for (const auto* file :
         { "take_Anna.wav", "take_Ben.wav", "take_Stage.wav", "stem_01_bass.wav", "stem_02_drums.wav", "meta.json" })
        EXPECT_TRUE (folder.getChildFile (file).existsAsFile()) << file;

    for (const auto* take : { "take_Anna.wav", "take_Ben.wav" })
    {
        SCOPED_TRACE (take);
        const auto reading = readWithSox (folder.getChildFile (take));
        EXPECT_GT (reading.seconds, 4.0);
        // The threshold is about half of the 0.21 that the 0.3 sine should give, so silence or a
        // mostly empty take fails while small gaps do not.
        EXPECT_GT (reading.rms, 0.1); // the musician's tone
    }
    // The test plays no tone of its own into the host's input, so only the length is checked here.
    const auto hostTake = readWithSox (folder.getChildFile ("take_Stage.wav"));
    EXPECT_GT (hostTake.seconds, 4.0);
    const auto meta = juce::JSON::parse (folder.getChildFile ("meta.json"));
    EXPECT_EQ (meta["song"].toString(), "Night Train");
    // Three takes (Anna, Ben and Stage) and two stems (bass and drums).
    EXPECT_EQ (meta["tracks"].size(), 5);
}
} // namespace
