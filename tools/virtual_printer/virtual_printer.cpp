// A virtual ESC/POS network receipt printer, for tests and for trying the demo by hand.
//
// It listens on one address and port, records every byte each connection sends, answers the
// real-time status queries DLE EOT 1 (printer) and DLE EOT 4 (roll paper) with scripted status
// bytes, and misbehaves on demand. For a person watching it shows each connection once it ends:
// one line per command by name ("ESC a 1 (centre)", "GS V 66 0 (cut)"), each line of text as it
// would come off the paper, and beside each status query what it answered or that it stayed
// silent.
//
//   virtual_printer --listen 192.168.77.10 [--port 9100] [options]
//
//   --status HEX        answer to DLE EOT 1 (default 0x12: online)
//   --paper HEX|none    answer to DLE EOT 4 (default 0x12: paper present); none: never answer
//   --silent            never answer any query
//   --reply-delay MS    answer each query this late
//   --close             close each connection right after accepting it
//   --reset-after N     reset the connection (RST) after receiving N bytes
//   --reset-delay MS    with --reset-after: print first, resetting only MS milliseconds later
//   --stall-after N     stop reading after N bytes, with a small receive window, so writes stall
//   --pieces            read one byte at a time, so data arrives in many small pieces
//   --slow-read MS      read at most 1024 bytes at a time, MS milliseconds apart
//   --chatter           report its status unprompted, as printers set to send status on their
//                       own do: two --status bytes on connecting and after every 4096 bytes
//                       received. A sender that closes without reading them resets the
//                       connection.
//   --hold-open         keep the connection open for a minute after the sender's end of stream,
//                       rather than closing it at once
//   --window BYTES      receive buffer size (a small one makes a large ticket wait for reading)
//   --refuse            do not listen at all: connections are refused
//   --record DIR        write each connection's bytes to DIR/conn-N.bin and a line per
//                       connection to DIR/connections.log: "N bytes=B end=eof|reset|closed-by-us"
//   --quiet             do not show connections (tests read --record instead)
//
// Prints "listening" on standard output once connections can be made.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string address = "192.168.77.10";
    int port = 9100;
    int status = 0x12;
    std::optional<int> paper = 0x12;
    bool silent = false;
    int reply_delay_ms = 0;
    bool close_at_once = false;
    long reset_after = -1;
    int reset_delay_ms = 0;
    long stall_after = -1;
    bool pieces = false;
    int slow_read_ms = -1;
    bool chatter = false;
    bool hold_open = false;
    int window = 0;
    bool refuse = false;
    std::string record;
    bool quiet = false;
};

std::mutex g_output;
std::atomic<int> g_connections{0};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "virtual_printer: %s (see the comment at the top of virtual_printer.cpp)\n",
                 problem);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value for " + flag).c_str());
            return argv[++i];
        };
        if (flag == "--listen")
            options.address = value();
        else if (flag == "--port")
            options.port = std::stoi(value());
        else if (flag == "--status")
            options.status = std::stoi(value(), nullptr, 0);
        else if (flag == "--paper") {
            std::string text = value();
            options.paper =
                text == "none" ? std::nullopt : std::optional<int>(std::stoi(text, nullptr, 0));
        } else if (flag == "--silent")
            options.silent = true;
        else if (flag == "--reply-delay")
            options.reply_delay_ms = std::stoi(value());
        else if (flag == "--close")
            options.close_at_once = true;
        else if (flag == "--reset-after")
            options.reset_after = std::stol(value());
        else if (flag == "--reset-delay")
            options.reset_delay_ms = std::stoi(value());
        else if (flag == "--stall-after")
            options.stall_after = std::stol(value());
        else if (flag == "--pieces")
            options.pieces = true;
        else if (flag == "--slow-read")
            options.slow_read_ms = std::stoi(value());
        else if (flag == "--chatter")
            options.chatter = true;
        else if (flag == "--hold-open")
            options.hold_open = true;
        else if (flag == "--window")
            options.window = std::stoi(value());
        else if (flag == "--refuse")
            options.refuse = true;
        else if (flag == "--record")
            options.record = value();
        else if (flag == "--quiet")
            options.quiet = true;
        else
            usage(("unknown option " + flag).c_str());
    }
    return options;
}

