/*
 * Runs the port check and the address lookup as blocking calls through the hooks in Services, so
 * the network, the sleeping and the clock all come from the caller. A check first asks for a
 * request id, then polls with it until a node's answer decides, the polls or the time run out, or
 * the owner cancels. Progress is shared with the waiting thread, which can get a verdict from it
 * through verdictSoFar before the check has returned. The remaining functions are pure rules on
 * texts.
 */
#include "session/PortCheck.h"

#include "net/wire/Messages.h"

namespace corvala
{
namespace
{
// The paths appended to the result begin with a slash of their own, so a setting may end in one or
// not.
juce::String withoutTrailingSlash (const juce::String& address)
{
    return address.trim().trimCharactersAtEnd ("/");
}

// Built as text and not parsed, so the request carries exactly the escaping done here.
juce::URL requestUrl (const juce::String& text)
{
    return juce::URL::createWithoutParsing (text);
}

// The size is given in UTF-8 bytes, as the character count would be too small for a body with
// non-ASCII text.
juce::var parseAnswer (const HttpResponse& response)
{
    const auto& body = response.body;
    return parseJsonPayload (body.toRawUTF8(), body.getNumBytesAsUTF8());
}
} // namespace

juce::String PortCheck::runPortCheck (const Services& services, const juce::String& serviceAddress,
                                      const juce::String& address, int port, Progress& progress)
{
    const auto started = services.clock();
    // Counts from before the first request, so the time that one takes is spent from the same
    // budget. Goes negative once the budget is overrun.
    const auto remainingMs = [&] { return worstCaseMs - millisecondsBetween (started, services.clock()); };
    const auto base = withoutTrailingSlash (serviceAddress);

    const auto start =
        services.httpGet (requestUrl (base + "/check-tcp?host=" + juce::URL::addEscapeChars (address, true) + ":" +
                                      juce::String (port) + "&max_nodes=1"),
                          requestHeaders, requestTimeoutMs, maxAnswerBytes);
    // Other statuses go on to the id test: an error answer without a request_id also ends as
    // offline.
    if (start.status == 0)
        return offline;

    const auto requestId = parseAnswer (start).getProperty ("request_id", {}).toString();
    if (requestId.isEmpty())
        return offline;
    // Set before the first wait, so that a check given up from here on reads as a time-out and not
    // as an unreachable service.
    progress.haveRequestId = true;

    const auto resultUrl = requestUrl (base + "/check-result/" + juce::URL::addEscapeChars (requestId, true));
    for (int poll = 0; poll < maxPolls; ++poll)
    {
        if (progress.cancelled || remainingMs() <= 0)
            return timedOut;
        services.sleep (juce::jmin (pollIntervalMs, remainingMs()));

        // Read again after the sleep, and kept in a variable so that the value tested is also the
        // one that limits the request: with 3200 ms left, the request gets 3200 and not 5000.
        const auto left = remainingMs();
        if (progress.cancelled || left <= 0)
            return timedOut;

        const auto result =
            services.httpGet (resultUrl, requestHeaders, juce::jmin (requestTimeoutMs, left), maxAnswerBytes);
        if (result.status == 0)
            continue; // a failed poll is an undecided one

        if (const auto verdict = pollVerdict (parseAnswer (result)); verdict.isNotEmpty())
            return verdict;
    }
    return timedOut;
}

juce::String PortCheck::pollVerdict (const juce::var& result)
{
    auto* object = result.getDynamicObject();
    if (object == nullptr)
        return {};

    // One property per test node; a node that has finished holds a non-empty array.
    for (const auto& node : object->getProperties())
    {
        const auto* attempts = node.value.getArray();
        if (attempts == nullptr || attempts->isEmpty())
            continue;

        const auto* first = attempts->getFirst().getDynamicObject();
        if (first == nullptr)
            continue;
        // Tested before the success fields, so an attempt that holds both counts as closed. One
        // with neither leaves the node undecided, and the next node is looked at.
        if (first->hasProperty ("error"))
            return closed;
        if (first->hasProperty ("time") || first->hasProperty ("address"))
            return open;
    }
    return {};
}

juce::String PortCheck::verdictSoFar (const Progress& progress)
{
    return progress.haveRequestId ? timedOut : offline;
}

juce::String PortCheck::lookupPublicIp (const Services& services, const juce::String& lookupAddress)
{
    const auto answer = services.httpGet (requestUrl (lookupAddress.trim()), {}, requestTimeoutMs, maxAnswerBytes);
    if (answer.status != 200)
        return {};

    // The server listens on IPv4 only: any other answer would send musicians to the wrong place.
    const auto text = answer.body.trim();
    return isIpv4Literal (text) ? text : juce::String();
}

bool PortCheck::isIpv4Literal (const juce::String& text)
{
    if (text.isEmpty() || !text.containsOnly ("0123456789."))
        return false;

    // Empty parts are kept: "1.2.3." gives four, the last one empty, and is refused in the loop.
    const auto parts = juce::StringArray::fromTokens (text, ".", {});
    if (parts.size() != 4)
        return false;

    for (const auto& part : parts)
    {
        // "0" passes and "07" does not. At most three digits also keep the number small enough for
        // getIntValue.
        if (part.isEmpty() || part.length() > 3 || (part.length() > 1 && part.startsWithChar ('0')))
            return false;
        if (part.getIntValue() > 255)
            return false;
    }
    return true;
}

juce::String PortCheck::chooseLocalAddress (const juce::StringArray& addresses)
{
    juce::StringArray candidates;
    for (const auto& address : addresses)
        if (!address.containsChar (':') && address != "127.0.0.1")
            candidates.add (address);

    for (const auto& address : candidates)
        if (address.startsWith ("192.168.") || address.startsWith ("10."))
            return address;

    return candidates.isEmpty() ? juce::String ("unknown") : candidates[0];
}

juce::String PortCheck::serviceHost (const juce::String& serviceAddress)
{
    return juce::URL (serviceAddress.trim()).getDomain();
}
} // namespace corvala
