/*
 * Each folder comes from one shell lookup, and map joins the identifier only to a folder that was
 * found, passing a failure on unchanged. The paths are only put together here: the subfolders are
 * not created, so a caller must not assume they exist.
 */
#include "platform/windows/known_folder_paths.hpp"

#include "platform/files.hpp"

// The system's headers after windows.h, which they build on.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace corvanta {

namespace {

Result<std::filesystem::path, std::string> known_folder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &folder);
    // The buffer is the caller's to free even when the call fails.
    std::filesystem::path path;
    // A failed call or a null buffer leaves the path empty, which becomes the error below.
    if (SUCCEEDED(result) && folder)
        path = std::filesystem::path(folder);
    // The path holds its own copy by now, and freeing null does nothing.
    CoTaskMemFree(folder);
    if (path.empty())
        return failure(std::string("unknown path"));
    return path;
}

} // namespace

Result<std::filesystem::path, std::string> KnownFolderPaths::app_data_dir() const {
    return known_folder(FOLDERID_RoamingAppData).map([&](auto dir) {
        return dir / path_from_utf8(m_identifier);
    });
}

Result<std::filesystem::path, std::string> KnownFolderPaths::app_config_dir() const {
    // Configuration shares the data folder, so file names must not clash between the two.
    return app_data_dir();
}

Result<std::filesystem::path, std::string> KnownFolderPaths::app_log_dir() const {
    return known_folder(FOLDERID_LocalAppData).map([&](auto dir) {
        return dir / path_from_utf8(m_identifier) / "logs";
    });
}

Result<std::filesystem::path, std::string> KnownFolderPaths::update_staging_dir() const {
    return known_folder(FOLDERID_LocalAppData).map([&](auto dir) {
        return dir / path_from_utf8(m_identifier) / "updates";
    });
}

Result<std::filesystem::path, std::string> KnownFolderPaths::downloads_dir() const {
    return known_folder(FOLDERID_Downloads);
}

} // namespace corvanta
