#pragma once

namespace corvala::platform
{
/** True when a JACK server answers a client that may not start one. The JACK library's own messages
    are kept off standard error during the probe (without a server it prints several lines); false
    when the library is not installed. Message thread. */
bool isJackServerRunning();
} // namespace corvala::platform
