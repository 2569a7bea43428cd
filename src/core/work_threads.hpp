#pragma once

#include "core/exception_text.hpp"
#include "core/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvanta {

// Blocking work that may take long (a spooler call, a job watch of several seconds) runs here,
// each piece on a thread of its own: it starts at once, never waits behind another piece, and
// never holds up the pool that files and credentials share.
//
// Work can outlive its waiter and, at shutdown, the event loop its waiter belonged to. So work
// reaches back only through its Piece, whose link close() shuts: from then on nothing passes,
// and a thread still running is left to finish (or to end with the process) without touching
// the runtime it came from.
class WorkThreads {
  public:
    class Link {
      public:
        // Runs `step` unless the runner has been closed; answers whether it ran. Steps run one at
        // a time, and close() waits for one under way, so none runs after close() has returned.
        template <typename Step> bool pass(Step&& step) {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return false;
            step();
            return true;
        }

      private:
        friend class WorkThreads;
        // Counts one piece as ended; under the lock.
        void ended() {
            if (--m_running == 0)
                m_idle.notify_all();
        }
        std::mutex m_mutex;
        std::condition_variable m_idle;
        std::size_t m_running = 0;
        bool m_closed = false;
    };

    // One piece of work's way back. Not copied: each piece is counted as ended once.
    class Piece {
      public:
        Piece(Piece&&) noexcept = default;
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;
        Piece& operator=(Piece&&) = delete;
        template <typename Step> bool pass(Step&& step) {
            return m_link->pass(std::forward<Step>(step));
        }
        // Counts this piece as ended and runs `step` (unless closed) in one go: a waiter that
        // the step wakes, and that starts its next piece at once, finds the room this one had.
        // Whatever the work holds must be let go before this, as close() may return as soon as
        // the count allows.
        template <typename Step> bool end_with(Step&& step) {
            std::lock_guard lock(m_link->m_mutex);
            if (!m_ended) {
                m_ended = true;
                m_link->ended();
            }
            if (m_link->m_closed)
                return false;
            step();
            return true;
        }

      private:
        friend class WorkThreads;
        explicit Piece(std::shared_ptr<Link> link) : m_link(std::move(link)) {}
        std::shared_ptr<Link> m_link;
        bool m_ended = false;
    };

    // Enough for every printer of a shop at once; a page that loops on a queue that never
    // answers gets refusals instead of piling up threads (each lives as long as its job watch).
    static constexpr std::size_t kMostRunning = 32;

    explicit WorkThreads(std::size_t most_running = kMostRunning) : m_most_running(most_running) {}
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;
    ~WorkThreads() { close(std::chrono::steady_clock::duration::zero()); }

    // Starts `work` on a new thread at once. Fails, with the words for why, once closed or when
    // the system gives no thread; `work` has then not run.
    Result<void, std::string> start(std::function<void(Piece&)> work) {
        {
            std::lock_guard lock(m_link->m_mutex);
            if (m_link->m_closed)
                return failure(std::string("the host is shutting down"));
            if (m_link->m_running >= m_most_running)
                return failure(std::to_string(m_most_running) +
                               " pieces of spooler work are still running");
            ++m_link->m_running;
        }
        try {
            std::thread([piece = Piece(m_link), work = std::move(work)]() mutable noexcept {
                try {
                    work(piece);
                } catch (...) {
                }
                // What the work holds goes before it counts as ended: after a close() that saw
                // every piece end, nothing of them is left that reaches the runtime. (Work that
                // ended itself with end_with() let go of all it held first, but for data such as
                // an answer nobody took.)
                work = nullptr;
                piece.end_with([] {});
            }).detach();
        } catch (...) {
            std::lock_guard lock(m_link->m_mutex);
            m_link->ended();
            return failure("no thread for the work: " + current_exception_text());
        }
        return {};
    }

    // Takes no more work, shuts every link and waits at most `grace` for the running work to
    // end. Answers whether it all did; work still running goes on, cut off from its waiters.
    bool close(std::chrono::steady_clock::duration grace) {
        std::unique_lock lock(m_link->m_mutex);
        m_link->m_closed = true;
        return m_link->m_idle.wait_for(lock, grace, [&] { return m_link->m_running == 0; });
    }

    // How many pieces of work are running now.
    [[nodiscard]] std::size_t running() const {
        std::lock_guard lock(m_link->m_mutex);
        return m_link->m_running;
    }

  private:
    std::size_t m_most_running;
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
};

} // namespace corvanta
