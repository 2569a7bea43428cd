#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/fake/recording_write_calls.hpp"
#include "platform/files.hpp"
#include "platform/linux/unique_fd.hpp"
#include "test_dir.hpp"
#include "theme/theme.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvanta {
namespace {

using testing::read_file;
using testing::TestDir;
using testing::write_file;

TEST(AtomicFileWrite, CreatesMissingFoldersAndReplacesTheTarget) {
    TestDir dir;
    for (FlushToDisk flush : {FlushToDisk::No, FlushToDisk::Yes}) {
        auto target =
            dir.path() / (flush == FlushToDisk::Yes ? "a" : "b") / "deeper" / "counters.json";
        ASSERT_TRUE(write_file_atomically(target, "first", flush));
        EXPECT_EQ(read_file(target), "first");
        ASSERT_TRUE(write_file_atomically(target, "second, longer", flush));
        EXPECT_EQ(read_file(target), "second, longer");
        EXPECT_FALSE(std::filesystem::exists(temporary_path_for(target)));
    }
}

TEST(AtomicFileWrite, TemporaryNameReplacesTheExtension) {
    EXPECT_EQ(temporary_path_for("/x/counters.json"), "/x/counters.json.tmp");
    EXPECT_EQ(temporary_path_for("/x/theme.json"), "/x/theme.json.tmp");
    EXPECT_EQ(temporary_path_for("/x/noext"), "/x/noext.json.tmp");
    EXPECT_EQ(temporary_path_for("/x/counters.json", 4242, 7), "/x/counters.json.tmp.4242.7");
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Writers of one file at once (threads here; processes use the same names, with their own
// process id): each write goes through a temporary file of its own, so the file always holds
// one writer's whole content, and no write fails for another's rename.
TEST(AtomicFileWrite, WritersAtOnceNeverMixTheirContent) {
    TestDir dir;
    const auto target = dir.path() / "theme.json";
    constexpr int kWriters = 4, kEach = 150;
    std::vector<std::string> contents;
    for (int w = 0; w < kWriters; ++w)
        contents.push_back(std::string(20000 + w * 7777, static_cast<char>('a' + w)));
    std::atomic<int> failed{0}, mixed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                if (!write_file_atomically(target, contents[w], FlushToDisk::No))
                    ++failed;
                const std::string seen = read_file(target);
                if (std::find(contents.begin(), contents.end(), seen) == contents.end())
                    ++mixed;
            }
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"theme.json"});
}

TEST(AtomicFileWrite, ALeftoverOfAnEarlierWriterIsNeitherReusedNorInTheWay) {
    TestDir dir;
    auto target = dir.path() / "theme.json";
    // The name every writer used before temporary names became their own.
    write_file(temporary_path_for(target), std::string(4096, 'z'));
    ASSERT_TRUE(write_file_atomically(target, "{}", FlushToDisk::No));
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(read_file(temporary_path_for(target)), std::string(4096, 'z'));
}

// Passes every call on to the system's, but first plants `plant` at the name of the first
// temporary file the write tries: what another writer of the folder could race it with.
class PlantingCalls final : public AtomicWriteCalls {
  public:
    explicit PlantingCalls(std::function<void(const std::filesystem::path&)> plant)
        : m_plant(std::move(plant)) {}
    std::uint64_t process_id() override { return system().process_id(); }
    Result<File, OsError> create_new(const std::filesystem::path& path) override {
        if (m_plant) {
            m_plant(path);
            m_planted = path;
            m_plant = nullptr;
        }
        return system().create_new(path);
    }
    bool name_taken(const OsError& error) override { return system().name_taken(error); }
    Result<void, OsError> write(File file, std::string_view bytes) override {
        return system().write(file, bytes);
    }
    Result<void, OsError> sync(File file) override { return system().sync(file); }
    Result<void, OsError> close(File file) override { return system().close(file); }
    Result<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                 FlushToDisk flush) override {
        return system().rename(from, to, flush);
    }
    Result<void, OsError> sync_folder(const std::filesystem::path& folder) override {
        return system().sync_folder(folder);
    }
    void remove(const std::filesystem::path& path) override { system().remove(path); }

    [[nodiscard]] const std::filesystem::path& planted() const { return m_planted; }

  private:
    static AtomicWriteCalls& system() { return system_atomic_write_calls(); }
    std::function<void(const std::filesystem::path&)> m_plant;
    std::filesystem::path m_planted;
};

