#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "manager/push_ledger.h"
#include "testing/fakes.h"

namespace plovet::manager {
namespace {

using namespace std::chrono_literals;

// The push writes on the loop's thread while the local API reads from request threads: every
// document read meanwhile is whole, and the counts end where the writes put them.
TEST(PushLedgerConcurrencyTest, ReadersSeeWholeDocumentsWhileThePushWrites) {
  auto clock = std::make_shared<plovet::testing::FakeClock>(SystemTime{} + 1000h);
  PushLedger ledger(clock);
  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> badDocuments{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto doc = nlohmann::json::parse(ledger.Json(), nullptr, false);
        if (!doc.is_object() || !doc["retries"].is_array()) ++badDocuments;
        (void)ledger.Counts();
        (void)ledger.Retries();
      }
    });
  }
  for (int i = 0; i < kRounds; ++i) {
    model::Application app;
    app.ID = "app-" + std::to_string(i % 50);
    ledger.Failed(app, PushAction::Deploy, Error("refused"), 30s);
    if (i % 2 == 1) ledger.Succeeded(app, PushAction::Deploy);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(badDocuments.load(), 0);
  EXPECT_EQ(ledger.Counts().deployFailed, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(ledger.Counts().deployed, static_cast<std::uint64_t>(kRounds / 2));
  // Applications of odd numbers succeeded after each failure; those of even numbers are retried.
  EXPECT_EQ(ledger.Retries().size(), 25u);
}

}  // namespace
}  // namespace plovet::manager
