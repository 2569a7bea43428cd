/*
 * Hands the program arguments to the host and returns its exit status.
 */
#include "lib/startup.hpp"

int main(int argc, char** argv) {
    return corvanta::run_host(argc, argv);
}
