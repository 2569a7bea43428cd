#pragma once

#include "core/clock.hpp"
#include "core/work_threads.hpp"
#include "updater/update_checker.hpp"
#include "updater/update_slot.hpp"

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace corvanta {

class PendingUpdate;

inline constexpr std::chrono::seconds kUpdateCheckInterval{21600};

struct UpdateTask {
    std::shared_ptr<UpdateChecker> checker;
    UpdateSlot* slot = nullptr;
    PendingUpdate* pending = nullptr;
    // The update transfer's own lane: a server that holds its answer back holds only this.
    WorkThreads* lane = nullptr;
    // One line to the standard error stream.
    std::function<void(std::string_view)> log;
    // The clock the task waits on between cycles.
    std::shared_ptr<Clock> clock;
    // Ends the task after this many cycles (tests only: the host's runs for ever).
    std::optional<int> cycles{};
};

// One cycle: check, skip a version already staged, download, stage, report.
[[nodiscard]] asio::awaitable<void> run_update_cycle(const UpdateTask& task);

// A cycle at once, then one 21,600 seconds after each cycle ends, for ever (or for the task's
// cycles).
[[nodiscard]] asio::awaitable<void> run_update_task(UpdateTask task);

// The exit hook: installs the staged update, if any; a failure is logged and the exit goes on.
void install_staged_update(UpdateSlot& slot, UpdateChecker& checker,
                           const std::function<void(std::string_view)>& log);

} // namespace corvanta
