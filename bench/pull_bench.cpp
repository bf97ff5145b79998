// The part of a pull that grows with the number of stored applications when nothing changed:
// reading the stored rows, parsing POLM's listing, and splitting both into the difference.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "bench/bench_dir.h"
#include "bench/scenario_writer.h"
#include "log/logger.h"
#include "manager/difference.h"
#include "model/application.h"
#include "storage/migrate.h"

namespace plovet::bench {
namespace {

// A database of `count` stored applications, all completed, written in one transaction; the
// listing that POLM serves for them.
struct StoredApplications {
  // Init runs first because the insert below needs an applications table and doesn't create one.
  // The rows then go in through a second, direct connection. A failed Init or insert leaves its
  // message in `error`, which is empty otherwise.
  explicit StoredApplications(size_t count) : dir("pull"), scenario(ScenarioDocument(ScenarioShape{.applications = count})) {
    const std::string file = dir.File("plovet.db");
    auto opened = storage::Init(file, log::Logger::Discard());
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = *opened;
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    // One transaction means one commit for all rows, not one per row, which keeps the setup of
    // 10000 rows short.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO applications(id, policy_id, context_id, json, status, ever_deployed) "
                       "VALUES (?, ?, ?, ?, 8, 1)",
                       -1, &insert, nullptr);
    for (const auto& doc : scenario["services"]["polm"]["applications"]) {
      const std::string text = doc.dump();
      // The listing gets the same text as the stored row, so both sides of a later comparison
      // describe identical applications.
      listing.push_back(text);
      const std::string id = doc["id"], policy = doc["policy"]["id"], context = doc["context"]["id"];
      // SQLITE_TRANSIENT has SQLite take its own copy of each string.
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, policy.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, context.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) error = sqlite3_errmsg(raw);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }

  // Declared first, so destroyed last: the `db` member is released before the directory is
  // removed.
  BenchDir dir;
  nlohmann::json scenario;
  std::vector<std::string> listing;  // the application documents as POLM lists them
  std::shared_ptr<storage::Sqlite> db;
  std::string error;
};

// Building the rows happens before the loop and isn't timed. The size check guards against timing
// a read that returned fewer rows than were stored.
void BM_ListStoredApplications(benchmark::State& state) {
  StoredApplications stored(static_cast<size_t>(state.range(0)));
  if (!stored.error.empty()) return state.SkipWithError(stored.error.c_str());
  for (auto _ : state) {
    auto local = stored.db->ListApplications();
    if (!local || local->size() != stored.listing.size()) return state.SkipWithError("listing the rows failed");
    benchmark::DoNotOptimize(local);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Two sizes, ten times apart, show whether the time grows in step with the number of rows.
BENCHMARK(BM_ListStoredApplications)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseListing(benchmark::State& state) {
  StoredApplications stored(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<model::Application> centralized;
    // Reserving up front keeps regrowth of the vector out of the measured time. The vector's
    // destruction at the end of each pass is part of it.
    centralized.reserve(stored.listing.size());
    for (const auto& doc : stored.listing) centralized.push_back(model::NewApplicationFromJSON(doc).value());
    benchmark::DoNotOptimize(centralized);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseListing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The manager's difference of N unchanged applications: every one lands in the to-update list.
void BM_DifferenceOfUnchangedApplications(benchmark::State& state) {
  StoredApplications stored(static_cast<size_t>(state.range(0)));
  if (!stored.error.empty()) return state.SkipWithError(stored.error.c_str());
  // Both inputs are parsed once, ahead of the loop, so that only getDifference and the release of
  // its result are timed.
  const std::vector<model::Application> local = stored.db->ListApplications().value();
  std::vector<model::Application> centralized;
  for (const auto& doc : stored.listing) centralized.push_back(model::NewApplicationFromJSON(doc).value());
  for (auto _ : state) {
    manager::Difference difference = manager::getDifference(local, centralized);
    if (difference.toUpdate.size() != local.size()) return state.SkipWithError("unexpected difference");
    benchmark::DoNotOptimize(difference);
  }
  // Counts applications, not passes: 5 passes over 1000 applications report 5000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DifferenceOfUnchangedApplications)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plovet::bench
