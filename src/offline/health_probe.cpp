#include "offline/health_probe.hpp"

#include "core/exception_text.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <optional>

namespace corvanta {

namespace {

using asio::ip::tcp;

// One probe's resources, on one strand. The time limit must hold even while the system
// resolver blocks (it cannot be interrupted), so the steps run on their own and the probe only
// waits for them up to the limit; late steps find the probe abandoned and stop.
struct Probe {
    explicit Probe(const asio::any_io_executor& strand)
        : resolver(strand), socket(strand), deadline(strand) {}
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer deadline;
    std::optional<bool> result;
    bool abandoned = false;

    void finish(bool reachable) {
        if (abandoned || result)
            return;
        result = reachable;
        deadline.cancel();
    }
};

asio::awaitable<void> probe_steps(std::shared_ptr<Probe> probe, std::string host,
                                  std::uint16_t port, bool http) {
    std::error_code error;
    // The resolver wants the bare name; the Host line keeps an IPv6 literal's brackets.
    const std::string name =
        host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    const auto addresses = co_await probe->resolver.async_resolve(
        name, std::to_string(port), asio::redirect_error(asio::use_awaitable, error));
    if (probe->abandoned)
        co_return;
    if (error || addresses.empty()) {
        probe->finish(false);
        co_return;
    }
    co_await asio::async_connect(probe->socket, addresses,
                                 asio::redirect_error(asio::use_awaitable, error));
    if (probe->abandoned)
        co_return;
    if (error || !http) {
        probe->finish(!error);
        co_return;
    }

    const std::string request = "GET /api/health HTTP/1.1\r\nHost: " + host + ":" +
                                std::to_string(port) +
                                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    const std::size_t written = co_await asio::async_write(
        probe->socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, error));
    if (probe->abandoned)
        co_return;
    if (error || written == 0) {
        probe->finish(false);
        co_return;
    }
    std::string answer;
    char buffer[64];
    while (answer.size() < 7) {
        const std::size_t got = co_await probe->socket.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        if (probe->abandoned)
            co_return;
        answer.append(buffer, got);
        if (error)
            break;
    }
    probe->finish(answer.size() >= 7 && answer.compare(0, 7, "HTTP/1.") == 0);
}

asio::awaitable<bool> probe_on_strand(Url app_url, std::chrono::steady_clock::duration limit) {
    const auto port = app_url.port(); // explicit, or the scheme's default
    if (app_url.host().empty() || !port)
        co_return false;
    auto probe = std::make_shared<Probe>(co_await asio::this_coro::executor);
    probe->deadline.expires_after(limit);
    asio::co_spawn(probe->deadline.get_executor(),
                   probe_steps(probe, app_url.host(), *port, app_url.scheme() == "http"),
                   log_if_thrown("a health probe"));
    std::error_code woken;
    co_await probe->deadline.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    if (!probe->result) {
        probe->abandoned = true;
        probe->resolver.cancel();
    }
    std::error_code ignored;
    probe->socket.close(ignored);
    co_return probe->result.value_or(false);
}

} // namespace

asio::awaitable<bool> probe_app_health(Url app_url, std::chrono::steady_clock::duration limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, probe_on_strand(std::move(app_url), limit),
                                      asio::use_awaitable);
}

} // namespace corvanta
