/*
 * Runs the export checks and the save step over tables of names, types and contents, with real
 * files in a temporary folder for the saves. The name and type checks touch no disk; save_export
 * is called directly, without check_export before it, so its own handling of names and failures
 * shows. Saves are judged both by the returned path or error and by what the folder then holds.
 */
#include "export/text_export.hpp"
#include "file_size_limit.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace corvanta {
namespace {

using testing::FileSizeLimit;
using testing::read_file;
using testing::TestDir;
using testing::write_file;

TEST(ExportChecks, NameRule) {
    // 116 letters and the four characters of ".csv" make 120, the longest name accepted; the
    // refused list has 117 letters, 121 in all. It is a named string so that the view of it in the
    // list stays valid through the loop.
    const std::string longest = std::string(116, 'a') + ".csv";
    for (std::string_view name :
         {std::string_view("report.csv"), std::string_view("REPORT.CSV"), std::string_view("a.CsV"),
          std::string_view("sales.2024.csv"), std::string_view("z - 1_2.csv"),
          std::string_view("a.csv"), std::string_view(longest),
          // Near the names of devices, but files on Windows too.
          std::string_view("console.csv"), std::string_view("con_.csv"),
          std::string_view("nul-1.csv"), std::string_view("xaux.csv"),
          std::string_view("com10.csv"), std::string_view("LPT.csv"), std::string_view("com 1.csv"),
          std::string_view("report.con.csv"), std::string_view("report.nul.CSV")})
        EXPECT_TRUE(is_valid_export_name(name)) << name;
    using namespace std::string_literals;
    // The s suffix keeps a literal's full length: "a\0.csv"s is six characters with the zero
    // inside, where a plain C string would end after "a". The failure text is cut to 30 characters
    // because one of the names is 10 MiB long.
    for (std::string name :
         {""s, ".csv"s, ".hidden.csv"s, "a..csv"s, "report.txt"s, "report.csv.bak"s, "a/b.csv"s,
          "a\\b.csv"s, "../x.csv"s, "a\0.csv"s, "a\n.csv"s, "caf\xc3\xa9.csv"s,
          "\xd0\xb0.csv"s /* Cyrillic a */, "report\xe2\x80\x8b.csv"s,
          std::string(117, 'a') + ".csv", std::string(10 * 1024 * 1024, 'a') + ".csv",
          "report.csv "s, "a:b.csv"s,
          // Windows would write these to a device: refused on every system alike.
          "con.csv"s, "CON.CSV"s, "Nul .csv"s, "nul   .csv"s, "aux.csv"s, "pRn.Csv"s, "com1.csv"s,
          "COM9.csv"s, "Com0.csv"s, "lpt1.csv"s, "LpT9.CSV"s, "con.backup.csv"s, "Nul .2024.csv"s,
          "com1 .x.csv"s, " nul.csv"s})
        EXPECT_FALSE(is_valid_export_name(name)) << name.substr(0, 30);
}

// Several rows break more than one rule, which pins the order: name, then type, then contents.
// "a..csv" with no contents reports the name, and "a.csv" as "text/CSV" with no contents reports
// the type.
TEST(ExportChecks, TheFirstFailingRuleDecides) {
    struct Row {
        std::string name, type, contents;
        std::string code, message;
    };
    const Row rows[] = {
        {"a..csv", "text/csv", "", "invalid_name",
         "the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv"},
        {"Nul .csv", "text/CSV", "", "invalid_name",
         "the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv"},
        {"a.csv", "text/CSV", "", "unsupported_type",
         "only text/csv can be exported, got \"text/CSV\""},
        {"a.csv", "text/csv; charset=utf-8", "x", "unsupported_type",
         "only text/csv can be exported, got \"text/csv; charset=utf-8\""},
        {"a.csv", "a\"b\\c\td\re\nf\x01", "x", "unsupported_type",
         "only text/csv can be exported, got \"a\\\"b\\\\c\\td\\re\\nf\\u{1}\""},
        // C1 controls escaped, other non-ASCII text kept, bytes that are not UTF-8 as bytes.
        {"a.csv", "t\u0085\u009f\u00a0\u00e9\xff\xc3(\xed\xa0\x80", "x", "unsupported_type",
         "only text/csv can be exported, got "
         "\"t\\u{85}\\u{9f}\u00a0\u00e9\\xff\\xc3(\\xed\\xa0\\x80\""},
        {"a.csv", "text/csv", "", "empty", "there is nothing to export"},
        {"a.csv", "text/csv", std::string(kMaxExportBytes + 1, 'x'), "too_large",
         "the file is 5242881 bytes; the limit is 5242880"},
    };
    for (const auto& row : rows) {
        auto result = check_export(row.name, row.type, row.contents);
        // Stops the test here if the check passed, since the next lines read an error that would
        // not exist.
        ASSERT_FALSE(result) << row.name << " " << row.type;
        EXPECT_EQ(result.error().code(), row.code);
        EXPECT_EQ(result.error().message(), row.message);
    }
    // The limit itself is allowed: 5242880 bytes pass, while the last row above fails with one
    // byte more.
    EXPECT_TRUE(check_export("a.csv", "text/csv", std::string(kMaxExportBytes, 'x')));
}

TEST(ExportSave, NumbersTakenNamesAndNeverOverwrites) {
    TestDir dir;
    // Neither folder exists yet, so the first save has to create both levels.
    const auto folder = dir.path() / "Downloads" / "new";
    struct Row {
        std::string name;
        std::string saved_as;
    };
    // The rows depend on their order, as each finds the files left by those before it. The number
    // goes before the last extension, so a second sales.2024.csv becomes "sales.2024 (2).csv".
    // REPORT.CSV needs no number, because its case makes it another name than report.csv here.
    for (const Row& row :
         {Row{"report.csv", "report.csv"}, Row{"report.csv", "report (2).csv"},
          Row{"report.csv", "report (3).csv"}, Row{"sales.2024.csv", "sales.2024.csv"},
          Row{"sales.2024.csv", "sales.2024 (2).csv"}, Row{"REPORT.CSV", "REPORT.CSV"}}) {
        auto saved = save_export(folder, row.name, "id;total\r\n1;2\r\n");
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(saved->path, (folder / row.saved_as).string());
        EXPECT_EQ(read_file(folder / row.saved_as), "id;total\r\n1;2\r\n");
    }
    EXPECT_EQ((ExportResult{"/d/a.csv"}.to_json()),
              R"({"outcome":"saved","path":"/d/a.csv","location":"downloads"})");
}

// Every name the save creates is held to the device rule, not only the names the command
// checked: forms that the name rule refuses for other reasons, too.
TEST(ExportSave, NeverCreatesAFileUnderADevicesName) {
    TestDir dir;
    for (std::string_view name :
         {"nul.csv", "CON.csv", "Aux .csv", "prn.x.csv", "com1.csv", "LPT9.csv", "com0.csv",
          "COM\xc2\xb9.csv", "lpt\xc2\xb3.csv", "CONIN$.csv", "conout$.csv", "con:x.csv", "nul",
          "COM1..", "Nul .txt"}) {
        auto saved = save_export(dir.path(), name, "a;b\r\n");
        ASSERT_FALSE(saved) << name;
        EXPECT_EQ(saved.error().code(), "invalid_name") << name;
    }
    // The refusal has to come before any file is created, under the given name or a numbered one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ExportSave, AHundredTakenNamesIsAStorageError) {
    TestDir dir;
    write_file(dir.path() / "report.csv", "old");
    // With report.csv itself, the numbers 2 to 100 make exactly 100 taken names.
    for (int n = 2; n <= 100; ++n)
        write_file(dir.path() / numbered_name("report.csv", n), "old");
    auto saved = save_export(dir.path(), "report.csv", "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), "io_error");
    EXPECT_EQ(saved.error().message(),
              "export storage error: report.csv already exists more than 100 times in " +
                  dir.path().string());
    // The search stops at 100: no file with the next number appears, and the last one tried keeps
    // its old contents.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "report (101).csv"));
    EXPECT_EQ(read_file(dir.path() / "report (100).csv"), "old");
}

TEST(ExportSave, FolderFailuresAreStorageErrors) {
    TestDir dir;
    // A regular file stands where a parent folder is needed, so creating the Downloads folder
    // below it fails.
    write_file(dir.path() / "file", "x");
    auto saved = save_export(dir.path() / "file" / "Downloads", "a.csv", "x");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "export storage error: Not a directory (os error 20)");
}

TEST(ExportSave, AFileThatCannotBeWrittenInFullIsNotLeftBehind) {
    TestDir dir;
    // The limit object lives only inside the lambda, around this one save of 100 bytes, so the
    // checks and the second save come after its end.
    auto saved = [&] {
        FileSizeLimit limit(16); // as a full quota on a network folder would cut it
        return save_export(dir.path(), "report.csv", std::string(100, 'x'));
    }();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), "io_error");
    EXPECT_NE(saved.error().message().find("File too large (os error 27)"), std::string::npos)
        << saved.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(save_export(dir.path(), "report.csv", "a;b\r\n")->path,
              (dir.path() / "report.csv").string())
        << "the name is free again";
}

TEST(ExportSave, ConcurrentSavesOfOneNameMakeDifferentFiles) {
    // A race between the two saves shows only by chance, hence twenty rounds, each in a fresh
    // folder where the plain name is free.
    for (int round = 0; round < 20; ++round) {
        TestDir dir;
        std::string first, second;
        std::thread a([&] { first = save_export(dir.path(), "report.csv", "a").value().path; });
        std::thread b([&] { second = save_export(dir.path(), "report.csv", "b").value().path; });
        a.join();
        b.join();
        EXPECT_NE(first, second);
        // Either thread may get the plain name, so both orders are right; a lost or mixed write
        // would give neither.
        EXPECT_EQ(read_file(first) + read_file(second) == "ab" ||
                      read_file(first) + read_file(second) == "ba",
                  true);
    }
}

} // namespace
} // namespace corvanta
