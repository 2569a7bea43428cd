#include "config/context.hpp"
#include "platform/windows/host_log.hpp"
#include "platform/windows/known_folder_paths.hpp"
#include "win32/webview_shell.hpp"

int main() {
    // First of all: a window program started by the shell has no standard error, so the log
    // file is the only trace of anything the host says, from the instance claim on. Its folder
    // is print.log's, from the same identifier.
    if (auto identifier = corvanta::embedded_identifier())
        if (auto folder = corvanta::KnownFolderPaths(*identifier).app_log_dir())
            corvanta::keep_host_log_in(*folder);
    return corvanta::win32::run_windows_host();
}
