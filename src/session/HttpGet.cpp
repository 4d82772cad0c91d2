/*
 * Performs a blocking GET through a JUCE URL stream and gathers the answer piece by piece until
 * the stream ends, a read brings nothing or maxBytes is reached.
 */
#include "session/HttpGet.h"

namespace corvala
{
HttpResponse httpGetWithUrlStream (const juce::URL& url, const juce::String& extraHeaders, int timeoutMs, int maxBytes)
{
    HttpResponse response;
    auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                             .withExtraHeaders (extraHeaders)
                                             .withConnectionTimeoutMs (timeoutMs)
                                             .withStatusCode (&response.status));
    if (stream == nullptr)
        return response;

    juce::MemoryBlock body;
    char buffer[4096];
    while (!stream->isExhausted() && (int) body.getSize() < maxBytes)
    {
        // The last piece shrinks to what is still allowed: with maxBytes 5000, a full first read
        // of 4096 bytes leaves 904 for the next.
        const auto wanted = juce::jmin ((int) sizeof (buffer), maxBytes - (int) body.getSize());
        const auto got = stream->read (buffer, wanted);
        if (got <= 0)
            break;
        body.append (buffer, (size_t) got);
    }
    response.body = body.toString();
    return response;
}
} // namespace corvala
