#pragma once

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvanta {

// A minisign Ed25519 public key: its 8-byte identifier and the key itself.
struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature file, read: the algorithm ("Ed" signs the file itself, "ED" its
// BLAKE2b-512 hash), the signing key's identifier, the signature, the trusted comment and the
// global signature that binds the comment to the signature.
struct MinisignSignature {
    bool prehashed = true;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key from the base64 text of a public-key file (as configured), or from a file's text.
[[nodiscard]] Result<MinisignKey, std::string> parse_minisign_key(std::string_view text);
// The signature from the base64 text of a .minisig file (as a manifest carries it), or from the
// file's text itself.
[[nodiscard]] Result<MinisignSignature, std::string>
parse_minisign_signature(std::string_view text);

// Whether `signature` names `key` as its signer: a signature by another key fails here,
// before the signed bytes are read.
[[nodiscard]] Result<void, std::string> check_signing_key(const MinisignKey& key,
                                                          const MinisignSignature& signature);

// Whether the signature's trusted comment is bound to it by `key` (the global signature): a
// check of the signature file alone.
[[nodiscard]] Result<void, std::string> verify_trusted_comment(const MinisignKey& key,
                                                               const MinisignSignature& signature);

// Whether `signature` was made over `data` by `key`, its trusted comment included.
[[nodiscard]] Result<void, std::string> verify_minisign(const MinisignKey& key,
                                                        const MinisignSignature& signature,
                                                        std::span<const std::uint8_t> data);

// The text of a minisign file given as itself or as the base64 of itself.
[[nodiscard]] std::string minisign_file_text(std::string_view text);

[[nodiscard]] std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

} // namespace corvanta
