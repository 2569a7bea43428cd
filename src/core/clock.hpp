#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace corvanta {

// The one source of time for the host's schedules, lease checks, log stamps and polls: the
// system's in the running host, a virtual one in tests, where minutes-long schedules run in no
// time and every stamp is known in advance.
class Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    // Monotonic time, for intervals and schedules; it never goes back.
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
    // The wall clock at its full precision, for approval deadlines and log stamps.
    [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() = 0;
    // Resumes the calling coroutine on its own executor once `duration` has gone by.
    [[nodiscard]] virtual asio::awaitable<void> wait(Duration duration) = 0;
    // Blocks the calling thread for `duration`: for work on a thread of its own, never for the
    // event loop's threads.
    virtual void pause(Duration duration) = 0;
};

// The system's clock. It is never destroyed: work that outlives the runtime may still read it
// while the process exits.
[[nodiscard]] std::shared_ptr<Clock> real_clock();

} // namespace corvanta
