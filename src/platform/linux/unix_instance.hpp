#pragma once

#include "platform/single_instance.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// The running instance on Linux, without any session bus: whoever holds an exclusive lock
// (flock) on <folder>/instance.lock is the running instance. It listens on the Unix socket
// <folder>/instance.sock; a later start, finding the lock taken, connects there, sends its
// request and waits for the one-byte answer that the request was taken. The kernel drops the
// lock with its holder, however that ends, so a socket file left by a crashed instance is
// simply replaced by the next one to take the lock. The folder is the user's own (0700): one
// that is a link, not a folder or another user's is refused (open_private_folder).
struct UnixInstanceOptions {
    std::filesystem::path folder;
    // How long a later start tries to reach the running instance: while that one is still
    // starting (lock taken, socket not yet there) or busy before it serves.
    std::chrono::milliseconds hand_over_limit{10000};
    // A peer that has not sent its whole request by then is dropped.
    std::chrono::milliseconds read_limit{5000};
};

[[nodiscard]] Result<InstanceClaim, InstanceError>
claim_unix_instance(const UnixInstanceOptions& options, const StartRequest& request);

// The wire form of a request: a 4-byte big-endian length, then that many bytes of payload:
// the number of arguments, each argument, then the working directory, every count and length
// 4 bytes big-endian. A payload is at most kMaxStartRequestBytes.
inline constexpr std::size_t kMaxStartRequestBytes = 64 * 1024;
inline constexpr char kRequestTaken = 'A';
[[nodiscard]] std::optional<std::string> encode_start_request(const StartRequest& request);
// The request in a payload (without the length prefix); nothing unless it reads exactly.
[[nodiscard]] std::optional<StartRequest> decode_start_request(std::string_view payload);

} // namespace corvanta
