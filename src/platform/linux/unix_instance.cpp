#include "platform/linux/unix_instance.hpp"

#include "platform/linux/runtime_folder.hpp"
#include "platform/linux/unique_fd.hpp"

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "platform/linux/gobject_ptr.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <gio/gio.h>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace corvanta {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr int kAgingLockAttempts = 50; // a second of pauses
constexpr int kBacklog = 64;
// What the running instance writes back once it has taken a request (static: the
// asynchronous write reads it after the call that starts it has returned).
constexpr char kTakenAnswer[1] = {kRequestTaken};

// Destroying detaches the source so that it cannot fire any more; unref alone would not, because
// the main context holds a reference of its own.
struct SourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// Reads errno, so it belongs straight after the call that failed.
std::string os_failure(const std::string& what) {
    return what + ": " + last_os_error().message();
}

// Highest byte first, whatever the machine's own order: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Each byte is widened to 32 unsigned bits before the shift; as an int, a first byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t read_u32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// On success the four bytes are cut from the front of `in`; when fewer are left, `in` and `value`
// stay as they were.
bool take_u32(std::string_view& in, std::uint32_t& value) {
    if (in.size() < 4)
        return false;
    value = read_u32(reinterpret_cast<const unsigned char*>(in.data()));
    in.remove_prefix(4);
    return true;
}

// Reads a length and then that many bytes: 00 00 00 02 68 69 gives "hi". A length beyond what is
// left is refused before anything is copied. The length is consumed even then, so a caller has to
// give up on the whole input.
bool take_text(std::string_view& in, std::string& text) {
    std::uint32_t length = 0;
    if (!take_u32(in, length) || length > in.size())
        return false;
    text.assign(in.substr(0, length));
    in.remove_prefix(length);
    return true;
}

// The path has to fit with its terminating null: Linux gives sun_path 108 bytes, so 107 characters
// pass and 108 give no address. A cut-off path would name a different socket.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Waits until `fd` is ready for `events` (or has hung up), at most until `deadline`.
bool wait_until_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, since 0.3 ms left would otherwise become a poll of 0 ms and look like the
        // deadline. The time left is worked out afresh each round, so interruptions do not extend
        // the wait.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // let the call that follows report the fault
    }
}

// claim_unix_instance goes round again after NotListening and WentAway; the other kinds end its
// loop.
enum class Attempt {
    Taken,        // the running instance took the request
    NotListening, // nobody listens yet (the lock's holder is still starting)
    WentAway,     // the connection ended without an answer: its holder ended, or is ending
    TimedOut,
    Failed,
};

struct AttemptOutcome {
    Attempt kind;
    std::string error;
};

// Makes one connection, sends the whole frame and waits for the answer byte. The deadline is the
// caller's for all its attempts, not a new one for each.
AttemptOutcome hand_over_once(const sockaddr_un& address, std::string_view frame,
                              Clock::time_point deadline) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {Attempt::Failed, os_failure("could not make a socket")};
    // Non-blocking: a full backlog answers at once (EAGAIN) instead of holding this start.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means the socket's name does not exist yet, ECONNREFUSED that it exists without a
        // listener, such as one left by an instance that died.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN)
            return {Attempt::NotListening, {}};
        return {Attempt::Failed, os_failure("could not reach the running instance")};
    }
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error; without it SIGPIPE would end this
        // process.
        const ssize_t written =
            ::send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_ready(fd.get(), POLLOUT, deadline))
                return {Attempt::TimedOut, {}};
        } else {
            // A broken connection is no final failure: the holder may be ending, and the next
            // round may win its lock.
            return {Attempt::WentAway, {}};
        }
    }
    for (;;) {
        if (!wait_until_ready(fd.get(), POLLIN, deadline))
            return {Attempt::TimedOut, {}};
        char answer = 0;
        // Zero means the peer closed without answering. Only the agreed byte counts as taken, so a
        // request is never reported as delivered just because it was sent.
        const ssize_t read = ::recv(fd.get(), &answer, 1, 0);
        if (read == 1)
            return {answer == kRequestTaken ? Attempt::Taken : Attempt::WentAway, {}};
        if (read < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return {Attempt::WentAway, {}};
    }
}

