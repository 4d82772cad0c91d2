/*
 * Drives a TalkControl over a voice chat and checks when the talk mic transmits, what is stored
 * and which lines the user gets. A rig holds the song and jam conditions as plain fields that the
 * control reads through callbacks, so a test changes a field and then calls updateAutoMute. The
 * usual order is to choose a device, enable the control and then toggle Talk. The first tests use
 * a virtual device, and the last two open microphones on a private sound server.
 */
#include <gtest/gtest.h>

#include "platform/SharedAudioDeviceType.h"
#include "session/MusicianAudio.h"
#include "session/TalkControl.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "stream/AudioDeviceNames.h"
#include "support/PulseTestServer.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

namespace
{
using corvala::TalkControl;
using corvala::VoiceChat;
namespace keys = corvala::settingskeys;

constexpr const char* virtualMic = "Virtual Device";

/** Whose talk control a rig builds: the host's keys with the song and jam conditions in the test's
    hands, or the musician's own options over the test's preview flag and jam phase. */
struct Role
{
    const char* name;
    // Tests write the stream talk setting through this key, because host and musician store it
    // separately.
    const char* streamTalkKey;
    bool musician;
    corvala::MusicianJamPhase livePhase; ///< the musician's phase while the jam is live
};

// The Idle live phase has no effect for the host, whose options read the jamLive flag instead of a
// phase.
const Role host{ "host", keys::hostStreamTalkEnabled, false, corvala::MusicianJamPhase::Idle };
const Role musicianCountdown{ "musician, countdown", keys::streamTalkEnabled, true,
                              corvala::MusicianJamPhase::Countdown };
const Role musicianRunning{ "musician, jam running", keys::streamTalkEnabled, true,
                            corvala::MusicianJamPhase::Running };

/** A role's talk control over a voice chat on a virtual device, with the song and jam conditions
    in the test's hands and the chat's system lines collected. */
struct TalkRig
{
    // The control is built from options that capture this, so the fields they read are declared
    // before talk. The message callback is attached in the body, once lines exists.
    explicit TalkRig (std::unique_ptr<juce::AudioIODeviceType> type = nullptr,
                      std::function<juce::StringArray()> devices = {}, const Role& role = host)
        : voice (type != nullptr ? std::move (type)
                                 : std::make_unique<tambrel::test::VirtualAudioDeviceType> (
                                       std::vector<tambrel::test::VirtualDeviceSettings>{ {} }))
        , livePhase (role.livePhase)
        , talk (voice, streamTalk, options (std::move (devices), role))
    {
        talk.onSystemMessage = [this] (const juce::String& text) { lines.add (text); };
    }

    TalkControl::Options options (std::function<juce::StringArray()> devices, const Role& role)
    {
        TalkControl::Options o;
        if (role.musician)
        {
            // The musician's keys and jam rule come from the real talkOptions, so these tests
            // cover them too. The host's are spelled out by hand below.
            o = corvala::MusicianAudio::talkOptions ([this] { return songPlaying; }, [this] { return phase; });
        }
        else
        {
            o.deviceKey = keys::hostStreamTalkDevice;
            o.streamTalkKey = keys::hostStreamTalkEnabled;
            o.songPlaying = [this] { return songPlaying; };
            o.jamLive = [this] { return jamLive; };
            o.unavailableReason = "no server";
        }
        // Replaces the device list for both roles, so no test depends on the machine's own
        // microphones.
        o.listDevices = devices ? std::move (devices) : [] { return juce::StringArray{ virtualMic }; };
        return o;
    }

    /** The jam counts down or runs (the musician: in the role's live phase), or not. */
    void setJamLive (bool live)
    {
        jamLive = live;
        // Sets both forms of the condition, as the host's options read jamLive and the musician's
        // read phase. A test can then run unchanged for either role.
        phase = live ? livePhase : corvala::MusicianJamPhase::Idle;
    }

    /** Chooses the device by name ("" = none) as the device box does. */
    void choose (const juce::String& name)
    {
        talk.refreshDevices();
        // Ids are list positions plus one, with 0 for none: the first device is 1. A name that is
        // not in the refreshed list has index -1 and so also becomes 0, which means a misspelt
        // name silently chooses none.
        talk.deviceChosen (name.isEmpty() ? 0 : talk.getDevices().indexOf (name) + 1);
    }

