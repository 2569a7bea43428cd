#pragma once

#include "core/clock.hpp"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace corvanta {

// Virtual time for tests. It stands still until something moves it: a pause (a blocked worker
// has nobody else to move it), advance(), or run(), which releases parked waits and scheduled
// actions in the order of their instants, jumping the time to each. Safe to use from any thread.
class VirtualClock final : public Clock {
  public:
    // An arbitrary instant, well after any stamp a real clock of the past could give.
    static constexpr std::chrono::system_clock::time_point kDefaultWallStart{
        std::chrono::milliseconds(1'767'225'600'000)};

    explicit VirtualClock(std::chrono::system_clock::time_point wall_start = kDefaultWallStart)
        : m_wall_start(wall_start) {}

    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point{} + elapsed();
    }

    std::chrono::system_clock::time_point wall_now() override {
        std::lock_guard lock(m_mutex);
        const auto reading =
            m_wall_start +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(m_elapsed);
        ++m_wall_readings;
        m_elapsed += m_tick_on_wall_reading;
        return reading;
    }

    // Parks the coroutine on a timer that never fires by itself; run() releases it once the time
    // has come.
    asio::awaitable<void> wait(Duration duration) override {
        asio::steady_timer parked(co_await asio::this_coro::executor,
                                  asio::steady_timer::time_point::max());
        {
            std::lock_guard lock(m_mutex);
            schedule(m_elapsed + duration, [&parked] {
                asio::post(parked.get_executor(), [&parked] { parked.cancel(); });
            });
        }
        std::error_code released;
        co_await parked.async_wait(asio::redirect_error(asio::use_awaitable, released));
    }

    void pause(Duration duration) override { advance(duration); }

    // The time gone by since the clock was made.
    [[nodiscard]] Duration elapsed() const {
        std::lock_guard lock(m_mutex);
        return m_elapsed;
    }

    // Moves the time on; what falls due meanwhile is left to run().
    void advance(Duration duration) {
        std::lock_guard lock(m_mutex);
        m_elapsed += duration;
    }

    // From now on each reading of the wall clock moves the time on by `step` after it: code that
    // only reads the time sees it pass between two readings.
    void tick_on_wall_reading(Duration step) {
        std::lock_guard lock(m_mutex);
        m_tick_on_wall_reading = step;
    }

    [[nodiscard]] int wall_readings() const {
        std::lock_guard lock(m_mutex);
        return m_wall_readings;
    }

    // Runs `action` from run() at `when` since the clock was made (at once, should that be
    // past). Actions of one instant run in the order they were scheduled.
    void at(Duration when, std::function<void()> action) {
        std::lock_guard lock(m_mutex);
        schedule(when, std::move(action));
    }

    // Runs `io` and moves the time on: whenever nothing is ready to run there, the time jumps to
    // the earliest parked wait or scheduled action, and releases it. Without `done`, ends once
    // nothing is left to happen up to `until`. With `done`, runs until it answers true, and
    // when nothing is due, waits for `io` to get work from other threads (a task waiting on a
    // worker); such work is therefore waited for only while no wait is parked.
    void run(asio::io_context& io, Duration until = Duration::max(),
             const std::function<bool()>& done = {}) {
        for (;;) {
            if (io.stopped())
                io.restart();
            io.poll();
            if (done && done())
                return;
            std::function<void()> action;
            {
                std::lock_guard lock(m_mutex);
                if (!m_queue.empty() && m_queue.begin()->first.first <= until) {
                    auto next = m_queue.begin();
                    m_elapsed = std::max(m_elapsed, next->first.first);
                    action = std::move(next->second);
                    m_queue.erase(next);
                }
            }
            if (action) {
                action();
                continue;
            }
            if (!done)
                return;
            if (io.stopped())
                io.restart();
            if (io.run_one() == 0)
                return; // nothing left that could ever answer `done`
        }
    }

  private:
    void schedule(Duration when, std::function<void()> action) {
        m_queue.emplace(std::make_pair(when, m_sequence++), std::move(action));
    }

    mutable std::mutex m_mutex;
    const std::chrono::system_clock::time_point m_wall_start;
    Duration m_elapsed{0};
    Duration m_tick_on_wall_reading{0};
    int m_wall_readings = 0;
    std::uint64_t m_sequence = 0;
    std::map<std::pair<Duration, std::uint64_t>, std::function<void()>> m_queue;
};

} // namespace corvanta
