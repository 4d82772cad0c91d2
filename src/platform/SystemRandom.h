#pragma once

#include <cstddef>
#include <functional>

namespace corvala
{
/** Fills dest with size bytes of key material; false when no random bytes could be had. */
using RandomSource = std::function<bool (void* dest, size_t size)>;

/** The operating system's cryptographic random generator. Never blocks once the system pool is ready;
    false (dest left unusable) when the generator fails. */
bool fillSystemRandom (void* dest, size_t size);
} // namespace corvala
