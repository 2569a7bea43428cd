// Issues numbers from one series, printing each one only after the store answered it: every
// printed number is one the web application would have been given. Runs for ever, or until
// COUNT numbers have been issued.
//
//   counter_loop PATH/counters.json SERIES [COUNT]
#include "counters/counter_store.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: counter_loop FILE SERIES [COUNT]\n");
        return 2;
    }
    const unsigned long long count = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
    corvanta::CounterStore store(argv[1]);
    for (unsigned long long issued = 0; count == 0 || issued < count; ++issued) {
        auto number = store.next(argv[2]);
        if (!number) {
            std::fprintf(stderr, "%s\n", number.error().message().c_str());
            return 1;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(*number));
        std::fflush(stdout);
    }
    return 0;
}
