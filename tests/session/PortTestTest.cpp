// The public address and the port test: the exchanges with the two web services through canned
// answers and a fake sleep, the test's state on the message thread, and the whole thing against the
// local stand-ins of the services.

#include <atomic>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "HostLibraryTestSupport.h"
#include "session/PortTestReport.h"
#include "SessionTestSupport.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/WebServiceStandIn.h"

namespace
{
using namespace tambrel::test;
using corvala::HttpResponse;
using corvala::PortCheck;

// Wraps a body in a successful response. Some cases pass HTML through it on purpose, to show that
// status 200 alone is not enough.
HttpResponse json (const juce::String& body)
{
    return { 200, body };
}

/** A web service that answers from a script and records what it was asked, on any thread. */
struct CannedService
{
    struct Request
    {
        juce::String url, headers;
        int timeoutMs = 0, maxBytes = 0;
        juce::uint32 at = 0; // on the fake clock
    };

    // Left at its default, this is the empty response that the cases use for a service that cannot
    // be reached.
    HttpResponse start;
    std::vector<HttpResponse> polls; // the last one repeats
    HttpResponse lookup{ 200, "203.0.113.7" };
    int msPerRequest = 0; // how long each request takes on the fake clock

    // Guards requests and sleeps, which a job's thread may fill while the test reads them. The
    // clock is atomic instead, so it can be read and moved without the lock.
    std::mutex mutex;
    std::vector<Request> requests;
    std::vector<int> sleeps;
    std::atomic<juce::uint32> clock{ 1000 };

    // Supplies the three functions a port check needs: HTTP request, sleep and clock. Sleeping
    // only moves the fake clock, so a check of many seconds ends at once. The lambdas hold a plain
    // pointer to this object, which must outlive whatever uses them.
    PortCheck::Services services()
    {
        return { [this] (const juce::URL& url, const juce::String& headers, int timeoutMs, int maxBytes)
                 { return answer (url, headers, timeoutMs, maxBytes); },
                 [this] (int ms)
                 {
                     {
                         const std::lock_guard<std::mutex> lock (mutex);
                         sleeps.push_back (ms);
                     }
                     clock += (juce::uint32) ms;
                 },
                 [this] { return clock.load(); } };
    }

    HttpResponse answer (const juce::URL& url, const juce::String& headers, int timeoutMs, int maxBytes)
    {
        const auto text = url.toString (true);
        const std::lock_guard<std::mutex> lock (mutex);
        // The request is noted with its starting time, before the clock moves on by the request's
        // duration; the worst-case test relies on that.
        requests.push_back ({ text, headers, timeoutMs, maxBytes, clock.load() });
        clock += (juce::uint32) msPerRequest;
        if (text.contains ("/check-tcp"))
            return start;
        if (text.contains ("/check-result/"))
        {
            // The current request is already in the list, hence the minus one. With two scripted
            // answers the third poll counts 3, gets index 2 and is held at index 1, so the last
            // answer repeats.
            const auto polled = (size_t) countOf ("/check-result/") - 1;
            return polls.empty() ? HttpResponse{} : polls[juce::jmin (polled, polls.size() - 1)];
        }
        // Whatever is neither a start nor a poll is taken as the address lookup.
        return lookup;
    }

    // Takes no lock itself: the caller must hold the mutex if a job may be running. Locking here
    // would deadlock, because answer() calls it with the mutex already held and std::mutex cannot
    // be locked twice by one thread.
    int countOf (const juce::String& part) const
    {
        int n = 0;
        for (const auto& request : requests)
            n += request.url.contains (part) ? 1 : 0;
        return n;
    }

    // The locking form for tests; it must not be called while the mutex is held.
    int polled()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return countOf ("/check-result/");
    }
};

struct VerdictCase
{
    const char* label;
    HttpResponse start;
    std::vector<HttpResponse> polls;
    const char* verdict;
    // How many polls are expected, as opposed to polls, which holds the scripted answers.
    int polls_;
};

