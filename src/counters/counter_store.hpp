#pragma once

#include "core/result.hpp"
#include "core/service_error.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace corvanta {

// 2^53 - 1: the largest integer a double holds exactly, so the web application's numbers
// never lose precision.
inline constexpr std::uint64_t kLargestSafeNumber = 9007199254740991ull;

// The most counters.json may hold: one entry per series stays far below it, and a file beyond
// it is not read at all.
inline constexpr std::uint64_t kLargestCounterFile = 16u << 20;

enum class CounterErrorKind { InvalidKey, Corrupt, Overflow, Io };

class CounterError : public ServiceError<CounterError, CounterErrorKind> {
  public:
    static constexpr std::string_view kTypeName = "CounterError";
    static constexpr ErrorRow<Kind> kRows[] = {
        {Kind::InvalidKey, "invalid_key",
         "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit"},
        {Kind::Corrupt, "counter_corrupt",
         "the local counter file is unreadable, so no number was issued: ", ErrorPayload::Text},
        {Kind::Overflow, "counter_overflow", "the counter would pass the largest safe number"},
        {Kind::Io, "io_error", "counter storage error: ", ErrorPayload::Text},
    };

    static CounterError invalid_key() { return make<Kind::InvalidKey>(); }
    static CounterError corrupt(std::string detail) {
        return make<Kind::Corrupt>(std::move(detail));
    }
    static CounterError overflow() { return make<Kind::Overflow>(); }
    static CounterError io(std::string detail) { return make<Kind::Io>(std::move(detail)); }

    [[nodiscard]] const std::string& detail() const { return text(); }

  private:
    using ServiceError::ServiceError;
};

// The longest series key.
inline constexpr std::size_t kMaxSeriesKeyChars = 96;

// 1 to 96 ASCII letters, digits and ": . _ / -", starting with a letter or digit.
[[nodiscard]] bool is_valid_series_key(std::string_view key);

// counters.json: the last number issued per series. std::map keeps keys in byte order, the
// order in which they are written.
struct CounterFile {
    std::map<std::string, std::uint64_t> counters;
};

// Reads a counters.json document: version 1 only, other top-level members ignored, white space
// may follow. Faults are described by the reader, ending with " at line N column M".
[[nodiscard]] Result<CounterFile, CounterError> parse_counter_file(std::string_view text);
// The pretty form: two-space indent, keys in byte order, no final line break.
[[nodiscard]] std::string serialize_counter_file(const CounterFile& file);

// The numbered series of the installation, all in one file. Holds no copy in memory: every
// operation takes the lock, reads the whole file, decides, and replaces the file (synced to
// disk, directory included) before it answers, so a number answered is never issued again,
// even after a power cut.
//
// Two locks serialise the callers: a mutex within this process, and for every call that may
// write, an exclusive lock on the lock file beside the counters ("counters.json.lock"), held
// from before the read until after the rename, so that two processes of the user (two host
// instances, a tool) never read the same value either. A call that only reads takes no lock
// file: the file is only ever replaced whole, so it reads one complete version.
class CounterStore {
  public:
    // `lock_wait`: how long a call waits for another process's hold on the counters before it
    // answers an io error. `file_calls`: what replaces the file (a test watches the calls).
    explicit CounterStore(std::filesystem::path path,
                          std::chrono::milliseconds lock_wait = std::chrono::seconds(10),
                          AtomicWriteCalls& file_calls = system_atomic_write_calls())
        : m_path(std::move(path)), m_lock_wait(lock_wait), m_file_calls(file_calls) {}

    [[nodiscard]] Result<std::uint64_t, CounterError> next(std::string_view key);
    [[nodiscard]] Result<std::uint64_t, CounterError> peek(std::string_view key);
    [[nodiscard]] Result<std::uint64_t, CounterError> raise_floor(std::string_view key,
                                                                  std::uint64_t floor);

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    // The lock file beside the counters file.
    [[nodiscard]] std::filesystem::path lock_path() const;

  private:
    // Waits for the lock file, creating the folder and the file when missing.
    [[nodiscard]] Result<FileLock, CounterError> lock_for_writing() const;
    [[nodiscard]] Result<CounterFile, CounterError> load() const;
    [[nodiscard]] Result<void, CounterError> store(const CounterFile& file) const;

    std::mutex m_lock;
    const std::filesystem::path m_path;
    const std::chrono::milliseconds m_lock_wait;
    AtomicWriteCalls& m_file_calls;
};

} // namespace corvanta
