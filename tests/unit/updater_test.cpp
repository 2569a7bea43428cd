/*
 * Exercises the update path from version texts, signatures and manifests up to whole update
 * cycles. The parsing and signature tests call their functions directly with fixed texts. The
 * cycle tests run the real update task against a scripted checker and a virtual clock, then look
 * at the slot, the pending version and the log it leaves behind. The staged package in the slot is
 * what install_staged_update later hands to an installer.
 */
#include "commands/app_state.hpp"
#include "config/context.hpp"
#include "platform/fake/virtual_clock.hpp"
#include "run_task.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/update_task.hpp"
#include "updater/version.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <gtest/gtest.h>
#include <mutex>

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(SemanticVersion, ComparesNumbersAsNumbers) {
    // Dereferences the result unchecked, so it may only be given valid versions; refused texts are
    // tested separately below.
    const auto v = [](const char* text) { return *SemanticVersion::parse(text); };
    // As texts, "10" would sort before "8"; as numbers, 10 is greater.
    EXPECT_GT(v("26.11.10"), v("26.11.8"));
    EXPECT_LT(v("26.9.0"), v("26.11.8"));
    EXPECT_GT(v("27.0.0"), v("26.99.99"));
    // Build metadata after "+" takes no part in the comparison.
    EXPECT_EQ(v("26.11.8"), v("26.11.8+build.7"));
    EXPECT_LT(v("26.11.9-rc.1"), v("26.11.9"));
    EXPECT_GT(v("26.11.9-rc.1"), v("26.11.8"));
    // Pre-release parts made of digits also compare as numbers, so rc.2 comes before rc.10. A
    // numeric part ranks below a word, and a longer list ranks above its own prefix.
    EXPECT_LT(v("26.11.9-rc.2"), v("26.11.9-rc.10"));
    EXPECT_LT(v("26.11.9-1"), v("26.11.9-alpha"));
    EXPECT_LT(v("26.11.9-alpha"), v("26.11.9-alpha.1"));
    // Covers too few and too many parts, a prefix, a leading zero, a non-digit, empty identifiers
    // and a leading space. The last one exceeds 64 bits, so an overflowing number must be refused
    // and not wrapped.
    for (const char* bad : {"", "26.11", "26.11.8.1", "v26.11.8", "26.011.8", "26.x.8", "26.11.8-",
                            "26.11.8-a..b", "26.11.8+", " 26.11.8", "99999999999999999999.0.0"})
        EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

// Made with the minisign tool for these tests; only the public halves are kept.
constexpr const char* kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODJDQzY4RURCODJCODhDMQpSV1RCaUN1NDdXak1nbF"
    "hNTEo5b2lCUGFrTytjaXNHcTlkLzVpeVJ3dmtWdVhob0drcGgvWmFaNAo=";
// The version in the trusted comment is what the tampering test alters, so that test depends on
// this text containing 26.11.9.
constexpr const char* kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUTBiCu47WjMgohqiJRSilHsrYZ6/"
    "MxBovST9fAunJ1JeyMojkkT6XQuMsz+qZVtJNPbK9LpgPCC9iPkge78GWKCLdDQwV8CoAE=\n"
    "trusted comment: version 26.11.9 linux-x86_64\n"
    "qKV644IRAXEnfgSfAnLt2gh3INT0rd1J6H4nQPyFq0ADPTZembl4v7NtRipELrGmiQrsPwcATLc6aKl6ACF6CQ==\n";
constexpr const char* kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWTBiCu47WjMgmN+9tIL+rG9nvtNgSXDpQop/"
    "6tPrBQ82XId4sKhHex8V2lu5rCoY6rHLOm6MJRVCsSbzRKn+dRI5pFGq0LEog0=\n"
    "trusted comment: legacy signature\n"
    "LP9T9RbboLdkRfEkdyJLp2o/tEMWXDA+oh2idoy0pshoJ4hcOqchms5Ycqi4hRfmSSXslxlTgytum2hDUytbDg==\n";
constexpr const char* kOtherKey =
    "untrusted comment: signature from minisign secret key\n"
    "RUT+ed82ox3QSgLwGuhH7jeYjakipDxbaWgHF9a9uklviKaW1aoPThU8ppJQLnTczhdISxAN+WYNPn+ZmichFfqRdR/"
    "s7qoE0AQ=\n"
    "trusted comment: timestamp:1797267082\tfile:pkg.bin\thashed\n"
    "aBaa+0dsVx7QYOoPeEHwbg94+UUmbUwnWGY2+S3ht4XCVv0Pd7hjLCChMMYEHwE04UeHQiZvowmVo3tphe/aCg==\n";
const std::string kPackageText = "corvanta test package\n";
// Built from kPackageText, so it must stay below it: globals in one source file are initialised in
// the order they are defined.
const std::vector<std::uint8_t> kPackage(kPackageText.begin(), kPackageText.end());

// Encodes with padding and no line breaks. Three bytes form one 24-bit number, which is cut into
// four 6-bit indexes: "Man" becomes "TWFu".
std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round to a huge unsigned number for
    // texts shorter than two bytes.
    for (; i + 2 < text.size(); i += 3) {
        // The casts keep bytes of 0x80 and above from turning negative where char is signed, which
        // would set the high bits of n.
        const unsigned n = static_cast<unsigned char>(text[i]) << 16 |
                           static_cast<unsigned char>(text[i + 1]) << 8 |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(n >> shift) & 63];
    }
    // One or two bytes are left over, and "=" fills the group to four characters. One byte "M"
    // gives "TQ=="; the 8-byte "x\ny\nz\nw\n" leaves two bytes, so it ends in a single "=".
    if (i < text.size()) {
        unsigned n = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            n |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Parses the fixed public key, parses the signature, then checks the data, and returns the first
// error met. A test can therefore tell by the text alone which stage refused.
Result<void, std::string> verify(const std::string& signature_text,
                                 const std::vector<std::uint8_t>& data = kPackage) {
    auto key = parse_minisign_key(kPublicKey);
    if (!key)
        return failure(key.error());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature)
        return failure(signature.error());
    return verify_minisign(*key, *signature, data);
}

