#include "raw_printer/raw_print.hpp"

#include "core/os_error.hpp"
#include "core/within.hpp"
#include "platform/tcp_delivery.hpp"
#include "raw_printer/acknowledged_since.hpp"
#include "raw_printer/print_log.hpp"
#include "raw_printer/target.hpp"

#include <algorithm>
#include <array>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <tuple>

namespace corvanta {

namespace {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using Duration = SteadyClock::duration;

constexpr std::array<std::uint8_t, 3> kPrinterStatusQuery{0x10, 0x04, 0x01};
constexpr std::array<std::uint8_t, 3> kPaperStatusQuery{0x10, 0x04, 0x04};

std::string describe(const std::error_code& error) {
    if (error.category() == std::system_category() ||
        error.category() == asio::error::get_system_category())
        return OsError{error.value()}.message();
    return error.message();
}

bool is_connection_loss(const std::error_code& error) {
    return error == asio::error::connection_refused || error == asio::error::connection_reset ||
           error == asio::error::connection_aborted || error == asio::error::broken_pipe ||
           error == asio::error::timed_out;
}

constexpr auto deferred = asio::experimental::deferred;

// One step raced against its time limit: the (deferred) operation and a timer start together,
// the first to end cancels the other, and both have ended when this answers: the operation's
// error, or nothing when the limit came first. The steps of every job take this path, so it
// runs the two as plain operations: no coroutine of their own, no extra turn of the event loop.
template <typename Operation>
asio::awaitable<std::optional<std::error_code>> error_within(Operation operation, Duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await asio::experimental::make_parallel_group(std::move(operation),
                                                                    timer.async_wait(deferred))
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (std::get<0>(outcome)[0] != 0)
        co_return std::nullopt;
    co_return std::error_code{std::get<1>(outcome)};
}

// Connected sockets are in non-blocking mode: a step first does what the system can do at
// once, and only a step that has to wait sets a timer and goes through the event loop.
// (Set before connecting, the mode costs nothing: the runtime sets it for the connect anyway.)
asio::awaitable<Result<void, PrintError>>
connect_printer(tcp::socket& socket, const tcp::endpoint& target, Duration limit) {
    // A job that waited for its slot may have no time left for the connect itself.
    if (limit <= Duration::zero())
        co_return failure(PrintError::connect_timeout());
    std::error_code error;
    socket.open(target.protocol(), error);
    if (!error)
        socket.non_blocking(true, error);
    // No socket (the process out of descriptors, say) is this job's failure to connect alone.
    if (error)
        co_return failure(PrintError::connect_timeout());
    const auto outcome = co_await error_within(socket.async_connect(target, deferred), limit);
    if (!outcome)
        co_return failure(PrintError::connect_timeout());
    error = *outcome;
    if (error == asio::error::connection_refused)
        co_return failure(PrintError::connect_refused());
    if (error)
        co_return failure(PrintError::connect_timeout());
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return Result<void, PrintError>{};
}

// The shortest wait for a lease that a clock other than the event loop's says has not run out
// yet: the wait ends, the clock is asked again, and a clock that stands still costs a wake-up
// per millisecond at most.
constexpr auto kLeaseRecheck = std::chrono::milliseconds(1);

// Waits for a connection slot, within the connect limit that ends at `connect_until` and, with
// `deadline_ms`, within the lease. Without a free slot the job queues; its time keeps counting
// there, so a job that gets no slot in time fails as it would have failed to connect
// ("connect_timeout"), or with "lease_expired" when its lease ran out first. The clock is read
// only by a job that had to wait.
asio::awaitable<Result<ConnectionSlots::Slot, PrintError>>
take_connection_slot(ConnectionSlots& slots, SteadyClock::time_point connect_until,
                     std::optional<std::uint64_t> deadline_ms, Clock& clock) {
    if (auto slot = slots.try_take())
        co_return std::move(*slot);
    auto lease_ran_out = [&] {
        return deadline_ms && deadline_passed(clock.wall_now(), *deadline_ms, false);
    };
    // A deadline past the clock's range is never reached: the connect limit alone counts.
    using namespace std::chrono;
    const auto latest = duration_cast<milliseconds>(system_clock::duration::max()).count();
    std::optional<system_clock::time_point> lease_end;
    if (deadline_ms && *deadline_ms < static_cast<std::uint64_t>(latest))
        lease_end = system_clock::time_point(
            duration_cast<system_clock::duration>(milliseconds(*deadline_ms)));
    for (;;) {
        auto until = connect_until;
        if (lease_end) {
            const auto left = std::max<Duration>(
                duration_cast<Duration>(*lease_end - clock.wall_now()), kLeaseRecheck);
            if (left < connect_until - SteadyClock::now())
                until = SteadyClock::now() + left;
        }
        auto slot = co_await slots.take(until);
        // The lease is judged again once the wait is over, slot or not: a job whose approval ran
        // out in the queue must not connect.
        if (lease_ran_out())
            co_return failure(PrintError::lease_expired());
        if (slot)
            co_return std::move(*slot);
        if (SteadyClock::now() >= connect_until)
            co_return failure(PrintError::connect_timeout());
    }
}

enum class ByteRead { Got, TimedOut, Failed, Closed };

// Reads into `into` what has arrived, waiting until `until` if nothing has: answers the count,
// and sets `error` to what the read met (would_block when the time ran out first).
asio::awaitable<std::size_t> read_until(tcp::socket& socket, asio::mutable_buffer into,
                                        SteadyClock::time_point until, std::error_code& error) {
    for (;;) {
        const std::size_t got = socket.read_some(into, error);
        if (error != asio::error::would_block)
            co_return got;
        // Waits for the connection to have something to read, not for a read of its own:
        // what arrived is then read above, without the event loop.
        const auto readable = co_await error_within(
            socket.async_wait(tcp::socket::wait_read, deferred), until - SteadyClock::now());
        if (!readable)
            co_return 0; // would_block still
        if (*readable) {
            error = *readable;
            co_return 0;
        }
    }
}

asio::awaitable<ByteRead> read_status_byte(tcp::socket& socket, std::uint8_t& byte,
                                           Duration limit) {
    // A reply comes a round trip after its query, so rarely before the read starts: the read
    // itself tries once before it waits (a wait would cost an extra call to the system).
    const auto outcome =
        co_await error_within(asio::async_read(socket, asio::buffer(&byte, 1), deferred), limit);
    if (!outcome)
        co_return ByteRead::TimedOut;
    const std::error_code error = *outcome;
    if (error == asio::error::eof)
        co_return ByteRead::Closed;
    co_return error ? ByteRead::Failed : ByteRead::Got;
}

// Writes all of `buffers` within `limit`: the error the writes met, or nothing when the limit
// came first. What the system takes at once (a whole ticket, usually) needs no timer.
template <typename Buffers>
asio::awaitable<std::optional<std::error_code>>
write_within(tcp::socket& socket, const Buffers& buffers, Duration limit) {
    const auto started = SteadyClock::now();
    std::error_code error;
    std::size_t written = socket.write_some(buffers, error);
    if (error && error != asio::error::would_block)
        co_return error;
    std::vector<asio::const_buffer> rest;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
        asio::const_buffer part(*it);
        if (written >= part.size()) {
            written -= part.size();
            continue;
        }
        rest.push_back(part + written);
        written = 0;
    }
    if (rest.empty())
        co_return std::error_code{};
    co_return co_await error_within(asio::async_write(socket, rest, deferred),
                                    limit - (SteadyClock::now() - started));
}

PrintError send_failure(const std::error_code& error) {
    return is_connection_loss(error) ? PrintError::connection_reset()
                                     : PrintError::io_error(describe(error));
}

// What the printer sent that is already here, read and dropped without waiting. A connection
// closed with unread bytes is reset, not ended, and the reset throws away whatever of ours is
// still on its way to the printer: the end of a ticket, say. Answers the error a read met.
// `dropped` counts the bytes.
std::error_code discard_arrived(tcp::socket& socket, std::size_t& dropped) {
    std::array<std::uint8_t, 512> scratch{};
    std::error_code error;
    while (!error && socket.available(error) > 0)
        dropped += socket.read_some(asio::buffer(scratch), error);
    return error == asio::error::eof ? std::error_code{} : error;
}

std::error_code discard_arrived(tcp::socket& socket) {
    std::size_t dropped = 0;
    return discard_arrived(socket, dropped);
}

// Closes the connection, in order when the printer has nothing unread pending.
void close_connection(tcp::socket& socket) {
    discard_arrived(socket);
    std::error_code ignored;
    socket.close(ignored);
}

// How long a printer that has acknowledged the whole ticket and our end of the stream is given
// to close its side before we close ours. A printer closes once it has read what its buffer
// still holds, which takes moments; closing after it means that status it sends meanwhile is
// read rather than answered with a reset, and it sees an orderly end. One that keeps the
// connection open and says nothing costs the answer no more than this.
constexpr auto kCloseGrace = std::chrono::milliseconds(200);

// Drops what the printer sends until it closes its side, the connection fails, it has been
// silent for the grace, or `deadline` passes. A printer that still reports its status is still
// working through what its buffer holds (status set to be sent on its own comes as it reads):
// each report gives it the grace anew, so a slow reader is never reset under its last lines.
asio::awaitable<void> drain_until_quiet(tcp::socket& socket, SteadyClock::time_point deadline) {
    for (;;) {
        const auto now = SteadyClock::now();
        const auto until = std::min(deadline, now + kCloseGrace);
        if (until <= now)
            break;
        std::array<std::uint8_t, 512> scratch{};
        std::error_code error;
        co_await read_until(socket, asio::buffer(scratch), until, error);
        if (error == asio::error::would_block)
            break;
        if (error)
            co_return; // closed or failed: nothing is left to read
    }
    discard_arrived(socket);
}

// After our end of the stream: waits until the printer has acknowledged all we sent, our end
// included, and drops what it sends meanwhile. One that dropped the connection before it
// acknowledged everything answers the rest with a reset, which this returns; so does the
// connection's pending error. The wait ends at `deadline` as well: the answer is then
// unknown, and taken as no failure. With `acknowledged`, each round also reads what the
// printer has acknowledged so far, which a system that forgets a reset connection's
// statistics (Windows) no longer tells once the failure is here.
asio::awaitable<std::error_code>
acknowledgement_failure(tcp::socket& socket, SteadyClock::time_point deadline,
                        AcknowledgedSince* acknowledged = nullptr) {
    // Acknowledgements are not an event a socket can wait for; they come within a round trip
    // on a shop's network, so a short poll finds them soon enough. What often comes with the
    // last one is, though: the printer's own end of the stream, which it sends once it has read
    // ours, or its status. So a pause also ends when the connection has something to read, and
    // the checks run again at once instead of a tick later. Once a wake-up brought nothing, the
    // printer has ended its side, which stays readable: from then on only the ticks count.
    constexpr auto kPoll = std::chrono::milliseconds(5);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    bool wake_on_reading = true;
    bool woke_on_reading = false;
    for (;;) {
        if (acknowledged)
            acknowledged->saw(acknowledged_bytes(socket));
        std::size_t dropped = 0;
        if (auto failed = discard_arrived(socket, dropped))
            co_return failed;
        if (woke_on_reading && dropped == 0)
            wake_on_reading = false;
        const auto unacknowledged = unacknowledged_bytes(socket);
        if (unacknowledged && *unacknowledged == 0)
            co_return std::error_code{};
        if (auto failed = pending_socket_error(socket))
            co_return failed;
        const auto now = SteadyClock::now();
        if (!unacknowledged || now >= deadline)
            co_return std::error_code{};
        const auto tick = std::min<Duration>(kPoll, deadline - now);
        if (wake_on_reading) {
            const auto readable =
                co_await error_within(socket.async_wait(tcp::socket::wait_read, deferred), tick);
            woke_on_reading = readable.has_value();
        } else {
            pause.expires_after(tick);
            std::error_code ignored;
            co_await pause.async_wait(redirect_to(ignored));
        }
    }
}

// After our end of the stream, where the system tells what the printer acknowledged: waits
// for all of it to be, then gives the printer a moment to close first. Answers the failure
// seen before everything was acknowledged.
asio::awaitable<std::error_code>
end_after_acknowledgement(tcp::socket& socket, SteadyClock::time_point deadline,
                          AcknowledgedSince* acknowledged = nullptr) {
    const std::error_code lost = co_await acknowledgement_failure(socket, deadline, acknowledged);
    if (!lost)
        co_await drain_until_quiet(socket, deadline);
    co_return lost;
}

asio::awaitable<Result<std::uint64_t, PrintError>>
plain_send(tcp::socket& socket, const std::vector<std::uint8_t>& ticket, Duration limit) {
    const auto started = SteadyClock::now();
    AcknowledgedSince acknowledged(acknowledged_bytes(socket));
    const auto written = co_await write_within(socket, asio::buffer(ticket), limit);
    if (!written)
        co_return failure(PrintError::write_timeout());
    std::error_code error = *written;
    if (!error)
        socket.shutdown(tcp::socket::shutdown_send, error);
    // A reset that came in while the ticket was being written leaves nothing to shut down; the
    // connection holds the reason.
    if (error == asio::error::not_connected)
        if (auto cause = pending_socket_error(socket))
            error = cause;
    if (error)
        co_return failure(send_failure(error));

    // The writes only put the ticket into the system's buffers. Whether it reached the printer
    // shows in its acknowledgements, or in a reset when it dropped the connection without
    // taking the ticket in full. The wait stays within what is left of the write limit, the
    // time the printer is given to take the data.
    const auto deadline = started + limit;
    std::error_code lost;
    if (unacknowledged_bytes(socket)) {
        lost = co_await end_after_acknowledgement(socket, deadline, &acknowledged);
    } else {
        // The system does not tell what the printer acknowledged, and nothing else shows it: a
        // printer closes its side when it likes or never, and one that resets the connection
        // after printing has printed. So the connection is closed at once, and only a refusal
        // that has already come counts against the ticket.
        lost = pending_socket_error(socket);
    }
    // A printer that reset the connection after it had taken the whole ticket has it; calling
    // that a failure would have the ticket printed twice. What it had taken shows in the
    // readings made while waiting for it as well as in one made now.
    if (lost)
        acknowledged.saw(acknowledged_bytes(socket));
    if (lost && !acknowledged.covers(ticket.size()))
        co_return failure(send_failure(lost));
    co_return ticket.size();
}

// The reason when a status reply was lost to a broken or ended connection; none for a byte
// that arrived or a reply that is merely late (each query judges lateness its own way).
std::optional<std::string_view> reason_for_lost_reply(ByteRead read) {
    switch (read) {
    case ByteRead::Failed:
        return UnconfirmedReason::kConnectionReset;
    case ByteRead::Closed:
        return UnconfirmedReason::kConnectionClosed;
    case ByteRead::Got:
    case ByteRead::TimedOut:
        return std::nullopt;
    }
    return std::nullopt;
}

// The confirmed exchange; answers the first reason the ticket is not confirmed, if any.
asio::awaitable<std::optional<std::string_view>>
confirm_exchange(tcp::socket& socket, const std::vector<std::uint8_t>& ticket,
                 const RawPrintTimeouts& limits) {
    namespace reason = UnconfirmedReason;
    const std::array<asio::const_buffer, 2> ticket_and_query{asio::buffer(ticket),
                                                             asio::buffer(kPrinterStatusQuery)};
    const auto ticket_written = co_await write_within(socket, ticket_and_query, limits.write);
    if (!ticket_written)
        co_return reason::kWriteTimedOut;
    if (*ticket_written)
        co_return reason::kWriteFailed;

    std::uint8_t status = 0;
    const ByteRead first = co_await read_status_byte(socket, status, limits.first_reply);
    if (first == ByteRead::TimedOut)
        co_return reason::kNoReply;
    if (auto lost = reason_for_lost_reply(first))
        co_return lost;
    if (auto refused = judge_printer_status(status))
        co_return refused;

    const auto query_written =
        co_await write_within(socket, asio::buffer(kPaperStatusQuery), limits.write);
    if (!query_written)
        co_return reason::kWriteTimedOut;
    if (*query_written)
        co_return reason::kWriteFailed;

    std::uint8_t paper = 0;
    const ByteRead second = co_await read_status_byte(socket, paper, limits.second_reply);
    if (second == ByteRead::TimedOut) // a printer that ignores the paper query has still confirmed
        co_return std::nullopt;
    if (auto lost = reason_for_lost_reply(second))
        co_return lost;
    co_return judge_paper_status(paper);
}

asio::awaitable<Result<std::uint64_t, PrintError>>
confirmed_send(tcp::socket& socket, const std::vector<std::uint8_t>& ticket,
               const RawPrintTimeouts& limits) {
    const auto started = SteadyClock::now();
    auto reason = co_await confirm_exchange(socket, ticket, limits);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // The printer's answers decide; the close does not wait for the printer's. But a printer
    // that reports its status on its own may have answered before it read the whole ticket,
    // and closed at once the connection would be reset under the rest of it: where the system
    // tells, the close waits until everything is acknowledged, as a plain send's does, within
    // the limits of the exchange. A printer that stopped reading will not take it anyway.
    if (reason != UnconfirmedReason::kWriteTimedOut && unacknowledged_bytes(socket)) {
        const Duration budget =
            limits.write + limits.first_reply + limits.write + limits.second_reply;
        co_await end_after_acknowledgement(socket, started + budget);
    }
    if (reason)
        co_return failure(PrintError::print_unconfirmed(*reason));
    co_return ticket.size();
}

} // namespace