// A link or a named pipe planted where the write puts its temporary file (its own name, or the
// plain ".json.tmp" name) neither takes the bytes elsewhere nor holds the write: the name is
// only ever created new, never opened, and the write goes on under its next name.
TEST(AtomicFileWrite, APlantedLinkOrPipeAtTheTemporaryNameIsNeverOpened) {
    struct Row {
        const char* what;
        bool link; // else a named pipe
        bool at_stem;
    };
    const Row rows[] = {
        {"a link at the write's own name", true, false},
        {"a named pipe at the write's own name", false, false},
        {"a link at the plain name", true, true},
        {"a named pipe at the plain name", false, true},
    };
    for (const auto& row : rows) {
        TestDir dir;
        const auto target = dir.path() / "counters.json";
        const auto victim = dir.path() / "victim";
        write_file(victim, "untouched");
        auto plant = [&](const std::filesystem::path& at) {
            if (row.link)
                std::filesystem::create_symlink(victim, at);
            else
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        };
        if (row.at_stem)
            plant(temporary_path_for(target));
        PlantingCalls calls(row.at_stem ? std::function<void(const std::filesystem::path&)>()
                                        : std::function<void(const std::filesystem::path&)>(plant));
        for (FlushToDisk flush : {FlushToDisk::Yes, FlushToDisk::No}) {
            ASSERT_TRUE(write_file_atomically(target, "new", flush, calls)) << row.what;
            EXPECT_EQ(read_file(target), "new") << row.what;
        }
        EXPECT_EQ(read_file(victim), "untouched") << row.what;
        const auto planted = row.at_stem ? temporary_path_for(target) : calls.planted();
        ASSERT_FALSE(planted.empty());
        EXPECT_EQ(std::filesystem::symlink_status(planted).type(),
                  row.link ? std::filesystem::file_type::symlink : std::filesystem::file_type::fifo)
            << row.what << ": what was planted is left as it was";
        EXPECT_EQ(names_in(dir.path()),
                  (std::set<std::string>{"counters.json", "victim", planted.filename().string()}))
            << row.what;
    }
}

TEST(AtomicFileWrite, AFailureLeavesTheOldFileAndDescribesTheSystemError) {
    TestDir dir;
    // The rename cannot replace a directory: the write fails after the temporary file exists.
    auto blocked = dir.path() / "theme.json";
    std::filesystem::create_directories(blocked / "inside");
    auto renamed = write_file_atomically(blocked, "{}", FlushToDisk::Yes);
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));

    // A parent that is a file cannot be created: the old content of the file stays.
    write_file(dir.path() / "plain", "old");
    auto created =
        write_file_atomically(dir.path() / "plain" / "theme.json", "{}", FlushToDisk::No);
    ASSERT_FALSE(created);
    EXPECT_EQ(read_file(dir.path() / "plain"), "old");
    EXPECT_EQ(created.error().message(), "Not a directory (os error 20)");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"plain", "theme.json"}))
        << "a failed write leaves no temporary file";
}

using Step = RecordingWriteCalls::Step;

