// The program the till's account may run as root to install an update it downloaded:
//   sudo -n /usr/lib/corvanta-host/install-update PACKAGE.deb [SIGNATURE.minisig]
// Everything it trusts is compiled in; nothing in its environment or arguments changes what it
// checks or which installer it runs. The one thing it takes from sudo's variables is whose
// permissions the handed files are opened with.
#include "build_settings.hpp"
#include "updater/install_update.hpp"

#ifndef CORVANTA_PACKAGE_NAME
#error "CORVANTA_PACKAGE_NAME must name the host's package"
#endif

int main(int argc, char** argv) {
    const corvanta::InstallUpdateSettings settings{
        .public_key = corvanta::build::kUpdaterPublicKey,
        .package_name = CORVANTA_PACKAGE_NAME,
        .private_dir = "/var/cache/" CORVANTA_PACKAGE_NAME,
        .installer = {"/usr/bin/apt-get", "install", "-y", "--no-install-recommends"},
        .dpkg_admin_dir = std::nullopt,
        .require_root = true,
    };
    return corvanta::run_install_update(argc, argv, settings);
}