bool deadline_passed(std::chrono::system_clock::time_point now, std::uint64_t deadline_ms,
                     bool reached_counts) {
    using namespace std::chrono;
    // A deadline past the clock's range (years after 2262) is never reached.
    const auto latest = duration_cast<milliseconds>(system_clock::duration::max()).count();
    if (deadline_ms >= static_cast<std::uint64_t>(latest))
        return false;
    const system_clock::time_point deadline(
        duration_cast<system_clock::duration>(milliseconds(deadline_ms)));
    return reached_counts ? now >= deadline : now > deadline;
}

std::int64_t RawPrintOptions::system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<void, PrintError> check_deadline_in_range(std::uint64_t deadline_ms) {
    if (deadline_ms > kLatestDeadlineMs)
        return failure(PrintError::io_error("the print deadline " + std::to_string(deadline_ms) +
                                            " is beyond the latest supported time (" +
                                            std::to_string(kLatestDeadlineMs) + ")"));
    return {};
}

asio::awaitable<Result<std::uint64_t, PrintError>> run_print_job(RawPrintJob job,
                                                                 RawPrintOptions options) {
    // The connect limit counts from here, also for a job that waits for a connection slot.
    const auto started = SteadyClock::now();
    if (job.bytes.empty())
        co_return failure(PrintError::payload_empty());
    if (job.bytes.size() > kMaxTicketBytes)
        co_return failure(PrintError::payload_too_large(job.bytes.size()));
    auto target = validate_printer_target(job.host, job.port);
    if (!target)
        co_return failure(target.error());
    if (job.deadline_ms) {
        if (auto in_range = check_deadline_in_range(*job.deadline_ms); !in_range)
            co_return failure(in_range.error());
    }
    // Equal to the deadline still passes; only a later time has run out.
    auto lease_ran_out = [&] {
        return job.deadline_ms &&
               deadline_passed(options.clock->wall_now(), *job.deadline_ms, false);
    };
    if (lease_ran_out())
        co_return failure(PrintError::lease_expired());

    const auto connect_until = started + options.timeouts.connect;
    auto slot = co_await take_connection_slot(*options.connections, connect_until, job.deadline_ms,
                                              *options.clock);
    if (!slot)
        co_return failure(slot.error());
    // Declared after the slot, so the connection is closed before the slot is handed on.
    tcp::socket socket(co_await asio::this_coro::executor);
    auto connected = co_await connect_printer(socket, *target, connect_until - SteadyClock::now());
    if (!connected)
        co_return failure(connected.error());
    // The lease may have run out while connecting: then the printer sees no byte at all.
    if (lease_ran_out()) {
        close_connection(socket);
        co_return failure(PrintError::lease_expired());
    }

    // (Each co_await stands in a statement of its own: GCC mishandles co_await inside
    // conditional and short-circuit expressions.)
    Result<std::uint64_t, PrintError> sent = 0;
    if (job.confirm)
        sent = co_await confirmed_send(socket, job.bytes, options.timeouts);
    else
        sent = co_await plain_send(socket, job.bytes, options.timeouts.write);
    close_connection(socket);
    co_return sent;
}

