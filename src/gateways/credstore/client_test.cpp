/*
 * Tests Client against a fake transport: a test queues replies with Push, makes the calls, and
 * then compares the requests noted by Calls() or the returned records and error texts. Replies are
 * used up in the order they were queued, so every call that reaches the transport needs its own
 * Push before it. A table of failures pins the exact error texts, and a last test covers
 * MaskSecret alone.
 */
#include "gateways/credstore/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "gateways/credstore/secret_mask.h"
#include "gateways/fake_retryable_transport.h"

namespace plovet::gateways::credstore {
namespace {

using ::testing::HasSubstr;
using testing::FakeRetryableTransport;

class CredStoreClientTest : public ::testing::Test {
 protected:
  RequestContext Routed(const std::string& route) {
    HeaderMap headers;
    SetHeader(headers, "X-Proxy-ForceRoute", route);
    return SetContextHTTPHeaders(RequestContext(), headers);
  }

  // Declared before client_, whose initialiser uses this pointer; members are initialised in order
  // of declaration.
  std::shared_ptr<FakeRetryableTransport> transport_ = std::make_shared<FakeRetryableTransport>();
  // The base has a scheme, a host and a closing slash; the expected paths below show that only its
  // path is kept, with one slash before "credentials".
  Client client_{"http://localhost/api/credentials_store/v3/", transport_};
};

TEST_F(CredStoreClientTest, ReadsOneCredentialWithItsSecretDecodedAndTheContextHeaders) {
  // The text after the object must be ignored. The secret holds a control byte, which could not
  // stand unescaped in a JSON string but survives as Base64.
  transport_->Push(200, R"({"scope":{"type":"t","subType":"s"},"identity":"admin","secret":")" +
                            Base64Encode("pa:ss\x01") + R"(","id":"C1","tenant":"x","version":3} trailing)");
  auto got = client_.GetCredentialsByID(Routed("external"), "C1@P7", true);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Params.Secret.Plain, "pa:ss\x01");
  EXPECT_EQ(got->Params.Identity, "admin");
  EXPECT_EQ(got->Params.Scope.SubType, "s");
  EXPECT_EQ(got->Version, 3);

  // A reply without a secret is not an error.
  transport_->Push(200, R"({"id":"C1"})");
  ASSERT_TRUE(client_.GetCredentialsByID({}, "a b/c", false));

  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].retryable) << "single attempts only";
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].path, "/api/credentials_store/v3/credentials/C1@P7?include_secret=true");
  EXPECT_EQ(GetHeader(calls[0].headers, "X-Proxy-ForceRoute"), "external");
  EXPECT_EQ(calls[1].path, "/api/credentials_store/v3/credentials/a%20b%2Fc") << "an id stays one path element";
  EXPECT_TRUE(calls[1].headers.empty());

  // Refused before any request.
  EXPECT_TRUE(client_.GetCredentialsByID({}, "", true).error().Has(ErrCredentialIDNotSpecified()));
  EXPECT_TRUE(client_.GetCredentialsByID({}, "..", true).error().Has(ErrCredentialIDInvalid()));
  EXPECT_TRUE(client_.DeleteCredentialsByID({}, "").Has(ErrCredentialIDNotSpecified()));
  // Still two: the refused calls used up neither a request nor a queued reply.
  EXPECT_EQ(transport_->Calls().size(), 2u);
}

TEST_F(CredStoreClientTest, StoresWithTheSecretInBase64AndRecognisesAnExistingID) {
  CredObject cred;
  cred.ID = "C1@P7";
  cred.Params.Scope = {"t", "s", std::nullopt};
  cred.Params.Identity = "admin";
  cred.Params.Secret.Plain = "hunter2";
  cred.Params.TTL = 60;
  transport_->Push(201);
  EXPECT_FALSE(client_.StoreCredentials(Routed("local"), cred));
  transport_->Push(409, "exists");
  EXPECT_TRUE(client_.StoreCredentials({}, cred).Has(ErrCredentialIDAlreadyExists()));
  // A redirect status counts as stored too, as the client only tests for 400 and above.
  transport_->Push(302);
  EXPECT_FALSE(client_.StoreCredentials({}, cred)) << "below 400 is success";

  transport_->Push(204);
  EXPECT_FALSE(client_.UpdateIdentityAndSecret(Routed("local"), cred));
  transport_->Push(409, "conflict");
  EXPECT_EQ(client_.UpdateIdentityAndSecret({}, cred).message(), "store credentials failed with code 409 response: conflict");

  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/api/credentials_store/v3/credentials");
  // Base64 of "hunter2" is "aHVudGVyMg=="; fields with no value, such as the description, are left
  // out of the body.
  EXPECT_EQ(calls[0].body,
            R"({"scope":{"type":"t","subType":"s"},"ttl":60,"identity":"admin","secret":"aHVudGVyMg==","id":"C1@P7"})");
  EXPECT_EQ(GetHeader(calls[0].headers, "X-Proxy-ForceRoute"), "local");
  EXPECT_EQ(calls[3].method, "PUT");
  EXPECT_EQ(calls[3].path, "/api/credentials_store/v3/credentials/C1@P7/identity_and_secret");
  EXPECT_EQ(calls[3].body, R"({"identity":"admin","secret":"aHVudGVyMg=="})");
}