// What the running instance shares with the conversations it started: they may outlive it.
struct Served {
    // Emptied when the instance ends, which tells a conversation still in progress that nobody is
    // left to take its request.
    std::function<void(StartRequest)> handler;
    std::chrono::milliseconds read_limit{};
    // The conversations in progress, cancelled when the instance ends.
    std::set<GCancellable*> live;
};

// One later start talking to the running instance: its request is read without ever waiting
// on the UI thread, within the read limit, then handled and answered. Owns itself while an
// operation is in flight (the operation's callback takes it back).
class Conversation {
  public:
    // Returns at once. No owner is kept here: the pending read carries the raw pointer, and
    // on_read puts it back into a unique_ptr.
    static void start(std::shared_ptr<Served> served, GSocketConnection* connection) {
        auto* conversation = new Conversation(std::move(served), connection);
        conversation->read(conversation->m_header, sizeof conversation->m_header,
                           &Conversation::on_header);
    }

    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;
    // Runs wherever a step drops its unique_ptr, so a plain return in a step is enough to hang up.
    // The peer then reads the end of the stream and tries again.
    ~Conversation() {
        m_served->live.erase(m_cancellable.get());
        g_io_stream_close(G_IO_STREAM(m_connection.get()), nullptr, nullptr);
    }

  private:
    using Step = void (*)(std::unique_ptr<Conversation>, gsize);

    Conversation(std::shared_ptr<Served> served, GSocketConnection* connection)
        : m_served(std::move(served)),
          m_connection(GObjectPtr<GSocketConnection>::retain(connection)),
          m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
        // The set holds plain pointers without references, so the destructor has to take this one
        // out before the object goes.
        m_served->live.insert(m_cancellable.get());
        // One timer covers the whole conversation, header, payload and answer together; a peer
        // sending a byte now and then cannot prolong it.
        GSource* source = g_timeout_source_new(static_cast<guint>(m_served->read_limit.count()));
        // The timer gets its own reference to the cancellable, given back when the source is
        // destroyed, and never points at the conversation itself.
        g_source_set_callback(
            source,
            [](gpointer cancellable) -> gboolean {
                g_cancellable_cancel(G_CANCELLABLE(cancellable));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(m_cancellable.get()), g_object_unref);
        // The same context that delivers the asynchronous results, so the timer and the steps run
        // on one thread and need no lock.
        g_source_attach(source, g_main_context_get_thread_default());
        m_deadline.reset(source);
    }

    // Finishes only when `size` bytes are in or the stream ends, so each step compares the count
    // it gets. There is one m_next and one owner, so only one operation may be under way, and
    // `into` must stay in place until then.
    void read(void* into, gsize size, Step next) {
        m_next = next;
        g_input_stream_read_all_async(g_io_stream_get_input_stream(G_IO_STREAM(m_connection.get())),
                                      into, size, G_PRIORITY_DEFAULT, m_cancellable.get(),
                                      &Conversation::on_read, this);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
        // Taken back before anything else, so that each return below frees the conversation.
        std::unique_ptr<Conversation> self(static_cast<Conversation*>(data));
        gsize read = 0;
        GError* error = nullptr;
        const bool done =
            g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &read, &error);
        GErrorPtr owned(error);
        // Cancelled (too slow, or the instance ended) or broken: the peer is dropped.
        if (!done)
            return;
        // Read out first, because `self` is empty once it has been moved into the call.
        const Step next = self->m_next;
        next(std::move(self), read);
    }

    static void on_header(std::unique_ptr<Conversation> self, gsize read) {
        if (read != sizeof self->m_header)
            return;
        const std::uint32_t length = read_u32(self->m_header);
        // The length is the peer's word, so it is bounded before memory is set aside for it; no
        // valid payload is empty, as it holds at least two lengths.
        if (length == 0 || length > kMaxStartRequestBytes)
            return;
        self->m_payload.resize(length);
        // Ownership passes to the pending read; had `self` kept it, the conversation would be
        // deleted on return while the read still wrote into m_payload.
        Conversation* conversation = self.release();
        conversation->read(conversation->m_payload.data(), length, &Conversation::on_payload);
    }

    static void on_payload(std::unique_ptr<Conversation> self, gsize read) {
        if (read != self->m_payload.size())
            return;
        auto request = decode_start_request(self->m_payload);
        if (!request)
            return;
        // The instance may have ended meanwhile: then nobody takes it, and the peer, seeing no
        // answer, tries again with whoever runs next.
        auto handler = self->m_served->handler;
        if (!handler)
            return;
        try {
            handler(std::move(*request));
        } catch (const std::exception& error) {
            log_line(std::string("corvanta: a later start's request failed: ") + error.what());
        } catch (...) {
            log_line("corvanta: a later start's request failed");
        }
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(self->m_connection.get()));
        GCancellable* cancellable = self->m_cancellable.get();
        g_output_stream_write_all_async(out, kTakenAnswer, sizeof kTakenAnswer, G_PRIORITY_DEFAULT,
                                        cancellable, &Conversation::on_answered, self.release());
    }

    static void on_answered(GObject* stream, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Conversation> self(static_cast<Conversation*>(data));
        GError* error = nullptr;
        // The result has to be collected, but nothing depends on it; sent or not, the conversation
        // ends here and closes the connection.
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error);
        GErrorPtr owned(error);
    }

    std::shared_ptr<Served> m_served;
    GObjectPtr<GSocketConnection> m_connection;
    GObjectPtr<GCancellable> m_cancellable;
    SourcePtr m_deadline;
    Step m_next = nullptr;
    unsigned char m_header[4] = {};
    std::string m_payload;
};

