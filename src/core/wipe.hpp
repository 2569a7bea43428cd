#pragma once

#include "platform/secure_memory.hpp"

#include <string>

namespace corvanta {

// Overwrites a buffer that held a secret with zeros and empties it. The whole capacity is
// wiped: a shorter text may have sat where a longer one was.
template <typename Char> void wipe(std::basic_string<Char>& text) {
    if (text.capacity() > 0)
        wipe_memory(text.data(), text.capacity() * sizeof(Char));
    text.clear();
}

} // namespace corvanta
