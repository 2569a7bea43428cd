#pragma once

#include "platform/files.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// The system's own atomic write calls, each one written down as it is made: what a power cut
// would keep depends on their order, which the files on disk never show. One step can be told
// to fail with a system error instead of happening (a close still releases the file).
class RecordingWriteCalls final : public AtomicWriteCalls {
  public:
    enum class Step { Create, Write, Sync, Close, Rename, SyncFolder };

    // The process id of every temporary name, so that a test can spell them out: a temporary
    // file of "theme.json" is written down as "theme.json.tmp.4242.#" (the write's number is
    // the process's own).
    static constexpr std::uint64_t kProcess = 4242;

    // `root`: the folder the written-down paths are relative to.
    explicit RecordingWriteCalls(std::filesystem::path root) : m_root(std::move(root)) {}

    void fail(Step step, OsError error) { m_failure = {step, error}; }

    // One line per call: "create P", "write P <bytes>", "sync P", "close P", "rename P Q",
    // "sync_folder P", "remove P".
    [[nodiscard]] const std::vector<std::string>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }

    std::uint64_t process_id() override { return kProcess; }

    Result<File, OsError> create_new(const std::filesystem::path& path) override {
        note("create " + shown(path));
        if (auto failed = failing(Step::Create))
            return failure(*failed);
        auto created = m_system.create_new(path);
        if (created)
            m_open[*created] = path;
        return created;
    }
    bool name_taken(const OsError& error) override { return m_system.name_taken(error); }

    Result<void, OsError> write(File file, std::string_view bytes) override {
        note("write " + shown(m_open.at(file)) + " " + std::string(bytes));
        if (auto failed = failing(Step::Write))
            return failure(*failed);
        return m_system.write(file, bytes);
    }
    Result<void, OsError> sync(File file) override {
        note("sync " + shown(m_open.at(file)));
        if (auto failed = failing(Step::Sync))
            return failure(*failed);
        return m_system.sync(file);
    }
    Result<void, OsError> close(File file) override {
        note("close " + shown(m_open.at(file)));
        m_open.erase(file);
        auto closed = m_system.close(file);
        if (auto failed = failing(Step::Close))
            return failure(*failed);
        return closed;
    }
    Result<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                 FlushToDisk flush) override {
        // The flag is what makes the rename durable where the folder cannot be synced.
        note("rename " + shown(from) + " " + shown(to) +
             (flush == FlushToDisk::Yes ? " flushed" : ""));
        if (auto failed = failing(Step::Rename))
            return failure(*failed);
        return m_system.rename(from, to, flush);
    }
    Result<void, OsError> sync_folder(const std::filesystem::path& folder) override {
        note("sync_folder " + shown(folder));
        if (auto failed = failing(Step::SyncFolder))
            return failure(*failed);
        return m_system.sync_folder(folder);
    }
    void remove(const std::filesystem::path& path) override {
        note("remove " + shown(path));
        m_system.remove(path);
    }

  private:
    void note(std::string call) { m_calls.push_back(std::move(call)); }

    std::optional<OsError> failing(Step step) const {
        if (m_failure && m_failure->first == step)
            return m_failure->second;
        return std::nullopt;
    }

    std::string shown(const std::filesystem::path& path) const {
        std::string text = path.lexically_relative(m_root).generic_string();
        const std::string process = ".tmp." + std::to_string(kProcess) + ".";
        if (auto at = text.find(process); at != std::string::npos)
            text = text.substr(0, at + process.size()) + "#";
        return text;
    }

    AtomicWriteCalls& m_system = system_atomic_write_calls();
    const std::filesystem::path m_root;
    std::optional<std::pair<Step, OsError>> m_failure;
    std::map<File, std::filesystem::path> m_open;
    std::vector<std::string> m_calls;
};

} // namespace corvanta
