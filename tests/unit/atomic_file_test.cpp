#include "platform/files.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>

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
}

TEST(AtomicFileWrite, ReusesATemporaryFileLeftByAnEarlierFailure) {
    TestDir dir;
    auto target = dir.path() / "theme.json";
    write_file(temporary_path_for(target), std::string(4096, 'z'));
    ASSERT_TRUE(write_file_atomically(target, "{}", FlushToDisk::No));
    EXPECT_EQ(read_file(target), "{}");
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
}

} // namespace
} // namespace corvanta
