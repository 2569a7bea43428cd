/*
 * Drives the counter store against real files in a temporary folder, checking both the answer of a
 * call and the bytes left on disk. Most tests put a file, a lock or a foreign object in place,
 * call next, peek and raise_floor, and then read the file again, because a refused call must
 * neither issue a number nor change what is stored. A later successful next often closes the test:
 * if it gives the number after the last one issued, the failures before it used none up. The
 * remaining tests cover the key rule, threads sharing one store, and the file format by itself.
 */
#include "counters/counter_store.hpp"
#include "file_size_limit.hpp"
#include "planted_file.hpp"
#include "test_dir.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace corvanta {
namespace {

using testing::FileSizeLimit;
using testing::read_file;
using testing::TestDir;
using testing::write_file;

// GoogleTest builds a new fixture for each test, so every TEST_F starts with an empty folder and a
// store that has written nothing yet.
class Counters : public ::testing::Test {
  protected:
    // Has to name the same path as the initialiser of m_store below, or the tests would plant and
    // read a file the store does not use.
    std::filesystem::path file() const {
        return m_dir.path() / "data" / "ai.corvanta.client" / "counters.json";
    }
    CounterStore& store() { return m_store; }

    // Declared before m_store because members are initialised in declaration order and the store's
    // path is built from this folder.
    TestDir m_dir;
    CounterStore m_store{m_dir.path() / "data" / "ai.corvanta.client" / "counters.json"};
};

// Gives the kind of a result that should have failed. An unexpected success is recorded here and
// then answered with Io, which avoids reading an error that is not there; the callers compare with
// Overflow or InvalidKey, so they fail as well.
template <typename T> CounterError::Kind error_kind(const Result<T, CounterError>& result) {
    EXPECT_FALSE(result);
    return result ? CounterError::Kind::Io : result.error().kind();
}

TEST(SeriesKey, FollowsTheRule) {
    // 96 bytes is the longest key accepted; the same letter 97 times is refused below.
    const std::string longest(96, 'k');
    for (std::string_view key :
         {std::string_view("a"), std::string_view("Z"), std::string_view("7"),
          std::string_view("orders/2026:till-1.a_b"), std::string_view(longest)})
        EXPECT_TRUE(is_valid_series_key(key)) << key;
    const std::string too_long(97, 'k');
    using namespace std::string_literals;
    // The s suffix keeps the length of each literal, which matters for "a\0b": as a plain C string
    // it would end at the NUL and become the valid key "a". The punctuation allowed inside a key
    // is refused as its first character, and letters outside ASCII are refused anywhere.
    for (std::string key : {""s, too_long, "-a"s, ".a"s, "/a"s, ":a"s, "_a"s, "a b"s, "a\tb"s,
                            "caf\xc3\xa9"s, "\xd0\xb0"s /* Cyrillic a */, "a\0b"s, "a\\b"s, "a,b"s,
                            "a\nb"s, std::string(10 * 1024 * 1024, 'a')})
        EXPECT_FALSE(is_valid_series_key(key)) << key.substr(0, 20);
}

TEST_F(Counters, AFreshDeviceStartsAtOne) {
    EXPECT_EQ(store().peek("orders").value(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file().parent_path())) << "peek wrote something";
    // A floor of 0 is no higher than the 0 of a series that does not exist yet, so there is
    // nothing to store and no file appears.
    EXPECT_EQ(store().raise_floor("orders", 0).value(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file()));

    EXPECT_EQ(store().next("orders").value(), 1u);
    // The whole text is compared, so the two-space indent, the order of the members and the
    // missing newline at the end are all part of the format.
    EXPECT_EQ(read_file(file()),
              "{\n  \"version\": 1,\n  \"counters\": {\n    \"orders\": 1\n  }\n}");
    EXPECT_EQ(store().next("orders").value(), 2u);
    EXPECT_EQ(store().peek("orders").value(), 2u);
    EXPECT_EQ(store().next("Orders").value(), 1u) << "keys differing in case are separate series";
}

TEST_F(Counters, RaisingTheFloor) {
    ASSERT_EQ(store().raise_floor("r", 7).value(), 7u);
    EXPECT_EQ(store().raise_floor("r", 100).value(), 100u);
    // The floor is the last number taken as used, not the next one to issue: after a floor of 100
    // comes 101.
    EXPECT_EQ(store().next("r").value(), 101u);
    const std::string before = read_file(file());
    // A floor below the current value answers with the current value, 101, not with the 50 asked
    // for, and the file keeps its bytes.
    EXPECT_EQ(store().raise_floor("r", 50).value(), 101u);
    EXPECT_EQ(read_file(file()), before);

    // The largest integer a page's number holds exactly: 2^53 - 1.
    EXPECT_EQ(store().raise_floor("top", 9007199254740991u).value(), 9007199254740991u);
    // One more would be 2^53, which is past the limit, so the call fails and the stored value
    // stays where it was.
    EXPECT_EQ(error_kind(store().next("top")), CounterError::Kind::Overflow);
    EXPECT_EQ(store().peek("top").value(), 9007199254740991u);
    // One below the limit there is still a single number to issue: 2^53 - 2 gives 2^53 - 1.
    EXPECT_EQ(store().raise_floor("below", 9007199254740990u).value(), 9007199254740990u);
    EXPECT_EQ(store().next("below").value(), 9007199254740991u);
}

TEST_F(Counters, AFloorAboveTheLargestSafeNumberIsRefusedBeforeTheFileIsRead) {
    write_file(file(), "not json");
    // The floor is 2^53, one above the limit. The file is not JSON, so reading it first would have
    // given the corrupt-file error in place of Overflow.
    EXPECT_EQ(error_kind(store().raise_floor("r", 9007199254740992u)),
              CounterError::Kind::Overflow);
    // Key and floor are both wrong here, and the answer shows that the key is checked first.
    EXPECT_EQ(error_kind(store().raise_floor("-bad", 9007199254740992u)),
              CounterError::Kind::InvalidKey);
    EXPECT_EQ(read_file(file()), "not json");
}

TEST_F(Counters, WritesKeysInByteOrderAndKeepsUnknownEntries) {
    // "B" (0x42) sorts before "a" (0x61), so capitals come first. "has space" is no valid series
    // key, yet its count survives a rewrite caused by another series; the member "note" beside the
    // counters does not.
    write_file(file(), R"({"counters":{"b":2,"has space":5,"a":1,"B":9},"version":1,"note":"x"})");
    EXPECT_EQ(store().next("a").value(), 2u);
    EXPECT_EQ(read_file(file()),
              "{\n  \"version\": 1,\n  \"counters\": {\n    \"B\": 9,\n    \"a\": 2,\n"
              "    \"b\": 2,\n    \"has space\": 5\n  }\n}");
}

TEST_F(Counters, HandEditedValuesAboveTheCeiling) {
    write_file(file(), R"({"version":1,"counters":{"x":18446744073709551615}})");
    // The value is 2^64 - 1, the largest a 64-bit unsigned integer holds. Peek reports it as it
    // stands, while next has to refuse before adding, since one more would wrap round to 0.
    EXPECT_EQ(store().peek("x").value(), 18446744073709551615ull);
    EXPECT_EQ(error_kind(store().next("x")), CounterError::Kind::Overflow);
}

TEST_F(Counters, CorruptFilesStopEveryCommandAndStayUntouched) {
    struct Row {
        std::string text;
        std::string detail; // the message after the fixed part
    };
    const Row rows[] = {
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
             "literal at "
             "line 1 column 0"},
        {"{", ""},
        {"[]", "invalid type: sequence, expected struct CounterFile at line 1 column 2"},
        {R"({"version":1})", "missing field `counters` at line 1 column 13"},
        {R"({"counters":{}})", "missing field `version` at line 1 column 15"},
        {R"({"version":"1","counters":{}})",
         "invalid type: string \"1\", expected u32 at line 1 column 14"},
        {R"({"version":4294967296,"counters":{}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"version":1,"counters":[]})",
         "invalid type: sequence, expected a map at line 1 column 26"},
        {"{\"version\":1,\n\"counters\":{\"a\":1,\n\"b\":-3}}",
         "invalid value: integer `-3`, expected u64 at line 3 column 6"},
        {R"({"version":1,"counters":{"a":1.5}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
        {R"({"version":2,"counters":{}})", "unknown counter file version 2"},
        {R"({"version":0,"counters":{}})", "unknown counter file version 0"},
        {"{\"version\":1,\"counters\":{}} x", ""},
    };
    for (const auto& row : rows) {
        write_file(file(), row.text);
        // The three commands run one after another on the same file, so a command that repaired or
        // replaced it would change the answer of the next one.
        for (int command = 0; command < 3; ++command) {
            auto result = command == 0   ? store().next("a")
                          : command == 1 ? store().peek("a")
                                         : store().raise_floor("a", 5);
            ASSERT_FALSE(result) << row.text;
            EXPECT_EQ(result.error().code(), "counter_corrupt");
            const std::string prefix =
                "the local counter file is unreadable, so no number was issued: ";
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a starts-with test.
            EXPECT_EQ(result.error().message().rfind(prefix, 0), 0u);
            if (!row.detail.empty())
                EXPECT_EQ(result.error().message(), prefix + row.detail) << row.text;
            else
                EXPECT_NE(result.error().message().find(" at line "), std::string::npos)
                    << result.error().message();
        }
        EXPECT_EQ(read_file(file()), row.text);
    }
    // Blanks, tabs and line ends after the document are no corruption, unlike the x in the last
    // row: 4 is read and 5 issued.
    write_file(file(), "{\"version\":1,\"counters\":{\"a\":4}} \n\t\r\n");
    EXPECT_EQ(store().next("a").value(), 5u);
}

// Bytes another program (an editor, a sync tool, a failing disk) may leave in the file. Each
// is the corrupt-file error at its place, for every command, the file stays as it was, and the
// answer can be written even where the reader quotes bytes that are not UTF-8.
TEST_F(Counters, ForeignBytesAreCorruptAtTheirPosition) {
    using namespace std::string_literals;
    // detail_start may stand anywhere in the detail, despite its name, while position must be its
    // very end.
    struct Row {
        std::string bytes;
        std::string detail_start;
        std::string position;
    };
    const std::string mark = "unexpected byte-order mark";
    const std::string nul = "unexpected NUL byte";
    const std::string utf8 = "ill-formed UTF-8 byte";
    // Columns count bytes from 1. A complete document with "a":1 is 32 bytes long, so a NUL right
    // behind it is at column 33. For \xED\xA0\x80 the column is that of the second byte, 37: \xED
    // at 36 could still begin a valid character, but \xA0 cannot follow it. Rows with NUL bytes
    // need the s suffix, or they would end at the first one.
    const Row rows[] = {
        // An editor that saved with a UTF-8 byte-order mark.
        {"\xEF\xBB\xBF{\"version\":1,\"counters\":{\"a\":1}}", mark, " at line 1 column 1"},
        {"\xEF\xBB\xBF", mark, " at line 1 column 1"},
        // Saved as UTF-16.
        {"\xFF\xFE{\0\"\0v\0"s, "syntax error while parsing value - invalid literal",
         " at line 1 column 1"},
        // Text that is not UTF-8: in a key, a value, a member the reader would ignore.
        {"{\"version\":1,\"counters\":{\"a\xFF\":1}}", "syntax error while parsing object key",
         " at line 1 column 28"},
        {"\n\n  {\"version\":1,\"counters\":{\"a\":\xC0\xAF}}", "syntax error",
         " at line 3 column 32"},
        {"{\"version\":1,\"counters\":{},\"note\":\"\xED\xA0\x80\"}", utf8, " at line 1 column 37"},
        // NUL bytes: a whole block of them, one after the document, one inside a key.
        {"\0\0\0\0"s, nul, " at line 1 column 1"},
        {"{\"version\":1,\"counters\":{\"a\":1}}\0"s, nul, " at line 1 column 33"},
        {"{\"version\":1,\"counters\":{\"a\":1}}\0{}"s, nul, " at line 1 column 33"},
        {"{\"version\":1,\"counters\":{\"a\0\":1}}"s, nul, " at line 1 column 28"},
        // Cut short, also in the middle of a character.
        {"{\"version\":1,\"counters\":{\"a\":1", "syntax error while parsing object",
         " at line 1 column 30"},
        {"{\"version\":1,\"counters\":{\"caf\xC3", utf8, " at line 1 column 30"},
        // A mark after the document.
        {"{\"version\":1,\"counters\":{\"a\":1}}\xEF\xBB\xBF", "syntax error",
         " at line 1 column 33"},
    };
    const std::string prefix = "the local counter file is unreadable, so no number was issued: ";
    for (const auto& row : rows) {
        write_file(file(), row.bytes);
        for (int command = 0; command < 3; ++command) {
            auto result = command == 0   ? store().next("a")
                          : command == 1 ? store().peek("a")
                                         : store().raise_floor("a", 5);
            // PrintToString escapes the bytes, so a failure message stays readable when the row is
            // not text.
            ASSERT_FALSE(result) << ::testing::PrintToString(row.bytes);
            EXPECT_EQ(result.error().code(), "counter_corrupt");
            const std::string message = result.error().message();
            ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
            const std::string detail = message.substr(prefix.size());
            EXPECT_NE(detail.find(row.detail_start), std::string::npos) << detail;
            // The sizes are compared first because the subtraction is unsigned: a detail shorter
            // than the position would wrap to a huge offset, and compare would throw.
            EXPECT_TRUE(detail.size() > row.position.size() &&
                        detail.compare(detail.size() - row.position.size(), row.position.size(),
                                       row.position) == 0)
                << ::testing::PrintToString(row.bytes) << " -> " << detail;
        }
        EXPECT_EQ(read_file(file()), row.bytes) << "the file was changed";
    }
}

TEST_F(Counters, InvalidKeysTouchNothing) {
    // With a file that cannot be parsed, InvalidKey as the answer shows that the key was refused
    // before the content mattered.
    write_file(file(), "corrupt");
    for (std::string_view key : {"", "-x", "a b"}) {
        EXPECT_EQ(error_kind(store().next(key)), CounterError::Kind::InvalidKey);
        EXPECT_EQ(error_kind(store().peek(key)), CounterError::Kind::InvalidKey);
        EXPECT_EQ(error_kind(store().raise_floor(key, 1)), CounterError::Kind::InvalidKey);
    }
    EXPECT_EQ(read_file(file()), "corrupt");
}

// The files in the counters' folder.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    // A set, because a directory is listed in no particular order and the result is compared with
    // a fixed list of names.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A named pipe or a link planted where the lock file goes: numbers are refused at once as a
// storage failure, nothing is issued, and the thing planted stays as it was (the counters'
// one thread is never held by it).
TEST_F(Counters, ALockFileThatIsNoRegularFileRefusesAtOnce) {
    // Creates the folder, the counters file and the lock file, which the loop then replaces by
    // each planted object.
    ASSERT_EQ(store().next("a").value(), 1u);
    const std::string before = read_file(file());
    const auto elsewhere = m_dir.path() / "elsewhere";
    write_file(elsewhere, "kept");
    const struct {
        const char* name;
        bool pipe;
        const char* message;
    } rows[] = {
        {"a named pipe", true,
         "counter storage error: the lock file is a named pipe, not a regular file"},
        {"a link", false,
         "counter storage error: the lock file is a symbolic link, not a regular file"},
    };
    for (const auto& row : rows) {
        std::filesystem::remove(store().lock_path());
        if (row.pipe)
            ASSERT_EQ(::mkfifo(store().lock_path().c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(elsewhere, store().lock_path());
        // Runs on a thread of its own so that the test can notice a call that does not return.
        auto answer = std::async(std::launch::async, [&] { return store().next("a"); });
        // A bound for a hang, not a measure: a pipe opened for reading waits for a writer (which
        // the test then becomes, so that the held call can end).
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // O_NONBLOCK keeps this open from waiting in its turn if no reader holds the pipe. The
            // writer stays open until the call has ended, and only then is it closed.
            const int writer = ::open(store().lock_path().c_str(), O_WRONLY | O_NONBLOCK);
            answer.wait();
            ::close(writer);
            FAIL() << row.name << ": the call is held by what stands at the lock's name";
        }
        auto result = answer.get();
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error().code(), "io_error") << row.name;
        EXPECT_EQ(result.error().message(), row.message) << row.name;
        EXPECT_EQ(read_file(file()), before) << row.name;
        // Unchanged content behind the link shows that the lock was not opened for writing through
        // it.
        EXPECT_EQ(read_file(elsewhere), "kept") << row.name;
    }
    std::filesystem::remove(store().lock_path());
    // Number 2 follows the 1 issued before the loop, so neither refused call used one up.
    EXPECT_EQ(store().next("a").value(), 2u);
}

TEST_F(Counters, StorageFailuresIssueNoNumberAndKeepTheOldFile) {
    ASSERT_EQ(store().next("a").value(), 1u);
    const std::string before = read_file(file());
    // The lock file's name is taken by a folder: it cannot be opened.
    std::filesystem::remove(store().lock_path());
    // A directory at the lock's name fails in the open itself, which is why the message is the
    // system's own and not the one about regular files.
    std::filesystem::create_directories(store().lock_path());
    auto result = store().next("a");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "io_error");
    EXPECT_EQ(result.error().message(), "counter storage error: Is a directory (os error 21)");
    EXPECT_EQ(read_file(file()), before);
    std::filesystem::remove(store().lock_path());
    EXPECT_EQ(store().next("a").value(), 2u) << "the lock is free again and no number was used up";

