#include "platform/files.hpp"

#include <atomic>
#include <system_error>

namespace corvanta {

namespace {

// Each write's number in its temporary name: unique within the process.
std::atomic<std::uint64_t> g_writes{0};
constexpr int kNameAttempts = 100;

// Closes the temporary file on every way out; the close that decides the write is `close`.
class OpenFile {
  public:
    OpenFile(AtomicWriteCalls& calls, AtomicWriteCalls::File file) : m_calls(calls), m_file(file) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (m_open)
            (void)m_calls.close(m_file);
    }
    [[nodiscard]] AtomicWriteCalls::File get() const { return m_file; }
    [[nodiscard]] Result<void, OsError> close() {
        m_open = false;
        return m_calls.close(m_file);
    }

  private:
    AtomicWriteCalls& m_calls;
    AtomicWriteCalls::File m_file;
    bool m_open = true;
};

} // namespace

Result<void, OsError> write_file_atomically(const std::filesystem::path& target,
                                            std::string_view bytes, FlushToDisk flush,
                                            AtomicWriteCalls& calls) {
    const std::filesystem::path directory = target.parent_path();
    if (!directory.empty()) {
        if (auto created = create_folders(directory); !created)
            return created;
    }

    // A leftover of a process that had the same id and died mid-write is never opened: the
    // next number is taken instead.
    std::filesystem::path temporary;
    std::optional<AtomicWriteCalls::File> opened;
    for (int attempt = 1; !opened; ++attempt) {
        temporary = temporary_path_for(target, calls.process_id(),
                                       g_writes.fetch_add(1, std::memory_order_relaxed));
        auto created = calls.create_new(temporary);
        if (created)
            opened = *created;
        else if (!calls.name_taken(created.error()) || attempt == kNameAttempts)
            return failure(created.error());
    }

    Result<void, OsError> written;
    {
        OpenFile file(calls, *opened);
        written = calls.write(file.get(), bytes);
        if (written && flush == FlushToDisk::Yes)
            written = calls.sync(file.get());
        // A close may be where the system reports writes lost (a network folder, a full
        // quota): such a file is not renamed into place as if it were saved.
        if (written)
            written = file.close();
    }
    if (written)
        written = calls.rename(temporary, target, flush);
    if (!written) {
        calls.remove(temporary);
        return written;
    }

    // Without this the rename itself may not survive a power cut, and the old content (an
    // already issued number, say) would come back.
    if (flush == FlushToDisk::Yes)
        return calls.sync_folder(directory.empty() ? std::filesystem::path(".") : directory);
    return {};
}

std::string OwnedFileFault::message() const {
    switch (kind) {
    case Kind::System:
        return os.message();
    case Kind::NotRegular:
        return "the file is " + what + ", not a regular file";
    case Kind::TooLarge:
        return "the file is larger than " + std::to_string(limit) + " bytes";
    }
    return os.message();
}

} // namespace corvanta
