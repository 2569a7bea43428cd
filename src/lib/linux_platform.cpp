/*
 * Fills the host's platform services with their Linux implementations; folders, secret store and
 * spooler are built at once, while the update checker waits for a configuration.
 */
#include "lib/linux_platform.hpp"

#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "platform/linux/xdg_paths.hpp"

namespace corvanta {

PlatformServices linux_platform_services(const std::string& identifier) {
    return {std::make_unique<XdgPaths>(identifier), std::make_shared<LibsecretStore>(identifier),
            std::make_shared<CupsSpooler>(),
            [](UpdateCheckerConfig config) -> Result<std::unique_ptr<UpdateChecker>, std::string> {
                auto checker = HttpUpdateChecker::create(std::move(config));
                if (!checker)
                    return failure(std::move(checker.error()));
                // The wrapping converts the concrete checker's pointer to the interface type the
                // result carries.
                return std::unique_ptr<UpdateChecker>(std::move(*checker));
            }};
}

} // namespace corvanta