// What the printer did at a point of the byte stream: the answer it gave to the status query
// whose last byte sits at `at` (or why it stayed silent), or status it sent unprompted once `at`
// bytes had arrived. Kept in order of `at`.
struct Event {
    size_t at;
    bool query; // true: the answer to the DLE EOT query ending at `at`; false: unprompted status
    std::string text;
};

std::string hex(int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte & 0xff);
    return text;
}

// A status byte as a person reads it: the fixed bits 0x12 are set and 0x81 clear in every
// well-formed answer; what the remaining bits mean depends on the query.
std::string describe_status(int query, int byte) {
    std::string text = hex(byte);
    if ((byte & 0x93) != 0x12)
        return text + " (not a well-formed status byte)";
    std::vector<std::string> parts;
    if (query == 1) {
        parts.push_back(byte & 0x08 ? "offline" : "online");
        if (byte & 0x20)
            parts.push_back("waiting to come back online");
        if (byte & 0x40)
            parts.push_back("paper being fed by the button");
    } else if (query == 4) {
        if (byte & 0x60)
            parts.push_back("paper out");
        else if (byte & 0x0c)
            parts.push_back("paper near its end");
        else
            parts.push_back("paper present");
    } else {
        parts.push_back("status");
    }
    std::string joined;
    for (const auto& part : parts)
        joined += (joined.empty() ? "" : ", ") + part;
    return text + " (" + joined + ")";
}

std::string query_name(int n) {
    switch (n) {
    case 1:
        return "printer status query";
    case 2:
        return "offline cause query";
    case 3:
        return "error cause query";
    case 4:
        return "paper status query";
    }
    return "status query " + std::to_string(n);
}

