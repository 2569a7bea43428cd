#include "raw_printer/connection_slots.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta {

// A job waiting for a slot. `granted` is the truth, read and written under the slots' lock;
// the channel only wakes the job, from whichever thread handed the slot on. (Its message
// carries a flag besides the error code: this version of the runtime cannot build a channel
// of an error code alone.)
struct ConnectionSlots::Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : wake(executor, 1) {}
    asio::experimental::concurrent_channel<void(std::error_code, bool)> wake;
    bool granted = false;
};

std::optional<ConnectionSlots::Slot> ConnectionSlots::try_take() {
    std::lock_guard lock(m_mutex);
    if (m_free == 0 || !m_waiting.empty())
        return std::nullopt;
    --m_free;
    return Slot(this);
}

asio::awaitable<std::optional<ConnectionSlots::Slot>>
ConnectionSlots::take(std::chrono::steady_clock::time_point until) {
    const auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(executor);
    std::list<std::shared_ptr<Waiter>>::iterator place;
    {
        std::lock_guard lock(m_mutex);
        if (m_free > 0 && m_waiting.empty()) {
            --m_free;
            co_return Slot(this);
        }
        place = m_waiting.insert(m_waiting.end(), waiter);
    }
    constexpr auto deferred = asio::experimental::deferred;
    asio::steady_timer limit(executor, until);
    co_await asio::experimental::make_parallel_group(waiter->wake.async_receive(deferred),
                                                     limit.async_wait(deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    bool granted = false;
    {
        std::lock_guard lock(m_mutex);
        // A slot handed on just as the time ran out is this job's all the same: dropping it
        // here would lose it.
        granted = waiter->granted;
        if (!granted)
            m_waiting.erase(place);
    }
    if (granted)
        co_return Slot(this);
    co_return std::nullopt;
}

void ConnectionSlots::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            ++m_free;
            return;
        }
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next->granted = true;
    }
    // The channel holds one message: this send never waits, whether the job is still waiting
    // on it or has just given up.
    (void)next->wake.try_send(std::error_code{}, true);
}

ConnectionSlots& ConnectionSlots::printing() {
    // Never destroyed: a job finishing while the process exits may still hand its slot back.
    static auto* const slots = new ConnectionSlots(kPrintingSlots);
    return *slots;
}

} // namespace corvanta
