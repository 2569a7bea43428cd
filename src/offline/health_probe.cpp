#include "offline/health_probe.hpp"

#include "core/exception_text.hpp"
#include "core/work_threads.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <netdb.h>
#endif

namespace corvanta {

namespace {

using asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;

// (The signature carries a flag: a lone error code is ambiguous to the channel's traits.)
using LookupDone = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

// The lookups' threads, counted as spooler work is. Never destroyed, like the threads it
// counts: a lookup may still be running while the process exits and destroys its static objects.
WorkThreads& lookup_threads() {
    static auto* threads = new WorkThreads(kMostNameLookups);
    return *threads;
}

// One lookup's answer, handed from its thread to the waiting probe. The thread reaches the
// probe's channel only weakly and only under the lock, and the probe cuts that link under the
// same lock before its channel can go (LookupLink): a lookup that outlives its probe, or the
// event loop the probe ran on, then touches nothing of either.
struct LookupSlot {
    std::mutex mutex;
    std::optional<Endpoints> endpoints;
    std::weak_ptr<LookupDone> done;
};

class LookupLink {
  public:
    explicit LookupLink(std::shared_ptr<LookupSlot> slot) : m_slot(std::move(slot)) {}
    LookupLink(const LookupLink&) = delete;
    LookupLink& operator=(const LookupLink&) = delete;
    ~LookupLink() {
        std::lock_guard lock(m_slot->mutex);
        m_slot->done.reset();
    }

  private:
    std::shared_ptr<LookupSlot> m_slot;
};

// The system resolver's addresses for a name, in its order; none when it has no answer. The
// query is the runtime resolver's: any family, stream sockets over TCP, no flags.
Endpoints system_lookup(const std::string& name, const std::string& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &list) != 0)
        return {};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    Endpoints endpoints;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        tcp::endpoint endpoint;
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
            entry->ai_addrlen > endpoint.capacity())
            continue;
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

void run_lookup(std::shared_ptr<LookupSlot> slot, std::string name, std::string service) noexcept {
    std::optional<Endpoints> endpoints;
    try {
        endpoints = system_lookup(name, service);
    } catch (...) {
        // No memory for the answer: the probe hears none.
    }
    {
        std::lock_guard lock(slot->mutex);
        slot->endpoints = std::move(endpoints);
        try {
            if (auto waiter = slot->done.lock())
                waiter->try_send(std::error_code{}, true);
        } catch (...) {
        }
    }
}

// One probe's resources, on one strand. The time limit must hold even while the system
// resolver blocks (it cannot be interrupted), so the steps run on their own and the probe only
// waits for them up to the limit; late steps find the probe abandoned and stop.
struct Probe {
    explicit Probe(const asio::any_io_executor& strand) : socket(strand), deadline(strand) {}
    tcp::socket socket;
    asio::steady_timer deadline;
    std::shared_ptr<LookupDone> lookup; // the name lookup being waited for, if any
    std::optional<bool> result;
    bool abandoned = false;

    void finish(bool reachable) {
        if (abandoned || result)
            return;
        result = reachable;
        deadline.cancel();
    }
};

// The addresses to try: a literal address as it stands, with no lookup at all; a name through
// the system resolver on a thread of its own, never queued behind another probe's lookup.
// None when the name has no address, when too many lookups are stuck already, or when the
// probe gave up.
asio::awaitable<Endpoints> find_addresses(std::shared_ptr<Probe> probe, std::string name,
                                          std::uint16_t port) {
    std::error_code not_literal;
    const auto literal = asio::ip::make_address(name, not_literal);
    if (!not_literal)
        co_return Endpoints{tcp::endpoint(literal, port)};

    auto slot = std::make_shared<LookupSlot>();
    auto done = std::make_shared<LookupDone>(probe->deadline.get_executor(), 1);
    slot->done = done;
    auto started =
        lookup_threads().start([slot, name = std::move(name), service = std::to_string(port)](
                                   WorkThreads::Piece&) { run_lookup(slot, name, service); });
    if (!started)
        co_return Endpoints{};
    // Declared after `done`, so it cuts the thread off first however this coroutine ends: on
    // an answer, on the probe's cancellation, or destroyed along with its event loop.
    const LookupLink link(slot);
    probe->lookup = done;
    std::error_code ignored;
    co_await done->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
    probe->lookup.reset();
    std::lock_guard lock(slot->mutex);
    co_return slot->endpoints.value_or(Endpoints{});
}

asio::awaitable<void> probe_steps(std::shared_ptr<Probe> probe, std::string host,
                                  std::uint16_t port, bool http) {
    std::error_code error;
    // The lookup wants the bare name; the Host line keeps an IPv6 literal's brackets.
    const std::string name =
        host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    // (Built before the co_await: GCC 12 loses temporaries made inside a co_await expression.)
    auto finding = find_addresses(probe, name, port);
    const Endpoints addresses = co_await std::move(finding);
    if (probe->abandoned)
        co_return;
    if (addresses.empty()) {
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
    // The steps may already have finished inside co_spawn (no lookup to wait for): the
    // deadline's cancellation then came before this wait and would not end it.
    if (!probe->result) {
        std::error_code woken;
        co_await probe->deadline.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
    if (!probe->result) {
        probe->abandoned = true;
        if (probe->lookup)
            probe->lookup->cancel();
    }
    std::error_code ignored;
    probe->socket.close(ignored);
    co_return probe->result.value_or(false);
}

} // namespace

unsigned running_name_lookups() {
    return static_cast<unsigned>(lookup_threads().running());
}

asio::awaitable<bool> probe_app_health(Url app_url, std::chrono::steady_clock::duration limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, probe_on_strand(std::move(app_url), limit),
                                      asio::use_awaitable);
}

} // namespace corvanta
