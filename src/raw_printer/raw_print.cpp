#include "raw_printer/raw_print.hpp"

#include "core/os_error.hpp"
#include "core/within.hpp"
#include "raw_printer/print_log.hpp"
#include "raw_printer/target.hpp"

#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace corvanta {

namespace {

using asio::ip::tcp;
using Duration = std::chrono::steady_clock::duration;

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

asio::awaitable<Result<void, PrintError>>
connect_printer(tcp::socket& socket, const tcp::endpoint& target, Duration limit) {
    std::error_code error;
    const bool finished =
        co_await finished_within(socket.async_connect(target, redirect_to(error)), limit);
    if (!finished)
        co_return failure(PrintError::connect_timeout());
    if (error == asio::error::connection_refused)
        co_return failure(PrintError::connect_refused());
    if (error)
        co_return failure(PrintError::connect_timeout());
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return Result<void, PrintError>{};
}

enum class ByteRead { Got, TimedOut, Failed, Closed };

asio::awaitable<ByteRead> read_status_byte(tcp::socket& socket, std::uint8_t& byte,
                                           Duration limit) {
    std::error_code error;
    const bool finished = co_await finished_within(
        asio::async_read(socket, asio::buffer(&byte, 1), redirect_to(error)), limit);
    if (!finished)
        co_return ByteRead::TimedOut;
    if (error == asio::error::eof)
        co_return ByteRead::Closed;
    co_return error ? ByteRead::Failed : ByteRead::Got;
}

asio::awaitable<Result<std::uint64_t, PrintError>>
plain_send(tcp::socket& socket, const std::vector<std::uint8_t>& ticket, Duration limit) {
    std::error_code error;
    auto write_and_end = [&]() -> asio::awaitable<void> {
        co_await asio::async_write(socket, asio::buffer(ticket), redirect_to(error));
        if (!error)
            socket.shutdown(tcp::socket::shutdown_send, error);
    };
    const bool finished = co_await finished_within(write_and_end(), limit);
    if (!finished)
        co_return failure(PrintError::write_timeout());
    if (error)
        co_return failure(is_connection_loss(error) ? PrintError::connection_reset()
                                                    : PrintError::io_error(describe(error)));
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
    std::error_code error;
    const std::array<asio::const_buffer, 2> ticket_and_query{asio::buffer(ticket),
                                                             asio::buffer(kPrinterStatusQuery)};
    const bool ticket_written = co_await finished_within(
        asio::async_write(socket, ticket_and_query, redirect_to(error)), limits.write);
    if (!ticket_written)
        co_return reason::kWriteTimedOut;
    if (error)
        co_return reason::kWriteFailed;

    std::uint8_t status = 0;
    const ByteRead first = co_await read_status_byte(socket, status, limits.first_reply);
    if (first == ByteRead::TimedOut)
        co_return reason::kNoReply;
    if (auto lost = reason_for_lost_reply(first))
        co_return lost;
    if (auto refused = judge_printer_status(status))
        co_return refused;

    const bool query_written = co_await finished_within(
        asio::async_write(socket, asio::buffer(kPaperStatusQuery), redirect_to(error)),
        limits.write);
    if (!query_written)
        co_return reason::kWriteTimedOut;
    if (error)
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
    auto reason = co_await confirm_exchange(socket, ticket, limits);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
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
        return job.deadline_ms && deadline_passed(options.now(), *job.deadline_ms, false);
    };
    if (lease_ran_out())
        co_return failure(PrintError::lease_expired());

    tcp::socket socket(co_await asio::this_coro::executor);
    auto connected = co_await connect_printer(socket, *target, options.timeouts.connect);
    if (!connected)
        co_return failure(connected.error());
    // The lease may have run out while connecting: then the printer sees no byte at all.
    if (lease_ran_out())
        co_return failure(PrintError::lease_expired());

    // (Each co_await stands in a statement of its own: GCC mishandles co_await inside
    // conditional and short-circuit expressions.)
    Result<std::uint64_t, PrintError> sent = 0;
    if (job.confirm)
        sent = co_await confirmed_send(socket, job.bytes, options.timeouts);
    else
        sent = co_await plain_send(socket, job.bytes, options.timeouts.write);
    std::error_code ignored;
    socket.close(ignored);
    co_return sent;
}

asio::awaitable<Result<std::uint64_t, PrintError>>
print_and_log(const Paths& paths, RawPrintJob job, RawPrintOptions options) {
    const auto job_id = job.job_id;
    const auto host = job.host;
    const auto port = job.port;
    const auto byte_count = job.bytes.size();
    auto result = co_await run_print_job(std::move(job), std::move(options));
    const std::string_view outcome = result ? std::string_view("ok") : result.error().code();
    append_print_log(paths, job_id, host, port, byte_count, outcome);
    co_return result;
}

asio::awaitable<Result<bool, PrintError>> probe_printer_status(std::string host, std::uint16_t port,
                                                               RawPrintTimeouts timeouts) {
    auto target = validate_printer_target(host, port);
    if (!target)
        co_return failure(target.error());
    tcp::socket socket(co_await asio::this_coro::executor);
    auto connected = co_await connect_printer(socket, *target, timeouts.connect);
    if (!connected)
        co_return failure(connected.error());

    std::error_code error;
    const bool written = co_await finished_within(
        asio::async_write(socket, asio::buffer(kPrinterStatusQuery), redirect_to(error)),
        timeouts.write);
    if (!written || error)
        co_return false;
    std::uint8_t status = 0;
    const ByteRead reply = co_await read_status_byte(socket, status, timeouts.first_reply);
    const bool answered = reply == ByteRead::Got;
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    co_return answered&& is_well_formed_status(status);
}

} // namespace corvanta
