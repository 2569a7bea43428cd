// The till's services over the real Windows facilities (Credential Manager, known folders,
// Windows file calls, the print spooler), driven through the command dispatcher as the page
// drives them. Runs under Wine: error codes are compared, never the system's wording.
//
// Printing needs a spooler with a printer: CORVANTA_TEST_PRINTER names a raw queue whose
// device writes to the file CORVANTA_TEST_CAPTURE. Without them the spooler must have no
// printers at all. Raw network printing needs a virtual printer: CORVANTA_TEST_RAW_PRINTER and
// CORVANTA_TEST_RAW_RECORD (below); without them its tests are skipped.

#include "command_harness.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/service_commands.hpp"
#include "config/context.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/files.hpp"
#include "platform/windows/credential_store.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/known_folder_paths.hpp"
#include "platform/windows/tcp_statistics.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winspool_spooler.hpp"
#include "print_log_lines.hpp"
#include "test_dir.hpp"
#include "theme/theme.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include <windows.h>

#include <wincred.h>

namespace corvanta {
namespace {

using testing::read_file;

// Each run of the program works under an identifier of its own, so runs never see each
// other's credentials or folders.
std::string run_identifier() {
    static const std::string identifier =
        "ai.corvanta.client.test" + std::to_string(std::random_device()());
    return identifier;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

class WindowsServices : public ::testing::Test {
  protected:
    ~WindowsServices() override {
        std::error_code ignored;
        for (auto folder : {m_paths.app_data_dir(), m_paths.app_log_dir()})
            std::filesystem::remove_all(*folder, ignored);
        std::filesystem::remove_all(m_paths.app_log_dir()->parent_path(), ignored);
    }

    // Dispatches and waits for the settlement: (resolved, JSON).
    std::pair<bool, std::string> call(std::string_view name, std::string_view payload) {
        const auto settled = m_harness.call(name, payload);
        EXPECT_TRUE(settled) << name;
        if (!settled)
            return {false, "no such command"};
        return {settled->outcome == Settlement::Outcome::Resolve, settled->json};
    }

    static std::string error_code(const std::pair<bool, std::string>& answer) {
        if (answer.first)
            return "resolved: " + answer.second;
        return Json::parse(answer.second).value("code", "");
    }

    std::shared_ptr<KnownFolderPaths> m_folders =
        std::make_shared<KnownFolderPaths>(run_identifier());
    const KnownFolderPaths& m_paths = *m_folders;
    testing::CommandHarness m_harness{
        service_command_table(),
        {.app_url = "https://pos.example.test/",
         .update_manifest_url = "",
         .secrets = std::make_shared<CredentialStore>(run_identifier()),
         .spooler = std::make_shared<WinspoolSpooler>(),
         .paths = m_folders,
         .io_threads = 2,
         .answer_limit = std::chrono::seconds(30)}};
    FakeWindow& m_window = m_harness.window();
};

// --- known folders and system error texts ----------------------------------------------------

TEST_F(WindowsServices, FoldersAreTheUsersKnownFoldersWithTheIdentifier) {
    const std::wstring identifier = widen(run_identifier());
    const auto data = m_paths.app_data_dir();
    const auto logs = m_paths.app_log_dir();
    const auto downloads = m_paths.downloads_dir();
    ASSERT_TRUE(data && logs && downloads);
    EXPECT_TRUE(data->is_absolute());
    EXPECT_EQ(data->filename().wstring(), identifier);
    EXPECT_EQ(*m_paths.app_config_dir(), *data);
    EXPECT_EQ(logs->filename(), "logs");
    EXPECT_EQ(logs->parent_path().filename().wstring(), identifier);
    EXPECT_NE(logs->parent_path().parent_path(), data->parent_path()); // Local, not Roaming
    EXPECT_TRUE(downloads->is_absolute());
}

TEST(WindowsErrors, ReadAsTheSystemsTextAndTheCode) {
    for (int code : {2, 5, 80, 1168}) {
        const std::string text = OsError{code}.message();
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        ASSERT_GT(text.size(), suffix.size()) << text;
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        EXPECT_NE(text[text.size() - suffix.size() - 1], '\n') << text;
    }
}

// What a connection's statistics tell the printing about delivery. The system call is not
// there under Wine (it answers WSAEOPNOTSUPP), so its readings are played here: the
// acknowledged count is the bytes sent less those in flight and those sent again, never more
// than the printer took; whether all was taken shows only in the state; a connection that is
// gone, or one not yet made, tells nothing.
TEST(WindowsConnectionStatistics, TellWhatThePrinterAcknowledged) {
    using S = TcpState;
    struct Case {
        const char* label;
        TcpStatistics statistics;
        DeliveryReading reading;
    };
    const Case cases[] = {
        {"before the ticket", {S::established, 0, 0, 0}, {1, 0}},
        {"ticket in flight", {S::established, 800, 800, 0}, {801, 0}},
        {"half acknowledged", {S::established, 800, 400, 0}, {401, 400}},
        {"data acknowledged, our end not sent", {S::established, 800, 0, 0}, {1, 800}},
        {"printer ended first, ticket in flight", {S::close_wait, 800, 300, 0}, {301, 500}},
        {"our end on its way", {S::fin_wait_1, 800, 0, 0}, {1, 800}},
        {"our end and the tail on their way", {S::fin_wait_1, 800, 100, 0}, {101, 700}},
        {"both ends on their way", {S::closing, 800, 0, 0}, {1, 800}},
        {"printer ended first, our end on its way", {S::last_ack, 800, 0, 0}, {1, 800}},
        {"our end acknowledged", {S::fin_wait_2, 800, 0, 0}, {0, 800}},
        {"both ends acknowledged", {S::time_wait, 800, 0, 0}, {0, 800}},
        {"retransmitted bytes never count", {S::fin_wait_1, 1000, 0, 200}, {1, 800}},
        {"retransmitted and in flight", {S::fin_wait_1, 1000, 100, 200}, {101, 700}},
        {"counts that do not add up", {S::fin_wait_1, 800, 700, 200}, {701, std::nullopt}},
        {"gone: reset or ended", {S::closed, 800, 0, 0}, {}},
        {"gone with bytes in flight", {S::closed, 800, 800, 0}, {}},
        {"not connected yet", {S::syn_sent, 0, 0, 0}, {}},
        {"handshake half done", {S::syn_received, 0, 0, 0}, {}},
        {"a listener", {S::listen, 0, 0, 0}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const DeliveryReading reading = delivery_reading(row.statistics);
        EXPECT_EQ(reading.unacknowledged, row.reading.unacknowledged);
        EXPECT_EQ(reading.acknowledged, row.reading.acknowledged);
    }
}

// --- terminal secrets in the Credential Manager ----------------------------------------------

TEST_F(WindowsServices, SecretsAreSetReadReplacedAndCleared) {
    const std::string key = R"({"key":"corvanta.terminal.pin"})";
    EXPECT_EQ(call("terminal_secret_get", key), std::make_pair(true, std::string("null")));
    EXPECT_EQ(
        call("terminal_secret_set", R"({"key":"corvanta.terminal.pin","value":"Zürich €1 𝄞"})"),
        std::make_pair(true, std::string("null")));
    EXPECT_EQ(call("terminal_secret_get", key),
              std::make_pair(true, std::string(R"("Zürich €1 𝄞")")));
    EXPECT_EQ(call("terminal_secret_set", R"({"key":"corvanta.terminal.pin","value":"2"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(call("terminal_secret_get", key), std::make_pair(true, std::string(R"("2")")));
    EXPECT_EQ(call("terminal_secret_clear", key), std::make_pair(true, std::string("null")));
    EXPECT_EQ(call("terminal_secret_get", key), std::make_pair(true, std::string("null")));
    EXPECT_EQ(call("terminal_secret_clear", key), std::make_pair(true, std::string("null")));
}

TEST_F(WindowsServices, SecretsWithNulCharactersReadBackExactly) {
    const std::string key = R"({"key":"corvanta.terminal.nul"})";
    for (std::string_view value : {R"(\u0000pin)", R"(ab\u0000cd)", R"(1234\u0000)", R"(\u0000)"}) {
        EXPECT_TRUE(call("terminal_secret_set",
                         R"({"key":"corvanta.terminal.nul","value":")" + std::string(value) + "\"}")
                        .first)
            << value;
        EXPECT_EQ(call("terminal_secret_get", key),
                  std::make_pair(true, "\"" + std::string(value) + "\""));
    }
    EXPECT_TRUE(call("terminal_secret_clear", key).first);
}

TEST_F(WindowsServices, ASecretIsOneGenericCredentialOfTheTable) {
    ASSERT_TRUE(
        call("terminal_secret_set", R"({"key":"corvanta.terminal.card","value":"aé"})").first);
    const std::wstring target = widen("corvanta.terminal.card." + run_identifier());
    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(std::wstring(credential->UserName), L"corvanta.terminal.card");
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(credential->Flags, 0u);
    // UTF-16LE without a terminator: "a" and "é".
    const std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                           credential->CredentialBlobSize);
    EXPECT_EQ(blob, std::string("a\0\xe9\0", 4));
    CredFree(credential);
    EXPECT_TRUE(call("terminal_secret_clear", R"({"key":"corvanta.terminal.card"})").first);
}

TEST_F(WindowsServices, ABlobThatIsNotUtf16IsRefused) {
    const std::wstring target = widen("corvanta.terminal.odd." + run_identifier());
    std::wstring user = L"corvanta.terminal.odd";
    unsigned char odd[] = {'a', 0, 'b'};
    // One odd-sized blob and one with an unpaired surrogate, as another program may write.
    unsigned char unpaired[] = {0x00, 0xd8, 'a', 0};
    for (auto [bytes, size] : {std::pair{odd, DWORD{3}}, std::pair{unpaired, DWORD{4}}}) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(target.c_str());
        credential.UserName = user.data();
        credential.CredentialBlob = bytes;
        credential.CredentialBlobSize = size;
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(CredWriteW(&credential, 0));
        const auto answer = call("terminal_secret_get", R"({"key":"corvanta.terminal.odd"})");
        EXPECT_EQ(error_code(answer), "secure_storage_unavailable");
        EXPECT_NE(answer.second.find("Data is not UTF-8 encoded"), std::string::npos)
            << answer.second;
    }
    EXPECT_TRUE(call("terminal_secret_clear", R"({"key":"corvanta.terminal.odd"})").first);
}

TEST_F(WindowsServices, AValueNeedingMoreThanTheBlobLimitIsRefused) {
    std::string astral;
    for (int i = 0; i < 1024; ++i)
        astral += "\xf0\x9f\x8d\x95"; // U+1F355: two UTF-16 units each, 4096 bytes in all
    const auto answer =
        call("terminal_secret_set", R"({"key":"corvanta.terminal.big","value":")" + astral + "\"}");
    EXPECT_EQ(error_code(answer), "secure_storage_unavailable");
    EXPECT_NE(answer.second.find("platform limit of 2560"), std::string::npos) << answer.second;
    EXPECT_EQ(call("terminal_secret_get", R"({"key":"corvanta.terminal.big"})"),
              std::make_pair(true, std::string("null")));
    // 1,280 units is the most that fits.
    std::string fits(1024, 'x');
    EXPECT_TRUE(
        call("terminal_secret_set", R"({"key":"corvanta.terminal.big","value":")" + fits + "\"}")
            .first);
    EXPECT_TRUE(call("terminal_secret_clear", R"({"key":"corvanta.terminal.big"})").first);
}

// --- counters and theme through the Windows atomic write -------------------------------------

TEST_F(WindowsServices, CountersAreWrittenAndReadBackThroughTheRoamingFolder) {
    EXPECT_EQ(call("counter_next", R"({"seriesKey":"receipts"})"),
              std::make_pair(true, std::string("1")));
    EXPECT_EQ(call("counter_next", R"({"seriesKey":"receipts"})"),
              std::make_pair(true, std::string("2")));
    EXPECT_EQ(call("counter_raise_floor", R"({"seriesKey":"receipts","floor":41})").first, true);
    EXPECT_EQ(call("counter_next", R"({"seriesKey":"receipts"})"),
              std::make_pair(true, std::string("42")));

    const auto file = *m_paths.app_data_dir() / "counters.json";
    const Json stored = Json::parse(read_file(file));
    EXPECT_TRUE(stored["counters"].contains("receipts")) << stored.dump();
    EXPECT_FALSE(std::filesystem::exists(temporary_path_for(file)));

    // A new store (the next start of the till) reads what was written.
    CounterStore again(file);
    auto next = again.peek("receipts");
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 42u); // the last number issued
}

