#pragma once

#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvanta {

// What a start of the program hands to the instance that already runs.
struct StartRequest {
    std::vector<std::string> arguments; // the program's path first
    std::string cwd;
};

// This process as the user's running instance of the program. While it lives, later starts
// find it and hand it their request; once it is gone, the next start runs in its place.
class RunningInstance {
  public:
    virtual ~RunningInstance() = default;
    // From now on each later start's request reaches `handler` on the UI thread (the default
    // main context), one call per start. Starts made before this call wait for it.
    virtual void serve(std::function<void(StartRequest)> handler) = 0;
    // This instance is ending but holds its claim a while yet (what it ran on still lets go):
    // later starts are no longer taken; each waits, as for an instance still starting, and
    // runs in its place once it is gone.
    virtual void stop_serving() = 0;
};

struct InstanceClaim {
    // Set when this process is now the running instance; empty when the instance that already
    // runs took this start's request (this process then has nothing more to do).
    std::unique_ptr<RunningInstance> running;
};

struct InstanceError {
    // Another instance runs, but it did not take the request in time.
    bool other_running = false;
    std::string message;
};

// Makes this process the user's one running instance of the program named `identifier`, or
// hands `request` to the instance that already runs, whatever desktop session or message bus
// either was started in. Blocks for a few seconds at most: call it before the UI exists.
[[nodiscard]] Result<InstanceClaim, InstanceError> claim_instance(const std::string& identifier,
                                                                  const StartRequest& request);

} // namespace corvanta
