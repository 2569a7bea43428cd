#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace corvanta {

// A bound on the printing connections open at once. Each connection takes a descriptor, and a
// rush of prints to printers that never answer would otherwise hold every descriptor the
// process may have for the whole connect limit: the counters and file exports, which open
// files of their own, would then fail instead. Jobs beyond the bound wait for a slot, in the
// order they came, each under its own time limits. Safe on any thread.
class ConnectionSlots {
  public:
    // The slots of the host's printing connections (print jobs and status probes together).
    static constexpr std::size_t kPrintingSlots = 256;

    explicit ConnectionSlots(std::size_t count) : m_free(count) {}
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // One taken slot; handed back when this ends.
    class Slot {
      public:
        Slot(Slot&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        ~Slot() {
            if (m_owner)
                m_owner->release();
        }

      private:
        friend class ConnectionSlots;
        explicit Slot(ConnectionSlots* owner) : m_owner(owner) {}
        ConnectionSlots* m_owner;
    };

    // A slot when one is free now and nobody waits for one; nothing otherwise.
    [[nodiscard]] std::optional<Slot> try_take();
    // A slot as soon as one is free and the jobs that waited longer have theirs; nothing when
    // `until` came first.
    [[nodiscard]] asio::awaitable<std::optional<Slot>>
    take(std::chrono::steady_clock::time_point until);

    // The host's printing connections: one bound for the whole process.
    [[nodiscard]] static ConnectionSlots& printing();

  private:
    struct Waiter;
    void release();

    std::mutex m_mutex;
    std::size_t m_free;
    std::list<std::shared_ptr<Waiter>> m_waiting;
};

} // namespace corvanta