asio::awaitable<Result<std::uint64_t, PrintError>>
print_and_log(const Paths& paths, RawPrintJob job, RawPrintOptions options) {
    const auto job_id = job.job_id;
    const auto host = job.host;
    const auto port = job.port;
    const auto byte_count = job.bytes.size();
    const auto clock = options.clock;
    auto result = co_await run_print_job(std::move(job), std::move(options));
    const std::string_view outcome = result ? std::string_view("ok") : result.error().code();
    append_print_log(paths, job_id, host, port, byte_count, outcome, clock->wall_now());
    co_return result;
}

asio::awaitable<Result<bool, PrintError>> probe_printer_status(std::string host, std::uint16_t port,
                                                               RawPrintTimeouts timeouts,
                                                               ConnectionSlots& connections) {
    const auto started = SteadyClock::now();
    auto target = validate_printer_target(host, port);
    if (!target)
        co_return failure(target.error());
    const auto connect_until = started + timeouts.connect;
    auto slot =
        co_await take_connection_slot(connections, connect_until, std::nullopt, *real_clock());
    if (!slot)
        co_return failure(slot.error());
    tcp::socket socket(co_await asio::this_coro::executor);
    auto connected = co_await connect_printer(socket, *target, connect_until - SteadyClock::now());
    if (!connected)
        co_return failure(connected.error());

    const auto written =
        co_await write_within(socket, asio::buffer(kPrinterStatusQuery), timeouts.write);
    if (!written || *written) {
        close_connection(socket);
        co_return false;
    }
    std::uint8_t status = 0;
    const ByteRead reply = co_await read_status_byte(socket, status, timeouts.first_reply);
    const bool answered = reply == ByteRead::Got;
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    close_connection(socket);
    co_return answered&& is_well_formed_status(status);
}

} // namespace corvanta