// What was received, one line per command by name and per line of text as it would come off
// the paper, with the printer's answers beside the queries that got them. For a person
// watching the demo; tests read --record instead.
std::string render(const std::vector<unsigned char>& bytes, const std::vector<Event>& events) {
    std::string out;
    std::string text; // the line of text not yet ended by a line feed
    // Whether the paper's current line has text, shown or not: a command inside a line shows
    // the text before it, and the line feed that ends that line then adds no blank line.
    bool paper_line_has_text = false;
    // Two cursors over the events, which are sorted by `at`: each is passed once, so a
    // connection of many queries renders in time proportional to its length.
    size_t next_unprompted = 0;
    size_t next_query = 0;
    auto line = [&](const std::string& content) { out += content + "\n"; };
    auto flush_text = [&] {
        if (!text.empty())
            line(text);
        text.clear();
    };
    auto unprompted_until = [&](size_t position) {
        for (; next_unprompted < events.size() && events[next_unprompted].at <= position;
             ++next_unprompted) {
            if (!events[next_unprompted].query) {
                flush_text();
                line(events[next_unprompted].text);
            }
        }
    };
    // Answers to queries whose bytes no line showed as a query (they sat inside a command's
    // data or parameters): the sender still got them, so they are shown where they fell.
    auto unshown_queries_before = [&](size_t position) {
        for (; next_query < events.size() && events[next_query].at < position; ++next_query) {
            const Event& event = events[next_query];
            if (event.query) {
                flush_text();
                line("DLE EOT " + std::to_string(bytes[event.at]) + " (" +
                     query_name(bytes[event.at]) + ", inside the command above) " + event.text);
            }
        }
    };
    // Bytes after the command's own, as decimal numbers; "(incomplete)" when the stream ends first.
    auto params = [&](size_t i, size_t count, std::string& shown) {
        for (size_t k = 1; k <= count; ++k) {
            if (i + k >= bytes.size())
                return false;
            shown += " " + std::to_string(bytes[i + k]);
        }
        return true;
    };
    // A command's data of `data` bytes from `start` on, skipped unread. Answers how much of it
    // arrived, and says so in `meaning` when the stream ends inside it.
    auto skip_data = [&](size_t start, size_t data, std::string& meaning) {
        const size_t arrived = std::min(data, bytes.size() - std::min(start, bytes.size()));
        if (arrived < data)
            meaning = "incomplete: " + meaning + ", only " + std::to_string(arrived) + " arrived";
        return arrived;
    };
    for (size_t i = 0; i < bytes.size();) {
        unshown_queries_before(i);
        unprompted_until(i);
        const unsigned char c = bytes[i];
        if (c == '\n') {
            if (!text.empty())
                line(text);
            else if (!paper_line_has_text)
                line("LF (blank line)");
            text.clear();
            paper_line_has_text = false;
            ++i;
            continue;
        }
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c >= 32 && c != 0x7f) {
            // Bytes above ASCII as their values: the terminal showing them need not use the
            // printer's code page.
            if (c >= 0x80) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                text += escaped;
            } else {
                text += static_cast<char>(c);
            }
            paper_line_has_text = true;
            ++i;
            continue;
        }
        flush_text();
        std::string shown;
        std::string meaning;
        size_t length = 1;
        const int next = i + 1 < bytes.size() ? bytes[i + 1] : -1;
        if (c == 0x1b && next >= 0) {
            shown = std::string("ESC ") +
                    (next >= 33 && next < 127 ? std::string(1, char(next)) : hex(next));
            length = 2;
            size_t count = 0;
            switch (next) {
            case '@':
                meaning = "initialise";
                break;
            case 'a':
                count = 1;
                break;
            case 'E':
                count = 1;
                break;
            case '-':
                count = 1;
                break;
            case '*':
                count = 3; // m nL nH, then the image's columns
                break;
            case 'd':
                count = 1;
                meaning = "feed lines";
                break;
            case 'J':
                count = 1;
                meaning = "feed dots";
                break;
            case '!':
                count = 1;
                meaning = "print mode";
                break;
            case 't':
                count = 1;
                meaning = "code page";
                break;
            case '2':
                meaning = "default line spacing";
                break;
            case '3':
                count = 1;
                meaning = "line spacing";
                break;
            case 'p':
                count = 3;
                meaning = "open the cash drawer";
                break;
            default:
                meaning = "unknown command";
            }
            if (!params(i + 1, count, shown)) {
                meaning = "incomplete";
                count = bytes.size() - i - 2;
            }
            if (next == 'a' && meaning.empty()) {
                const int n = bytes[i + 2];
                meaning = n == 1 || n == '1' ? "centre" : n == 2 || n == '2' ? "right" : "left";
            } else if (next == 'E' && meaning.empty()) {
                meaning = bytes[i + 2] & 1 ? "bold on" : "bold off";
            } else if (next == '-' && meaning.empty()) {
                const int n = bytes[i + 2] >= '0' ? bytes[i + 2] - '0' : bytes[i + 2];
                meaning = n == 0   ? "underline off"
                          : n == 1 ? "underline on"
                          : n == 2 ? "underline on, 2 dots thick"
                                   : "underline, unknown thickness";
            } else if (next == '*' && meaning.empty()) {
                // A column is one byte of 8 dots (modes 0 and 1) or three of 24 (32 and 33).
                const int m = bytes[i + 2];
                const size_t columns = bytes[i + 3] + 256u * bytes[i + 4];
                if (m == 0 || m == 1 || m == 32 || m == 33) {
                    const size_t height = m >= 32 ? 24 : 8;
                    shown = "ESC * " + std::to_string(m);
                    meaning = "bit image " + std::to_string(columns) + "x" + std::to_string(height);
                    length += skip_data(i + 5, columns * height / 8, meaning);
                } else {
                    meaning = "bit image of unknown mode";
                }
            }
            // These print what the line holds (or drop it) and start a new line.
            if (next == '@' || next == 'd' || next == 'J')
                paper_line_has_text = false;
            length += count;
        } else if (c == 0x1d && next >= 0) {
            shown = std::string("GS ") +
                    (next >= 33 && next < 127 ? std::string(1, char(next)) : hex(next));
            length = 2;
            size_t count = 0;
            if (next == 'V') {
                // Function A (0, 1, 48, 49) has no further byte; function B (65, 66) feeds first.
                const int m = i + 2 < bytes.size() ? bytes[i + 2] : -1;
                count = m == 65 || m == 66 ? 2 : 1;
                meaning = "cut";
            } else if (next == '!') {
                count = 1;
                meaning = "character size";
            } else if (next == 'B') {
                count = 1;
                meaning = "reverse print";
            } else if (next == '(') {
                // GS ( fn pL pH data: a length-prefixed function; its data is skipped here.
                count = 3;
                if (params(i + 1, count, shown)) {
                    const size_t data = bytes[i + 3] + 256u * bytes[i + 4];
                    meaning = "function with " + std::to_string(data) + " data bytes";
                    length += skip_data(i + 5, data, meaning);
                }
            } else if (next == 'v' && i + 2 < bytes.size() && bytes[i + 2] == '0') {
                // GS v 0 m xL xH yL yH data: x bytes of 8 dots across, y rows of them.
                shown += " 0";
                ++length;
                count = 5;
                if (params(i + 2, count, shown)) {
                    const size_t across = bytes[i + 4] + 256u * bytes[i + 5];
                    const size_t rows = bytes[i + 6] + 256u * bytes[i + 7];
                    const int m = bytes[i + 3] >= '0' ? bytes[i + 3] - '0' : bytes[i + 3];
                    static const char* const scale[] = {"", ", double width", ", double height",
                                                        ", double size"};
                    meaning = "raster image " + std::to_string(across * 8) + "x" +
                              std::to_string(rows) +
                              (m >= 0 && m < 4 ? scale[m] : ", unknown scale");
                    shown = "GS v 0";
                    length += skip_data(i + 8, across * rows, meaning);
                }
            } else {
                meaning = "unknown command";
            }
            if (meaning.empty()) {
                // a function whose own bytes did not all arrive
                meaning = "incomplete";
                count = bytes.size() - i - length;
            } else if (next != '(' && next != 'v' && !params(i + 1, count, shown)) {
                meaning = "incomplete";
                count = bytes.size() - i - 2;
            }
            length += count;
        } else if (c == 0x10 && next == 0x04 && i + 2 < bytes.size()) {
            const int n = bytes[i + 2];
            shown = "DLE EOT " + std::to_string(n);
            meaning = query_name(n);
            length = 3;
            unshown_queries_before(i + 2);
            std::string answer = "-> stayed silent";
            for (; next_query < events.size() && events[next_query].at == i + 2; ++next_query)
                if (events[next_query].query)
                    answer = events[next_query].text;
            meaning += ") " + answer;
            line(shown + " (" + meaning);
            i += length;
            continue;
        } else {
            shown = hex(c);
            meaning = "control byte";
        }
        line(shown + " (" + meaning + ")");
        i += length;
    }
    flush_text();
    unshown_queries_before(bytes.size());
    unprompted_until(bytes.size());
    return out;
}

