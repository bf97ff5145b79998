/*
 * Checks the job encoding and decoding, then the HTTP client on top of it, without any network. A
 * fake transport stands in for the service: a test first pushes the reply, then calls the client,
 * and afterwards reads the recorded requests from Calls(). Expected paths, bodies and error
 * messages are literal strings, so a change of wording or escaping in the client shows up here.
 */
#include "gateways/scheduler/client.h"

#include <functional>

#include <gtest/gtest.h>

#include "gateways/fake_transport.h"

namespace plovet::gateways::scheduler {
namespace {

using testing::FakeTransport;

// Reduces a Result to its error, so that operations returning a value fit the same `call` column
// of the tables as those returning a plain Error. Success becomes an empty Error, which tests as
// false.
template <class T>
Error ErrOf(const Result<T>& result) {
  return result ? Error() : result.error();
}

// The base URL has a host and a trailing slash on purpose. The expected paths begin at
// /api/scheduler and have no double slash, so each path check also covers the reduction of the
// base to its path.
struct ClientFixture : ::testing::Test {
  // Must stay declared before `client`, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  Client client{"http://ignored:1/api/scheduler/", transport};
  RequestContext ctx = SetContextHTTPHeaders(RequestContext{}, HeaderMap{{"X-Proxy-ForceRoute", {"cloud"}}});
};

TEST(JobTest, EncodingWritesScheduleAndEventAlwaysAndTheRestOnlyWhenSet) {
  Job bare;
  // Empty raw values come out as null and a false flag is left out, so the encoded text does not
  // tell a disabled job from one whose flag was never set.
  EXPECT_EQ(*EncodeJob(bare), R"({"schedule":null,"event":{"type":"","receiver":"","payload":null}})");

  Job full{R"({"cron": "* * *"})", Event{"PUT", "/api/x/sched", R"({"id":"S<1>"})"}, "S<1>", "T", true,
           "2024-05-10T14:30:00Z", "2024-05-09T14:30:00Z", true};
  EXPECT_EQ(*EncodeJob(full),
            R"({"schedule":{"cron": "* * *"},"event":{"type":"PUT","receiver":"/api/x/sched","payload":{"id":"S<1>"}},)"
            R"("id":"S\u003c1\u003e","tenantId":"T","enabled":true,"nextRunTime":"2024-05-10T14:30:00Z",)"
            R"("lastRunTime":"2024-05-09T14:30:00Z","runMissed":true})");

  // An unclosed brace is not a JSON value, so the whole encoding fails instead of sending a broken
  // body.
  Job broken;
  broken.Schedule = "{";
  EXPECT_FALSE(EncodeJob(broken).has_value());
}

TEST(JobTest, DecodingReadsOnlyTheFirstValue) {
  // The closing brace inside the string "}" must not count as a bracket, and the text after the
  // object would be a syntax error if it were parsed. The time keeps its +02:00 offset because it
  // is stored as text.
  auto job = DecodeJob(R"( {"id": "S1", "nextRunTime": "2024-05-10T14:30:00+02:00", "schedule": [1, {"a": "}"}],
                           "event": {"type": "PUT", "payload": {"id": "S1"}}, "enabled": true} trailing {)");
  ASSERT_TRUE(job.has_value()) << job.error().message();
  EXPECT_EQ(job->ID, "S1");
  EXPECT_EQ(job->NextRunTime, "2024-05-10T14:30:00+02:00");
  EXPECT_EQ(job->Schedule, R"([1, {"a": "}"}])");
  EXPECT_EQ(job->Event, (Event{"PUT", "", R"({"id": "S1"})"}));
  EXPECT_TRUE(job->Enabled);

  // The list ends at the first closing bracket; the extra one after it is not read.
  auto jobs = DecodeJobs(R"([{"id": "a"}, {"id": "b"}]])");
  ASSERT_TRUE(jobs.has_value());
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[1].ID, "b");

  EXPECT_EQ(DecodeJob("").error().message(), "EOF");
  EXPECT_EQ(DecodeJob(R"({"id": 5})").error().message(),
            "json: cannot unmarshal number into Go struct field Job.id of type string");
  EXPECT_EQ(DecodeJobs(R"({"id": "a"})").error().message(), "json: cannot unmarshal object into Go value of type []Job");
  EXPECT_FALSE(DecodeJob(R"({"id": "a")").has_value());
}