TEST_F(WindowsServices, AnAtomicWriteReplacesTheTargetAndLeavesNoTemporaryFile) {
    testing::TestDir dir;
    const auto target = dir.path() / "nested" / "counters.json";
    for (auto flush : {FlushToDisk::Yes, FlushToDisk::No}) {
        ASSERT_TRUE(write_file_atomically(target, "{\"a\":1}", flush));
        ASSERT_TRUE(write_file_atomically(target, "{}", flush));
        EXPECT_EQ(read_file(target), "{}");
        EXPECT_FALSE(std::filesystem::exists(temporary_path_for(target)));
    }
    // A target that cannot be replaced (a folder of that name) leaves the system's error.
    std::filesystem::create_directories(dir.path() / "taken.json");
    auto refused = write_file_atomically(dir.path() / "taken.json", "{}", FlushToDisk::Yes);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().code, 0);
}

// What may lie under the name of one of the host's files, through the Windows file calls: only
// a disk file within the limit is read; a pipe or a device is refused before anything is read
// from it (a pipe with no writer would hold the read for good), and a file past the limit
// without being read.
TEST_F(WindowsServices, OwnedFilesAreReadOnlyAsDiskFilesWithinTheLimit) {
    testing::TestDir dir;
    constexpr std::uint64_t kLimit = 64u << 10;
    const std::string document = R"({"theme":"light"})";
    auto padded = [&](std::uint64_t size) {
        std::string text = document;
        text.resize(static_cast<std::size_t>(size), ' ');
        return text;
    };
    auto sized = [&](const std::filesystem::path& path, std::uint64_t size) {
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.valid());
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(size);
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.get()));
    };
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\corvanta-owned-" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle pipe(CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe.valid());

    using Kind = OwnedFileFault::Kind;
    struct Row {
        const char* what;
        std::filesystem::path path;
        std::function<void(const std::filesystem::path&)> plant;
        std::optional<Kind> fault; // nullopt: read
    };
    const Row rows[] = {
        {"a named pipe", std::filesystem::path(pipe_name), nullptr, Kind::NotRegular},
        {"a device", std::filesystem::path(L"\\\\.\\NUL"), nullptr, Kind::NotRegular},
        {"a folder", dir.path() / "folder.json",
         [](const std::filesystem::path& path) { std::filesystem::create_directories(path); },
         Kind::System},
        {"a sparse file over the limit", dir.path() / "sparse.json",
         [&](const std::filesystem::path& path) { sized(path, 1536ull << 20); }, Kind::TooLarge},
        {"one byte over the limit", dir.path() / "over.json",
         [&](const std::filesystem::path& path) { testing::write_file(path, padded(kLimit + 1)); },
         Kind::TooLarge},
        {"exactly the limit", dir.path() / "limit.json",
         [&](const std::filesystem::path& path) { testing::write_file(path, padded(kLimit)); },
         std::nullopt},
        {"missing", dir.path() / "missing.json", nullptr, std::nullopt},
    };
    for (const auto& row : rows) {
        if (row.plant)
            row.plant(row.path);
        auto read = read_owned_file(row.path, kLimit);
        if (!row.fault) {
            ASSERT_TRUE(read) << row.what << ": " << read.error().message();
            if (row.plant)
                EXPECT_EQ(read->value_or(""), padded(kLimit)) << row.what;
            else
                EXPECT_FALSE(*read) << row.what;
            continue;
        }
        ASSERT_FALSE(read) << row.what << " was read";
        EXPECT_EQ(read.error().kind, *row.fault) << row.what << ": " << read.error().message();
    }

    // The counters answer what is no regular file as a storage error, a file past the limit as
    // corrupt; the theme reads as dark.
    std::filesystem::create_directories(*m_paths.app_data_dir());
    sized(*m_paths.app_data_dir() / "counters.json", 1536ull << 20);
    EXPECT_EQ(call("counter_next", R"({"seriesKey":"receipts"})").second,
              R"({"code":"counter_corrupt","message":"the local counter file is unreadable, so )"
              R"(no number was issued: the file is larger than 16777216 bytes"})");
    std::filesystem::create_directories(*m_paths.app_config_dir());
    sized(*m_paths.app_config_dir() / "theme.json", 1536ull << 20);
    EXPECT_EQ(load_stored_theme(m_paths), Theme::Dark);
}