// What a power cut keeps depends on the order of the calls, which no file on disk shows: the
// bytes whole before the file's sync, the sync before the rename, the folder's sync after it,
// and only then an answer. The theme asks for no sync at all.
TEST(AtomicFileWrite, MakesItsCallsInTheOrderThatSurvivesAPowerCut) {
    struct Row {
        const char* what;
        // Writes "new" (or the user's own content) with the calls, under the test folder.
        std::function<bool(const std::filesystem::path&, AtomicWriteCalls&)> write;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"flushed",
         [](const std::filesystem::path& root, AtomicWriteCalls& calls) {
             return bool(
                 write_file_atomically(root / "a" / "f.json", "new", FlushToDisk::Yes, calls));
         },
         {"create a/f.json.tmp.4242.#", "write a/f.json.tmp.4242.# new", "sync a/f.json.tmp.4242.#",
          "close a/f.json.tmp.4242.#", "rename a/f.json.tmp.4242.# a/f.json flushed",
          "sync_folder a"}},
        {"not flushed",
         [](const std::filesystem::path& root, AtomicWriteCalls& calls) {
             return bool(
                 write_file_atomically(root / "a" / "f.json", "new", FlushToDisk::No, calls));
         },
         {"create a/f.json.tmp.4242.#", "write a/f.json.tmp.4242.# new",
          "close a/f.json.tmp.4242.#", "rename a/f.json.tmp.4242.# a/f.json"}},
        {"theme.json",
         [](const std::filesystem::path& root, AtomicWriteCalls& calls) {
             FakeWindow window;
             return bool(set_window_theme("light", FakePaths(root), window, calls));
         },
         {"create config/theme.json.tmp.4242.#",
          R"(write config/theme.json.tmp.4242.# {"theme":"light"})",
          "close config/theme.json.tmp.4242.#",
          "rename config/theme.json.tmp.4242.# config/theme.json"}},
    };
    for (const auto& row : rows) {
        TestDir dir;
        write_file(dir.path() / "a" / "f.json", "old");
        write_file(dir.path() / "config" / "theme.json", R"({"theme":"dark"})");
        RecordingWriteCalls calls(dir.path());
        EXPECT_TRUE(row.write(dir.path(), calls)) << row.what;
        EXPECT_EQ(calls.calls(), row.calls) << row.what;
    }
}

// A step that fails is the write's failure, with the system's description; until the rename
// the old file stays, and no temporary file is left. Once renamed the new content is in place,
// but a write whose rename may not survive a power cut is not reported as saved.
TEST(AtomicFileWrite, AFailedStepIsAFailureAndLeavesTheOldFileUntilTheRename) {
    struct Row {
        Step step;
        std::string left;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {Step::Sync,
         "old",
         {"create f.json.tmp.4242.#", "write f.json.tmp.4242.# new", "sync f.json.tmp.4242.#",
          "close f.json.tmp.4242.#", "remove f.json.tmp.4242.#"}},
        {Step::Close,
         "old",
         {"create f.json.tmp.4242.#", "write f.json.tmp.4242.# new", "sync f.json.tmp.4242.#",
          "close f.json.tmp.4242.#", "remove f.json.tmp.4242.#"}},
        {Step::SyncFolder,
         "new",
         {"create f.json.tmp.4242.#", "write f.json.tmp.4242.# new", "sync f.json.tmp.4242.#",
          "close f.json.tmp.4242.#", "rename f.json.tmp.4242.# f.json flushed", "sync_folder ."}},
    };
    for (const auto& row : rows) {
        TestDir dir;
        const auto target = dir.path() / "f.json";
        write_file(target, "old");
        RecordingWriteCalls calls(dir.path());
        calls.fail(row.step, OsError{EIO});
        auto written = write_file_atomically(target, "new", FlushToDisk::Yes, calls);
        ASSERT_FALSE(written) << row.left;
        EXPECT_EQ(written.error().message(), "Input/output error (os error 5)");
        EXPECT_EQ(read_file(target), row.left);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.json"});
        EXPECT_EQ(calls.calls(), row.calls);
    }
}

// The order above is checked through the system's own calls, which it passes on: a sync of
// theirs that did nothing would show in no file. A pipe cannot be synced, so the system's
// refusal shows that the sync reached it.
TEST(AtomicFileWrite, TheSystemsSyncReachesTheSystem) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd read_end(ends[0]), write_end(ends[1]);
    auto synced = system_atomic_write_calls().sync(write_end.get());
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().code, EINVAL);
    // Nor can /proc, though it opens as a folder.
    auto folder_synced = system_atomic_write_calls().sync_folder("/proc");
    ASSERT_FALSE(folder_synced);
    EXPECT_EQ(folder_synced.error().code, EINVAL);
}

} // namespace
} // namespace corvanta
