/*
 * Checks the decisions made about an update before it is installed: whether a version is newer,
 * whether a package carries the right signature, which package a manifest offers this system, and
 * which arguments the installer gets. The tests feed fixed texts to the parsers and compare values
 * or exact error messages, so rewording an error means changing it here too. The signature tests
 * share one key and one small package, and go through a helper that parses the key, parses the
 * signature and then verifies, returning the first error met.
 */
#include "platform/platform.hpp"
#include "updater/install_mode.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(SemanticVersion, ComparesNumbersAsNumbers) {
    // Dereferences the parse result unchecked, so pass it only texts that are valid versions.
    const auto v = [](const char* text) { return *SemanticVersion::parse(text); };
    // Compared as text, "26.11.10" would sort below "26.11.8", because '1' comes before '8'.
    EXPECT_GT(v("26.11.10"), v("26.11.8"));
    EXPECT_LT(v("26.9.0"), v("26.11.8"));
    EXPECT_GT(v("27.0.0"), v("26.99.99"));
    // Build metadata takes no part in the comparison, so these two count as equal.
    EXPECT_EQ(v("26.11.8"), v("26.11.8+build.7"));
    EXPECT_LT(v("26.11.9-rc.1"), v("26.11.9"));
    EXPECT_GT(v("26.11.9-rc.1"), v("26.11.8"));
    // Pre-release parts follow semantic versioning: numeric ones compare as numbers (2 before 10),
    // a numeric one ranks below a word, and when one list is the start of the other, the longer
    // ranks higher.
    EXPECT_LT(v("26.11.9-rc.2"), v("26.11.9-rc.10"));
    EXPECT_LT(v("26.11.9-1"), v("26.11.9-alpha"));
    EXPECT_LT(v("26.11.9-alpha"), v("26.11.9-alpha.1"));
    // Among these are a leading zero, an empty pre-release or build part, a leading space, and a
    // major number of twenty nines, which does not fit in 64 bits and must be refused, not
    // wrapped.
    for (const char* bad : {"", "26.11", "26.11.8.1", "v26.11.8", "26.011.8", "26.x.8", "26.11.8-",
                            "26.11.8-a..b", "26.11.8+", " 26.11.8", "99999999999999999999.0.0"})
        EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

// Made with the minisign tool for these tests; only the public halves are kept.
constexpr const char* kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODJDQzY4RURCODJCODhDMQpSV1RCaUN1NDdXak1nbF"
    "hNTEo5b2lCUGFrTytjaXNHcTlkLzVpeVJ3dmtWdVhob0drcGgvWmFaNAo=";
// The last line signs the trusted comment together with the package signature, so the version
// named there cannot be edited unnoticed.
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
// The signatures cover these exact bytes, the newline included; changing the text makes the
// verifying tests fail.
const std::string kPackageText = "corvanta test package\n";
const std::vector<std::uint8_t> kPackage(kPackageText.begin(), kPackageText.end());

// Encodes three bytes at a time as four characters of six bits each. "Man" is 77, 97, 110, or
// 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
    // texts shorter than two bytes.
    for (; i + 2 < text.size(); i += 3) {
        // The casts matter for bytes of 0x80 and above: a signed char would extend its sign over
        // the other bytes' bits.
        const unsigned n = static_cast<unsigned char>(text[i]) << 16 |
                           static_cast<unsigned char>(text[i + 1]) << 8 |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(n >> shift) & 63];
    }
    // One or two bytes are left over, and '=' fills the group up to four: "M" gives "TQ==" and
    // "Ma" gives "TWE=".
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
    // next case drops that byte instead.
    changed.back() = '!';
    EXPECT_EQ(verify(kPrehashed, changed).error(),
              "the update package's signature does not verify");
    EXPECT_EQ(
        verify(kLegacy, std::vector<std::uint8_t>(kPackage.begin(), kPackage.end() - 1)).error(),
        "the update package's signature does not verify");
    // A foreign key is recognised by its id and named in the message, so it is not mistaken for a
    // damaged package.
    EXPECT_EQ(verify(kOtherKey).error(),
              "the update package was signed by another key (key id 4AD01DA336DF79FE, expected "
              "82CC68EDB82B88C1)");
    std::string tampered = kPrehashed;
    // Both versions are seven characters long and the package is untouched, so what fails is the
    // trusted comment's own signature.
    tampered.replace(tampered.find("26.11.9"), 7, "26.11.7");
    EXPECT_EQ(verify(tampered).error(), "the update signature's trusted comment does not verify");
    // The second text is valid base64 of four lines without a signature in them; the third breaks
    // off at 60 characters, six into the signature line.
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
    auto nested = read_release_manifest(
        R"({"version":"26.11.9","notes":"n","pub_date":"2026-12-01T10:00:00Z","platforms":{)"
        R"("windows-x86_64":{"url":"https://x/w.msi","signature":"w"},)"
        R"("linux-x86_64":{"url":"https://x/l.deb","signature":"l"}}})");
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ(nested->version, "26.11.9");
    // Each host takes its own system's entry.
    EXPECT_EQ(update_platform(), std::string(platform_name()) + "-x86_64");
    EXPECT_EQ(nested->url, platform_name() == "windows" ? "https://x/w.msi" : "https://x/l.deb");
    EXPECT_EQ(nested->signature, platform_name() == "windows" ? "w" : "l");
    EXPECT_EQ(nested->notes, "n");
    // Without "platforms" the package is described at the top level, and its url is passed on as
    // it stands, even a bare file name.
    auto flat = read_release_manifest(R"({"version":"26.11.9","url":"p.deb","signature":"s"})");
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->url, "p.deb");

    // Each text is the start of the expected error, since the first is followed by the parser's
    // own detail. Errors about a platform's entry name that platform; those about the top level do
    // not.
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
        // Naming the platform makes the table give the same errors on every host.
        auto result = read_release_manifest(text, "linux-x86_64");
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(result.error().starts_with(error)) << result.error();
    }
}

// The embedded configuration's install mode becomes the Windows installer's arguments.
TEST(InstallMode, ArgumentsOfTheConfiguredMode) {
    // Leaving out the mode, or the whole updater section, means passive.
    const std::pair<const char*, std::vector<std::string>> known[] = {
        {R"({"updater":{"windows":{"installMode":"passive"}}})", {"/PASSIVE"}},
        {R"({"updater":{"windows":{"installMode":"quiet"}}})", {"/S"}},
        {R"({"updater":{"pubkey":"k"}})", {"/PASSIVE"}},
        {R"({})", {"/PASSIVE"}},
    };
    for (const auto& [plugins, arguments] : known) {
        auto got = install_mode_arguments(Json::parse(plugins));
        ASSERT_TRUE(got) << plugins << ": " << got.error();
        EXPECT_EQ(*got, arguments) << plugins;
    }
    // A mode that is present but unknown is an error; it does not fall back to passive.
    auto unknown =
        install_mode_arguments(Json::parse(R"({"updater":{"windows":{"installMode":"x"}}})"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "the update install mode \"x\" is not one this host knows");
}

} // namespace
} // namespace corvanta