class UnixRunningInstance final : public RunningInstance {
  public:
    UnixRunningInstance(UniqueFd lock, UniqueFd folder, GObjectPtr<GSocket> socket,
                        std::chrono::milliseconds read_limit)
        : m_lock(std::move(lock)), m_folder(std::move(folder)), m_socket(std::move(socket)),
          m_served(std::make_shared<Served>()) {
        m_served->read_limit = read_limit;
    }
    UnixRunningInstance(const UnixRunningInstance&) = delete;
    UnixRunningInstance& operator=(const UnixRunningInstance&) = delete;

    // Stops new connections first, then the conversations in progress, and removes the socket's
    // name last. None of the conversations is waited for; they share m_served and may finish after
    // this object is gone.
    ~UnixRunningInstance() override {
        if (m_service) {
            // The signal carries a plain pointer to this object, which must not be called once it
            // is gone.
            g_signal_handlers_disconnect_by_data(m_service.get(), this);
            g_socket_service_stop(m_service.get());
            g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
        }
        // Starts still waiting in the backlog see the connection end and try again.
        g_socket_close(m_socket.get(), nullptr);
        // Emptied before the cancelling, so a payload that has already arrived finds no handler
        // and goes unanswered.
        m_served->handler = nullptr;
        // Cancelling only makes the pending operations fail; their callbacks run later from the
        // main loop, so the set does not change during this loop.
        for (GCancellable* cancellable : m_served->live)
            g_cancellable_cancel(cancellable);
        // Only the lock's holder touches the socket's name, so it goes while the lock is
        // still held; the lock itself goes last (m_lock is the first member).
        ::unlinkat(m_folder.get(), kSocketName, 0);
    }

    void serve(std::function<void(StartRequest)> handler) override {
        m_served->handler = std::move(handler);
        if (m_service)
            return;
        m_service = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
        GError* error = nullptr;
        if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(m_service.get()), m_socket.get(),
                                          nullptr, &error)) {
            GErrorPtr owned(error);
            log_line(std::string("corvanta: later starts cannot reach this instance: ") +
                     error->message);
            return;
        }
        g_signal_connect(m_service.get(), "incoming", G_CALLBACK(&UnixRunningInstance::on_incoming),
                         this);
        g_socket_service_start(m_service.get());
    }

    void stop_serving() override {
        // Starts that connect from here on wait in the backlog until the socket closes with
        // this instance, then try again and find the lock let go.
        if (m_service)
            g_socket_service_stop(m_service.get());
    }

  private:
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                gpointer data) {
        auto& self = *static_cast<UnixRunningInstance*>(data);
        // The folder keeps other users out; the peer's own credentials are checked all the
        // same (a folder opened up by hand, the superuser).
        GError* error = nullptr;
        auto credentials = GObjectPtr<GCredentials>::adopt(
            g_socket_get_credentials(g_socket_connection_get_socket(connection), &error));
        GErrorPtr owned(error);
        const uid_t peer = credentials ? g_credentials_get_unix_user(credentials.get(), nullptr)
                                       : static_cast<uid_t>(-1);
        if (peer != ::getuid()) {
            log_line(
                "corvanta: refused a start request from user " +
                (peer == static_cast<uid_t>(-1) ? std::string("unknown") : std::to_string(peer)));
            return TRUE; // the service drops the connection
        }
        Conversation::start(self.m_served, connection);
        return TRUE;
    }

    UniqueFd m_lock;
    UniqueFd m_folder;
    GObjectPtr<GSocket> m_socket;
    GObjectPtr<GSocketService> m_service;
    std::shared_ptr<Served> m_served;
};