TEST (PortCheck, VerdictsFromTheServicesAnswers)
{
    const auto started = json (R"({"ok":1,"request_id":"7c1f","nodes":{"n1":["de","Germany"]}})");
    const HttpResponse none{};
    // A null node is still undecided, an error means closed, and a time or an address means open.
    // Polling goes on until some node decides or 12 polls have passed. Without a usable request id
    // there is nothing to poll, so the verdict is offline with 0 polls.
    const VerdictCase cases[] = {
        { "open at the second poll",
          started,
          { json (R"({"n1":null})"), json (R"({"n1":[{"time":0.04,"address":"203.0.113.7"}]})") },
          "open",
          2 },
        { "refused", started, { json (R"({"n1":[{"error":"Connection refused"}]})") }, "closed", 1 },
        { "a later node decides while the first is not done",
          started,
          { json (R"({"n1":null,"n2":[{"time":0.1}]})") },
          "open",
          1 },
        { "the first finished node decides",
          started,
          { json (R"({"n1":[{"error":"Connection timed out"}],"n2":[{"time":1}]})") },
          "closed",
          1 },
        { "an address alone counts as a connection",
          started,
          { json (R"({"n1":[{"address":"203.0.113.7"}]})") },
          "open",
          1 },
        { "empty arrays and unknown elements decide nothing",
          started,
          { json (R"({"n1":[],"n2":[{"other":1}],"n3":[7]})") },
          "timeout",
          12 },
        { "no decision: timeout after exactly 12 polls", started, { json (R"({"n1":null})") }, "timeout", 12 },
        { "failed polls are undecided ones",
          started,
          { none, none, json ("<html>busy</html>"), json (R"({"n1":[{"time":0.2}]})") },
          "open",
          4 },
        { "service unreachable", none, {}, "offline", 0 },
        { "no request id", json (R"({"ok":0,"error":"limit"})"), {}, "offline", 0 },
        { "an HTML page", json ("<html><body>Check TCP</body></html>"), {}, "offline", 0 },
        { "an id JUCE's parser would overflow on",
          json (R"({"request_id":123456789012345678901234567890})"),
          {},
          "offline",
          0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        CannedService service;
        service.start = c.start;
        service.polls = c.polls;
        PortCheck::Progress progress;
        EXPECT_EQ (
            PortCheck::runPortCheck (service.services(), "https://ports.example/", "203.0.113.7", 47800, progress),
            c.verdict);
        EXPECT_EQ (service.polled(), c.polls_);
        // There are as many sleeps as polls, even when the last poll decides, so the one-second
        // wait comes before each poll. Twelve undecided polls thus take 12 s on the fake clock,
        // and an offline verdict takes no sleep.
        EXPECT_EQ (service.sleeps, std::vector<int> ((size_t) c.polls_, 1000));
    }
}

TEST (PortCheck, RequestsCarryTheirHeadersAndEscapedParts)
{
    CannedService service;
    // The id holds characters with a meaning in URLs. They have to arrive escaped, "/" as %2F, "?"
    // as %3F and the space as %20, or the poll would ask for another path.
    service.start = json (R"({"request_id":"a/b?c d"})");
    service.polls = { json (R"({"n":[{"time":1}]})") };
    PortCheck::Progress progress;
    // Blanks around the service address and its final slash must not end up in the request, where
    // they would give "//check-tcp".
    ASSERT_EQ (PortCheck::runPortCheck (service.services(), " https://ports.example/ ", "203.0.113.7", 47800, progress),
               "open");

    ASSERT_EQ (service.requests.size(), 2u);
    EXPECT_EQ (service.requests[0].url, "https://ports.example/check-tcp?host=203.0.113.7:47800&max_nodes=1");
    EXPECT_EQ (service.requests[1].url, "https://ports.example/check-result/a%2Fb%3Fc%20d");
    for (const auto& request : service.requests)
    {
        EXPECT_EQ (request.headers, "Accept: application/json\r\nUser-Agent: Corvala\r\n");
        EXPECT_EQ (request.timeoutMs, 5000);
        EXPECT_EQ (request.maxBytes, 65536);
    }

    // An address is escaped too, should anything but an IPv4 literal ever reach it.
    CannedService odd;
    // The default start response is empty, so the check ends after its first request. "&" and "="
    // turn into %26 and %3D and cannot add a parameter, while the colon before the port stays.
    PortCheck::runPortCheck (odd.services(), "https://ports.example", "1.2.3.4&x=y", 1, progress);
    ASSERT_EQ (odd.requests.size(), 1u);
    EXPECT_EQ (odd.requests[0].url, "https://ports.example/check-tcp?host=1.2.3.4%26x%3Dy:1&max_nodes=1");
}

TEST (PortCheck, ASlowServiceEndsWithinTheWorstCase)
{
    // Every request takes 2 s: the check gives up when 15 s have passed, never later, and no request
    // may wait past that point.
    CannedService service;
    service.start = json (R"({"request_id":"r"})");
    service.polls = { json (R"({"n1":null})") };
    // The start ends at 2 s and each round adds 1 s of sleep and 2 s of request, so four polls end
    // at 14 s and a fifth could not finish within 15 s.
    service.msPerRequest = 2000;
    const auto began = service.clock.load();
    PortCheck::Progress progress;
    EXPECT_EQ (PortCheck::runPortCheck (service.services(), "https://ports.example", "203.0.113.7", 1, progress),
               "timeout");
    EXPECT_LE (service.clock.load() - began, (juce::uint32) PortCheck::worstCaseMs);
    EXPECT_LT (service.polled(), 12);
    // A request's start plus its own timeout must stay within the limit. A poll that starts 12 s
    // into the check may therefore wait 3 s at most, not the usual 5 s. The sum is made in 64 bits
    // so that it cannot wrap.
    for (const auto& request : service.requests)
        EXPECT_LE ((juce::int64) (request.at - began) + request.timeoutMs, (juce::int64) PortCheck::worstCaseMs);
}

TEST (PortCheck, LookupAcceptsOnlyAnIpv4AddressWithStatus200)
{
    struct Case
    {
        const char* label;
        HttpResponse answer;
        juce::String address;
    };
    const Case cases[] = {
        { "IPv4 with a line end", { 200, "203.0.113.7\n" }, "203.0.113.7" },
        { "HTML error page", { 200, "<html><body>Too many requests</body></html>" }, "" },
        { "46 characters", { 200, juce::String::repeatedString ("1", 46) }, "" },
        { "IPv6", { 200, "2001:db8::1" }, "" },
        { "status 404", { 404, "203.0.113.7" }, "" },
        { "no answer", {}, "" },
        { "two addresses", { 200, "203.0.113.7 198.51.100.1" }, "" },
        { "octet past 255", { 200, "203.0.113.256" }, "" },
        { "leading zero", { 200, "203.0.113.07" }, "" },
        { "three octets", { 200, "203.0.113" }, "" },
        { "empty octet", { 200, "203..113.7" }, "" },
        { "trailing dot", { 200, "203.0.113.7." }, "" },
        { "zeros", { 200, "0.0.0.0" }, "0.0.0.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        CannedService service;
        service.lookup = c.answer;
        EXPECT_EQ (PortCheck::lookupPublicIp (service.services(), " https://ip.example "), c.address);
        ASSERT_EQ (service.requests.size(), 1u);
        // The blanks around the configured address are gone, and a rejected answer leads to no
        // second request.
        EXPECT_EQ (service.requests[0].url, "https://ip.example");
        EXPECT_EQ (service.requests[0].maxBytes, 65536);
    }
}

TEST (PortCheck, LocalAddressChoice)
{
    struct Case
    {
        juce::StringArray addresses;
        juce::String chosen;
    };
    // A 192.168 address wins over an earlier 172.20 one, which is used when nothing better is
    // listed. Between 10.x and 192.168.x the first in the list wins. Loopback and IPv6 addresses
    // are not chosen, so a list of only those gives "unknown", as does an empty one.
    const Case cases[] = {
        { { "127.0.0.1", "172.20.0.5", "192.168.1.20" }, "192.168.1.20" },
        { { "fe80::1", "10.0.0.7", "192.168.1.20" }, "10.0.0.7" },
        { { "127.0.0.1", "172.20.0.5" }, "172.20.0.5" },
        { { "::1", "127.0.0.1", "fe80::2" }, "unknown" },
        { {}, "unknown" },
        { { "100.64.0.9", "203.0.113.7" }, "100.64.0.9" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PortCheck::chooseLocalAddress (c.addresses), c.chosen) << c.addresses.joinIntoString (" ");
}

TEST (PortCheck, PageTexts)
{
    using corvala::PortTestReport;
    // With the first argument false neither address may appear, although both are passed in.
    EXPECT_EQ (PortTestReport::ipLine (false, "192.168.1.2", "203.0.113.7"), "IPs hidden");
    // An empty public address means the lookup has not answered yet, unlike the text "not
    // detectable", which is shown as it stands.
    EXPECT_EQ (PortTestReport::ipLine (true, "192.168.1.2", ""),
               "Local IP: 192.168.1.2    |    Public IP: detecting...");
    EXPECT_EQ (PortTestReport::ipLine (true, "unknown", "not detectable"),
               "Local IP: unknown    |    Public IP: not detectable");

    const auto testing = PortTestReport::testing (47800, "ports.example");
    EXPECT_EQ (testing.headline, "Testing... (up to 15 s)");
    EXPECT_EQ (testing.tone, PortTestReport::Tone::muted);
    EXPECT_TRUE (testing.detail.contains ("(ports.example)") && testing.detail.contains ("port 47800 - exactly"));

    struct Case
    {
        const char* verdict;
        const char* headline;
        PortTestReport::Tone tone;
    };
    // The last case shows that an unknown verdict is presented like "offline" and not as a
    // statement about the port.
    const Case cases[] = { { "open", "Port open - musicians can connect!", PortTestReport::Tone::ok },
                           { "closed", "Port closed - connection was refused.", PortTestReport::Tone::error },
                           { "timeout", "No answer - the connection attempt timed out.", PortTestReport::Tone::error },
                           { "offline", "Test service not reachable.", PortTestReport::Tone::warning },
                           { "anything", "Test service not reachable.", PortTestReport::Tone::warning } };
    for (const auto& c : cases)
    {
        const auto report = PortTestReport::forVerdict (c.verdict, 47801, "ports.example");
        EXPECT_EQ (report.headline, c.headline) << c.verdict;
        EXPECT_EQ (report.tone, c.tone) << c.verdict;
    }
    // The port differs from the one used above, so a number fixed in the advice would be noticed.
    const auto closed = PortTestReport::forVerdict ("closed", 47801, "ports.example").detail;
    EXPECT_TRUE (closed.contains ("forward TCP port 47801 to this PC's local IP"));
    EXPECT_TRUE (closed.contains ("firewall (for example ufw or firewalld): open TCP port 47801."));
    EXPECT_FALSE (closed.contains ("Windows"));
    EXPECT_TRUE (PortTestReport::forVerdict ("offline", 1, "ports.example").detail.contains ("(ports.example)"));
}

//==============================================================================
/** A port test on the message thread over a canned service. */
class PortTestState : public ::testing::Test
{
protected:
    // The functions handed to the port test point into this object. As a fixture member it is
    // destroyed after the test body's locals, and so after the port test made there.
    std::shared_ptr<CannedService> service = std::make_shared<CannedService>();
    HostLibraryReports reports;

    // Both callbacks write into the fixture's reports, which also outlive the returned object as
    // long as it stays local to the test body.
    std::unique_ptr<corvala::PortTest> makeTest()
    {
        auto test = std::make_unique<corvala::PortTest> (service->services());
        test->onPublicIpChanged = [this] { reports.publicIpChanged(); };
        test->onFinished = [this] (const juce::String& verdict, int port) { reports.portTestFinished (verdict, port); };
        return test;
    }
};

TEST_F (PortTestState, RefusalsLookupAndOneTestAtATime)
{
    using Start = corvala::PortTest::Start;
    service->start = json (R"({"request_id":"r"})");
    service->polls = { json (R"({"n":null})"), json (R"({"n":[{"time":1}]})") };
    service->lookup = { 200, "<html>no</html>" };
    auto test = makeTest();

    // The listening check comes first: the address is unknown as well at this point, yet the
    // refusal names the server and no request goes out.
    EXPECT_EQ (test->start (false, 47800), Start::serverNotListening);
    EXPECT_TRUE (service->requests.empty());

    // Unknown address: refused, and a lookup starts.
    EXPECT_EQ (test->start (true, 47800), Start::publicIpUnknown);
    ASSERT_TRUE (pumpUntil ([&] { return reports.publicIpChanges == 1; }));
    EXPECT_EQ (test->getPublicIp(), "not detectable");
    service->lookup = { 200, "203.0.113.7" };
    // A failed lookup still counts as unknown, so another start is refused again but tries the
    // lookup anew, this time with a usable answer.
    EXPECT_EQ (test->start (true, 47800), Start::publicIpUnknown);
    ASSERT_TRUE (pumpUntil ([&] { return reports.publicIpChanges == 2; }));
    EXPECT_EQ (test->getPublicIp(), "203.0.113.7");

    // A double click starts one test.
    EXPECT_EQ (test->start (true, 47800), Start::started);
    // The running state has to be set by the time start() returns, otherwise a second click could
    // slip in a second test.
    EXPECT_TRUE (test->isRunning());
    EXPECT_EQ (test->start (true, 47800), Start::alreadyRunning);
    ASSERT_TRUE (pumpUntil ([&] { return !reports.verdicts.empty(); }));
    // Pumping on for a moment gives a wrongly started second test time to deliver its verdict.
    pumpFor (200);
    EXPECT_EQ (reports.verdicts, (std::vector<std::pair<juce::String, int>>{ { "open", 47800 } }));
    EXPECT_FALSE (test->isRunning());
    // countOf() does not lock, so the lock is taken here. Being the last local, it is released
    // before the port test is destroyed.
    const std::lock_guard<std::mutex> lock (service->mutex);
    EXPECT_EQ (service->countOf ("/check-tcp"), 1);
}

TEST_F (PortTestState, AStuckRequestEndsTheTestWhenTheWorstCaseHasPassed)
{
    // The start request hangs until released, as a stalled connection would.
    juce::WaitableEvent entered, release;
    auto stuck = std::make_shared<CannedService>();
    auto fake = stuck->services();
    // Only the HTTP function is replaced; sleep and clock remain those of the canned service, so
    // the test can move time by hand.
    fake.httpGet =
        [stuck, &entered, &release] (const juce::URL& url, const juce::String& headers, int timeoutMs, int maxBytes)
    {
        if (url.toString (true).contains ("/check-tcp"))
        {
            entered.signal();
            // The limit keeps the job from hanging for good if the test ends early without giving
            // the signal.
            release.wait (20000);
            return json (R"({"request_id":"late"})");
        }
        return stuck->answer (url, headers, timeoutMs, maxBytes);
    };
    corvala::PortTest test (fake);
    test.onFinished = [this] (const juce::String& verdict, int port) { reports.portTestFinished (verdict, port); };
    // The address has to be known first, since start() refuses without it. The lookup passes
    // through the replaced function unhindered.
    test.fetchPublicIp();
    ASSERT_TRUE (pumpUntil ([&] { return test.getPublicIp().isNotEmpty(); }));

    ASSERT_EQ (test.start (true, 47800), corvala::PortTest::Start::started);
    // Once this returns, the job is inside the stalled request, so the clock moves below fall
    // within the running check.
    ASSERT_TRUE (entered.wait (10000));
    // One millisecond short of the limit the test must still be running; the single step further
    // down reaches the limit exactly and ends it.
    stuck->clock += (juce::uint32) PortCheck::worstCaseMs - 1;
    pumpFor (400);
    EXPECT_TRUE (reports.verdicts.empty());
    stuck->clock += 1;
    ASSERT_TRUE (pumpUntil ([&] { return !reports.verdicts.empty(); }, 5000));
    // The service never got to answer, so the verdict speaks of the service and not of the port.
    EXPECT_EQ (reports.verdicts[0], std::make_pair (juce::String ("offline"), 47800));
    EXPECT_FALSE (test.isRunning());

    // The job's own late verdict is dropped.
    release.signal();
    // The released job now gets its request id and can run to its end. The pause gives its result
    // time to arrive, and the count must stay at one.
    pumpFor (500);
    EXPECT_EQ (reports.verdicts.size(), 1u);
}

//==============================================================================
TEST (PortTestEndToEnd, OwnServerIsOpenAndAnUnusedPortClosed)
{
    WebServiceStandIn services;
    ASSERT_NE (services.port(), 0);
    services.useInSettings();

    const auto root = makeTempFolder ("host");
    corvala::HostSession host ({ root.getChildFile ("library"), root.getChildFile ("incoming"), corvala::systemClock(),
                                 corvala::httpGetWithUrlStream });
    HostLibraryReports reports;
    host.setListener (&reports);
    const auto port = startHostServer (host);
    ASSERT_NE (port, 0);

    auto& test = host.getPortTest();
    EXPECT_EQ (test.serviceHost(), "127.0.0.1");
    test.fetchPublicIp();
    ASSERT_TRUE (pumpUntil ([&] { return reports.publicIpChanges == 1; }, 20000));
    ASSERT_EQ (test.getPublicIp(), "127.0.0.1");

    ASSERT_EQ (test.start (host.getServer().isListening(), port), corvala::PortTest::Start::started);
    ASSERT_TRUE (pumpUntil ([&] { return reports.verdicts.size() == 1; }, 30000));
    EXPECT_EQ (reports.verdicts[0], std::make_pair (juce::String ("open"), port));

    int unused = 0;
    {
        juce::StreamingSocket probe;
        // Port 0 lets the system pick a free port. The socket closes at the end of the block,
        // leaving a number on which nothing listens, so a connection to it is refused.
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        unused = probe.getBoundPort();
    }
    // The flag only says that a server is listening; the port tested is the one passed in, which
    // need not be the server's.
    ASSERT_EQ (test.start (true, unused), corvala::PortTest::Start::started);
    ASSERT_TRUE (pumpUntil ([&] { return reports.verdicts.size() == 2; }, 30000));
    EXPECT_EQ (reports.verdicts[1], std::make_pair (juce::String ("closed"), unused));

    // A service nobody answers for.
    corvala::writeSetting (corvala::settingskeys::portTestService, "http://127.0.0.1:9");
    ASSERT_EQ (test.start (true, port), corvala::PortTest::Start::started);
    ASSERT_TRUE (pumpUntil ([&] { return reports.verdicts.size() == 3; }, 30000));
    EXPECT_EQ (reports.verdicts[2].first, "offline");
}
} // namespace