TEST_F(ClientFixture, RequestsCarryTheContextHeadersAndBuildTheirPaths) {
  struct Case {
    std::function<Error()> call;
    std::string method;
    std::string path;
    std::optional<std::string> body;
  };
  // The lambdas below capture `job`, `ctx` and the client by reference, so these must stay
  // unchanged and alive until the loop has run them.
  Job job;
  job.ID = "S1";
  // EnableJobByID writes the id twice with different escaping: "S 1" is S%201 in the path and S+1
  // in the query. In the last case the slashes become %2F, so the id stays one path segment and
  // cannot climb out of /jobs.
  const Case cases[] = {
      {[&] { return ErrOf(client.CreateJob(ctx, job, false)); }, "POST",
       "/api/scheduler/jobs?validate_only=false", *EncodeJob(job)},
      {[&] { return ErrOf(client.CreateJob(ctx, job, true)); }, "POST",
       "/api/scheduler/jobs?validate_only=true", *EncodeJob(job)},
      {[&] { return ErrOf(client.GetJobByID(ctx, "S1")); }, "GET", "/api/scheduler/jobs/S1", std::nullopt},
      {[&] { return client.DeleteJobByID(ctx, "S1"); }, "DELETE", "/api/scheduler/jobs/S1", std::nullopt},
      {[&] { return ErrOf(client.GetJobs(ctx, 25)); }, "GET", "/api/scheduler/jobs?limit=25", std::nullopt},
      {[&] { return client.DeleteAllJobs(ctx); }, "DELETE", "/api/scheduler/jobs", std::nullopt},
      {[&] { return client.EnableJobByID(ctx, "S 1", true); }, "PUT", "/api/scheduler/jobs/S%201/enabled?jobId=S+1",
       "true"},
      {[&] { return client.EnableJobByID(ctx, "S1", false); }, "PUT", "/api/scheduler/jobs/S1/enabled?jobId=S1",
       "false"},
      {[&] { return ErrOf(client.GetJobByID(ctx, "a/../../x")); }, "GET",
       "/api/scheduler/jobs/a%2F..%2F..%2Fx", std::nullopt},
  };
  for (const auto& c : cases) {
    // The reply must suit the decoder: GetJobs, the only path with a limit, needs an array, while
    // GetJobByID needs an object.
    transport->Push(200, c.method == "GET" && c.path.find("limit") != std::string::npos ? "[]" : R"({"id": "S1"})");
    EXPECT_FALSE(c.call()) << c.path;
  }
  auto calls = transport->Calls();
  // Stops the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].method, cases[i].method);
    EXPECT_EQ(calls[i].path, cases[i].path);
    EXPECT_EQ(calls[i].body, cases[i].body) << cases[i].path;
    // Comparing the whole map also proves that the client adds no header of its own.
    EXPECT_EQ(calls[i].headers, (HeaderMap{{"X-Proxy-ForceRoute", {"cloud"}}}));
  }
}

TEST_F(ClientFixture, AContextWithoutHeadersSendsNone) {
  transport->Push(204);
  EXPECT_FALSE(client.DeleteJobByID(RequestContext{}, "S1"));
  EXPECT_TRUE(transport->Calls().at(0).headers.empty());
}

TEST_F(ClientFixture, SuccessResults) {
  transport->Push(201, "created S1");
  EXPECT_EQ(*client.CreateJob(ctx, Job{}, false), "created S1");
  // 399 is the highest status that still counts as success; its body is decoded like that of a
  // 200.
  transport->Push(399, R"({"id": "S1", "nextRunTime": "2024-05-10T14:30:00+02:00"})");
  EXPECT_EQ(client.GetJobByID(ctx, "S1")->NextRunTime, "2024-05-10T14:30:00+02:00");
  transport->Push(200, R"([{"id": "a"}, {"id": "b", "runMissed": true}])");
  auto jobs = client.GetJobs(ctx, 2);
  ASSERT_TRUE(jobs.has_value());
  EXPECT_EQ(jobs->size(), 2u);
  EXPECT_TRUE(jobs->at(1).RunMissed);
}