// A till may run for months, and the fallback folder lies in /tmp, which the system's cleaner
// may age: it would remove the lock file of a till whose lock has not changed in days, and the
// next start, making a new one, would run beside that till. The cleaner skips a folder (and all
// below it) that someone holds a BSD lock on; the till holds one on its folder while it lives.
// Only a cleaner scanning the folder at this very moment holds it briefly: that one is waited
// out, within a bound.
void keep_from_aging(int folder) {
    OsError error;
    for (int attempt = 0; attempt < kAgingLockAttempts; ++attempt) {
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0)
            return;
        error = last_os_error();
        if (error.code != EWOULDBLOCK && error.code != EINTR)
            break;
        std::this_thread::sleep_for(kRetryPause);
    }
    log_line("corvanta: could not keep the instance folder from the system's cleaner (" +
             error.message() + "); it may remove the instance lock");
}

// This start takes the lock: it becomes the running instance. The socket name is ours now; a
// file left by an instance that died is replaced.
Result<InstanceClaim, InstanceError> run_here(UniqueFd lock, UniqueFd folder,
                                              const sockaddr_un& address,
                                              std::chrono::milliseconds read_limit) {
    auto unusable = [](std::string message) {
        return failure(
            InstanceError{false, "later starts cannot reach this instance: " + std::move(message)});
    };
    keep_from_aging(folder.get());
    if (::unlinkat(folder.get(), kSocketName, 0) != 0 && errno != ENOENT)
        return unusable(os_failure("could not remove the old socket"));
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening.valid())
        return unusable(os_failure("could not make a socket"));
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return unusable(os_failure(std::string("could not bind ") + address.sun_path));
    // From here on later starts queue in the backlog until serve() takes them.
    if (::listen(listening.get(), kBacklog) != 0)
        return unusable(os_failure("could not listen"));
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(listening.get(), &error);
    if (!socket) {
        GErrorPtr owned(error);
        return unusable(error->message);
    }
    listening.release(); // the GSocket owns it now
    return InstanceClaim{std::make_unique<UnixRunningInstance>(
        std::move(lock), std::move(folder), GObjectPtr<GSocket>::adopt(socket), read_limit)};
}

} // namespace

// The frame is the payload's length and the payload: argument count, each argument, then the
// folder, each text behind its own length. One argument "a" with cwd "/b" gives 4 + 5 + 6 = 15
// payload bytes and a frame of 19. Anything above the limit gives no frame, as the receiver would
// drop it.
std::optional<std::string> encode_start_request(const StartRequest& request) {
    std::string payload;
    auto put_text = [&payload](const std::string& text) {
        // Checked before the copy, so one huge text is not appended just to be refused; the total
        // is checked after it.
        if (text.size() > kMaxStartRequestBytes)
            return false;
        put_u32(payload, static_cast<std::uint32_t>(text.size()));
        payload += text;
        return payload.size() <= kMaxStartRequestBytes;
    };
    // Each argument costs at least the four bytes of its length, so a larger count could not fit
    // anyway.
    if (request.arguments.size() > kMaxStartRequestBytes / 4)
        return std::nullopt;
    put_u32(payload, static_cast<std::uint32_t>(request.arguments.size()));
    for (const auto& argument : request.arguments)
        if (!put_text(argument))
            return std::nullopt;
    if (!put_text(request.cwd))
        return std::nullopt;
    std::string frame;
    put_u32(frame, static_cast<std::uint32_t>(payload.size()));
    return frame + payload;
}

