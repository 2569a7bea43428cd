#pragma once

#include "core/result.hpp"
#include "updater/manifest.hpp"
#include "updater/update_checker.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvanta {

// The system's side of installing an update at the host's exit, one per system; `package`
// has just had its signature verified.
// - Linux: the package and its signature are written to a fresh private folder, and the
//   configured installer runs with their paths appended and is waited for.
// - Windows: the package is the installer. It is written to the staging folder, checked to be
//   still the verified bytes while nobody else may write to it, and started with the
//   configured arguments and the host's process id, and left running: it waits for the host
//   to end and outlives it.
[[nodiscard]] Result<void, std::string> launch_installer(const UpdateCheckerConfig& config,
                                                         const ReleaseInfo& release,
                                                         std::span<const std::uint8_t> package);

// Linux: runs `command` with `files` appended and waits for it; fails unless it exits 0.
[[nodiscard]] Result<void, std::string> run_installer(const std::vector<std::string>& command,
                                                      const std::vector<std::string>& files);

} // namespace corvanta