TEST_F(WindowsServices, TheThemeIsStoredAndReadBack) {
    EXPECT_EQ(load_stored_theme(m_paths), Theme::Dark);
    EXPECT_EQ(call("set_window_theme", R"({"theme":"light"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(read_file(*m_paths.app_config_dir() / "theme.json"), R"({"theme":"light"})");
    EXPECT_EQ(load_stored_theme(m_paths), Theme::Light);
    EXPECT_EQ(m_window.window_colours.back(), kLightBackground);
}

// --- exports into Downloads --------------------------------------------------------------------

TEST_F(WindowsServices, ExportsAreNumberedAndNeverOverwriteAFile) {
    const std::string name = "z-report-" + run_identifier() + ".csv";
    const auto folder = *m_paths.downloads_dir();
    const std::string payload =
        R"({"fileName":")" + name + R"(","mimeType":"text/csv","contents":")";
    const auto first = call("save_text_file", payload + "a;b\"}");
    const auto second = call("save_text_file", payload + "c;d\"}");
    ASSERT_TRUE(first.first && second.first) << first.second << second.second;
    const std::string stem = name.substr(0, name.size() - 4);
    const auto first_path = folder / path_from_utf8(name);
    const auto second_path = folder / path_from_utf8(stem + " (2).csv");
    EXPECT_EQ(Json::parse(first.second)["path"], utf8_text(first_path));
    EXPECT_EQ(Json::parse(second.second)["path"], utf8_text(second_path));
    EXPECT_EQ(read_file(first_path), "a;b");
    EXPECT_EQ(read_file(second_path), "c;d");

    // Creation is exclusive: an existing name answers Exists and keeps its content.
    auto again = create_new_file(first_path, "overwritten");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, CreateOutcome::Exists);
    EXPECT_EQ(read_file(first_path), "a;b");
    std::filesystem::remove(first_path);
    std::filesystem::remove(second_path);
}

