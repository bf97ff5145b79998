// Every credentials store operation through the real retrying transport, with replies that echo
// or garble the secret: no error text and no log record may hold the secret in any form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "gateways/credstore/client.h"
#include "gateways/fake_transport.h"
#include "gateways/orvane/client.h"
#include "testing/fakes.h"

namespace plovet::gateways::credstore {
namespace {

using ::testing::HasSubstr;

TEST(CredStoreSecretsTest, NoSecretInErrorTextsOrLogs) {
  const std::string secret = "Sup3r\"s3cret!";
  const std::string encoded = Base64Encode(secret);
  const std::string escaped = R"(Sup3r\"s3cret!)";

  auto transport = std::make_shared<testing::FakeTransport>();
  auto sink = std::make_shared<log::MemorySink>();
  auto logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet");
  auto orvane = orvane::NewClientWithRetry(transport, logger, 3, std::chrono::seconds(1),
                                           std::make_shared<testing::FakeSleeper>());
  Client client(kCredentialsStoreBasePath, orvane);

  CredObject cred;
  cred.ID = "C1@P7";
  cred.Params.Identity = "admin";
  cred.Params.Secret.Plain = secret;

  std::vector<Error> errors;
  // Store: 409, a 500 whose body echoes the request, a transport failure.
  transport->Push(409, R"({"secret":")" + encoded + R"("})");
  errors.push_back(client.StoreCredentials({}, cred));
  transport->Push(500, R"({"error":"bad request","request":{"secret":")" + encoded + R"(","plain":")" + escaped +
                           R"("}})");
  errors.push_back(client.StoreCredentials({}, cred));
  transport->Push(Response{-1, "", Error("connection reset")});
  errors.push_back(client.StoreCredentials({}, cred));
  // Update: a 500 echoing the secret in plain text, and a transport failure.
  transport->Push(500, "cannot store " + secret);
  errors.push_back(client.UpdateIdentityAndSecret({}, cred));
  transport->Push(Response{-1, "", Error("connection reset")});
  errors.push_back(client.UpdateIdentityAndSecret({}, cred));
  // Read: garbage replies holding the secret, and a secret that is not Base64.
  transport->Push(200, "secret=" + secret);
  errors.push_back(client.GetCredentialsByID({}, "C1", true).error());
  transport->Push(200, R"({"id":"C1","secret":)" + encoded + "}");
  errors.push_back(client.GetCredentialsByID({}, "C1", true).error());
  transport->Push(200, R"({"id":"C1","version":")" + encoded + R"("})");
  errors.push_back(client.GetCredentialsByID({}, "C1", true).error());
  transport->Push(200, R"({"id":"C1","secret":")" + escaped + R"("})");
  errors.push_back(client.GetCredentialsByID({}, "C1", true).error());
  transport->Push(200, R"([{"id":"C1","secret":")" + escaped + R"("}])");
  errors.push_back(client.GetCredentials({}, {}).error());
  transport->Push(200, "[" + secret);
  errors.push_back(client.GetCredentials({}, {}).error());

  ASSERT_EQ(transport->Calls().size(), errors.size());
  EXPECT_EQ(transport->Calls()[0].body->find(secret), std::string::npos) << "the secret travels in Base64";
  EXPECT_THAT(*transport->Calls()[0].body, HasSubstr(encoded));

  const std::string log = sink->Text();
  EXPECT_THAT(log, HasSubstr("External request"));
  for (const auto& form : {secret, encoded, escaped, std::string("s3cret")}) {
    EXPECT_EQ(log.find(form), std::string::npos) << form << " in\n" << log;
    for (const auto& err : errors) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message().find(form), std::string::npos) << form << " in " << err.message();
    }
  }
  EXPECT_TRUE(errors[0].Has(ErrCredentialIDAlreadyExists()));
  EXPECT_THAT(errors[1].message(), HasSubstr("store credentials failed with code 500 response: "));
  EXPECT_THAT(errors[1].message(), HasSubstr("[secret]"));
}

}  // namespace
}  // namespace plovet::gateways::credstore