    // The temporary file cannot be written in full (a file size limit, as a full quota would
    // give): the number read and raised is not issued, and no temporary file stays behind.
    const std::string stored = read_file(file());
    // The lambda bounds the life of the limit, which is gone before the checks and the later
    // writes. 16 bytes are too few for any counters file: the opening brace and the version line
    // alone take 17.
    auto cut_short = [&] {
        FileSizeLimit limit(16);
        return store().next("a");
    }();
    ASSERT_FALSE(cut_short);
    EXPECT_EQ(cut_short.error().message(), "counter storage error: File too large (os error 27)");
    EXPECT_EQ(read_file(file()), stored);
    // The lock file is meant to stay beside the counters; a third name would be a temporary file
    // left behind.
    EXPECT_EQ(names_in(file().parent_path()),
              (std::set<std::string>{"counters.json", "counters.json.lock"}));
    EXPECT_EQ(store().next("a").value(), 3u) << "no number was used up";

    // A parent path that is a file.
    write_file(m_dir.path() / "plain", "x");
    CounterStore blocked(m_dir.path() / "plain" / "counters.json");
    auto under_file = blocked.next("a");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message(), "counter storage error: Not a directory (os error 20)");

    // A bare file name has an empty parent path. It is refused instead of being taken as a file in
    // the working directory.
    CounterStore no_parent("counters.json");
    auto orphan = no_parent.next("a");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(),
              "counter storage error: counter path has no parent directory");

    // A counters.json that is a folder cannot be read.
    CounterStore folder(m_dir.path());
    EXPECT_EQ(folder.peek("a").error().message(),
              "counter storage error: Is a directory (os error 21)");
}