TEST(Minisign, VerifiesPrehashedAndLegacySignaturesInBothForms) {
    EXPECT_TRUE(verify(kPrehashed));
    EXPECT_TRUE(verify(base64(kPrehashed)));
    EXPECT_TRUE(verify(kLegacy));
    EXPECT_TRUE(verify(base64(kLegacy)));
    EXPECT_EQ(key_id_text(parse_minisign_key(kPublicKey)->key_id), "82CC68EDB82B88C1");
}

TEST(Minisign, RefusesWhatWasNotSignedByTheKey) {
    auto changed = kPackage;
    // Replaces the final newline, so the length stays the same and only the content differs; the
    // legacy case below instead drops the last byte.
    changed.back() = '!';
    EXPECT_EQ(verify(kPrehashed, changed).error(),
              "the update package's signature does not verify");
    EXPECT_EQ(
        verify(kLegacy, std::vector<std::uint8_t>(kPackage.begin(), kPackage.end() - 1)).error(),
        "the update package's signature does not verify");
    // A signature with a different key id gets its own message naming both ids, not the general
    // "does not verify".
    EXPECT_EQ(verify(kOtherKey).error(),
              "the update package was signed by another key (key id 4AD01DA336DF79FE, expected "
              "82CC68EDB82B88C1)");
    // The package and its signature stay untouched here. Only the second signature, which covers
    // the trusted comment, can reveal the changed version, hence the different error.
    std::string tampered = kPrehashed;
    tampered.replace(tampered.find("26.11.9"), 7, "26.11.7");
    EXPECT_EQ(verify(tampered).error(), "the update signature's trusted comment does not verify");
    // Plain words, a base64 text whose four lines are no signature, and a real signature cut after
    // 60 characters, just into its second line, must all fail while parsing, before any data is
    // checked.
    for (std::string malformed : {std::string("not a signature"), base64("x\ny\nz\nw\n"),
                                  std::string(kPrehashed).substr(0, 60)}) {
        auto result = verify(malformed);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("the update signature is not a minisign signature"))
            << result.error();
    }
    EXPECT_FALSE(parse_minisign_key("dW50cnVzdGVk"));
}

