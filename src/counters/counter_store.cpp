/*
 * Issues and reads the per-series numbers kept in one counters file. Each public operation checks
 * its arguments first, then takes the mutex, loads the whole file into a local map and works on
 * that copy. Calls that change a number also hold the lock file from before the load until after
 * the store, and answer only once the store has succeeded. An error on the way returns early and
 * drops the local map, which leaves the file as it was loaded.
 */
#include "counters/counter_store.hpp"

#include "core/os_error.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace corvanta {

// The ranges are compared directly instead of through the locale's character classes, so bytes of
// non-ASCII letters are refused. Length is counted in bytes. "a-1" passes, while "-a1" fails on
// its first character.
bool is_valid_series_key(std::string_view key) {
    auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (key.empty() || key.size() > kMaxSeriesKeyChars || !alphanumeric(key.front()))
        return false;
    return std::all_of(key.begin(), key.end(), [&](char c) {
        return alphanumeric(c) || c == ':' || c == '.' || c == '_' || c == '/' || c == '-';
    });
}

std::filesystem::path CounterStore::lock_path() const {
    std::filesystem::path path = m_path;
    // += appends to the file name itself; /= would name an entry inside a folder called like the
    // counters file.
    path += ".lock";
    return path;
}

Result<FileLock, CounterError> CounterStore::lock_for_writing() const {
    // A bare name such as "counters.json" has an empty parent path and is refused before anything
    // is created.
    const std::filesystem::path folder = m_path.parent_path();
    if (folder.empty())
        return failure(CounterError::io("counter path has no parent directory"));
    if (auto created = create_folders(folder); !created)
        return failure(CounterError::io(created.error().message()));
    auto held = FileLock::acquire(lock_path(), m_lock_wait);
    if (!held) {
        if (held.error().timed_out) {
            char wait[32];
            // Milliseconds become seconds without trailing zeros: 10000 prints as "10" and 1500 as
            // "1.5".
            std::snprintf(wait, sizeof wait, "%g", static_cast<double>(m_lock_wait.count()) / 1000);
            return failure(CounterError::io(std::string("another process held the counters past "
                                                        "the ") +
                                            wait + " s wait"));
        }
        return failure(CounterError::io(held.error().message()));
    }
    return std::move(*held);
}

Result<CounterFile, CounterError> CounterStore::load() const {
    auto text = read_owned_file(m_path, kLargestCounterFile);
    if (!text) {
        switch (text.error().kind) {
        case OwnedFileFault::Kind::System:
        case OwnedFileFault::Kind::NotRegular:
            return failure(CounterError::io(text.error().message()));
        case OwnedFileFault::Kind::TooLarge:
            // No file the host wrote comes near the limit, and the file stays as it is until
            // someone repairs or removes it: that is a corrupt file, not a storage failure
            // that the next call might not meet.
            return failure(CounterError::corrupt(text.error().message()));
        }
    }
    // A read that succeeds but holds no text counts as a store without series, so the first next()
    // issues 1.
    if (!*text)
        return CounterFile{};
    return parse_counter_file(**text);
}

Result<void, CounterError> CounterStore::store(const CounterFile& file) const {
    if (m_path.parent_path().empty())
        return failure(CounterError::io("counter path has no parent directory"));
    if (auto written = write_file_atomically(m_path, serialize_counter_file(file), FlushToDisk::Yes,
                                             m_file_calls);
        !written)
        return failure(CounterError::io(written.error().message()));
    return {};
}

Result<std::uint64_t, CounterError> CounterStore::next(std::string_view key) {
    if (!is_valid_series_key(key))
        return failure(CounterError::invalid_key());
    std::lock_guard lock(m_lock);
    TRY_ASSIGN(const FileLock across_processes, lock_for_writing());
    TRY_ASSIGN(CounterFile file, load());
    // operator[] adds an unknown key with 0, so a new series starts at 1. On overflow that entry
    // vanishes with the local map.
    auto& value = file.counters[std::string(key)];
    if (value >= kLargestSafeNumber)
        return failure(CounterError::overflow());
    ++value;
    const std::uint64_t issued = value;
    TRY(store(file));
    return issued;
}

Result<std::uint64_t, CounterError> CounterStore::peek(std::string_view key) {
    if (!is_valid_series_key(key))
        return failure(CounterError::invalid_key());
    std::lock_guard lock(m_lock);
    TRY_ASSIGN(const CounterFile file, load());
    auto it = file.counters.find(std::string(key));
    return it == file.counters.end() ? 0 : it->second;
}

Result<std::uint64_t, CounterError> CounterStore::raise_floor(std::string_view key,
                                                              std::uint64_t floor) {
    if (!is_valid_series_key(key))
        return failure(CounterError::invalid_key());
    if (floor > kLargestSafeNumber)
        return failure(CounterError::overflow());
    std::lock_guard lock(m_lock);
    // A floor of 0 raises nothing, so that call only reads.
    std::optional<FileLock> across_processes;
    // With a floor of 0 the comparison below is true for any unsigned value, so the store is never
    // reached without the file lock.
    if (floor > 0) {
        TRY_ASSIGN(across_processes, lock_for_writing());
    }
    TRY_ASSIGN(CounterFile file, load());
    auto it = file.counters.find(std::string(key));
    const std::uint64_t current = it == file.counters.end() ? 0 : it->second;
    // The floor only moves a series up: at 7, a floor of 5 answers 7 and writes nothing, while a
    // floor of 12 is stored and next() then issues 13.
    if (current >= floor)
        return current;
    file.counters[std::string(key)] = floor;
    TRY(store(file));
    return floor;
}

} // namespace corvanta
