#pragma once

#include "updater/update_limits.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The root side of an update: the one program the till's account may run as root (through
// sudo). Everything it is handed is untrusted: the till's user chooses the paths and may change
// the files at any moment. So it opens the files it is handed with the permissions of the user
// sudo ran it for (SUDO_UID and SUDO_GID, the only environment it reads; root's own when
// neither is set), so that it reads nothing that user could not, reads the package once, checks
// its minisign signature against the key compiled into it, writes those bytes into a folder
// only it can reach, checks that the copy is this program's own package, for this machine,
// newer than the one installed, and only then hands that copy to the system's package
// installer. It runs no shell and starts every program by its absolute path with an
// environment of its own.
struct InstallUpdateSettings {
    // Base64 of the minisign public-key file (the host's updater key).
    std::string public_key;
    // The only package it installs.
    std::string package_name;
    // Where the checked copy lives; made 0700 if missing, and refused unless it belongs to the
    // effective user and nobody else may enter it.
    std::string private_dir;
    // The installer (an absolute path) and its leading arguments; the copy's path is appended.
    std::vector<std::string> installer;
    // The package database the installed version is read from; unset means the system's.
    std::optional<std::string> dpkg_admin_dir;
    // Whether running as anyone but root is refused at once.
    bool require_root = true;
};

// Exit statuses: installed; refused or failed (the reason on the standard error stream); called
// with the wrong arguments.
inline constexpr int kInstallUpdateDone = 0;
inline constexpr int kInstallUpdateRefused = 1;
inline constexpr int kInstallUpdateUsage = 2;

// `arguments` are the command line after the program's name: PACKAGE [SIGNATURE], both absolute
// paths; without SIGNATURE the signature is PACKAGE.minisig.
[[nodiscard]] int run_install_update(std::span<const std::string_view> arguments,
                                     const InstallUpdateSettings& settings);
// The same with the command line as main receives it.
[[nodiscard]] int run_install_update(int argc, char** argv, const InstallUpdateSettings& settings);

} // namespace corvanta
