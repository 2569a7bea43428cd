#include "platform/files.hpp"
#include "test_dir.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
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

} // namespace
} // namespace corvanta