// Whatever lies under the name of counters.json, a call answers at once, issues nothing and
// leaves it as it is: a named pipe, a device or a link is a storage failure (unreadable as a
// counters file), and a file past the limit is corrupt, without being read.
TEST(CounterFilePlanted, AnswersWithoutWaitingReadingPastTheLimitOrFollowingALink) {
    using testing::Planted;
    const std::string document = R"({"version":1,"counters":{"orders":41}})";
    for (const auto& row : testing::kPlantedRows) {
        TestDir dir;
        const auto file = dir.path() / "data" / "counters.json";
        // Reports through a string, not through assertions: empty means the row passed, and other
        // text says what went wrong. with_planted hands the string back for the comparison below.
        auto check = [&]() -> std::string {
            CounterStore store(file);
            // The code and message each call must fail with; no value means that the calls must
            // succeed.
            auto expected = [&]() -> std::optional<std::pair<std::string, std::string>> {
                switch (row.kind) {
                case Planted::NamedPipe:
                // A link is reported as a link whatever it leads to, so a link to a pipe gets the
                // same message as a link to a file.
                case Planted::LinkToPipe:
                    return std::pair<std::string, std::string>(
                        "io_error", row.kind == Planted::NamedPipe
                                        ? "counter storage error: the file is a named pipe, "
                                          "not a regular file"
                                        : "counter storage error: the file is a symbolic link, "
                                          "not a regular file");
                case Planted::LinkToFile:
                    return std::pair<std::string, std::string>(
                        "io_error",
                        "counter storage error: the file is a symbolic link, not a regular file");
                case Planted::Device:
                    return std::pair<std::string, std::string>(
                        "io_error",
                        "counter storage error: the file is a device, not a regular file");
                case Planted::Folder:
                    return std::pair<std::string, std::string>(
                        "io_error", "counter storage error: Is a directory (os error 21)");
                case Planted::SparseOverLimit:
                case Planted::OneByteOver:
                    return std::pair<std::string, std::string>(
                        "counter_corrupt", "the local counter file is unreadable, so no number "
                                           "was issued: the file is larger than 16777216 bytes");
                case Planted::AtLimit:
                    return std::nullopt;
                }
                return std::nullopt;
            }();
            if (!expected) {
                // The 0 put in place of an error differs from 41 and from 42, so a failed call is
                // caught by the same comparison as a wrong number.
                if (store.peek("orders").value_or(0) != 41)
                    return "a file of exactly the limit was not read";
                if (store.next("orders").value_or(0) != 42)
                    return "a file of exactly the limit gave no next number";
                return "";
            }
            // All three calls are made before any answer is looked at. The floor of 100 lies above
            // the 41 in the document, so raise_floor cannot succeed merely by having nothing to
            // do.
            const std::pair<const char*, Result<std::uint64_t, CounterError>> answers[] = {
                {"peek", store.peek("orders")},
                {"next", store.next("orders")},
                {"raise_floor", store.raise_floor("orders", 100)},
            };
            for (const auto& [call, answer] : answers) {
                if (answer)
                    return std::string(call) + " answered " + std::to_string(*answer);
                if (answer.error().code() != expected->first ||
                    answer.error().message() != expected->second)
                    return std::string(call) + ": " + std::string(answer.error().code()) + " " +
                           answer.error().message();
            }
            return "";
        };
        const std::string found =
            testing::with_planted(row.kind, file, document, kLargestCounterFile, check);
        // A row that cannot be set up on this machine is printed and passed over without failing
        // the test, and the checks of its state are left out too.
        if (found == "skip") {
            std::printf("(%s skipped: no mount namespace here)\n", row.name);
            continue;
        }
        EXPECT_EQ(found, "") << row.name;

        // Left as it was: the link still a link to the same file, the sizes unchanged.
        const auto status = std::filesystem::symlink_status(file);
        switch (row.kind) {
        case Planted::NamedPipe:
            EXPECT_EQ(status.type(), std::filesystem::file_type::fifo) << row.name;
            break;
        case Planted::LinkToFile:
        case Planted::LinkToPipe:
            EXPECT_EQ(status.type(), std::filesystem::file_type::symlink) << row.name;
            if (row.kind == Planted::LinkToFile) {
                EXPECT_EQ(read_file(dir.path() / "data" / "elsewhere"), document);
            }
            break;
        case Planted::Folder:
            EXPECT_EQ(status.type(), std::filesystem::file_type::directory) << row.name;
            break;
        case Planted::SparseOverLimit:
            // 1536 << 20 is 1,610,612,736 bytes, or 1.5 GiB, far above the 16 MiB limit. Only the
            // size is compared, so the test does not read the file either.
            EXPECT_EQ(std::filesystem::file_size(file), 1536ull << 20) << row.name;
            break;
        case Planted::OneByteOver:
            EXPECT_EQ(std::filesystem::file_size(file), kLargestCounterFile + 1) << row.name;
            break;
        case Planted::Device:
        // This is the row whose file is supposed to change, since next has stored 42 in it.
        case Planted::AtLimit:
            break;
        }
    }
}