TEST(ReleaseManifest, PlatformEntryOrTopLevel) {
    // Windows is listed first so that taking the first entry would fail; the entry must be chosen
    // by the name linux-x86_64.
    auto nested = read_release_manifest(
        R"({"version":"26.11.9","notes":"n","pub_date":"2026-12-01T10:00:00Z","platforms":{)"
        R"("windows-x86_64":{"url":"https://x/w.msi","signature":"w"},)"
        R"("linux-x86_64":{"url":"https://x/l.deb","signature":"l"}}})");
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ(nested->version, "26.11.9");
    EXPECT_EQ(nested->url, "https://x/l.deb");
    EXPECT_EQ(nested->signature, "l");
    EXPECT_EQ(nested->notes, "n");
    // Without "platforms", url and signature come from the top level. The relative "p.deb" is
    // returned as it stands, so reading the manifest does not require an absolute address.
    auto flat = read_release_manifest(R"({"version":"26.11.9","url":"p.deb","signature":"s"})");
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->url, "p.deb");

    // Errors are compared by their beginning, since the first one continues with the JSON parser's
    // own detail. Where a platform entry is used, the message also names the platform.
    const std::pair<const char*, const char*> bad[] = {
        {"{", "the update manifest is not JSON: "},
        {"[]", "the update manifest is not a JSON object"},
        {R"({"url":"u","signature":"s"})", "the update manifest has no \"version\""},
        {R"({"version":9,"url":"u","signature":"s"})",
         "the update manifest's \"version\" is not a text"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the update manifest has no package for linux-x86_64"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "the update manifest has no \"signature\" for linux-x86_64"},
        {R"({"version":"1.0.0","signature":"s"})", "the update manifest has no \"url\""},
    };
    for (const auto& [text, error] : bad) {
        auto result = read_release_manifest(text);
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(result.error().starts_with(error)) << result.error();
    }
}

// A checker whose server is a script: what each check answers, in turn (the last repeats).
class ScriptedChecker final : public UpdateChecker {
  public:
    // Needs at least one answer before check() runs, because the index is limited to size() - 1,
    // which would wrap round for an empty list.
    std::vector<Result<std::optional<ReleaseInfo>, std::string>> checks;
    // Unset means success. A test may set either error between runs to make only the later calls
    // fail.
    std::optional<std::string> download_error;
    std::optional<std::string> install_error;
    int check_calls = 0;
    // When each check was made, by `clock` (when there is one).
    std::shared_ptr<VirtualClock> clock;
    std::vector<Clock::Duration> check_times;
    int downloads = 0;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> installed;

    Result<std::optional<ReleaseInfo>, std::string> check() override {
        if (clock)
            check_times.push_back(clock->elapsed());
        // With three answers, calls one to four use indexes 0, 1, 2 and 2, so a script may be
        // shorter than the number of cycles.
        const auto index = std::min<std::size_t>(check_calls++, checks.size() - 1);
        return checks[index];
    }
    Result<std::vector<std::uint8_t>, std::string> download(const ReleaseInfo& release) override {
        ++downloads;
        if (download_error)
            return failure(*download_error);
        // The package's bytes are the version text itself, so packages of different versions
        // differ.
        return std::vector<std::uint8_t>(release.version.begin(), release.version.end());
    }
    Result<void, std::string> install(const ReleaseInfo& release,
                                      std::span<const std::uint8_t> package) override {
        // Recorded before the error is returned, so failed attempts are listed too.
        installed.emplace_back(release.version,
                               std::vector<std::uint8_t>(package.begin(), package.end()));
        if (install_error)
            return failure(*install_error);
        return {};
    }
    void abandon() override {}
};

ReleaseInfo release(const char* version) {
    return ReleaseInfo{version, std::string("https://u/") + version + ".deb", "sig", {}, {}};
}

// Holds everything the task works on, so slot, pending version, log, script position and virtual
// time carry over between run_cycles calls within one test. GoogleTest builds a new fixture for
// each test, so nothing leaks further.
class UpdateCycles : public ::testing::Test {
  protected:
    // Both members have default initialisers, which run before this body, so the pointers are
    // already set although they are declared further down.
    UpdateCycles() { m_checker->clock = m_clock; }

    // Runs the task for `cycles` cycles in virtual time: its waits take no time of the test's.
    void run_cycles(int cycles) {
        // The task gets plain pointers to fixture members and a callback that captures this, so
        // the fixture has to outlive the run. The last value limits the number of cycles, which
        // lets the coroutine finish.
        UpdateTask task{m_checker,
                        &m_slot,
                        &m_pending,
                        &m_pool,
                        [this](std::string_view line) { m_log.emplace_back(line); },
                        m_clock,
                        cycles};
        asio::io_context io;
        bool ended = false;
        // Rethrowing passes an exception from the task on to the code running io, so it is not
        // silently lost.
        asio::co_spawn(io, run_update_task(std::move(task)), [&ended](std::exception_ptr thrown) {
            ended = true;
            if (thrown)
                std::rethrow_exception(thrown);
        });
        // Sets no limit on virtual time; the run is meant to stop once the completion handler has
        // set ended.
        m_clock->run(io, Clock::Duration::max(), [&ended] { return ended; });
        ASSERT_TRUE(ended);
    }

