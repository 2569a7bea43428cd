// The update helper as the tests build it: the same program with settings of the tests' own (a
// key made for the build, a recording stand-in for apt-get, a private folder and a package
// database inside the build and source trees). Built only with the tests and never installed:
// the packaged helper has no way to change any of these.
#include "test_update_key.hpp"
#include "updater/install_update.hpp"

#if !defined(FAKE_APT_GET) || !defined(PRIVATE_DIR) || !defined(DPKG_ADMIN_DIR)
#error "the tests' helper needs FAKE_APT_GET, PRIVATE_DIR and DPKG_ADMIN_DIR"
#endif

int main(int argc, char** argv) {
    const corvanta::InstallUpdateSettings settings{
        .public_key = kTestUpdaterPublicKey,
        .package_name = "corvanta-host",
        .private_dir = PRIVATE_DIR,
        .installer = {FAKE_APT_GET, "install", "-y", "--no-install-recommends"},
        .dpkg_admin_dir = DPKG_ADMIN_DIR,
        // The tests run as whoever runs them; the private folder is then that user's.
        .require_root = false,
    };
    return corvanta::run_install_update(argc, argv, settings);
}
