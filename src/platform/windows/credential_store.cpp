/*
 * Stores, reads and deletes secrets through the Credential Manager calls, turning UTF-8 values
 * into UTF-16 on the way in and strictly back on the way out. The three operations build the name
 * through target(), so a value that was set is found again under the same key. A credential that
 * does not exist is a normal result for get and clear, not a failure; other system errors go
 * through store_failure. The UTF-16 copies of a secret are wiped before their memory is given up.
 */
#include "platform/windows/credential_store.hpp"

#include "core/wipe.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <wincred.h>

namespace corvanta {

namespace {

// Counted in bytes of UTF-16, two per code unit: 1280 ASCII characters make exactly 2560 bytes and
// fit, 1281 make 2562 and are refused.
constexpr std::size_t kMaxBlobBytes = 2560;
constexpr wchar_t kComment[] = L"Corvanta terminal secret";

// A missing logon session puts the whole store out of reach, so it is told apart from a single
// call that failed.
SecretStoreFailure store_failure(DWORD error) {
    std::string text = credential_error_text(error);
    if (error == ERROR_NO_SUCH_LOGON_SESSION)
        return SecretStoreFailure::no_access(std::move(text));
    return SecretStoreFailure::failed(std::move(text));
}

// A credential read by CredReadW, released with CredFree.
class ReadCredential {
  public:
    ReadCredential() = default;
    ReadCredential(const ReadCredential&) = delete;
    ReadCredential& operator=(const ReadCredential&) = delete;
    // The wipe has to come before CredFree, after which the memory is no longer ours to touch. A
    // null pointer means nothing was read and nothing is freed.
    ~ReadCredential() {
        if (m_credential) {
            if (m_credential->CredentialBlob)
                wipe_memory(m_credential->CredentialBlob, m_credential->CredentialBlobSize);
            CredFree(m_credential);
        }
    }
    // For one read only: a second read into the same object would overwrite the pointer and leak
    // the first credential.
    PCREDENTIALW* out() { return &m_credential; }
    // Only after CredReadW succeeded; before that the pointer is null.
    [[nodiscard]] const CREDENTIALW& get() const { return *m_credential; }

  private:
    PCREDENTIALW m_credential = nullptr;
};

} // namespace

// The listed errors read as their symbolic names, the others as a number: 5 gives "Windows error
// code 5".
std::string credential_error_text(unsigned long error) {
    switch (error) {
    case ERROR_INVALID_PARAMETER:
        return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS:
        return "Windows ERROR_INVALID_FLAGS";
    case ERROR_NOT_FOUND:
        return "Windows ERROR_NOT_FOUND";
    case ERROR_NO_SUCH_LOGON_SESSION:
        return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_BAD_USERNAME:
        return "Windows ERROR_BAD_USERNAME";
    default:
        return "Windows error code " + std::to_string(error);
    }
}

// Key "pin" and service "shop" give "pin.shop". Changing the order or the dot would leave
// credentials already stored out of reach.
std::wstring CredentialStore::target(const std::string& key) const {
    return widen(key + "." + m_service_name);
}

Result<std::optional<std::string>, SecretStoreFailure>
CredentialStore::get(const std::string& key) {
    const std::wstring target_name = target(key);
    ReadCredential credential;
    if (!CredReadW(target_name.c_str(), CRED_TYPE_GENERIC, 0, credential.out())) {
        // Taken at once, before another system call can replace the thread's last error.
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND)
            return std::optional<std::string>();
        return failure(store_failure(error));
    }
    const DWORD size = credential.get().CredentialBlobSize;
    // Whole UTF-16 units take two bytes each, so a blob of 7 bytes, say, cannot be text that set
    // wrote.
    if (size % 2 != 0)
        return failure(SecretStoreFailure::not_utf8());
    // An empty secret is present but empty, unlike the missing one above. It must be answered
    // here: the conversion below fails on a count of 0 and would make it look undecodable.
    if (size == 0)
        return std::optional<std::string>(std::string());
    // Strict decoding: an unpaired surrogate is refused, never replaced.
    const auto* units = reinterpret_cast<const wchar_t*>(credential.get().CredentialBlob);
    const int count = static_cast<int>(size / 2);
    // The first call has no output buffer and only measures: a lone "é" is one unit and needs 2
    // bytes. The count is passed because the blob has no terminator, so the length includes none
    // either.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return failure(SecretStoreFailure::not_utf8());
    std::string value = allocated_string(static_cast<std::size_t>(length));
    value.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, value.data(), length, nullptr,
                        nullptr);
    return std::optional<std::string>(std::move(value));
}

Result<void, SecretStoreFailure> CredentialStore::set(const std::string& key,
                                                      std::string_view value) {
    std::wstring blob = widen(value);
    const std::size_t blob_bytes = blob.size() * sizeof(wchar_t);
    // The system's own limit; Wine does not enforce it, so it is checked here on every system.
    if (blob_bytes > kMaxBlobBytes) {
        // The early return needs its own wipe, as freeing the string would leave the secret in
        // memory.
        wipe(blob);
        return failure(SecretStoreFailure::too_long(kMaxBlobBytes));
    }
    std::wstring target_name = target(key);
    // The structure takes pointers to non-const text, so the strings are writable locals that must
    // live until CredWriteW returns.
    std::wstring user_name = widen(key);
    std::wstring comment = kComment;
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_name.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob_bytes);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Keeps the credential across logons, and lets it follow a roaming user to other computers.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = nullptr;
    credential.UserName = user_name.data();
    const BOOL written = CredWriteW(&credential, 0);
    // Read before the wipe, so nothing in between can change it.
    const DWORD error = written ? 0 : GetLastError();
    wipe(blob);
    if (!written)
        return failure(store_failure(error));
    return {};
}

Result<void, SecretStoreFailure> CredentialStore::clear(const std::string& key) {
    const std::wstring target_name = target(key);
    if (!CredDeleteW(target_name.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD error = GetLastError();
        // Clearing a key that holds nothing succeeds, so clear can be repeated.
        if (error == ERROR_NOT_FOUND)
            return {};
        return failure(store_failure(error));
    }
    return {};
}

} // namespace corvanta