    std::shared_ptr<ScriptedChecker> m_checker = std::make_shared<ScriptedChecker>();
    UpdateSlot m_slot;
    PendingUpdate m_pending;
    asio::thread_pool m_pool{1};
    std::vector<std::string> m_log;
    std::shared_ptr<VirtualClock> m_clock = std::make_shared<VirtualClock>();
};

TEST_F(UpdateCycles, SixHoursAfterEachCycleAndOneDownloadPerVersion) {
    // The first check offers nothing. The second leads to a download of 26.11.9, the third and
    // fourth find that version already staged, and the fifth replaces it with 26.12.0.
    m_checker->checks = {std::optional<ReleaseInfo>{}, release("26.11.9"), release("26.11.9"),
                         release("26.11.9"), release("26.12.0")};
    run_cycles(5);
    // A check at once, then one 21,600 seconds after each cycle; none after the last.
    EXPECT_EQ(m_checker->check_times, (std::vector<Clock::Duration>{0h, 6h, 12h, 18h, 24h}));
    // Five cycles have four waits between them, 4 × 6 h = 24 h, so a wait after the last cycle
    // would show here as 30 h.
    EXPECT_EQ(m_clock->elapsed(), 24h);
    EXPECT_EQ(m_checker->check_calls, 5);
    EXPECT_EQ(m_checker->downloads, 2) << "26.11.9 once, then 26.12.0";
    EXPECT_EQ(m_pending.get(), "26.12.0");
    EXPECT_TRUE(m_log.empty());
    auto staged = m_slot.take();
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->version, "26.12.0");
    EXPECT_EQ(staged->release.url, "https://u/26.12.0.deb");
}

TEST_F(UpdateCycles, FailuresAreLoggedAndLeaveTheStagedUpdate) {
    // The first run stages 26.11.9. The second run continues the script: one check fails outright,
    // then 26.12.0 is offered but its download fails because download_error was set in between.
    m_checker->checks = {release("26.11.9"),
                         failure(std::string("the update server answered HTTP 500")),
                         release("26.12.0")};
    run_cycles(1);
    m_checker->download_error = "the update package's signature does not verify";
    run_cycles(2);
    EXPECT_EQ(m_log, (std::vector<std::string>{
                         "update check failed: the update server answered HTTP 500",
                         "update check failed: the update package's signature does not verify"}));
    // Neither kind of failure may clear the slot or the pending version, so the older package can
    // still be installed.
    EXPECT_EQ(m_pending.get(), "26.11.9");
    EXPECT_TRUE(m_slot.holds_version("26.11.9"));
}

TEST_F(UpdateCycles, NothingOfferedNothingLogged) {
    // The single answer repeats for all three cycles. An empty optional means there is no update,
    // which is not an error and must not be logged.
    m_checker->checks = {std::optional<ReleaseInfo>{}};
    run_cycles(3);
    EXPECT_EQ(m_checker->downloads, 0);
    EXPECT_EQ(m_pending.get(), std::nullopt);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(UpdateCycles, ExitHookInstallsTheStagedPackageOnce) {
    // A separate checker with no clock, as only its install() matters here; no update task runs,
    // and the test fills the slot by hand.
    ScriptedChecker checker;
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    EXPECT_TRUE(checker.installed.empty()) << "nothing staged, no installer";

    m_slot.store(StagedUpdate{"26.11.9", release("26.11.9"), {1, 2, 3}});
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    // The first call has emptied the slot, so a repeated exit hook finds nothing and does not
    // start a second install.
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    ASSERT_EQ(checker.installed.size(), 1u);
    EXPECT_EQ(checker.installed[0].second, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(m_log.empty());

    // An install failure goes to the log together with the version, because install_staged_update
    // is given the log callback as its way to report.
    checker.install_error = "the installer exited with status 3";
    m_slot.store(StagedUpdate{"26.12.0", release("26.12.0"), {4}});
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    EXPECT_EQ(m_log,
              std::vector<std::string>{
                  "update 26.12.0 failed to install on exit: the installer exited with status 3"});
}

} // namespace
} // namespace corvanta
