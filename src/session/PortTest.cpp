/*
 * Runs the lookup and the check on detached threads and brings their results back to the message
 * thread, where the members are changed. The threads work on copies of the services and addresses
 * and hold a weak reference, so they may outlive this object. A check ends in finish, called
 * either by its own report or by the timer, whichever comes first. Clearing job there makes the
 * later one drop out.
 */
#include "session/PortTest.h"

#include "platform/DetachedThread.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
// Shared by the object and the check's thread, so it stays valid when either lets go first. Its
// pointer also identifies the check: a late report of an earlier one no longer equals job.
struct PortTest::Job
{
    PortCheck::Progress progress;
    int port = 0;
};

namespace
{
juce::String settingText (const char* key, const char* fallback)
{
    return readSetting (key, fallback).toString().trim();
}

} // namespace

PortTest::PortTest (PortCheck::Services checkServices) : services (std::move (checkServices)) {}

PortTest::~PortTest()
{
    stopTimer();
    if (job != nullptr)
        job->progress.cancelled = true;
}

void PortTest::fetchPublicIp()
{
    if (lookupRunning)
        return;

    const auto address = settingText (settingskeys::publicIpService, settingsdefaults::publicIpService);
    const auto weak = juce::WeakReference<PortTest> (this);
    // Stays false when no thread could be started, so the next call tries again. The answer is
    // posted to the message thread and so cannot clear the flag before it is set here.
    lookupRunning = platform::runDetached (
        [checkServices = services, address, weak]
        {
            const auto text = PortCheck::lookupPublicIp (checkServices, address);
            juce::MessageManager::callAsync (
                [weak, text]
                {
                    if (auto* self = weak.get())
                        self->publicIpArrived (text);
                });
        });
}

void PortTest::publicIpArrived (const juce::String& text)
{
    // Cleared before the callback, so a handler may start another lookup at once.
    lookupRunning = false;
    publicIp = text.isNotEmpty() ? text : juce::String (notDetectable);
    if (onPublicIpChanged)
        onPublicIpChanged();
}

PortTest::Start PortTest::start (bool serverListening, int port)
{
    if (running)
        return Start::alreadyRunning;
    if (!serverListening)
        return Start::serverNotListening;
    if (publicIp.isEmpty() || publicIp == notDetectable)
    {
        fetchPublicIp();
        return Start::publicIpUnknown;
    }

    running = true;
    startedMs = services.clock();
    job = std::make_shared<Job>();
    job->port = port;

    const auto serviceAddress = settingText (settingskeys::portTestService, settingsdefaults::portTestService);
    const auto weak = juce::WeakReference<PortTest> (this);
    const auto launched = platform::runDetached (
        [checkServices = services, serviceAddress, address = publicIp, check = job, weak]
        {
            const auto verdict =
                PortCheck::runPortCheck (checkServices, serviceAddress, address, check->port, check->progress);
            juce::MessageManager::callAsync (
                [weak, check, verdict]
                {
                    // Dropped when the watch below has already reported this check.
                    if (auto* self = weak.get(); self != nullptr && self->job == check)
                        self->finish (verdict, check->port);
                });
        });

    // Posted rather than called directly, so that onFinished comes after start has returned, as it
    // does for a check that ran.
    if (!launched)
        juce::MessageManager::callAsync (
            [weak, check = job]
            {
                if (auto* self = weak.get(); self != nullptr && self->job == check)
                    self->finish (PortCheck::offline, check->port);
            });
    // The deadline is looked at about every 200 ms, so a stuck check is reported up to that much
    // after it.
    startTimer (200);
    return Start::started;
}

juce::String PortTest::serviceHost() const
{
    return PortCheck::serviceHost (settingText (settingskeys::portTestService, settingsdefaults::portTestService));
}

void PortTest::timerCallback()
{
    // A request stuck past its time-out must not keep the page waiting longer than promised.
    if (job != nullptr && millisecondsBetween (startedMs, services.clock()) >= PortCheck::worstCaseMs)
        finish (PortCheck::verdictSoFar (job->progress), job->port);
}

// The state is back to idle before onFinished runs, so its handler can start the next test. The
// port comes by value because the job that held it is released here. A thread still at work sees
// the cancel flag at its next step.
void PortTest::finish (const juce::String& verdict, int port)
{
    stopTimer();
    if (job != nullptr)
        job->progress.cancelled = true;
    job.reset();
    running = false;
    if (onFinished)
        onFinished (verdict, port);
}
} // namespace corvala
