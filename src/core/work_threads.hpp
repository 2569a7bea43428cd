#pragma once

#include "core/exception_text.hpp"
#include "core/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvanta {

// A lane of blocking work: a bounded set of threads of its own, so that what one service waits
// for (a credential store that never answers, a spooler call, a slow disk) never delays the
// work of another. A lane either starts every piece on a thread of its own at once, up to its
// limit, and refuses more (the spooler: a page that loops on a queue that never answers gets
// refusals instead of piling up threads), or lets pieces wait for one of its threads, in order,
// up to a limit of waiting pieces. A thread that ends a piece takes up the next waiting one and
// ends once none waits.
//
// Work can outlive its waiter and, at shutdown, the event loop its waiter belonged to. So work
// reaches back only through its Piece, whose link close() shuts: from then on nothing passes,
// waiting pieces are dropped unrun, and a thread still running is left to finish (or to end
// with the process) without touching the runtime it came from.
class WorkThreads {
  public:
    class Piece;
    using Work = std::function<void(Piece&)>;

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
        // Pieces under way (what close() waits for) and threads alive (what the limit counts):
        // a thread between two pieces holds nothing of either.
        std::size_t m_running = 0;
        std::size_t m_threads = 0;
        // Holds taken (what close() waits for past its grace, up to its later deadline).
        std::size_t m_held = 0;
        std::deque<Work> m_waiting;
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
        // In the same go the thread takes up the next waiting piece or leaves the lane, so the
        // woken waiter's next piece finds the thread counted as it now is.
        template <typename Step> bool end_with(Step&& step) {
            std::lock_guard lock(m_link->m_mutex);
            if (!m_ended) {
                m_ended = true;
                m_link->ended();
                if (!m_link->m_closed && !m_link->m_waiting.empty()) {
                    *m_next = std::move(m_link->m_waiting.front());
                    m_link->m_waiting.pop_front();
                    ++m_link->m_running;
                } else {
                    --m_link->m_threads;
                }
            }
            if (m_link->m_closed)
                return false;
            step();
            return true;
        }

      private:
        friend class WorkThreads;
        Piece(std::shared_ptr<Link> link, Work* next) : m_link(std::move(link)), m_next(next) {}
        std::shared_ptr<Link> m_link;
        // Where the thread finds the piece it takes up next.
        Work* m_next;
        bool m_ended = false;
    };

    // Kept by work while cutting it off would leave something behind that outlives the host: a
    // ticket in a print queue that the work watches, to take it out again should it not print.
    // While any hold is kept, close() waits past its grace for the running work, up to its
    // later deadline. Work reaches its hold through a Holder taken before the work started: the
    // lane itself may be gone by the time the work gets there.
    class Hold {
      public:
        Hold(Hold&& other) noexcept : m_link(std::move(other.m_link)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (!m_link)
                return;
            std::lock_guard lock(m_link->m_mutex);
            if (--m_link->m_held == 0)
                m_link->m_idle.notify_all();
        }

      private:
        friend class WorkThreads;
        explicit Hold(std::shared_ptr<Link> link) : m_link(std::move(link)) {
            std::lock_guard lock(m_link->m_mutex);
            ++m_link->m_held;
        }
        std::shared_ptr<Link> m_link;
    };
    class Holder {
      public:
        [[nodiscard]] Hold hold() const { return Hold(m_link); }

      private:
        friend class WorkThreads;
        explicit Holder(std::shared_ptr<Link> link) : m_link(std::move(link)) {}
        std::shared_ptr<Link> m_link;
    };
    [[nodiscard]] Holder holder() const { return Holder(m_link); }

    // The spooler's lane: enough for every printer of a shop at once.
    static constexpr std::size_t kMostRunning = 32;

    // At most `most_running` threads; once all are busy, up to `most_waiting` pieces wait for
    // one (none: the next piece is refused). `what` names the lane's work in a refusal.
    explicit WorkThreads(std::size_t most_running = kMostRunning, std::size_t most_waiting = 0,
                         std::string what = "pieces of spooler work")
        : m_most_running(most_running), m_most_waiting(most_waiting), m_what(std::move(what)) {}
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;
    ~WorkThreads() { close(std::chrono::steady_clock::duration::zero()); }

    // Starts `work` on a thread of the lane, at once or once one is free. Fails, with the words
    // for why, once closed, when the lane's threads and waiting places are all taken, or when the
    // system gives no thread; `work` has then not run and never will.
    Result<void, std::string> start(Work work) {
        {
            std::lock_guard lock(m_link->m_mutex);
            if (m_link->m_closed)
                return failure(std::string("the host is shutting down"));
            if (m_link->m_threads >= m_most_running) {
                if (m_link->m_waiting.size() >= m_most_waiting)
                    return failure(busy_text());
                m_link->m_waiting.push_back(std::move(work));
                return {};
            }
            ++m_link->m_threads;
            ++m_link->m_running;
        }
        try {
            std::thread([link = m_link, work = std::move(work)]() mutable noexcept {
                serve(link, std::move(work));
            }).detach();
        } catch (...) {
            std::lock_guard lock(m_link->m_mutex);
            --m_link->m_threads;
            m_link->ended();
            return failure("no thread for the work: " + current_exception_text());
        }
        return {};
    }

    // Takes no more work, drops the waiting pieces, shuts every link and waits at most `grace`
    // for the running work to end. Answers whether it all did; work still running goes on, cut
    // off from its waiters.
    bool close(std::chrono::steady_clock::duration grace) {
        return close_until(std::chrono::steady_clock::now() + grace);
    }
    bool close_until(std::chrono::steady_clock::time_point deadline) {
        return close_until(deadline, deadline);
    }
    // As close_until(deadline), but while a Hold is kept past `deadline` it waits on, up to
    // `held_deadline`, for as long as some hold is kept and work runs.
    bool close_until(std::chrono::steady_clock::time_point deadline,
                     std::chrono::steady_clock::time_point held_deadline) {
        std::deque<Work> dropped;
        std::unique_lock lock(m_link->m_mutex);
        m_link->m_closed = true;
        dropped.swap(m_link->m_waiting);
        // What the dropped pieces hold goes without the lock: a waiter's channel, an answer's
        // way back.
        lock.unlock();
        dropped.clear();
        lock.lock();
        if (m_link->m_idle.wait_until(lock, deadline, [&] { return m_link->m_running == 0; }))
            return true;
        m_link->m_idle.wait_until(lock, held_deadline,
                                  [&] { return m_link->m_running == 0 || m_link->m_held == 0; });
        return m_link->m_running == 0;
    }

    // How many pieces of work are running now, and how many wait for a thread.
    [[nodiscard]] std::size_t running() const {
        std::lock_guard lock(m_link->m_mutex);
        return m_link->m_running;
    }
    [[nodiscard]] std::size_t waiting() const {
        std::lock_guard lock(m_link->m_mutex);
        return m_link->m_waiting.size();
    }

  private:
    // One thread of the lane: its first piece, then each waiting piece it takes up as one ends,
    // until none waits or the lane is closed.
    static void serve(const std::shared_ptr<Link>& link, Work work) noexcept {
        while (work) {
            Work next;
            Piece piece(link, &next);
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
            work = std::move(next);
        }
    }

    [[nodiscard]] std::string busy_text() const {
        if (m_most_waiting == 0)
            return std::to_string(m_most_running) + " " + m_what + " are still running";
        return std::to_string(m_most_running) + " " + m_what + " are still running and " +
               std::to_string(m_most_waiting) + " more wait";
    }

    std::size_t m_most_running;
    std::size_t m_most_waiting;
    std::string m_what;
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
};

} // namespace corvanta
