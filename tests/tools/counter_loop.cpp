// Issues numbers from one series for ever, printing each one only after the store answered
// it: every printed number is one the web application would have been given.
//
//   counter_loop PATH/counters.json SERIES
#include "counters/counter_store.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: counter_loop FILE SERIES\n");
        return 2;
    }
    corvanta::CounterStore store(argv[1]);
    for (;;) {
        auto number = store.next(argv[2]);
        if (!number) {
            std::fprintf(stderr, "%s\n", number.error().message().c_str());
            return 1;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(*number));
        std::fflush(stdout);
    }
}
