// The health probe's name lookups against a name server of the test's own. The runner
// (in_resolver_namespace.sh) gives the test a network and mount namespace whose system resolver
// asks only 127.0.0.1:53, which NameServer serves: it can sit on the lookups of one name for as
// long as a test wants, as a name server that stopped answering would.
#include "offline/health_probe.hpp"
#include "platform/linux/unique_fd.hpp"

#include <arpa/inet.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvanta {
namespace {

using namespace std::chrono_literals;

const std::string kSlowName = "slow.corvanta-test";
const std::string kFastName = "fast.corvanta-test";

// Waits up to 10 seconds for `done` to hold.
template <typename Check> bool eventually(Check done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The name server the namespace's resolver asks. kFastName has the address 127.0.0.1 at once;
// queries for kSlowName are held until release() (or the end of the server), then answered with
// 127.0.0.1 too; no other name exists.
class NameServer {
  public:
    NameServer() {
        m_socket = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!m_socket.valid() ||
            ::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("no name server on 127.0.0.1:53 (run the test "
                                                 "through in_resolver_namespace.sh): ") +
                                     std::strerror(errno));
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        m_wake_read = UniqueFd(pipe_ends[0]);
        m_wake_write = UniqueFd(pipe_ends[1]);
        m_thread = std::thread([this] { serve(); });
    }
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;
    ~NameServer() {
        release();
        const char byte = 0;
        [[maybe_unused]] auto written = ::write(m_wake_write.get(), &byte, 1);
        m_thread.join();
    }

    // Answers every query held so far.
    void release() {
        std::lock_guard lock(m_mutex);
        for (const Held& held : m_held)
            answer(held.query, held.from);
        m_held.clear();
    }

    // Waits until at least `count` queries for kSlowName are held.
    bool wait_until_held(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_held.size() >= count; });
    }

    // How many queries for `name` arrived.
    std::size_t asked(const std::string& name) {
        std::lock_guard lock(m_mutex);
        return m_asked[name];
    }

  private:
    struct Held {
        std::string query;
        sockaddr_in from;
    };

    void serve() {
        for (;;) {
            pollfd fds[2] = {{m_socket.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(m_socket.get(), buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 12)
                continue;
            std::string query(buffer, static_cast<std::size_t>(got));
            const std::string name = question_name(query);
            std::lock_guard lock(m_mutex);
            ++m_asked[name];
            if (name == kSlowName) {
                m_held.push_back({std::move(query), from});
                m_changed.notify_all();
            } else {
                answer(query, from);
            }
        }
    }

    // The question's name in dotted form; its type and class follow it.
    static std::string question_name(const std::string& query, std::size_t* end = nullptr) {
        std::string name;
        std::size_t at = 12;
        while (at < query.size() && query[at] != 0) {
            const auto label = static_cast<std::size_t>(static_cast<unsigned char>(query[at]));
            if (!name.empty())
                name += '.';
            name += query.substr(at + 1, label);
            at += label + 1;
        }
        if (end)
            *end = at + 1 + 4;
        return name;
    }

    // An address record of 127.0.0.1 for a known name's A question; no record for its other
    // questions; "no such name" for any other name.
    void answer(const std::string& query, const sockaddr_in& to) {
        std::size_t question_end = 0;
        const std::string name = question_name(query, &question_end);
        if (question_end > query.size())
            return;
        const bool known = name == kSlowName || name == kFastName;
        const bool wants_address =
            query[question_end - 4] == 0 && query[question_end - 3] == 1; // type A
        std::string reply = query.substr(0, question_end);
        reply[2] = static_cast<char>(0x80 | (query[2] & 0x01)); // an answer; recursion
        reply[3] = static_cast<char>(0x80 | (known ? 0 : 3));   // available; NXDOMAIN
        reply[6] = 0;
        reply[7] = known && wants_address ? 1 : 0;
        reply.replace(8, 4, std::string(4, '\0'));
        if (known && wants_address)
            reply +=
                std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04\x7f\x00\x00\x01", 16);
        ::sendto(m_socket.get(), reply.data(), reply.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    UniqueFd m_socket;
    UniqueFd m_wake_read;
    UniqueFd m_wake_write;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Held> m_held;
    std::map<std::string, std::size_t> m_asked;
    std::thread m_thread;
};

// A listening socket on loopback: an HTTPS server, as far as the probe can tell (it only
// connects, and the kernel completes the connection from the backlog).
class Listener {
  public:
    explicit Listener(bool v6 = false) {
        m_socket = UniqueFd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage address{};
        socklen_t length = 0;
        if (v6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        } else {
            auto& in4 = reinterpret_cast<sockaddr_in&>(address);
            in4.sin_family = AF_INET;
            in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in4;
        }
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (!m_socket.valid() || ::bind(m_socket.get(), raw, length) != 0 ||
            ::listen(m_socket.get(), 32) != 0 || ::getsockname(m_socket.get(), raw, &length) != 0)
            throw std::runtime_error("no listener on loopback");
        m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                          : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    [[nodiscard]] std::string url(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(m_port) + "/home/pos-start";
    }

  private:
    UniqueFd m_socket;
    std::uint16_t m_port = 0;
};

// An event loop on a thread of its own, as the host's runtime is, for as long as it lives.
class Loop {
  public:
    Loop() : m_guard(asio::make_work_guard(m_io)), m_thread([this] { m_io.run(); }) {}
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() {
        m_guard.reset();
        m_thread.join();
    }
    std::future<bool> probe(const std::string& url,
                            std::chrono::steady_clock::duration limit = kHealthProbeLimit) {
        return asio::co_spawn(m_io, probe_app_health(*Url::parse(url), limit), asio::use_future);
    }

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

bool no_lookups_left() {
    return eventually([] { return running_name_lookups() == 0; });
}

// A probe gives up on a name whose lookup the name server sits on; the probe right after it
// answers as it would alone, whether its host needs a lookup through the same name server, one
// from the hosts file, or none at all.
TEST(HealthProbeLookups, ASlowLookupHoldsUpNoOtherProbe) {
    const Listener server;
    for (const std::string& host :
         {kFastName, std::string("localhost"), std::string("127.0.0.1")}) {
        ASSERT_TRUE(no_lookups_left());
        Loop loop;
        NameServer names; // ends first: its held queries are answered before the loop ends
        auto slow = loop.probe(server.url(kSlowName), 300ms);
        ASSERT_EQ(slow.wait_for(6s), std::future_status::ready) << host;
        EXPECT_FALSE(slow.get()) << host;
        ASSERT_TRUE(names.wait_until_held(1)) << "the slow lookup never reached the name server";

        EXPECT_TRUE(loop.probe(server.url(host)).get())
            << host << ": waited behind a lookup given up on, until its own time limit";
    }
}

// The event loop does not wait for a lookup whose probe gave up, and may be gone by the time
// the name server answers: the answer is then dropped, touching nothing of either.
TEST(HealthProbeLookups, AnAbandonedLookupOutlivesItsEventLoop) {
    const Listener server;
    ASSERT_TRUE(no_lookups_left());
    NameServer names;
    {
        asio::io_context io;
        auto slow = asio::co_spawn(io, probe_app_health(*Url::parse(server.url(kSlowName)), 300ms),
                                   asio::use_future);
        std::promise<void> ended;
        auto loop_ended = ended.get_future();
        std::thread runner([&] {
            io.run();
            ended.set_value();
        });
        const auto status = loop_ended.wait_for(6s);
        EXPECT_TRUE(names.wait_until_held(1));
        EXPECT_EQ(running_name_lookups(), 1u);
        if (status != std::future_status::ready)
            names.release(); // lets a loop that waits for the lookup end after all
        runner.join();
        EXPECT_EQ(status, std::future_status::ready)
            << "the event loop ran on until the lookup given up on had ended";
        EXPECT_FALSE(slow.get());
    }
    names.release();
    EXPECT_TRUE(no_lookups_left());
    EXPECT_GE(names.asked(kSlowName), 1u);
}

// Lookups stuck at the name server are bounded: past the bound a probe that needs a lookup is
// unreachable at once without asking, a literal address needs none and still answers, and
// lookups that end make room again.
TEST(HealthProbeLookups, StuckLookupsAreBounded) {
    const Listener server;
    ASSERT_TRUE(no_lookups_left());
    Loop loop;
    NameServer names;
    for (unsigned i = 0; i < kMostNameLookups + 2; ++i)
        EXPECT_FALSE(loop.probe(server.url(kSlowName), 200ms).get());
    EXPECT_EQ(running_name_lookups(), kMostNameLookups);
    EXPECT_TRUE(names.wait_until_held(kMostNameLookups));

    // (A long limit: an answer that waits for it, rather than coming at once, shows.)
    auto refused = loop.probe(server.url(kFastName), 60s);
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    EXPECT_EQ(names.asked(kFastName), 0u);
    EXPECT_TRUE(loop.probe(server.url("127.0.0.1")).get());
    const Listener server_v6(true);
    EXPECT_TRUE(loop.probe(server_v6.url("[::1]")).get());

    names.release();
    ASSERT_TRUE(no_lookups_left());
    EXPECT_TRUE(loop.probe(server.url(kFastName)).get());
    EXPECT_GE(names.asked(kFastName), 1u);
}

} // namespace
} // namespace corvanta
