/*
 * Checks which calls the two dependency cachers make on the credentials store and the script
 * repository, and with which route header. The recording fakes write each call as one string with
 * operation, id and route, so one ElementsAre compares all of these and the order. A credential is
 * read with the route "external", then stored, updated and deleted with "local". The last tests
 * cover the header helper and the map from namespace to cacher.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "deps/credentials_cacher.h"
#include "deps/dependency_sync.h"
#include "deps/scripts_cacher.h"

namespace plovet::deps {
namespace {

using gateways::RequestContext;
using gateways::credstore::CredObject;

std::string Route(const RequestContext& ctx) {
  return GetHeader(gateways::HTTPHeadersFromContext(ctx), "X-Proxy-ForceRoute");
}

// Records what the cacher asks of the credentials store; answers with the queued errors.
class RecordingCredStore final : public gateways::credstore::CredentialsStore {
 public:
  std::vector<std::string> calls;  // "<op> <id> <route>"
  Error storeError;
  Error getError;
  CredObject stored;
  // Changes the record that GetCredentialsByID answers.
  std::function<void(CredObject&)> alterReply;

  // Logs the call and keeps the record before it answers, so a test sees the attempt even when
  // storeError makes it fail.
  Error StoreCredentials(const RequestContext& ctx, const CredObject& c) override {
    calls.push_back("store " + c.ID + " " + Route(ctx));
    stored = c;
    return storeError;
  }
  Error UpdateIdentityAndSecret(const RequestContext& ctx, const CredObject& c) override {
    calls.push_back("update " + c.ID + " " + Route(ctx));
    stored = c;
    return {};
  }
  Result<CredObject> GetCredentialsByID(const RequestContext& ctx, const std::string& id, bool includeSecret) override {
    calls.push_back("get " + id + " " + Route(ctx) + (includeSecret ? " with secret" : ""));
    // The call is already logged here, so a failed read still counts as one call.
    if (getError) return Fail(getError);
    CredObject c;
    c.ID = id;
    c.Params.Identity = "admin";
    c.Params.Secret.Plain = "pw";
    // Runs last, so a case can clear or replace any of the values set above, the id included.
    if (alterReply) alterReply(c);
    return c;
  }
  Error DeleteCredentialsByID(const RequestContext& ctx, const std::string& id) override {
    calls.push_back("delete " + id + " " + Route(ctx));
    return {};
  }
  // Answers an error and logs nothing: a cacher that listed credentials would fail instead of
  // passing unnoticed.
  Result<std::vector<CredObject>> GetCredentials(const RequestContext&, const gateways::credstore::CredFilters&) override {
    return Fail(Error("not used"));
  }
};

class RecordingScriptRepo final : public gateways::scriptrepo::ScriptRepository {
 public:
  std::vector<std::string> calls;
  Error SyncScripts(const RequestContext& ctx, const std::vector<std::string>& guids) override {
    // Joins the ids of one request into one entry, so a sync of S9 alone reads "sync S9 local" and
    // a second id would show up in the same string.
    std::string call = "sync";
    for (const auto& g : guids) call += " " + g;
    calls.push_back(call + " " + Route(ctx));
    return {};
  }
  Error DeleteScriptByID(const RequestContext& ctx, const std::string& guid) override {
    calls.push_back("delete " + guid + " " + Route(ctx));
    return {};
  }
};

// Together these two give the id of the local copy, "C1@P7": the credential's path, then the
// policy's ID.
const model::Dependency kC1{.Namespace = "credentials_store", .Path = "C1"};
const model::Policy kP7{.ID = "P7"};

// One store and one cacher serve all the steps. The calls are cleared between steps, but
// storeError and getError keep their values until they are set again.
TEST(CredentialsCacher, CopiesTheCloudCredentialUnderThePolicysOwnIdAndUpdatesAnExistingCopy) {
  auto store = std::make_shared<RecordingCredStore>();
  CredentialsCacher cacher(store);
  EXPECT_FALSE(cacher.CacheDependency({}, kC1, kP7));
  EXPECT_THAT(store->calls, ::testing::ElementsAre("get C1 external with secret", "store C1@P7 local"));
  EXPECT_EQ(store->stored.Params.Secret.Plain, "pw");

  store->calls.clear();
  // An id that already exists is not reported as a failure: the cacher goes on to update the copy,
  // and the outcome is that of the update.
  store->storeError = gateways::credstore::ErrCredentialIDAlreadyExists();
  EXPECT_FALSE(cacher.CacheDependency({}, kC1, kP7));
  EXPECT_THAT(store->calls, ::testing::ElementsAre("get C1 external with secret", "store C1@P7 local",
                                                   "update C1@P7 local"));

  store->calls.clear();
  const Error down("store down");
  store->storeError = down;
  EXPECT_TRUE(cacher.CacheDependency({}, kC1, kP7).Has(down));
  EXPECT_EQ(store->calls.size(), 2u) << "only an existing id leads to an update";

  store->calls.clear();
  // storeError is still set from the step before, so the message proves that the read's error is
  // returned, and the single call that no store was tried.
  store->getError = Error("no such credential");
  EXPECT_EQ(cacher.CacheDependency({}, kC1, kP7).message(), "no such credential");
  EXPECT_EQ(store->calls.size(), 1u);

  store->calls.clear();
  // Succeeds although both errors are still set, because removal neither reads nor stores; it only
  // deletes the local copy.
  EXPECT_FALSE(cacher.RemoveDependencyFromCache({}, kC1, kP7));
  EXPECT_THAT(store->calls, ::testing::ElementsAre("delete C1@P7 local"));
}

// Each case spoils one value of an otherwise good reply. The last expected text has two blanks in
// a row, with the empty id between them.
TEST(CredentialsCacher, ARecordWithoutIdentityOrSecretOrOfAnotherCredentialIsNotCopied) {
  struct Case {
    std::string name;
    std::function<void(CredObject&)> alter;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no identity", [](CredObject& c) { c.Params.Identity.clear(); }, "credential C1 has no identity"},
      {"no secret", [](CredObject& c) { c.Params.Secret.Plain.clear(); }, "credential C1 has no secret"},
      {"another credential", [](CredObject& c) { c.ID = "C2"; }, "credentials store answered credential C2 for C1"},
      {"no id", [](CredObject& c) { c.ID.clear(); }, "credentials store answered credential  for C1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<RecordingCredStore>();
    store->alterReply = c.alter;
    CredentialsCacher cacher(store);
    EXPECT_EQ(cacher.CacheDependency({}, kC1, kP7).message(), c.error);
    // The single call shows that the reply is checked before anything is written to the local
    // store.
    EXPECT_THAT(store->calls, ::testing::ElementsAre("get C1 external with secret"));
  }
}

// A script keeps its own id locally: the calls name "S9" without the policy, unlike the "C1@P7" of
// a credential.
TEST(ScriptsCacher, SyncsAndDeletesTheScriptLocally) {
  auto repo = std::make_shared<RecordingScriptRepo>();
  ScriptsCacher cacher(repo);
  const model::Dependency s9{.Namespace = "script_repository", .Path = "S9"};
  EXPECT_FALSE(cacher.CacheDependency({}, s9, kP7));
  EXPECT_FALSE(cacher.RemoveDependencyFromCache({}, s9, kP7));
  EXPECT_THAT(repo->calls, ::testing::ElementsAre("sync S9 local", "delete S9 local"));
}

TEST(WithForceRoute, KeepsTheCallersHeadersAndNeverChangesTheCallersSet) {
  HeaderMap headers;
  SetHeader(headers, "X-Trace", "t1");
  RequestContext caller = gateways::SetContextHTTPHeaders(RequestContext(), headers);
  // Both contexts are made from the same caller before either is read. If they shared one header
  // set, the later "local" would also show up in the first.
  RequestContext external = WithForceRoute(caller, "external");
  RequestContext local = WithForceRoute(caller, "local");
  EXPECT_EQ(Route(external), "external");
  EXPECT_EQ(Route(local), "local");
  EXPECT_EQ(GetHeader(gateways::HTTPHeadersFromContext(local), "X-Trace"), "t1");
  EXPECT_FALSE(HasHeader(gateways::HTTPHeadersFromContext(caller), "X-Proxy-ForceRoute"));
}

TEST(NewDependencyCachers, ServesExactlyTheTwoNamespaces) {
  auto cachers = NewDependencyCachers(std::make_shared<RecordingCredStore>(), std::make_shared<RecordingScriptRepo>());
  ASSERT_EQ(cachers.size(), 2u);
  // The cast to a pointer gives null for a cacher of another type, and at throws for a missing
  // key. With the size of 2 checked above, no third namespace can be present.
  EXPECT_TRUE(dynamic_cast<CredentialsCacher*>(cachers.at("credentials_store").get()));
  EXPECT_TRUE(dynamic_cast<ScriptsCacher*>(cachers.at("script_repository").get()));
}

}  // namespace
}  // namespace plovet::deps
