// Concurrent callers of the resource gateway wait for the one request in flight and share its result.
#include <gtest/gtest.h>

#include <thread>

#include "gateways/fake_transport.h"
#include "gateways/orvane/client.h"
#include "gateways/wkr/client.h"
#include "testing/fakes.h"

namespace plovet::gateways::wkr {
namespace {

// With one reply queued and no retries, the threads can all get "r1" only if one of them fetches
// it and the rest read the cache.
TEST(WKRClientConcurrencyTest, ConcurrentCallersSendOneRequest) {
  auto transport = std::make_shared<testing::FakeTransport>();
  transport->Push(200, R"({"data":[{"id":"r1","title":"t"}]})");
  Client client(orvane::NewClientWithRetry(transport, nullptr, 0, std::chrono::seconds(1),
                                           std::make_shared<testing::FakeSleeper>()),
                nullptr);
  std::vector<std::thread> callers;
  // Sized before the threads start, so each writes its own element and nothing is reallocated.
  std::vector<std::string> ids(8);
  for (size_t i = 0; i < ids.size(); ++i) {
    // i is captured by value because the loop goes on changing it.
    callers.emplace_back([&, i] {
      Result<Resource> r = client.GetWKRResource(false);
      ids[i] = r ? r->ID : r.error().message();
    });
  }
  // The threads must end before ids is read.
  for (auto& c : callers) c.join();
  for (const auto& id : ids) EXPECT_EQ(id, "r1");
  EXPECT_EQ(transport->Calls().size(), 1u);
}

}  // namespace
}  // namespace plovet::gateways::wkr
