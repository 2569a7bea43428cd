// Issues numbers from one series, printing each one only after the store answered it: every
// printed number is one the web application would have been given. Runs for ever, or until
// COUNT numbers have been issued.
//
// With "raise", it raises the series' floor COUNT times instead, each time a little above the
// value it last saw, as a page restoring a series from its server would, and prints nothing.
// Its disk is slow: each replacement of the file waits before its rename, so that another
// process issuing numbers meanwhile would have them taken back by a raise that did not hold
// the counters from its read to its rename.
//
//   counter_loop PATH/counters.json SERIES [COUNT [raise]]
#include "counters/counter_store.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

class SlowRenameCalls final : public corvanta::AtomicWriteCalls {
  public:
    std::uint64_t process_id() override { return system().process_id(); }
    corvanta::Result<File, corvanta::OsError>
    create_new(const std::filesystem::path& path) override {
        return system().create_new(path);
    }
    bool name_taken(const corvanta::OsError& error) override { return system().name_taken(error); }
    corvanta::Result<void, corvanta::OsError> write(File file, std::string_view bytes) override {
        return system().write(file, bytes);
    }
    corvanta::Result<void, corvanta::OsError> sync(File file) override {
        return system().sync(file);
    }
    corvanta::Result<void, corvanta::OsError> close(File file) override {
        return system().close(file);
    }
    corvanta::Result<void, corvanta::OsError> rename(const std::filesystem::path& from,
                                                     const std::filesystem::path& to,
                                                     corvanta::FlushToDisk flush) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return system().rename(from, to, flush);
    }
    corvanta::Result<void, corvanta::OsError>
    sync_folder(const std::filesystem::path& folder) override {
        return system().sync_folder(folder);
    }
    void remove(const std::filesystem::path& path) override { system().remove(path); }

  private:
    static corvanta::AtomicWriteCalls& system() { return corvanta::system_atomic_write_calls(); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "raise") != 0)) {
        std::fprintf(stderr, "usage: counter_loop FILE SERIES [COUNT [raise]]\n");
        return 2;
    }
    const unsigned long long count = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
    if (argc == 5) {
        SlowRenameCalls slow;
        corvanta::CounterStore store(argv[1], std::chrono::seconds(10), slow);
        for (unsigned long long raised = 0; raised < count; ++raised) {
            auto seen = store.peek(argv[2]);
            auto floor = seen ? store.raise_floor(argv[2], *seen + 20) : seen;
            if (!floor) {
                std::fprintf(stderr, "%s\n", floor.error().message().c_str());
                return 1;
            }
        }
        return 0;
    }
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