    // Declared before talk, which works on this voice and on streamTalk, so both are built first
    // and destroyed last.
    VoiceChat voice;
    std::atomic<bool> streamTalk{ true };
    bool songPlaying = false, jamLive = false;
    corvala::MusicianJamPhase phase = corvala::MusicianJamPhase::Idle, livePhase;
    TalkControl talk;
    juce::StringArray lines;
};

TEST (TalkControl, AutoMuteSwitchesOffOnlyWhatWasOnAndBringsBackOnlyWhatIsStillWanted)
{
    enum class During
    {
        // What happens between the mute and its lifting, which decides what may come back.
        nothing,
        noTalkMicAtAll,
        deviceToNone,
        streamTalkSettingOff,
        serverStopped
    };
    struct Case
    {
        const char* name;
        bool preview, jam, talkOn, streamOn;
        During during;
        const char* muteLine; // "" = no line
        bool sentAfter, streamAfter;
        const char* liftLine;
    };
    // Talk and stream talk are remembered separately, and a line appears only if something audible
    // stops or returns. With no mic, stream talk is still switched off and restored, but silently.
    // In the row where the stream setting goes off meanwhile, the mute is announced, yet nothing
    // returns and so no second line follows.
    const Case cases[] = {
        { "song plays, both on", true, false, true, true, During::nothing, "Talk mic auto-muted while the song plays",
          true, true, "Talk mic re-enabled" },
        { "jam, only the stream", false, true, false, true, During::nothing, "Talk mic auto-muted during the jam",
          false, true, "Talk mic re-enabled" },
        { "both off: no lines", true, false, false, false, During::nothing, "", false, false, "" },
        { "no talk mic chosen: nothing audible, no lines", true, false, false, true, During::noTalkMicAtAll, "", false,
          true, "" },
        { "device set to none meanwhile", true, false, true, true, During::deviceToNone,
          "Talk mic auto-muted while the song plays", false, true, "" },
        { "device to none, stream off: nothing comes back", false, true, true, false, During::deviceToNone,
          "Talk mic auto-muted during the jam", false, false, "" },
        { "stream talk switched off meanwhile", true, false, false, true, During::streamTalkSettingOff,
          "Talk mic auto-muted while the song plays", false, false, "" },
        { "server stopped meanwhile", false, true, true, false, During::serverStopped,
          "Talk mic auto-muted during the jam", false, false, "" },
    };

    // Eight rows for three roles make 24 fresh rigs, so no mute state carries over from one to the
    // next. Stored settings do carry over.
    for (const auto* role : { &host, &musicianCountdown, &musicianRunning })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (role->name) + ": " + c.name);
            // An earlier row may have left this setting off. The stream comes back only if it was
            // on before the mute and this setting is still on, so each row must start with it on.
            corvala::writeSetting (role->streamTalkKey, true);
            TalkRig rig ({}, {}, *role);
            rig.choose (c.during == During::noTalkMicAtAll ? juce::String() : juce::String (virtualMic));
            rig.talk.enable();
            // Neither this nor the steps before it may add a line, since the check after the mute
            // expects the mute line alone.
            rig.talk.toggled (c.talkOn);
            ASSERT_EQ (rig.talk.isTransmitting(), c.talkOn);
            rig.streamTalk = c.streamOn;

            rig.songPlaying = c.preview;
            rig.setJamLive (c.jam);
            rig.talk.updateAutoMute();
            EXPECT_TRUE (rig.talk.isAutoMuted());
            EXPECT_FALSE (rig.talk.isTransmitting());
            EXPECT_FALSE (rig.streamTalk.load());
            EXPECT_EQ (rig.lines,
                       juce::String (c.muteLine).isEmpty() ? juce::StringArray() : juce::StringArray{ c.muteLine });

            // Talk is refused while muted, with its message.
            rig.lines.clear();
            rig.talk.toggled (true);
            EXPECT_FALSE (rig.talk.isTransmitting());
            // Indexing a StringArray past its end gives an empty string, so a missing message
            // fails this check instead of crashing. The refused request is not remembered either:
            // rows that began with Talk off still end with it off.
            EXPECT_TRUE (rig.lines[0].startsWith ("Talk mic is auto-muted right now"));

            switch (c.during)
            {
                case During::deviceToNone:
                    rig.choose ({});
                    break;
                case During::streamTalkSettingOff:
                    corvala::writeSetting (role->streamTalkKey, false);
                    break;
                case During::serverStopped:
                    // Disabling forgets the Talk that was to be restored, so lifting the mute
                    // leaves it off.
                    rig.talk.disable();
                    break;
                case During::nothing:
                case During::noTalkMicAtAll:
                    break;
            }