// Covers three kinds of failure: a transport error, a status of 400 or more, and a successful
// status whose body cannot be decoded. The wording differs between operations, for example
// "response:" against "response", and is pinned as it stands.
TEST_F(ClientFixture, FailuresCarryTheirTexts) {
  const Error down("NETWORK_UNAVAILABLE");
  struct Case {
    std::function<Error()> call;
    Response reply;
    std::string text;
  };
  const Case cases[] = {
      {[&] { return ErrOf(client.CreateJob(ctx, Job{}, false)); }, {-1, "", down},
       "failed to create job NETWORK_UNAVAILABLE"},
      {[&] { return ErrOf(client.CreateJob(ctx, Job{}, false)); }, {409, "exists", {}},
       "create jobs failed with code 409 response: exists"},
      {[&] { return ErrOf(client.GetJobByID(ctx, "S1")); }, {-1, "", down},
       "failed to get job err: NETWORK_UNAVAILABLE"},
      {[&] { return ErrOf(client.GetJobByID(ctx, "S1")); }, {404, "no job", {}},
       "get job by id failed with code 404 response no job"},
      {[&] { return ErrOf(client.GetJobByID(ctx, "S1")); }, {200, "[1", {}},
       "decode failed unexpected end of JSON input response [1"},
      {[&] { return client.DeleteJobByID(ctx, "S1"); }, {-1, "", down}, "failed to delete job err: NETWORK_UNAVAILABLE"},
      {[&] { return client.DeleteJobByID(ctx, "S1"); }, {500, "boom", {}},
       "delete job by id failed with code 500 response boom"},
      {[&] { return ErrOf(client.GetJobs(ctx, 1)); }, {-1, "", down}, "failed to get jobs NETWORK_UNAVAILABLE"},
      {[&] { return ErrOf(client.GetJobs(ctx, 1)); }, {400, "bad", {}},
       "get jobs failed with code 400 response: bad"},
      {[&] { return ErrOf(client.GetJobs(ctx, 1)); }, {200, "{}", {}},
       "failed to decode err: json: cannot unmarshal object into Go value of type []Job response: {}"},
      {[&] { return client.DeleteAllJobs(ctx); }, {-1, "", down}, "failed to delete all jobs NETWORK_UNAVAILABLE"},
      {[&] { return client.DeleteAllJobs(ctx); }, {403, "no", {}}, "delete all jobs failed with code 403 response no"},
      {[&] { return client.EnableJobByID(ctx, "S1", true); }, {-1, "", down},
       "failed to enable job err: NETWORK_UNAVAILABLE"},
      {[&] { return client.EnableJobByID(ctx, "S1", true); }, {400, "no", {}},
       "enable job by id failed with code 400 response no"},
  };
  for (const auto& c : cases) {
    transport->Push(c.reply);
    Error err = c.call();
    EXPECT_EQ(err.message(), c.text);
    // Only the transport failures carry an inner error; wrapping must keep it findable with Has,
    // not just copy its text.
    if (c.reply.error) {
      EXPECT_TRUE(err.Has(down)) << c.text;
    }
  }
}

TEST_F(ClientFixture, OperationsOnOneJobNeedAUsableID) {
  EXPECT_TRUE(client.GetJobByID(ctx, "").error().Has(ErrJobIDNotSpecified()));
  EXPECT_EQ(client.DeleteJobByID(ctx, "").message(), "job id is not specified");
  EXPECT_EQ(client.EnableJobByID(ctx, "", true).message(), "job id is not specified");
  // Dots are not changed by the escaping, so "." and ".." would remain special path segments; they
  // are refused like an empty id.
  EXPECT_TRUE(client.DeleteJobByID(ctx, ".."));
  EXPECT_TRUE(client.GetJobByID(ctx, ".").error());
  // No reply was pushed either: the refusal has to come before the transport is used.
  EXPECT_TRUE(transport->Calls().empty());
}

}  // namespace
}  // namespace plovet::gateways::scheduler