TEST_F(Counters, ConcurrentCallersNeverShareANumber) {
    constexpr int kThreads = 8, kEach = 500;
    // Sized before the threads start, and each thread appends to its own element, so the results
    // need no lock. Only thread 0 touches the vector for the second series.
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::uint64_t> other;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                seen[t].push_back(store().next("orders").value());
                // Every fifth round of thread 0 takes a ticket: i = 0, 5, ... 495, which makes 100
                // of them between the orders.
                if (t == 0 && i % 5 == 0)
                    other.push_back(store().next("tickets").value());
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<std::uint64_t> all;
    for (const auto& numbers : seen) {
        // Within one thread the numbers must rise in the order they were issued; equal neighbours
        // would pass here but fail the check on the merged list.
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        all.insert(all.end(), numbers.begin(), numbers.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    // 8 threads with 500 calls each must give exactly 1 to 4000. Once sorted, a repeat or a gap
    // puts some value out of step with its index.
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], i + 1) << "gap or repeat";
    // The tickets run from 1 without a gap although orders were issued in between, so the two
    // series do not disturb each other.
    for (size_t i = 0; i < other.size(); ++i)
        EXPECT_EQ(other[i], i + 1);
    EXPECT_EQ(store().peek("orders").value(), 4000u);
}

TEST_F(Counters, AHolderThatNeverLetsGoCostsAnErrorNotTheThread) {
    ASSERT_TRUE(store().next("orders"));
    // Another holder (a stopped process, say): the call answers once its wait is over, the
    // number is not issued, and the next call after the holder goes carries on.
    auto held = FileLock::acquire(store().lock_path(), std::chrono::seconds(1));
    ASSERT_TRUE(held);
    // A second store over the same path. Nothing in the object is shared with the first, so what
    // shuts it out is the lock file; its wait of 200 ms is the 0.2 s in the message.
    CounterStore impatient(file(), std::chrono::milliseconds(200));
    auto refused = impatient.next("orders");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "io_error");
    EXPECT_EQ(refused.error().message(),
              "counter storage error: another process held the counters past the 0.2 s wait");
    // Assigning a failure destroys the lock held in the result, which releases it; the next call
    // would otherwise be refused again.
    held = failure(FileLock::Failure{}); // the holder lets go
    EXPECT_EQ(impatient.next("orders").value(), 2u);
}

TEST(CounterFileFormat, RoundTrips) {
    CounterFile file;
    // A new CounterFile already has version 1, and an empty map is written as {} on one line.
    EXPECT_EQ(serialize_counter_file(file), "{\n  \"version\": 1,\n  \"counters\": {}\n}");
    // Given out of order on purpose: the text must list a"b, then z, then the key starting with
    // byte 0xC3. The quote is escaped, and the non-ASCII letter is written as its raw UTF-8 bytes.
    // Neither that key nor a"b is a valid series key, but the format carries both through.
    file.counters = {{"z", 1}, {"a\"b", 2}, {"\xc3\xa9", 3}};
    auto text = serialize_counter_file(file);
    EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"counters\": {\n    \"a\\\"b\": 2,\n    \"z\": 1,\n  "
                    "  \"\xc3\xa9\": 3\n  }\n}");
    auto back = parse_counter_file(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->counters, file.counters);
}

} // namespace
} // namespace corvanta
