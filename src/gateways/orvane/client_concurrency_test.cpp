// Several threads send through one sign-on client and retrying transport while the token is
// renewed: every request carries a whole bearer text that was issued, and nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "gateways/orvane/client.h"
#include "orvane/scripted_http_client.h"
#include "orvane/sso_client.h"
#include "testing/fakes.h"

namespace plovet::gateways::orvane {
namespace {

// A stand-in for the agent core's identity service and the services behind it. Like the real one it
// refuses (401) only a bearer that a renewal has replaced: a token request is answered with the token
// in force, and only Rotate replaces it. Rotate waits until every sender has been served since the
// last rotation, so a request meets at most the one replacement that happened while it was on its
// way, and its retry with the renewed token succeeds whatever the threads' timing.
class TokenIssuer {
 public:
  // The first rotation waits for nobody.
  explicit TokenIssuer(int senders) : senders_(senders) {
    for (int t = 0; t < senders; ++t) served_.insert(std::to_string(t));
  }

  Result<ipc::HttpResponse> Handle(const ipc::HttpRequest& req) {
    ipc::HttpResponse resp;
    resp.status = 200;
    if (req.url == "http://localhost/idp/clients") {
      resp.body = R"({"client_id":"c","client_secret":"s"})";
      return resp;
    }
    std::lock_guard lock(mu_);
    if (req.url == "http://localhost/idp/token") {
      resp.body = R"({"access_token":"tok-)" + std::to_string(current_) + R"("})";
      return resp;
    }
    std::string auth = GetHeader(req.headers, "Authorization");
    if (!auth.starts_with("Bearer tok-") || std::stoi(auth.substr(11)) > current_) bad_.push_back(auth);
    if (auth != "Bearer tok-" + std::to_string(current_)) {
      refused_++;
      resp.status = 401;
      return resp;
    }
    served_.insert(req.url.substr(req.url.rfind('/') + 1));
    if (static_cast<int>(served_.size()) == senders_) round_done_.notify_all();
    return resp;
  }

  // Replaces the token in force as soon as every sender was served with the one before; false when
  // stopped first.
  bool Rotate() {
    std::unique_lock lock(mu_);
    round_done_.wait(lock, [&] { return stopped_ || static_cast<int>(served_.size()) == senders_; });
    if (stopped_) return false;
    served_.clear();
    current_++;
    return true;
  }
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    round_done_.notify_all();
  }

  std::vector<std::string> Bad() const {
    std::lock_guard lock(mu_);
    return bad_;
  }
  int Refused() const {
    std::lock_guard lock(mu_);
    return refused_;
  }

 private:
  const int senders_;
  mutable std::mutex mu_;
  std::condition_variable round_done_;
  int current_ = 0;
  bool stopped_ = false;
  std::set<std::string> served_;  // the senders served since the last rotation
  std::vector<std::string> bad_;
  int refused_ = 0;
};

TEST(RetryingClientConcurrencyTest, RequestsWhileTheTokenIsRenewed) {
  constexpr int kSenders = 4;
  constexpr int kRequestsEach = 150;
  TokenIssuer issuer(kSenders);
  auto http = std::make_shared<testing::ScriptedHttpClient>();
  http->SetHandler([&issuer](const ipc::HttpRequest& req) { return issuer.Handle(req); });
  su_orvane::Backend backend = su_orvane::NewBackend(http);
  auto sso = su_orvane::NewSSOClient("plovet", backend, backend, log::Logger::Discard());
  ASSERT_TRUE(sso.has_value()) << sso.error().message();
  std::shared_ptr<RetryableTransport> client =
      NewClientWithRetry(*sso, log::Logger::Discard(), 3, std::chrono::seconds(1), std::make_shared<testing::FakeSleeper>())
          ->WithRetryableCodes({502});

  // The senders start with a token already replaced: the first request meets a 401 and the
  // classifier renews.
  ASSERT_TRUE(issuer.Rotate());
  std::atomic<int> failures{0};
  // Renewals alternate between one the client learns of from a 401 and one it asks for itself while
  // the senders read the bearer text.
  std::thread renewer([&] {
    for (int round = 0; issuer.Rotate(); ++round) {
      if (round % 2 == 1 && (*sso)->RefreshToken()) failures.fetch_add(1);
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        Response resp = client->DoRetryableRequest("GET", "/api/svc/" + std::to_string(t), std::nullopt, {});
        if (resp.error || resp.status != 200) failures.fetch_add(1);
      }
    });
  }
  for (auto& s : senders) s.join();
  issuer.Stop();
  renewer.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(issuer.Bad().empty()) << issuer.Bad().size() << " requests carried a bearer never issued, first: "
                                    << issuer.Bad().front();
  EXPECT_GE(issuer.Refused(), 1);
}

}  // namespace
}  // namespace plovet::gateways::orvane
