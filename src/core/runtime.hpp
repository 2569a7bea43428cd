#pragma once

#include "core/work_threads.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace corvanta {

// How many threads each lane of blocking work has, and how many calls may wait for one of them
// once all are busy. A call beyond that is refused with its service's own error.
struct LaneSizes {
    // Every counter operation holds the store's one lock from read to rename: a second thread
    // would only queue at that lock.
    std::size_t counters = 1;
    // A call may sit on the session's bus until its time-out (or longer, on a service that never
    // answers): a few at once keep a page's parallel reads parallel, and a stuck store holds
    // only these.
    std::size_t secrets = 4;
    // Each save is a new file in the user's downloads folder, which may be a slow or network
    // share: two let a second save start while a first one crawls.
    std::size_t exports = 2;
    // The update task runs one check or download at a time; a server that drips its answer
    // holds this one thread and nothing else.
    std::size_t updates = 1;
    // Calls that may wait for a busy lane, each: far more than a till's page has in flight, few
    // enough that a page retrying against a stuck store cannot pile up without end.
    std::size_t most_waiting = 64;
    // Counter calls only ever wait for the disk, a few milliseconds each: a rush of tickets
    // queues here rather than being refused its numbers.
    std::size_t most_waiting_counters = 4096;
};

// The host's asynchronous runtime: an io_context run by a few threads for network steps,
// timers and background commands; and the lanes of blocking work, each with threads of its own,
// so that what one service waits for (a store that never answers, a slow disk, a spooler call of
// seconds, an update server) never holds up another's work or a printer's time limit.
class Runtime {
  public:
    // How long shutdown waits for spooler work that holds a ticket in the queue (its watch, or
    // the ticket being taken out again): long enough for a watch under way to reach its verdict
    // and take a stuck ticket out of the queue, rather than leave it to print later, behind the
    // till's back; bounded, so a spooler that never answers cannot keep a closed till alive.
    // Any other spooler work (a listing, opening a printer, handing over a ticket) has nothing
    // left in the queue to answer for and gets kLaneGrace, as every lane does.
    static constexpr std::chrono::seconds kWorkThreadsGrace{9};
    // How long shutdown waits for the other lanes' work under way: a counter write or a save on a
    // working disk ends well within it, and is not cut off half-way; a store or disk that is
    // stuck is left behind, since nothing it might still answer reaches a closed till.
    static constexpr std::chrono::milliseconds kLaneGrace{500};

    explicit Runtime(unsigned io_threads = 2, LaneSizes lanes = {});
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    [[nodiscard]] asio::any_io_executor executor() { return m_io.get_executor(); }
    [[nodiscard]] asio::io_context& io() { return m_io; }
    [[nodiscard]] WorkThreads& counter_lane() { return m_counters; }
    [[nodiscard]] WorkThreads& secret_lane() { return m_secrets; }
    [[nodiscard]] WorkThreads& export_lane() { return m_exports; }
    [[nodiscard]] WorkThreads& update_lane() { return m_updates; }
    // The spooler's lane: each piece on a thread of its own at once.
    [[nodiscard]] WorkThreads& work_threads() { return m_work_threads; }

    // Stops taking work and joins the runtime's own threads. The lanes drop the work that still
    // waits; what runs is waited for at most kLaneGrace (spooler work that keeps a hold on its
    // lane: `grace`) and then left to end on its own, cut off from the runtime.
    void shutdown(std::chrono::steady_clock::duration grace = kWorkThreadsGrace);

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    WorkThreads m_counters;
    WorkThreads m_secrets;
    WorkThreads m_exports;
    WorkThreads m_updates;
    WorkThreads m_work_threads;
    std::vector<std::thread> m_threads;
    bool m_stopped = false;
};

} // namespace corvanta