            // Drops the refusal and anything the step above reported, leaving only what the
            // lifting itself says.
            rig.lines.clear();
            rig.songPlaying = false;
            rig.setJamLive (false);
            rig.talk.updateAutoMute();
            EXPECT_FALSE (rig.talk.isAutoMuted());
            EXPECT_EQ (rig.talk.isTransmitting(), c.sentAfter);
            EXPECT_EQ (rig.streamTalk.load(), c.streamAfter);
            EXPECT_EQ (rig.lines,
                       juce::String (c.liftLine).isEmpty() ? juce::StringArray() : juce::StringArray{ c.liftLine });

            // A later song or jam does nothing to a Talk that the user left off.
            if (c.during == During::serverStopped)
            {
                rig.songPlaying = true;
                rig.talk.updateAutoMute();
                rig.songPlaying = false;
                rig.talk.updateAutoMute();
                EXPECT_FALSE (rig.talk.isTransmitting());
            }
        }
}

TEST (TalkControl, TheMusiciansMicIsMutedWhileItsPlayerPlaysOrItsJamCountsDownOrRuns)
{
    using Phase = corvala::MusicianJamPhase;
    // Preparing a jam (Checking, Loading, Ready) leaves the mic open; Countdown and Running mute
    // it. A playing preview mutes in the Idle and Ready phases as well.
    const struct
    {
        Phase phase;
        bool preview, muted;
    } cases[] = {
        { Phase::Idle, false, false },  { Phase::Checking, false, false }, { Phase::Loading, false, false },
        { Phase::Ready, false, false }, { Phase::Countdown, false, true }, { Phase::Running, false, true },
        { Phase::Idle, true, true },    { Phase::Ready, true, true },
    };

    // A different name under the host's key lets the last check show that choosing the musician's
    // device leaves that key alone.
    corvala::writeSetting (keys::hostStreamTalkDevice, "Host Mic");
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.phase);
        TalkRig rig ({}, {}, musicianCountdown);
        rig.choose (virtualMic);
        rig.talk.enable();
        rig.talk.toggled (true);
        ASSERT_TRUE (rig.talk.isTransmitting());

        // Set directly rather than through setJamLive, which can only reach Idle and the role's
        // live phase.
        rig.phase = c.phase;
        rig.songPlaying = c.preview;
        rig.talk.updateAutoMute();
        EXPECT_EQ (rig.talk.isAutoMuted(), c.muted);
        EXPECT_EQ (rig.talk.isTransmitting(), !c.muted);
    }
    EXPECT_EQ (corvala::readSetting (keys::streamTalkDevice, "").toString(), virtualMic);
    EXPECT_EQ (corvala::readSetting (keys::hostStreamTalkDevice, "").toString(), "Host Mic") << "the host's own key";
}

TEST (TalkControl, AutoMuteTogglesAreStoredAndNoConditionMeansNoMute)
{
    TalkRig rig;
    rig.choose (virtualMic);
    rig.talk.enable();
    rig.talk.toggled (true);

    rig.talk.setMuteOnPreview (false);
    rig.songPlaying = true;
    rig.talk.updateAutoMute();
    EXPECT_TRUE (rig.talk.isTransmitting());
    // The default passed here is true, so a setting that was never written would fail the check.
    EXPECT_FALSE ((bool) corvala::readSetting (keys::muteTalkOnPreview, true));

    // Switching the toggle on while the song plays mutes at once.
    rig.talk.setMuteOnPreview (true);
    // No updateAutoMute call comes in between: setMuteOnPreview applies the new rule itself.
    EXPECT_TRUE (rig.talk.isAutoMuted());
    EXPECT_FALSE (rig.talk.isTransmitting());
}

TEST (TalkControl, TalkNeedsAnOpenMicrophoneAndSaysWhyItIsOff)
{
    TalkRig rig;
    // Refused without a line. The later check of lines finds only the message from the second
    // attempt, made after enable.
    rig.talk.toggled (true);
    EXPECT_FALSE (rig.talk.isTransmitting());
    EXPECT_FALSE (rig.voice.running.load()) << "nothing opens before the role can talk";
    EXPECT_EQ (rig.talk.whyTalkIsOff(), "no server");

    rig.talk.enable(); // no device chosen: playback only
    EXPECT_TRUE (rig.voice.running.load());
    EXPECT_FALSE (rig.talk.canTalk());
    EXPECT_TRUE (rig.talk.whyTalkIsOff().startsWith ("No talk mic chosen"));
    rig.talk.toggled (true);
    EXPECT_FALSE (rig.talk.isTransmitting());
    EXPECT_EQ (rig.lines, juce::StringArray{ "Select a talk mic in Settings > Audio first" });

    // With the control already enabled, choosing a device opens it straight away, and no second
    // enable is needed.
    rig.choose (virtualMic);
    EXPECT_TRUE (rig.talk.canTalk());
    EXPECT_EQ (rig.talk.whyTalkIsOff(), "");
    rig.talk.toggled (true);
    EXPECT_TRUE (rig.talk.isTransmitting());
    EXPECT_EQ (rig.talk.describeDevice(), virtualMic);
}