// Sends status bytes to the sender. False when the sender has reset the connection: the send
// takes the error that the next read would otherwise report, and that read then sees an end.
bool send_status(int fd, const unsigned char* bytes, size_t size) {
    return ::send(fd, bytes, size, MSG_NOSIGNAL) >= 0 || errno != ECONNRESET;
}

bool answer(int fd, const Options& options, int byte) {
    if (options.silent)
        return true;
    if (options.reply_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options.reply_delay_ms));
    const unsigned char reply = static_cast<unsigned char>(byte);
    return send_status(fd, &reply, 1);
}

// Status the printer reports on its own, in one piece: the sender finds both bytes at once.
bool chatter(int fd, const Options& options) {
    const unsigned char status[2] = {static_cast<unsigned char>(options.status),
                                     static_cast<unsigned char>(options.status)};
    return send_status(fd, status, sizeof status);
}

std::string unprompted_line(const Options& options) {
    return "(sent its status unprompted: " + describe_status(1, options.status) + ", twice)";
}

void serve(int fd, int number, std::string peer, const Options& options) {
    std::vector<unsigned char> received;
    std::vector<Event> events;
    std::string end = "eof";
    int query_state = 0; // 0: none, 1: saw DLE, 2: saw DLE EOT
    if (options.close_at_once) {
        end = "closed-by-us";
    } else {
        unsigned char buffer[8192];
        size_t since_chatter = 0;
        bool reset_seen = options.chatter && !chatter(fd, options);
        if (options.chatter)
            events.push_back({0, false, unprompted_line(options)});
        for (;;) {
            if (options.stall_after >= 0 &&
                static_cast<long>(received.size()) >= options.stall_after) {
                // Stop reading for good: the sender's writes fill the window and stall.
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
            size_t want = options.pieces ? 1 : sizeof buffer;
            if (options.slow_read_ms >= 0) {
                want = std::min<size_t>(want, 1024);
                std::this_thread::sleep_for(std::chrono::milliseconds(options.slow_read_ms));
            }
            if (options.stall_after >= 0)
                want =
                    std::min<size_t>(want, static_cast<size_t>(options.stall_after -
                                                               static_cast<long>(received.size())));
            if (options.reset_after >= 0)
                want =
                    std::min<size_t>(want, static_cast<size_t>(options.reset_after -
                                                               static_cast<long>(received.size())) +
                                               0);
            if (options.reset_after >= 0 &&
                static_cast<long>(received.size()) >= options.reset_after) {
                if (options.reset_delay_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(options.reset_delay_ms));
                linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                end = "reset-by-us";
                break;
            }
            ssize_t got = ::recv(fd, buffer, want, 0);
            if (got == 0 && reset_seen) {
                end = "reset";
                break;
            }
            if (got == 0) {
                if (options.hold_open)
                    std::this_thread::sleep_for(std::chrono::minutes(1));
                break;
            }
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                end = "reset";
                break;
            }
            since_chatter += static_cast<size_t>(got);
            for (; options.chatter && since_chatter >= 4096; since_chatter -= 4096) {
                reset_seen = !chatter(fd, options) || reset_seen;
                events.push_back({received.size() + static_cast<size_t>(got) - since_chatter + 4096,
                                  false, unprompted_line(options)});
            }
            for (ssize_t i = 0; i < got; ++i) {
                unsigned char c = buffer[i];
                received.push_back(c);
                if (query_state == 2) {
                    std::optional<int> reply;
                    std::string silence = "-> stayed silent (a query this printer never answers)";
                    if (c == 1)
                        reply = options.status;
                    else if (c == 4 && options.paper)
                        reply = *options.paper;
                    else if (c == 4)
                        silence = "-> stayed silent (--paper none)";
                    if (reply && options.silent)
                        silence = "-> stayed silent (--silent)";
                    std::string text = silence;
                    if (reply && !options.silent) {
                        const bool delivered = answer(fd, options, *reply);
                        reset_seen = !delivered || reset_seen;
                        text = "-> answered " + describe_status(c, *reply) +
                               (delivered ? "" : ", but the sender had reset the connection");
                    }
                    events.push_back({received.size() - 1, true, text});
                    query_state = 0;
                } else if (query_state == 1) {
                    query_state = c == 0x04 ? 2 : (c == 0x10 ? 1 : 0);
                } else if (c == 0x10) {
                    query_state = 1;
                }
            }
        }
    }
    ::close(fd);

    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
    std::lock_guard lock(g_output);
    if (!options.record.empty()) {
        std::ofstream(options.record + "/conn-" + std::to_string(number) + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(received.data()),
                   static_cast<std::streamsize>(received.size()));
        std::ofstream(options.record + "/connections.log", std::ios::app)
            << number << " bytes=" << received.size() << " end=" << end << "\n";
    }
    if (!options.quiet) {
        std::printf("--- connection %d from %s: %zu bytes, %s ---\n%s", number, peer.c_str(),
                    received.size(), end.c_str(), render(received, events).c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.refuse) {
        std::printf("listening\n"); // nothing listens: every connection is refused
        std::fflush(stdout);
        for (;;)
            ::pause();
    }

    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = options.address.find(':') != std::string::npos;
    if (v6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(static_cast<uint16_t>(options.port));
        if (::inet_pton(AF_INET6, options.address.c_str(), &address->sin6_addr) != 1)
            usage("not an IPv6 address");
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(static_cast<uint16_t>(options.port));
        if (::inet_pton(AF_INET, options.address.c_str(), &address->sin_addr) != 1)
            usage("not an IPv4 address");
        length = sizeof *address;
    }
    int listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Inherited by accepted connections: a small window fills fast.
    int window = options.window > 0 ? options.window : (options.stall_after >= 0 ? 2048 : 0);
    if (window > 0)
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "virtual_printer: cannot listen on %s:%d: %s\n",
                     options.address.c_str(), options.port, std::strerror(errno));
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);

    for (;;) {
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::perror("accept");
            return 1;
        }
        char text[INET6_ADDRSTRLEN] = "?";
        int peer_port = 0;
        if (peer.ss_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&peer);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            peer_port = ntohs(in->sin_port);
        } else {
            auto* in = reinterpret_cast<sockaddr_in6*>(&peer);
            ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            peer_port = ntohs(in->sin6_port);
        }
        int number = ++g_connections;
        std::thread(serve, fd, number, std::string(text) + ":" + std::to_string(peer_port),
                    std::cref(options))
            .detach();
    }
}
