#pragma once

#include "counters/counter_store.hpp"
#include "platform/secret_store.hpp"
#include "platform/spooler.hpp"
#include "updater/pending_update.hpp"

#include <memory>
#include <string>

namespace corvanta {

// The host's managed state, created once by setup and never replaced.
struct AppState {
    AppState(std::string url, std::shared_ptr<CounterStore> counter_store,
             std::shared_ptr<SecretStore> secret_store = nullptr,
             std::shared_ptr<Spooler> system_spooler = nullptr)
        : app_url(std::move(url)), counters(std::move(counter_store)),
          secrets(std::move(secret_store)), spooler(std::move(system_spooler)) {}

    // The application's address, normalised, as app_info reports it.
    const std::string app_url;
    const std::shared_ptr<CounterStore> counters;
    const std::shared_ptr<SecretStore> secrets;
    const std::shared_ptr<Spooler> spooler;
    PendingUpdate pending_update;
};

} // namespace corvanta
