// counter_next throughput against the floor of its own storage and against SQLite.
//
//   corvanta_counter_bench [FOLDER] [CALLS]
//
// FOLDER must be on a real disk (not tmpfs), where fsync costs what it costs on a till. Three
// contenders, interleaved over several rounds, median reported:
//   store:  CounterStore::next (read, parse, serialise, temp + fsync + rename + dir fsync)
//   floor:  the same bytes written the same durable way, without reading or parsing
//   sqlite: WAL, synchronous=FULL, one UPDATE per number in its own transaction
#include "counters/counter_store.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double calls_per_second(int calls, const std::function<void()>& call) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    std::chrono::duration<double> took = Clock::now() - start;
    return calls / took.count();
}

void must(int code, sqlite3* db, const char* what) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("build/bench-data");
    const int calls = argc > 2 ? std::stoi(argv[2]) : 200;
    constexpr int kRounds = 5;
    fs::remove_all(folder);
    fs::create_directories(folder);

    corvanta::CounterStore store(folder / "store" / "counters.json");
    const fs::path floor_file = folder / "floor" / "counters.json";
    corvanta::CounterFile sample;
    sample.counters["receipts/till-1"] = 123456;
    const std::string floor_bytes = corvanta::serialize_counter_file(sample);

    sqlite3* db = nullptr;
    must(sqlite3_open((folder / "counters.sqlite").c_str(), &db), db, "open");
    must(sqlite3_exec(db,
                      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                      "CREATE TABLE counters(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                      "INSERT INTO counters VALUES('receipts/till-1', 0);",
                      nullptr, nullptr, nullptr),
         db, "setup");
    sqlite3_stmt* update = nullptr;
    must(sqlite3_prepare_v2(db,
                            "UPDATE counters SET value = value + 1 WHERE key = 'receipts/till-1'",
                            -1, &update, nullptr),
         db, "prepare");

    std::vector<double> store_rates, floor_rates, sqlite_rates;
    for (int round = 0; round < kRounds; ++round) {
        store_rates.push_back(calls_per_second(calls, [&] {
            if (!store.next("receipts/till-1")) {
                std::fprintf(stderr, "counter_next failed\n");
                std::exit(1);
            }
        }));
        floor_rates.push_back(calls_per_second(calls, [&] {
            if (!corvanta::write_file_atomically(floor_file, floor_bytes,
                                                 corvanta::FlushToDisk::Yes)) {
                std::fprintf(stderr, "floor write failed\n");
                std::exit(1);
            }
        }));
        sqlite_rates.push_back(calls_per_second(calls, [&] {
            must(sqlite3_step(update), db, "update");
            sqlite3_reset(update);
        }));
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
    fs::remove_all(folder);

    const double s = median(store_rates), f = median(floor_rates), q = median(sqlite_rates);
    std::printf("%d rounds of %d calls each, median, in %s\n", kRounds, calls, folder.c_str());
    std::printf("counter_next (CounterStore)         %9.1f /s\n", s);
    std::printf("floor: temp+fsync+rename+dir fsync %9.1f /s   counter_next / floor  = %.2f\n", f,
                s / f);
    std::printf("SQLite WAL synchronous=FULL UPDATE %9.1f /s   counter_next / SQLite = %.2f\n", q,
                s / q);
    return 0;
}
