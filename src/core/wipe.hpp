#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta {

// Overwrites memory that held a secret with zeros, with the system's own call that the
// compiler may not drop as a dead store. Each system's backend defines it.
void wipe_memory(void* data, std::size_t size);

// Overwrites a buffer that held a secret with zeros and empties it. The whole capacity is
// wiped: a shorter text may have sat where a longer one was.
template <typename Char> void wipe(std::basic_string<Char>& text) {
    if (text.capacity() > 0)
        wipe_memory(text.data(), text.capacity() * sizeof(Char));
    text.clear();
}

// An empty string whose buffer is allocated, with room for at least `capacity` characters.
//
// A short string keeps its characters inside the string object, and moving it copies them and
// leaves them behind in the source, where nothing wipes them. A string whose characters live
// in an allocated buffer moves by handing that buffer over (moves take constant time whatever
// the length), so a secret held in one can be moved along freely and wiped once where it ends.
// Only moves: a copy is a new string, with its own copy to wipe.
[[nodiscard]] inline std::string allocated_string(std::size_t capacity) {
    std::string text;
    text.reserve(std::max(capacity, text.capacity() + 1));
    return text;
}

// A copy of a secret in an allocated buffer (see allocated_string).
[[nodiscard]] inline std::string secret_copy(std::string_view secret) {
    std::string copy = allocated_string(secret.size());
    copy.assign(secret);
    return copy;
}

} // namespace corvanta