TEST_F(CredStoreClientTest, ListsWithSortedFiltersAndFailsWholeOnOneBadSecret) {
  // "YQ==" is "a"; the second record has no secret and must still be listed.
  transport_->Push(200, R"([{"id":"a","secret":"YQ=="},{"id":"b"}])");
  auto listed = client_.GetCredentials({}, CredFilters{.TenantID = "t", .Limit = 10});
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Params.Secret.Plain, "a");
  transport_->Push(200, "[]");
  ASSERT_TRUE(client_.GetCredentials({}, CredFilters{.ScopeType = "x y", .Order = "asc", .After = "1"}));

  // "****" is not Base64 and its first character is already illegal, hence byte 0 below. The good
  // record "a" before it is not returned either.
  transport_->Push(200, R"([{"id":"a","secret":"YQ=="},{"id":"b","secret":"****"}])");
  auto bad = client_.GetCredentials({}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to decode credentials for id b: illegal base64 data at input byte 0");

  auto calls = transport_->Calls();
  // Keys come out in alphabetical order, not in the order of the fields, and a space becomes "+"
  // here while it is %20 in a path.
  EXPECT_EQ(calls[0].path, "/api/credentials_store/v3/credentials?limit=10&tenant_id=t");
  EXPECT_EQ(calls[1].path, "/api/credentials_store/v3/credentials?after=1&order=asc&scope_type=x+y");
  EXPECT_EQ(calls[2].path, "/api/credentials_store/v3/credentials");
}

TEST_F(CredStoreClientTest, FailureTexts) {
  const Error down("connection refused");
  struct Case {
    std::string name;
    Response reply;
    // A function, so that the request is made only after the loop has queued its reply.
    std::function<Error()> call;
    std::string want;
  };
  // The transport failures carry status 424 as well, yet the text never shows it, because
  // reply.error is checked before the status. In "get bad secret" the three characters "abc" are
  // legal, but the fourth of the Base64 group is missing, so the offset is 3.
  const std::vector<Case> cases = {
      {"get 500", {500, "oops", {}}, [&] { return client_.GetCredentialsByID({}, "c", true).error(); },
       "getting credentials id c failed with code 500 response: oops"},
      {"get transport", {424, "", down}, [&] { return client_.GetCredentialsByID({}, "c", true).error(); },
       "failed to get credentials with id c: connection refused"},
      {"get garbage", {200, "<html>", {}}, [&] { return client_.GetCredentialsByID({}, "c", true).error(); },
       "failed to decode id c: invalid JSON value at byte 1"},
      {"get wrong type", {200, R"({"version":"3"})", {}}, [&] { return client_.GetCredentialsByID({}, "c", true).error(); },
       "failed to decode id c: json: cannot unmarshal string into field CredObject.version of type int64"},
      {"get bad secret", {200, R"({"secret":"abc"})", {}},
       [&] { return client_.GetCredentialsByID({}, "c", true).error(); },
       "failed to decode credentials with id c: illegal base64 data at input byte 3"},
      {"delete 404", {404, "none", {}}, [&] { return client_.DeleteCredentialsByID({}, "c"); },
       "deleting credentials failed with code 404 response: none"},
      {"delete transport", {424, "", down}, [&] { return client_.DeleteCredentialsByID({}, "c"); },
       "failed to delete credentials with id c: connection refused"},
      {"list 401", {401, "no", {}}, [&] { return client_.GetCredentials({}, {}).error(); },
       "getting credentials failed with code 401 response: no"},
      {"list transport", {424, "", down}, [&] { return client_.GetCredentials({}, {}).error(); },
       "failed to get credentials connection refused"},
      {"list garbage", {200, "{", {}}, [&] { return client_.GetCredentials({}, {}).error(); },
       "failed to decode invalid JSON document"},
      {"store 500", {500, "x", {}}, [&] { return client_.StoreCredentials({}, CredObject{.ID = "c"}); },
       "store credentials failed with code 500 response: x"},
      {"store transport", {424, "", down},
       [&] {
         CredObject c{.ID = "c"};
         c.Params.Identity = "u";
         // Set so that the expected text proves the secret is emptied: it reads "Secret: ID:c"
         // although the identity is printed.
         c.Params.Secret.Plain = "pw";
         return client_.StoreCredentials({}, c);
       },
       "failed to store credentials {Scope:{Type: SubType: Value:<nil>} Description:<nil> TTL:<nil> Identity:u "
       "Secret: ID:c}: connection refused"},
  };
  for (const auto& c : cases) {
    transport_->Push(c.reply);
    Error err = c.call();
    EXPECT_EQ(err.message(), c.want) << c.name;
    if (c.reply.error) {
      EXPECT_TRUE(err.Has(down)) << c.name << ": the cause stays recognisable";
    }
  }
}

TEST(SecretMask, MasksEveryFormOfTheSecret) {
  // For p"w the JSON form is p\"w, with a backslash, and the Base64 form is cCJ3. The plain form
  // is not part of either, so each needs its own replacement.
  EXPECT_EQ(MaskSecret(R"(got "p\"w" and cCJ3 and p"w)", "p\"w"), "got \"[secret]\" and [secret] and [secret]");
  EXPECT_EQ(MaskSecret("nothing here", ""), "nothing here");
}

}  // namespace
}  // namespace plovet::gateways::credstore
