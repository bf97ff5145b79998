/*
 * Runs four client threads against one simulator over its socket while the main thread changes the
 * scenario, expires tokens and reads the recorded requests. In each of ten rounds a caller signs
 * on, sends three GET requests and publishes a unit location.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/local_client.h"
#include "sim/orvane_sim.h"
#include "testing/fakes.h"

namespace plovet::sim {
namespace {

// Many callers sign on and use the agent API while the scenario changes and tokens expire.
TEST(OrvaneSimConcurrencyTest, ServesConcurrentCallersWhileTheScenarioChanges) {
  testing::TempDir dir;
  SimOptions options;
  options.socket_path = dir.File("orvane.sock");
  auto sim = OrvaneSim::Start(std::move(options));
  ASSERT_TRUE(sim.has_value()) << sim.error().message();
  ipc::LocalClientOptions client_options;
  client_options.socket_path = (*sim)->socket_path();
  ipc::LocalClient client(client_options);

  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      HeaderMap agent;
      SetHeader(agent, "User-Agent", "unit" + std::to_string(t));
      for (int i = 0; i < 10; ++i) {
        auto creds = client.Do(ipc::HttpRequest{"POST", "http://localhost/idp/clients", agent, ""});
        // A failed sign-on skips the round's GET requests, which then makes the exact count at the
        // end fail.
        if (!creds || creds->status != 200) continue;
        Json c = Json::parse(creds->body);
        auto token = client.Do(ipc::HttpRequest{"POST", "http://localhost/idp/token", {},
                                                "client_id=" + c["client_id"].get<std::string>() + "&client_secret=" +
                                                    c["client_secret"].get<std::string>() + "&grant_type=client_credentials"});
        if (!token || token->status != 200) continue;
        HeaderMap auth;
        SetHeader(auth, "Authorization", "Bearer " + Json::parse(token->body)["access_token"].get<std::string>());
        for (const char* path : {"/api/agent/v1/registration", "/api/wkr/resources", "/api/agent/v1/units"}) {
          auto reply = client.Do(ipc::HttpRequest{"GET", std::string("http://localhost") + path, auth, ""});
          // A token may be expired between its issue and its use, so 401 is as good an answer as
          // 200.
          if (reply && (reply->status == 200 || reply->status == 401)) answered++;
        }
        client.Do(ipc::HttpRequest{"PUT", "http://localhost/api/agent/v1/units/unit" + std::to_string(t), auth,
                                   R"({"location":"http://127.0.0.1:1"})"});
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    (*sim)->SetRegistration(i % 2 ? RegistrationMode::None : RegistrationMode::Cloud);
    ASSERT_FALSE((*sim)->MergeScenario(Json{{"services", {{"wkr", {{"resources", Json::array()}}}}}}));
    // Happens at 0, 5, 10 and 15, so four times during the run.
    if (i % 5 == 0) (*sim)->ExpireTokens();
    (*sim)->Requests();
  }
  for (auto& c : callers) c.join();
  // Four callers, ten rounds and three GET requests make 120 answers.
  EXPECT_EQ(answered.load(), 4 * 10 * 3);
  // A round sends six requests: two to sign on, three GET and one PUT, so 240 in all. The default
  // number of kept requests must be at least that.
  EXPECT_GE((*sim)->Requests().size(), 4u * 10 * 6);
}

}  // namespace
}  // namespace plovet::sim