// Takes the payload without the frame's leading length, which on_header has already used. Anything
// that does not fit exactly gives nothing, never a partly filled request.
std::optional<StartRequest> decode_start_request(std::string_view payload) {
    if (payload.size() > kMaxStartRequestBytes)
        return std::nullopt;
    std::uint32_t count = 0;
    // Each argument takes at least its 4-byte length: a larger count cannot be true.
    if (!take_u32(payload, count) || count > payload.size() / 4)
        return std::nullopt;
    StartRequest request;
    // The check above bounds this: with 11 bytes left after the count, at most 2 arguments are
    // made room for.
    request.arguments.resize(count);
    for (auto& argument : request.arguments)
        if (!take_text(payload, argument))
            return std::nullopt;
    // Bytes left over after the folder mean the sender used another layout, so the request is
    // refused.
    if (!take_text(payload, request.cwd) || !payload.empty())
        return std::nullopt;
    return request;
}

namespace {

// An instance folder, opened: where one start either takes the lock or reaches its holder.
struct InstancePlace {
    UniqueFd folder;
    UniqueFd lock;
    sockaddr_un address;
};

Result<InstancePlace, InstanceError> open_place(const std::filesystem::path& path) {
    auto unguarded = [](std::string message) {
        return failure(InstanceError{false, std::move(message)});
    };
    if (path.has_parent_path())
        g_mkdir_with_parents(path.parent_path().c_str(), 0700);
    // The host's folder lies in the runtime folder, already found private (and others' starts
    // are refused by their credentials all the same): one opened up by hand is closed again.
    auto folder = open_private_folder(path, true, OpenToOthers::Close);
    if (!folder)
        return unguarded(folder.error());
    const auto address = socket_address(path / kSocketName);
    if (!address)
        return unguarded("the instance folder's path is too long for a socket: " + path.string());
    UniqueFd lock(
        ::openat(folder->get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid())
        return unguarded(os_failure("could not open the instance lock"));
    return InstancePlace{std::move(*folder), std::move(lock), *address};
}

// The instance folder below `root` as it already is, made or changed in nothing: nothing when
// there is none, or none that can be this user's (then no till of the user runs there).
std::optional<InstancePlace> find_place(const std::filesystem::path& root,
                                        const std::string& identifier) {
    if (!open_private_folder(root, false, OpenToOthers::Refuse))
        return std::nullopt;
    const auto path = root / identifier;
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0 || !S_ISDIR(found.st_mode))
        return std::nullopt;
    auto folder = open_private_folder(path, false, OpenToOthers::Close);
    const auto address = socket_address(path / kSocketName);
    if (!folder || !address)
        return std::nullopt;
    UniqueFd lock(::openat(folder->get(), kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid())
        return std::nullopt;
    return InstancePlace{std::move(*folder), std::move(lock), *address};
}

// Asked with the lock just taken: whether this start may run in that folder (true), or is to
// let the lock go and choose its folder again (false). Asked while the lock is held: whatever
// changes after the answer, a start that looks then finds the lock taken.
using MayRun = std::function<Result<bool, std::string>()>;

// This start in one instance folder: it runs there (the lock was free and `may_run` agreed) or
// hands its request to the lock's holder; nothing when it stepped aside.
Result<std::optional<InstanceClaim>, InstanceError>
claim_at(InstancePlace place, const std::optional<std::string>& frame,
         std::chrono::milliseconds hand_over_limit, std::chrono::milliseconds read_limit,
         Clock::time_point deadline, const MayRun& may_run) {
    const auto limit_text =
        std::to_string(std::chrono::ceil<std::chrono::seconds>(hand_over_limit).count());
    for (;;) {
        // Exactly one start holds the lock; the kernel lets it go with its holder.
        if (::flock(place.lock.get(), LOCK_EX | LOCK_NB) == 0) {
            if (may_run) {
                auto allowed = may_run();
                if (!allowed)
                    return failure(InstanceError{false, allowed.error()});
                if (!*allowed)
                    return std::optional<InstanceClaim>{};
            }
            return run_here(std::move(place.lock), std::move(place.folder), place.address,
                            read_limit)
                .map([](InstanceClaim claim) { return std::optional(std::move(claim)); });
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return failure(InstanceError{false, os_failure("could not take the instance lock")});
        if (!frame)
            return failure(
                InstanceError{true, "the arguments are too long to hand to the running instance"});
        const auto outcome = hand_over_once(place.address, *frame, deadline);
        switch (outcome.kind) {
        case Attempt::Taken:
            return std::optional(InstanceClaim{});
        case Attempt::Failed:
            return failure(InstanceError{true, outcome.error});
        case Attempt::TimedOut:
            return failure(InstanceError{
                true, "the running instance did not take this start's request within " +
                          limit_text + " s"});
        case Attempt::NotListening:
        case Attempt::WentAway:
            break;
        }
        if (Clock::now() >= deadline)
            return failure(InstanceError{true, "the running instance could not be reached within " +
                                                   limit_text + " s"});
        std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace

Result<InstanceClaim, InstanceError> claim_unix_instance(const UnixInstanceOptions& options,
                                                         const StartRequest& request) {
    auto place = open_place(options.folder);
    if (!place)
        return failure(std::move(place).error());
    auto claimed =
        claim_at(std::move(*place), encode_start_request(request), options.hand_over_limit,
                 options.read_limit, Clock::now() + options.hand_over_limit, nullptr);
    if (!claimed)
        return failure(std::move(claimed).error());
    return std::move(**claimed); // always runs or hands over: nothing asks it to step aside
}

// Which runtime folder the user has can change while a till runs: a login session begins
// (/run/user/<uid> appears) after a till started without one took the fallback in /tmp. The
// till stays where it started, so every start looks where one may already run before it claims
// in the folder of the moment: one whose folder is the session's first reaches a till in the
// fallback, and one that takes the fallback's lock looks again, lock held, that no session
// folder has appeared meanwhile. Either a start in the session folder sees the fallback's lock
// taken, or the fallback's holder sees the session folder: never neither.
Result<InstanceClaim, InstanceError> claim_instance(const std::string& identifier,
                                                    const StartRequest& request) {
    const UnixInstanceOptions options;
    const auto frame = encode_start_request(request);
    const auto deadline = Clock::now() + options.hand_over_limit;
    auto no_folder = [](const std::string& message) {
        return failure(InstanceError{false, "no private folder for the instance: " + message});
    };
    for (;;) {
        const auto session = session_runtime_folder_present();
        if (!session)
            return no_folder(session.error());
        const auto fallback = fallback_runtime_folder(identifier);
        std::optional<InstanceClaim> claimed;
        if (*session) {
            if (auto place = find_place(fallback, identifier)) {
                // Its lock free: nobody runs there, and this start goes on to the session's.
                auto there =
                    claim_at(std::move(*place), frame, options.hand_over_limit, options.read_limit,
                             deadline, [] { return Result<bool, std::string>(false); });
                if (!there)
                    return failure(std::move(there).error());
                if (*there)
                    return std::move(**there);
            }
            const auto root = session_runtime_folder();
            if (auto checked = open_private_folder(root, false, OpenToOthers::Refuse); !checked)
                return no_folder(checked.error());
            auto place = open_place(root / identifier);
            if (!place)
                return failure(std::move(place).error());
            auto here = claim_at(std::move(*place), frame, options.hand_over_limit,
                                 options.read_limit, deadline, nullptr);
            if (!here)
                return failure(std::move(here).error());
            claimed = std::move(*here);
        } else {
            if (auto checked = open_private_folder(fallback, true, OpenToOthers::Refuse); !checked)
                return no_folder(checked.error());
            auto place = open_place(fallback / identifier);
            if (!place)
                return failure(std::move(place).error());
            auto here = claim_at(std::move(*place), frame, options.hand_over_limit,
                                 options.read_limit, deadline, [] {
                                     return session_runtime_folder_present().map(
                                         [](bool present) { return !present; });
                                 });
            if (!here)
                return failure(std::move(here).error());
            claimed = std::move(*here);
        }
        if (claimed)
            return std::move(*claimed);
        // The session folder appeared while this start took the fallback's lock: it let the
        // lock go and chooses again.
        if (Clock::now() >= deadline)
            return failure(InstanceError{
                false, "the user's runtime folder kept changing while this start chose it"});
        std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace corvanta