// Windows sends the bytes of a file named like a device (NUL, CON, ...) to that device: such an
// export would vanish yet be reported saved. The command refuses the names as invalid, and the
// file call on its own never reports a device as a created file. (Only names whose devices are
// harmless to open on a test machine, should the refusal ever fail.)
TEST_F(WindowsServices, ExportsUnderADevicesNameAreRefused) {
    const auto folder = *m_paths.downloads_dir();
    ASSERT_TRUE(create_folders(folder));
    for (std::string_view name :
         {"nul.csv", "NUL.CSV", "Nul .csv", "nul.2024.csv", "con.csv", "CON .Csv"}) {
        const auto answer =
            call("save_text_file", R"({"fileName":")" + std::string(name) +
                                       R"(","mimeType":"text/csv","contents":"a;b"})");
        EXPECT_EQ(error_code(answer), "invalid_name") << name;
    }
    for (std::string_view name : {"nul.csv", "Nul .csv", "NUL"}) {
        auto created = create_new_file(folder / path_from_utf8(name), "a;b");
        EXPECT_FALSE(created && *created == CreateOutcome::Created) << name;
    }
}

// --- the print spooler ---------------------------------------------------------------------------

TEST_F(WindowsServices, TheSpoolerListsItsPrinters) {
    const auto printer = environment("CORVANTA_TEST_PRINTER");
    const auto listed = call("list_system_printers", "{}");
    ASSERT_TRUE(listed.first) << listed.second;
    if (!printer) {
        EXPECT_EQ(listed.second, "[]");
        return;
    }
    const auto names = Json::parse(listed.second);
    EXPECT_NE(std::find(names.begin(), names.end(), *printer), names.end()) << listed.second;
}

