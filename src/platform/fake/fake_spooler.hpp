#pragma once

#include "platform/spooler.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace corvanta {

// A spooler whose answers a test scripts: its queues, the failure of any call, how much of a
// ticket it takes, and the job's states poll by poll (the last one repeats). Its polls can be
// held, as a spooler that does not answer holds them, until the test lets them go.
class FakeSpooler final : public Spooler {
  public:
    // What a job shows when the test has not said what it does: still queued, on a printer
    // that cannot be read. The watch learns nothing from it and, once its time is up, answers
    // that the ticket did not leave the queue; a test that means a print to succeed scripts
    // how the job leaves.
    static constexpr JobSnapshot kUnscripted{0u, std::nullopt};

    struct Script {
        std::vector<std::string> printers;
        std::optional<SpoolerCallFailure> list_failure;
        std::optional<SpoolerCallFailure> open_failure;
        std::optional<SpoolFailure> send_failure;
        std::optional<std::uint64_t> bytes_accepted; // all of them when absent
        std::deque<JobSnapshot> polls{kUnscripted};
        // Called as the ticket is handed over (a slow submission, in a test's own time).
        std::function<void()> on_send;
    };

    // What the spooler saw.
    struct Record {
        std::vector<std::vector<std::uint8_t>> tickets;
        std::vector<std::string> documents;
        std::vector<std::string> opened;
        std::vector<std::int64_t> deleted;
        int listings = 0;
        int polls = 0;
        int sessions_open = 0;
    };

    explicit FakeSpooler(Script script) : m_script(std::move(script)) {}

    [[nodiscard]] std::string_view system_name() const override { return "Spooler"; }

    Result<std::vector<std::string>, SpoolerCallFailure> list_printer_names() override {
        std::unique_lock lock(m_mutex);
        wait_while_held(lock, Call::Listing);
        ++m_record.listings;
        if (m_script.list_failure)
            return failure(*m_script.list_failure);
        return m_script.printers;
    }

    Result<std::unique_ptr<PrinterSession>, SpoolerCallFailure>
    open_printer(const std::string& name) override {
        std::lock_guard lock(m_mutex);
        m_record.opened.push_back(name);
        if (m_script.open_failure)
            return failure(*m_script.open_failure);
        ++m_record.sessions_open;
        return std::make_unique<Session>(*this);
    }

    [[nodiscard]] Record record() const {
        std::lock_guard lock(m_mutex);
        return m_record;
    }

    // The job's states for the polls from now on (the last one repeats).
    void script_polls(std::deque<JobSnapshot> polls) {
        std::lock_guard lock(m_mutex);
        m_script.polls = polls.empty() ? std::deque<JobSnapshot>{kUnscripted} : std::move(polls);
    }

    // The calls a test can hold.
    enum class Call { Listing, Poll, Delete };

    // From now on every such call waits, unanswered, until release().
    void hold(Call call) {
        std::lock_guard lock(m_mutex);
        m_holding[index(call)] = true;
    }
    void release(Call call) {
        {
            std::lock_guard lock(m_mutex);
            m_holding[index(call)] = false;
        }
        m_changed.notify_all();
    }
    void hold_polls() { hold(Call::Poll); }
    void release_polls() { release(Call::Poll); }
    // Waits at most `limit` until `count` calls are held at once.
    [[nodiscard]] bool wait_until_held(int count, std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_held >= count; });
    }

  private:
    class Session final : public PrinterSession {
      public:
        explicit Session(FakeSpooler& spooler) : m_spooler(spooler) {}
        ~Session() override {
            std::lock_guard lock(m_spooler.m_mutex);
            --m_spooler.m_record.sessions_open;
        }
        Result<SpooledJob, SpoolFailure>
        send_raw_document(std::string_view document,
                          std::span<const std::uint8_t> ticket) override {
            if (m_spooler.m_script.on_send)
                m_spooler.m_script.on_send();
            std::lock_guard lock(m_spooler.m_mutex);
            m_spooler.m_record.documents.emplace_back(document);
            if (m_spooler.m_script.send_failure)
                return failure(*m_spooler.m_script.send_failure);
            m_spooler.m_record.tickets.emplace_back(ticket.begin(), ticket.end());
            return SpooledJob{42, m_spooler.m_script.bytes_accepted.value_or(ticket.size())};
        }
        JobSnapshot read_job(std::int64_t) override {
            std::unique_lock lock(m_spooler.m_mutex);
            m_spooler.wait_while_held(lock, Call::Poll);
            ++m_spooler.m_record.polls;
            auto& polls = m_spooler.m_script.polls;
            JobSnapshot snapshot = polls.front();
            if (polls.size() > 1)
                polls.pop_front();
            return snapshot;
        }
        void delete_job(std::int64_t job_id) override {
            std::unique_lock lock(m_spooler.m_mutex);
            m_spooler.wait_while_held(lock, Call::Delete);
            m_spooler.m_record.deleted.push_back(job_id);
        }

      private:
        FakeSpooler& m_spooler;
    };

    static constexpr std::size_t index(Call call) { return static_cast<std::size_t>(call); }
    void wait_while_held(std::unique_lock<std::mutex>& lock, Call call) {
        if (!m_holding[index(call)])
            return;
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holding[index(call)]; });
        --m_held;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<bool, 3> m_holding{};
    int m_held = 0;
    Script m_script;
    Record m_record;
};

} // namespace corvanta
