/*
 * Runs probe_app_health against a real server on the loopback address and checks which answers
 * count as reachable. ScriptedServer accepts one connection on a thread of its own and hands it to
 * the test's script, while probe() drives the coroutine to its end on the test's thread. The two
 * sides meet only through the socket, so a test may read what the server received once the probe
 * has seen an answer sent after it.
 */
#include "offline/health_probe.hpp"
#include "platform/linux/unique_fd.hpp"

#include <arpa/inet.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvanta {
namespace {

using Clock = std::chrono::steady_clock;

// One loopback server that answers one connection with a script.
class ScriptedServer {
  public:
    using Script = std::function<void(int fd)>;

    // Listens before the thread starts, so a probe can connect as soon as the constructor returns:
    // the system queues the connection until accept takes it.
    explicit ScriptedServer(Script script) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads back
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 4);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, script = std::move(script)] {
            int fd = ::accept(m_listener, nullptr, nullptr);
            // Also the way out when no probe ever connects: the destructor's shutdown makes the
            // waiting accept fail.
            if (fd < 0)
                return;
            script(fd);
            ::close(fd);
        });
    }
    // Shutdown wakes an accept that is still waiting, and join lets a running script finish before
    // the members go. A script therefore has to end by itself, at the latest when the probe closes
    // its connection.
    ~ScriptedServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // Filled on the server's thread without a lock; read it only after an answer that the script
    // sent after reading.
    std::string received;

    // Reads the request (up to its empty line), keeping it in `received`.
    void read_request(int fd) {
        char buffer[512];
        // Stops at the empty line, not at the connection's end: the probe keeps the connection
        // open while it waits for the answer. Searching the whole text finds the empty line even
        // when it is split over two reads.
        while (received.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            received.append(buffer, static_cast<size_t>(got));
        }
    }

  private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// The URL must parse, as the result is used unchecked. run() returns once the coroutine has ended
// and no work is left, so get() finds the result ready.
bool probe(const std::string& url) {
    asio::io_context io;
    auto future = asio::co_spawn(io, probe_app_health(*Url::parse(url)), asio::use_future);
    io.run();
    return future.get();
}

// The probe may have closed its end after the seventh byte while pieces are still to come; without
// MSG_NOSIGNAL such a send could end the whole test process with SIGPIPE.
void send_text(int fd, std::string_view text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// The answer's first seven bytes decide: "HTTP/1." with any status is a server that is there.
// An answer may come in pieces (each sent after a pause, so the probe reads them apart); the
// probe collects them up to the seven bytes, and an answer that ends sooner is unreachable.
TEST(HealthProbe, JudgesTheFirstSevenBytes) {
    struct Row {
        std::vector<std::string> pieces;
        bool reachable;
    };
    const Row rows[] = {
        {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true},
        {{"HTTP/1.1 503 Service Unavailable\r\n\r\n"}, true},
        {{"HTTP/1.0 404 x\r\n\r\n"}, true},
        {{"HTTP/2 200\r\n\r\n"}, false},
        {{"SSH-2.0-OpenSSH_9.2\r\n"}, false},
        {{"HTTP/1"}, false},
        {{""}, false},
        {{"HTT", "P/1.1 200 OK\r\n\r\n"}, true},
        {{"HTTP/1", ".1 200 OK\r\n\r\n"}, true},
        {{"H", "T", "T", "P", "/", "1", "."}, true},
        {{"HTTP/1", "\r\n"}, false},
        {{"HTTP", "/2 200\r\n\r\n"}, false},
    };
    for (const Row& row : rows) {
        std::string answer;
        // Names the row in a failure, with a bar between the pieces, as in "HTT|P/1.1 200 OK".
        for (const auto& piece : row.pieces)
            answer += (answer.empty() ? "" : "|") + piece;
        // The script needs the server that is only being made with it. The pointer is set before
        // the probe connects, and the script runs only after a connection.
        ScriptedServer* self = nullptr;
        ScriptedServer server([&](int fd) {
            self->read_request(fd);
            for (std::size_t i = 0; i < row.pieces.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                send_text(fd, row.pieces[i]);
            }
        });
        self = &server;
        EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(server.port()) + "/home/pos-start"),
                  row.reachable)
            << answer;
    }
}

TEST(HealthProbe, SendsTheExactRequestWithThePortInTheHostLine) {
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](int fd) {
        self->read_request(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\n\r\n");
    });
    self = &server;
    const std::string port = std::to_string(server.port());
    EXPECT_TRUE(probe("http://127.0.0.1:" + port + "/app/?x=1"));
    // The page's own path and query, /app/?x=1, do not appear: the probe asks for /api/health
    // whatever page it is given.
    EXPECT_EQ(server.received, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                   "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

TEST(HealthProbe, OtherSchemesOnlyConnect) {
    for (const char* scheme : {"https", "wss", "ws"}) {
        // Declared before the server, so that it outlives the server's thread, which sets it.
        std::promise<std::string> seen; // what came over the connection, once the probe closed it
        auto seen_by_server = seen.get_future();
        ScriptedServer server([&](int fd) {
            std::string bytes;
            char buffer[64];
            ssize_t got = 0;
            // Ends when the probe closes the connection and recv returns 0, so a single byte sent
            // before that would be seen.
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                bytes.append(buffer, static_cast<size_t>(got));
            seen.set_value(bytes);
        });
        EXPECT_TRUE(probe(std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) +
                          "/home/pos-start"))
            << scheme;
        ASSERT_EQ(seen_by_server.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << scheme << ": the server saw no connection end";
        EXPECT_EQ(seen_by_server.get(), "")
            << scheme << ": bytes were sent over a connection that only proves the server is there";
    }
}

TEST(HealthProbe, SilenceAndRefusalAreUnreachable) {
    {
        ScriptedServer* self = nullptr;
        ScriptedServer server([&](int fd) {
            self->read_request(fd);
            char byte;
            ::recv(fd, &byte, 1, 0); // holds the connection until the probe gives up
        });
        self = &server;
        auto start = Clock::now();
        EXPECT_FALSE(probe("http://127.0.0.1:" + std::to_string(server.port())));
        const auto took = Clock::now() - start;
        // The lower bound shows that the probe really waited for an answer, the upper one that it
        // gave up by itself; the gap leaves room for a slow machine.
        EXPECT_GE(took, std::chrono::milliseconds(3900));
        EXPECT_LT(took, std::chrono::milliseconds(6000));
    }
    // Bound until the test ends and never listening: connections to it are refused, and nothing
    // else can take the port meanwhile.
    const UniqueFd unused(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(unused.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(unused.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin_port);
    EXPECT_FALSE(probe("http://127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(probe("corvanta://localhost/"));
}

} // namespace
} // namespace corvanta
