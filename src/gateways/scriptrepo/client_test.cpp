/*
 * Checks the requests the script client sends and the error texts it returns, using a fake
 * transport that is given its replies before the calls and records whether each request came
 * through the retrying method.
 */
#include "gateways/scriptrepo/client.h"

#include <gtest/gtest.h>

#include "gateways/fake_retryable_transport.h"

namespace plovet::gateways::scriptrepo {
namespace {

using testing::FakeRetryableTransport;

TEST(ScriptRepoClient, SyncsAndDeletesWithSingleAttemptsAndTheContextHeaders) {
  auto transport = std::make_shared<FakeRetryableTransport>();
  Client client(kScriptExecutorBasePath, transport);
  HeaderMap headers;
  SetHeader(headers, "X-Proxy-ForceRoute", "local");
  RequestContext local = SetContextHTTPHeaders(RequestContext(), headers);

  transport->Push(200);
  EXPECT_FALSE(client.SyncScripts(local, {"a", "b"}));
  transport->Push(204);
  EXPECT_FALSE(client.SyncScripts({}, {}));
  // A redirect status is below 400 and therefore counts as success.
  transport->Push(302);
  EXPECT_FALSE(client.DeleteScriptByID(local, "S 9&x"));
  // No reply is pushed for this call; the count of three below proves that an empty guid sends
  // nothing.
  EXPECT_TRUE(client.DeleteScriptByID(local, "").Has(ErrScriptGUIDNotSpecified()));

  auto calls = transport->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // False means the request went through DoRequest, so a failure would not be repeated.
  EXPECT_FALSE(calls[0].retryable);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/api/skrivo-executor/v1/scripts:sync");
  EXPECT_EQ(calls[0].body, R"({"items":[{"guid":"a"},{"guid":"b"}]})");
  EXPECT_EQ(GetHeader(calls[0].headers, "X-Proxy-ForceRoute"), "local");
  // An empty list of guids still sends a request, with null for the items.
  EXPECT_EQ(calls[1].body, R"({"items":null})");
  EXPECT_TRUE(calls[1].headers.empty());
  EXPECT_EQ(calls[2].method, "DELETE");
  EXPECT_EQ(calls[2].path, "/api/skrivo-executor/v1/repositories/personal/scripts?guid=S+9%26x");
  EXPECT_EQ(GetHeader(calls[2].headers, "X-Proxy-ForceRoute"), "local");
}

TEST(ScriptRepoClient, FailureTexts) {
  auto transport = std::make_shared<FakeRetryableTransport>();
  // Unlike the first test, the base has a host and a trailing slash; the path check at the end
  // expects both to be gone.
  Client client("http://host/api/skrivo-executor/v1/", transport);
  const Error down("connection refused");
  // Status 424 comes with an error here, and the expected text names the error, not the code: the
  // transport failure takes precedence over the status.
  transport->Push(Response{424, "", down});
  Error sync = client.SyncScripts({}, {"a"});
  EXPECT_EQ(sync.message(), "failed to sync scripts connection refused");
  EXPECT_TRUE(sync.Has(down));
  transport->Push(404, "no script");
  EXPECT_EQ(client.SyncScripts({}, {"a"}).message(), "sync script failed with code 404 response: no script");
  transport->Push(Response{424, "", down});
  Error del = client.DeleteScriptByID({}, "a");
  EXPECT_EQ(del.message(), "failed to delete script err: connection refused");
  EXPECT_TRUE(del.Has(down));
  transport->Push(401, "denied");
  EXPECT_EQ(client.DeleteScriptByID({}, "a").message(), "delete script failed with code: 401 response: denied");
  EXPECT_EQ(transport->Calls()[0].path, "/api/skrivo-executor/v1/scripts:sync");
}

}  // namespace
}  // namespace plovet::gateways::scriptrepo