TEST_F(WindowsServices, ARawJobReachesThePrinterByteForByte) {
    const auto printer = environment("CORVANTA_TEST_PRINTER");
    const auto capture = environment("CORVANTA_TEST_CAPTURE");
    if (!printer || !capture)
        GTEST_SKIP() << "no test printer in this spooler";
    Json bytes = Json::array();
    std::string ticket;
    for (int round = 0; round < 2; ++round)
        for (int value = 0; value < 256; ++value) {
            bytes.push_back(value);
            ticket += static_cast<char>(value);
        }
    OrderedJson payload;
    payload["printerName"] = *printer;
    payload["bytes"] = bytes;
    payload["jobId"] = "w-1";
    payload["deadlineMs"] = 99999999999999;
    const auto printed = call("print_system", payload.dump());
    ASSERT_TRUE(printed.first) << printed.second;
    EXPECT_EQ(printed.second, R"({"bytesWritten":512})");

    // The spooler's device writes the file once the job has gone through it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(*capture).size() < ticket.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(*capture), ticket);

    EXPECT_EQ(testing::print_log_fields(read_file(*m_paths.app_log_dir() / "print.log"), "result"),
              std::vector<std::string>{"ok"});
}

TEST_F(WindowsServices, AMissingPrinterIsNotFound) {
    const auto answer = call("print_system", R"({"printerName":"No Such Printer","bytes":[27,64],)"
                                             R"("deadlineMs":99999999999999})");
    EXPECT_EQ(error_code(answer), "printer_not_found");
    EXPECT_EQ(testing::print_log_fields(read_file(*m_paths.app_log_dir() / "print.log"), "result"),
              std::vector<std::string>{"printer_not_found"});
}

