#include "core/work_threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <vector>

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// Pieces that hold their thread until let go, and what the lane did with them.
class Gate {
  public:
    WorkThreads::Work piece(int number) {
        return [this, number](WorkThreads::Piece&) {
            std::unique_lock lock(m_mutex);
            m_started.push_back(number);
            m_now = m_now + 1;
            m_most = std::max(m_most, m_now);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
            --m_now;
            ++m_ended;
            m_changed.notify_all();
        };
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits (at most a generous while) until `count` pieces have started / ended.
    bool wait_started(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_started.size() >= count; });
    }
    bool wait_ended(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_ended >= count; });
    }
    std::vector<int> started() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    int most_at_once() {
        std::lock_guard lock(m_mutex);
        return m_most;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_started;
    int m_now = 0;
    int m_most = 0;
    int m_ended = 0;
    bool m_open = false;
};

// A lane whose threads are all held up neither grows nor drops work: pieces beyond its threads
// wait, in order, up to its waiting places; the next is refused with the lane's words, and the
// waiting ones run on the lane's own threads once those are free.
TEST(Lanes, AFullLaneKeepsPiecesWaitingInOrderThenRefuses) {
    Gate gate;
    // One thread, so the order in which the waiting pieces start is the order they are taken.
    WorkThreads lane(1, 3, "test calls");
    for (int number = 1; number <= 4; ++number)
        ASSERT_TRUE(lane.start(gate.piece(number))) << number;
    ASSERT_TRUE(gate.wait_started(1));
    EXPECT_EQ(lane.running(), 1u);
    EXPECT_EQ(lane.waiting(), 3u);

    auto refused = lane.start(gate.piece(5));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "1 test calls are still running and 3 more wait");

    gate.open();
    ASSERT_TRUE(gate.wait_ended(4));
    EXPECT_EQ(gate.started(), (std::vector<int>{1, 2, 3, 4}))
        << "waiting pieces run in the order they came";
    EXPECT_EQ(gate.most_at_once(), 1) << "never more than the lane's threads";
    EXPECT_EQ(lane.waiting(), 0u);
    for (int i = 0; i < 1000 && lane.running() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(lane.start([](WorkThreads::Piece&) {})) << "room again once the work ended";
}

// A lane never runs more pieces at once than its threads, however many wait.
TEST(Lanes, RunsNoMorePiecesAtOnceThanItsThreads) {
    Gate gate;
    WorkThreads lane(2, 8, "test calls");
    for (int number = 1; number <= 8; ++number)
        ASSERT_TRUE(lane.start(gate.piece(number))) << number;
    ASSERT_TRUE(gate.wait_started(2));
    EXPECT_EQ(lane.running(), 2u);
    EXPECT_EQ(lane.waiting(), 6u);
    gate.open();
    ASSERT_TRUE(gate.wait_ended(8));
    EXPECT_EQ(gate.most_at_once(), 2);
}

// Closing never waits for a held-up piece beyond its grace: waiting pieces are dropped unrun,
// and the running one, when it ends at last, passes nothing back.
TEST(Lanes, ClosingDropsWaitingPiecesAndCutsOffTheRunningOnes) {
    Gate gate;
    WorkThreads lane(1, 4, "test calls");
    std::atomic<int> passed{0};
    ASSERT_TRUE(lane.start([&](WorkThreads::Piece& piece) {
        gate.piece(1)(piece);
        piece.end_with([&] { ++passed; });
    }));
    std::atomic<bool> dropped_ran{false};
    ASSERT_TRUE(lane.start([&](WorkThreads::Piece&) { dropped_ran = true; }));
    ASSERT_TRUE(gate.wait_started(1));

    EXPECT_FALSE(lane.close(10ms)) << "the held-up piece is still running";
    EXPECT_EQ(lane.waiting(), 0u);
    auto refused = lane.start([](WorkThreads::Piece&) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the host is shutting down");

    gate.open();
    ASSERT_TRUE(gate.wait_ended(1));
    for (int i = 0; i < 1000 && lane.running() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lane.running(), 0u);
    EXPECT_EQ(passed, 0) << "a closed lane's work reached back";
    EXPECT_FALSE(dropped_ran) << "a piece still waiting at close ran";
}

// A hold keeps the close waiting past its grace while the held piece runs, and only up to the
// later deadline; once the hold is let go, the close stops waiting for the piece, though it has
// not ended yet.
TEST(Lanes, AHoldKeepsTheCloseWaitingPastItsGraceUpToTheLaterDeadline) {
    struct Case {
        const char* name;
        bool let_go;
    };
    for (const Case& c : {Case{"hold kept throughout", false}, Case{"hold let go", true}}) {
        SCOPED_TRACE(c.name);
        Gate gate;
        WorkThreads lane(1, 0, "test calls");
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool let_go = false;
        ASSERT_TRUE(lane.start([&, holder = lane.holder()](WorkThreads::Piece& piece) {
            {
                std::optional<WorkThreads::Hold> hold(holder.hold());
                std::unique_lock lock(mutex);
                held = true;
                changed.notify_all();
                changed.wait(lock, [&] { return let_go; });
            }
            gate.piece(1)(piece);
        }));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
        }
        auto closing = std::async(std::launch::async, [&] {
            const auto now = std::chrono::steady_clock::now();
            return lane.close_until(now, now + (c.let_go ? 1h : 50ms));
        });
        if (c.let_go) {
            // Past the first deadline the close still waits, for the hold.
            EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout);
            {
                std::lock_guard lock(mutex);
                let_go = true;
                changed.notify_all();
            }
            ASSERT_TRUE(gate.wait_started(1));
        }
        // A bound for a hang, not a measure.
        ASSERT_EQ(closing.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(closing.get()) << "the piece is still running";
        EXPECT_EQ(lane.running(), 1u);
        {
            std::lock_guard lock(mutex);
            let_go = true;
            changed.notify_all();
        }
        gate.open();
        ASSERT_TRUE(gate.wait_ended(1));
        for (int i = 0; i < 1000 && lane.running() > 0; ++i)
            std::this_thread::sleep_for(10ms);
    }
}

} // namespace
} // namespace corvanta