//==============================================================================
// On the private sound server, with the shared device type's real microphones.

TEST (TalkControl, ChangingTheTalkDeviceKeepsTalkOnlyWhereAMicrophoneOpened)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    // A busy server answers the process's first scan after the message thread stopped waiting;
    // its answer is kept for the next one.
    juce::StringArray inputs;
    // Polls until both microphones are listed. The last answer stays in inputs, which feeds the
    // failure message and each rig's device list.
    ASSERT_TRUE (tambrel::test::pumpUntil (
        [&inputs]
        {
            inputs = corvala::listInputDeviceNames();
            return inputs.contains ("TalkMic") && inputs.contains ("CABLE Output");
        }))
        << inputs.joinIntoString (", ");

    struct Case
    {
        const char* name;
        bool voiceOpen, transmitting;
        const char* newDevice; // "" = (none)
        const char* deviceAfter;
        bool transmittingAfter;
        const char* line;
    };
    // Losing the microphone turns Talk off with a line giving the reason, but the voice chat keeps
    // running for playback. A user who was silent gets no line. While the chat is closed, a choice
    // is stored and nothing is opened.
    const Case cases[] = {
        { "open and talking, another mic", true, true, "CABLE Output", "CABLE Output", true, "" },
        { "open and talking, (none)", true, true, "", "", false, "Talk is off - no talk mic chosen" },
        { "open and talking, a mic that is gone", true, true, "Unplugged Mic", "", false,
          "Talk is off - the talk mic could not be opened" },
        { "open and silent, another mic", true, false, "CABLE Output", "CABLE Output", false, "" },
        { "closed: only stored", false, false, "CABLE Output", "", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case stores its new device under this key, so the starting microphone has to be put
        // back before the rig is built.
        corvala::writeSetting (keys::hostStreamTalkDevice, "TalkMic");
        TalkRig rig (corvala::platform::createSharedDeviceType(),
                     [inputs]
                     {
                         auto names = inputs;
                         // Without this entry choose would find no such name and pick id 0, and
                         // the case would test (none) instead of a failed opening.
                         names.add ("Unplugged Mic"); // listed, but gone when opened
                         return names;
                     });
        if (c.voiceOpen)
        {
            rig.talk.enable();
            ASSERT_EQ (rig.voice.getInputDeviceName(), "TalkMic");
            rig.talk.toggled (c.transmitting);
        }

        rig.choose (c.newDevice);
        // The choice is stored even when the device could not be opened. The "?" default tells a
        // stored empty name from a setting that was never written.
        EXPECT_EQ (corvala::readSetting (keys::hostStreamTalkDevice, "?").toString(), c.newDevice);
        EXPECT_EQ (rig.voice.running.load(), c.voiceOpen);
        EXPECT_EQ (rig.voice.running.load() ? rig.voice.getInputDeviceName() : juce::String(), c.deviceAfter);
        // Checked on the voice chat as well as the control, so the toggle cannot show one thing
        // while another is sent.
        EXPECT_EQ (rig.voice.transmitting.load(), c.transmittingAfter);
        EXPECT_EQ (rig.talk.isTransmitting(), c.transmittingAfter) << "the toggle shows what is sent";
        EXPECT_EQ (rig.lines, juce::String (c.line).isEmpty() ? juce::StringArray() : juce::StringArray{ c.line });
    }
}

TEST (TalkControl, AMicrophoneThatFailsToOpenStillPlaysTheBandAndNeverLeavesTalkOn)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    // The name comes from the stored setting and not from choose, so enable itself meets the
    // device that cannot be opened.
    corvala::writeSetting (keys::hostStreamTalkDevice, "Unplugged Mic");
    TalkRig rig (corvala::platform::createSharedDeviceType());
    // Set on the voice chat behind the control's back, so enable has to clear it when no
    // microphone opens.
    rig.voice.transmitting = true; // as a previous session left it

    rig.talk.enable();
    EXPECT_TRUE (rig.voice.running.load()) << "playback of the band's voices";
    EXPECT_EQ (rig.voice.getInputDeviceName(), "");
    EXPECT_FALSE (rig.talk.isTransmitting());
    // A stored device that failed is named in the reason, unlike the case where none was chosen.
    EXPECT_EQ (rig.talk.whyTalkIsOff(), "The talk mic \"Unplugged Mic\" could not be opened - check Settings > Audio.");
}
} // namespace