// --- raw network printing ----------------------------------------------------------------------

// CORVANTA_TEST_RAW_PRINTER names a virtual printer ("host:port") that records every connection
// in the folder CORVANTA_TEST_RAW_RECORD: its bytes in conn-N.bin and a line "N bytes=B end=..."
// in connections.log. It may be the spooler's printer too; it numbers connections as they come,
// so these jobs run after the spooler's (the suite is declared after it) and each finds its own
// connection as the next line of the log.
class RawNetworkPrinting : public WindowsServices {
  protected:
    void SetUp() override {
        const auto printer = environment("CORVANTA_TEST_RAW_PRINTER");
        const auto record = environment("CORVANTA_TEST_RAW_RECORD");
        if (!printer || !record)
            GTEST_SKIP() << "no virtual network printer";
        std::tie(m_host, m_port) = split_target(*printer);
        m_record = path_from_utf8(*record);
    }

    // "host:port" as the job's two arguments.
    static std::pair<std::string, std::uint16_t> split_target(const std::string& target) {
        const auto colon = target.rfind(':');
        EXPECT_NE(colon, std::string::npos) << target;
        if (colon == std::string::npos)
            return {target, 0};
        return {target.substr(0, colon),
                static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)))};
    }

    std::vector<std::string> recorded_connections() const { return recorded_connections(m_record); }

    static std::vector<std::string> recorded_connections(const std::filesystem::path& record) {
        std::istringstream log(read_file(record / "connections.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

    std::string connection_after(std::size_t before) const {
        return connection_after(m_record, before);
    }

    // The log line of the connection that follows the first `before` ones, once the printer
    // recording in `record` has written it: empty when it does not within a limit generous for
    // a loaded machine.
    static std::string connection_after(const std::filesystem::path& record, std::size_t before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto lines = recorded_connections(record);
            if (lines.size() > before)
                return lines[before];
            if (std::chrono::steady_clock::now() > deadline)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string m_host;
    std::uint16_t m_port = 0;
    std::filesystem::path m_record;
};

// The job path of the Linux build (non-blocking connect, writes tried before any wait, each
// step raced against its time limit) on Winsock, with a ticket larger than the connection
// takes at once. A port with nothing listening is refused, as on Linux.
TEST_F(RawNetworkPrinting, JobsAreConfirmedSentOrRefused) {
    struct Case {
        const char* label;
        bool confirm;
        bool closed_port;
        std::string_view code;    // empty: printed
        std::string_view queries; // what the confirmation adds after the ticket
    };
    const Case cases[] = {
        {"confirmed", true, false, "", "\x10\x04\x01\x10\x04\x04"},
        {"plain", false, false, "", ""},
        {"closed port", false, true, "connect_refused", ""},
    };
    // Every byte value but DLE, which could start a status query inside the ticket.
    std::string ticket;
    Json bytes = Json::array();
    for (std::size_t i = 0; i < 65536; ++i) {
        const auto value = static_cast<std::uint8_t>(i % 256 == 0x10 ? 0x11 : i % 256);
        ticket += static_cast<char>(value);
        bytes.push_back(value);
    }
    std::vector<std::string> logged;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const std::size_t before = recorded_connections().size();
        OrderedJson payload;
        payload["host"] = m_host;
        // Another port of the printers' range, where nothing listens.
        payload["port"] = row.closed_port ? 9100 + (m_port - 9100 + 1) % 4 : m_port;
        payload["bytes"] = bytes;
        payload["jobId"] = row.label;
        payload["deadlineMs"] = 99999999999999;
        payload["confirm"] = row.confirm;
        const auto answer = call("print_raw_v2", payload.dump());
        logged.push_back(row.code.empty() ? "ok" : std::string(row.code));
        if (!row.code.empty()) {
            EXPECT_EQ(error_code(answer), row.code) << answer.second;
            continue;
        }
        ASSERT_TRUE(answer.first) << answer.second;
        EXPECT_EQ(answer.second, R"({"bytesWritten":65536})");
        const std::string line = connection_after(before);
        ASSERT_FALSE(line.empty()) << "the printer recorded no connection";
        const std::string number = line.substr(0, line.find(' '));
        EXPECT_EQ(line, number + " bytes=" + std::to_string(ticket.size() + row.queries.size()) +
                            " end=eof");
        EXPECT_TRUE(read_file(m_record / ("conn-" + number + ".bin")) ==
                    ticket + std::string(row.queries))
            << "the printer did not receive the ticket byte for byte";
    }
    EXPECT_EQ(testing::print_log_fields(read_file(*m_paths.app_log_dir() / "print.log"), "result"),
              logged);
}

// A plain ticket is answered once the system has taken it, without waiting for the printer to
// close: one that prints it and resets the connection 100 ms later has printed it (an error
// would have it printed twice), and one that keeps the connection open after our end of the
// stream costs the answer nothing. Both commands send plainly. CORVANTA_TEST_RESETTING_PRINTER
// resets each connection 100 ms after 800 bytes and records in CORVANTA_TEST_RESETTING_RECORD;
// CORVANTA_TEST_LINGERING_PRINTER keeps each connection open for a minute.
TEST_F(RawNetworkPrinting, APlainTicketIsAnsweredWithoutWaitingForThePrintersClose) {
    const auto resetting = environment("CORVANTA_TEST_RESETTING_PRINTER");
    const auto resetting_record = environment("CORVANTA_TEST_RESETTING_RECORD");
    const auto lingering = environment("CORVANTA_TEST_LINGERING_PRINTER");
    if (!resetting || !resetting_record || !lingering)
        GTEST_SKIP() << "no resetting and lingering virtual printers";
    const auto reset_record = path_from_utf8(*resetting_record);
    // Half the write limit, which is what a send that waits for the printer's close takes with
    // a printer that keeps the connection open; generous for a loaded machine.
    constexpr auto kPrompt = std::chrono::milliseconds(2500);
    struct Case {
        const char* label;
        std::string target;
        bool resets;
        const char* command;
    };
    const Case cases[] = {
        {"resets, print_raw", *resetting, true, "print_raw"},
        {"resets, print_raw_v2", *resetting, true, "print_raw_v2"},
        {"stays open, print_raw", *lingering, false, "print_raw"},
        {"stays open, print_raw_v2", *lingering, false, "print_raw_v2"},
    };
    std::string ticket;
    Json bytes = Json::array();
    for (std::size_t i = 0; i < 800; ++i) {
        const auto value = static_cast<std::uint8_t>('A' + i % 26);
        ticket += static_cast<char>(value);
        bytes.push_back(value);
    }
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const std::size_t before = recorded_connections(reset_record).size();
        const auto [host, port] = split_target(row.target);
        OrderedJson payload;
        payload["host"] = host;
        payload["port"] = port;
        payload["bytes"] = bytes;
        payload["jobId"] = row.label;
        if (std::string_view(row.command) == "print_raw_v2") {
            payload["deadlineMs"] = 99999999999999;
            payload["confirm"] = false;
        }
        const auto start = std::chrono::steady_clock::now();
        const auto answer = call(row.command, payload.dump());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer, std::make_pair(true, std::string(R"({"bytesWritten":800})")));
        EXPECT_LT(took, kPrompt) << std::chrono::duration<double>(took).count() << " s";
        if (!row.resets)
            continue;
        const std::string line = connection_after(reset_record, before);
        ASSERT_FALSE(line.empty()) << "the printer recorded no connection";
        const std::string number = line.substr(0, line.find(' '));
        EXPECT_EQ(line, number + " bytes=800 end=reset-by-us");
        EXPECT_TRUE(read_file(reset_record / ("conn-" + number + ".bin")) == ticket)
            << "the printer did not receive the ticket byte for byte";
    }
    EXPECT_EQ(testing::print_log_fields(read_file(*m_paths.app_log_dir() / "print.log"), "result"),
              std::vector<std::string>(std::size(cases), "ok"));
}

} // namespace
} // namespace corvanta
