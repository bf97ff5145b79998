// Several threads send through one sign-on client and retrying transport while the token is
// renewed: every request carries a whole bearer text that was issued, and nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "gateways/orvane/client.h"
#include "orvane/scripted_http_client.h"
#include "orvane/sso_client.h"
#include "testing/fakes.h"

namespace plovet::gateways::orvane {
namespace {

// A stand-in for the agent core: issues numbered tokens and answers service requests, with 401
// for every seventh one so that the classifier renews too.
class TokenIssuer {
 public:
  // Runs on the sender threads and the renewer at once, so shared state is either atomic or
  // guarded by mu_.
  Result<ipc::HttpResponse> Handle(const ipc::HttpRequest& req) {
    ipc::HttpResponse resp;
    resp.status = 200;
    if (req.url == "http://localhost/idp/clients") {
      resp.body = R"({"client_id":"c","client_secret":"s"})";
      return resp;
    }
    if (req.url == "http://localhost/idp/token") {
      std::string token = "tok-" + std::to_string(next_.fetch_add(1));
      {
        // The token is recorded before the response is returned; otherwise a request carrying it
        // could arrive first and be counted as bad.
        std::lock_guard lock(mu_);
        issued_.insert("Bearer " + token);
      }
      resp.body = R"({"access_token":")" + token + R"("})";
      return resp;
    }
    std::string auth = GetHeader(req.headers, "Authorization");
    {
      std::lock_guard lock(mu_);
      if (issued_.count(auth) == 0) bad_.push_back(auth);
    }
    // The counter starts at 0, so the requests numbered 6, 13, 20 and so on get 401. Token and
    // client registration requests return earlier and are not counted.
    if (served_.fetch_add(1) % 7 == 6) resp.status = 401;
    return resp;
  }
  std::vector<std::string> Bad() const {
    std::lock_guard lock(mu_);
    return bad_;
  }
  int Issued() const { return next_.load(); }

 private:
  std::atomic<int> next_{0};
  std::atomic<int> served_{0};
  mutable std::mutex mu_;
  std::set<std::string> issued_;
  std::vector<std::string> bad_;
};

TEST(RetryingClientConcurrencyTest, RequestsWhileTheTokenIsRenewed) {
  // The handler holds a reference to the issuer, which therefore has to outlive every thread; all
  // of them are joined before the test ends.
  TokenIssuer issuer;
  auto http = std::make_shared<testing::ScriptedHttpClient>();
  http->SetHandler([&issuer](const ipc::HttpRequest& req) { return issuer.Handle(req); });
  su_orvane::Backend backend = su_orvane::NewBackend(http);
  auto sso = su_orvane::NewSSOClient("plovet", backend, backend, log::Logger::Discard());
  ASSERT_TRUE(sso.has_value()) << sso.error().message();
  // The parent client is a temporary; the derived one keeps the transport, pauses and sleeper
  // alive through its own shared pointers. Three pauses allow four attempts per request.
  std::shared_ptr<RetryableTransport> client =
      NewClientWithRetry(*sso, log::Logger::Discard(), 3, std::chrono::seconds(1), std::make_shared<testing::FakeSleeper>())
          ->WithRetryableCodes({502});

  // Together 600 requests, not counting the repeats after a 401.
  constexpr int kSenders = 4;
  constexpr int kRequestsEach = 150;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  // Renews without a break while the senders run, so tokens change in the middle of requests. A
  // converted Error is true when the renewal failed.
  std::thread renewer([&] {
    while (!stop.load()) {
      if ((*sso)->RefreshToken()) failures.fetch_add(1);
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
  // The senders finish first, so renewal overlaps all their requests; joining the renewer before
  // setting stop would never return.
  for (auto& s : senders) s.join();
  stop.store(true);
  renewer.join();

  EXPECT_EQ(failures.load(), 0);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(issuer.Bad().empty()) << issuer.Bad().size() << " requests carried an unknown bearer, first: "
                                    << issuer.Bad().front();
  // Shows that tokens were really renewed during the run, without which the checks above would
  // prove little.
  EXPECT_GT(issuer.Issued(), 3);
}

}  // namespace
}  // namespace plovet::gateways::orvane
