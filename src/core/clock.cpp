/*
 * Implements Clock with the system's clocks, an asio timer for coroutines and a thread sleep for
 * blocking work. RealClock holds no state, so one shared instance serves all callers.
 */
#include "core/clock.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>

namespace corvanta {

namespace {

class RealClock final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }

    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::now();
    }

    asio::awaitable<void> wait(Duration duration) override {
        // The timer lives in the coroutine's frame, so it lasts through the wait and goes when the
        // frame is destroyed.
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        // Nothing cancels the timer: a runtime that shuts down destroys the waiting task
        // instead of resuming it.
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    void pause(Duration duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

std::shared_ptr<Clock> real_clock() {
    // The pointer is allocated once and never deleted, so no static destructor drops this
    // reference at exit. Callers get copies that share the one clock.
    static const std::shared_ptr<Clock>* const clock =
        new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *clock;
}

} // namespace corvanta
