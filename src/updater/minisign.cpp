/*
 * Reads minisign public keys and signatures and checks them with libsodium. Both parsers reduce
 * their input to the file's text, split it into lines, then decode the base64 lines and cut them
 * at fixed offsets once their length is known to be right. verify_minisign checks the key
 * identifier, then the signature over the data, then the one over the trusted comment, and stops
 * at the first failure.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <sodium.h>
#include <vector>

namespace corvanta {

namespace {

Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    // Room for the longest possible result: a 56-character key line gets 14 * 3 + 3 = 45 bytes and
    // fills 42. The extra 3 cover an incomplete last group.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it does not know and still
    // reports success. Comparing that pointer with the end of the text is what rejects trailing
    // rubbish.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return failure(std::string("not base64"));
    bytes.resize(length);
    return bytes;
}

// The views point into the caller's text, which must outlive them. A final newline adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

// The configuration and manifests carry the base64 of a minisign file so that it fits on one
// line.
std::string minisign_file_text(std::string_view text) {
    // A newline means the text is already a file. Text that does not decode is returned unchanged,
    // and the parsers then reject it with their own message.
    if (text.find('\n') != std::string_view::npos)
        return std::string(text);
    auto decoded = decode_base64(text);
    if (!decoded)
        return std::string(text);
    return std::string(decoded->begin(), decoded->end());
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    // Shown as minisign shows it: the little-endian number in upper-case hex.
    std::string text;
    char digits[3];
    // Walks from the last byte to the first: 01 02 03 04 05 06 07 08 becomes 0807060504030201.
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        std::snprintf(digits, sizeof digits, "%02X", *byte);
        text += digits;
    }
    return text;
}

Result<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    const std::string file = minisign_file_text(text);
    const auto lines = lines_of(file);
    // The key line is the one line that is not a comment.
    std::string_view key_line;
    // If several lines qualify, the last one wins. If none does, key_line stays empty, decodes to
    // zero bytes and fails the length test.
    for (std::string_view line : lines) {
        if (!line.starts_with("untrusted comment:") && !line.empty())
            key_line = line;
    }
    auto bytes = decode_base64(key_line);
    // The 42 bytes are 2 of algorithm, 8 of key identifier and 32 of key. The length must be
    // tested before the letters are read.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return failure(std::string("the update public key is not a minisign Ed25519 public key"));
    MinisignKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    const std::string file = minisign_file_text(text);
    const auto lines = lines_of(file);
    auto malformed = [](std::string_view why) {
        return failure(std::string("the update signature is not a minisign signature: ") +
                       std::string(why));
    };
    // Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
        return malformed("it must have four lines, the first an untrusted comment");
    auto signature = decode_base64(lines[1]);
    // 74 bytes are 2 of algorithm, 8 of key identifier and 64 of signature, which the offsets 2
    // and 10 below rely on.
    if (!signature || signature->size() != 74)
        return malformed("the signature line is not 74 bytes of base64");
    const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
    if (algorithm != "ED" && algorithm != "Ed")
        return malformed("unknown algorithm");
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted))
        return malformed("the third line is not a trusted comment");
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return malformed("the global signature is not 64 bytes of base64");
    MinisignSignature parsed;
    parsed.prehashed = algorithm == "ED";
    std::copy_n(signature->begin() + 2, 8, parsed.key_id.begin());
    std::copy_n(signature->begin() + 10, 64, parsed.signature.begin());
    // The prefix is dropped because the global signature covers only the text after it.
    parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy_n(global->begin(), 64, parsed.global_signature.begin());
    return parsed;
}

Result<void, std::string> check_signing_key(const MinisignKey& key,
                                            const MinisignSignature& signature) {
    // The identifier is only a label, so a match proves nothing about the signature. A mismatch
    // gives a clearer message than a failed verification would.
    if (signature.key_id != key.key_id)
        return failure("the update package was signed by another key (key id " +
                       key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) +
                       ")");
    return {};
}

Result<void, std::string> verify_trusted_comment(const MinisignKey& key,
                                                 const MinisignSignature& signature) {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure and repeated calls do no harm.
    if (sodium_init() < 0)
        return failure(std::string("the signature library could not start"));
    // The signed message is the 64 signature bytes followed directly by the comment, so a 20-byte
    // comment makes 84 bytes. Changing the order or adding a separator would make genuine files
    // fail.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(),
                                             signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0)
        return failure(std::string("the update signature's trusted comment does not verify"));
    return {};
}

Result<void, std::string> verify_minisign(const MinisignKey& key,
                                          const MinisignSignature& signature,
                                          std::span<const std::uint8_t> data) {
    if (sodium_init() < 0)
        return failure(std::string("the signature library could not start"));
    TRY(check_signing_key(key, signature));
    int verified = -1;
    if (signature.prehashed) {
        // The signature is over the full 64-byte unkeyed hash; another length would give a
        // different hash and fail.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                               key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                               key.key.data());
    }
    if (verified != 0)
        return failure(std::string("the update package's signature does not verify"));
    return verify_trusted_comment(key, signature);
}

} // namespace corvanta
