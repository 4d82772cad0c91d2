#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace corvala
{
/** What a web request brought back: the HTTP status (0 when no answer came) and the body, cut at the
    size the caller allowed. */
struct HttpResponse
{
    int status = 0;
    juce::String body;
};

/** Fetches url with a GET that carries extraHeaders ("Name: value\r\n" lines, may be empty), giving
    up on a connection after timeoutMs and reading at most maxBytes of the answer. The host session
    takes one, so tests answer with canned replies or local stand-ins. */
using HttpGet =
    std::function<HttpResponse (const juce::URL& url, const juce::String& extraHeaders, int timeoutMs, int maxBytes)>;

/** The real getter, over JUCE's URL streams. Blocks: call it off the message thread. */
HttpResponse httpGetWithUrlStream (const juce::URL& url, const juce::String& extraHeaders, int timeoutMs, int maxBytes);
} // namespace corvala
