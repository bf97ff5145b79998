#include "orvane/records_json.h"

#include <gtest/gtest.h>

namespace plovet::orvane {
namespace {

TEST(RecordsJsonTest, RegistrationDecodesEveryKey) {
  // The last key belongs to no field and holds a nested value, so decoding must pass over it
  // without an error.
  const std::string text = R"({"cloud":true,"origin":"o","server":"https://s","clusterId":"c","tenantId":"t",
    "emergencyUpdateURL":"https://e","zmqGateway":{"addresses":["a1","a2"],"publicKey":"gk"},
    "zmqClient":{"publicKey":"ck"},"deploymentTag":"d","units":["u1"],"unknown":{"x":[1]}})";
  Registration r;
  ASSERT_FALSE(jsoncodec::Unmarshal(text, r));
  EXPECT_TRUE(r.Cloud);
  EXPECT_EQ(r.Origin, "o");
  EXPECT_EQ(r.Server, "https://s");
  EXPECT_EQ(r.ClusterID, "c");
  EXPECT_EQ(r.TenantID, "t");
  EXPECT_EQ(r.EmergencyUpdateURL, "https://e");
  // The assertion stops the test before an empty optional is dereferenced below.
  ASSERT_TRUE(r.ZmqGateway.has_value());
  EXPECT_EQ(r.ZmqGateway->Addresses, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(r.ZmqGateway->PublicKey, "gk");
  ASSERT_TRUE(r.ZmqClient.has_value());
  EXPECT_EQ(r.ZmqClient->PublicKey, "ck");
  EXPECT_EQ(r.DeploymentTag, "d");
  EXPECT_EQ(r.Units, std::vector<std::string>{"u1"});
  // Round trip through the encoder keeps every value.
  Registration again;
  ASSERT_FALSE(jsoncodec::Unmarshal(Marshal(r), again));
  // Comparing texts shows only what the encoder writes; a field it dropped both times would go
  // unnoticed, which is why the fields are also checked singly above.
  EXPECT_EQ(Marshal(again), Marshal(r));
}

TEST(RecordsJsonTest, DecodingIsStrictAboutTypesOnly) {
  // A mismatch in a plain field names record and key, as in Registration.cloud, while a wrong kind
  // of value for a nested record names only that record's type. Null is accepted for a string, a
  // record, a list and the whole document.
  struct Case {
    std::string text;
    std::string wantErr;  // empty: decodes
  } cases[] = {
      {R"({"cloud":"true"})", "json: cannot unmarshal string into field Registration.cloud of type bool"},
      {R"({"server":1})", "json: cannot unmarshal number into field Registration.server of type string"},
      {R"({"units":"u1"})", "json: cannot unmarshal string into field Registration.units of type list"},
      {R"({"zmqGateway":[]})", "json: cannot unmarshal array into value of type ZeroMQGateway"},
      {R"([])", "json: cannot unmarshal array into value of type Registration"},
      {R"({"cloud":true,)", "invalid JSON document"},
      {"", "unexpected end of JSON input"},
      {R"({"Server":"https://s","CLOUD":true})", ""},
      {R"({"server":null,"zmqGateway":null,"units":null})", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    Registration r;
    Error err = jsoncodec::Unmarshal(c.text, r);
    // Success has an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(err.message(), c.wantErr) << c.text;
  }
  Registration folded;
  // Case is folded over the whole key: "Server" fills the field, while "server2" is unknown and
  // must not overwrite it with "x".
  ASSERT_FALSE(jsoncodec::Unmarshal(R"({"Server":"https://s","CLOUD":true,"server2":"x"})", folded));
  EXPECT_EQ(folded.Server, "https://s");
  EXPECT_TRUE(folded.Cloud);
}

TEST(RecordsJsonTest, IntegersMustBeWholeNumbersInRange) {
  // The written form counts as well as the value: 1e3 equals 1000 but is refused.
  // 18446744073709551615 is 2^64 - 1, beyond the int64_t maximum of 9223372036854775807.
  struct Case {
    std::string text;
    bool ok;
    int64_t pid;
  } cases[] = {
      {R"({"pid":42})", true, 42},
      {R"({"pid":-1})", true, -1},
      {R"({"pid":1.5})", false, 0},
      {R"({"pid":1e3})", false, 0},
      {R"({"pid":18446744073709551615})", false, 0},
      {R"({"pid":"42"})", false, 0},
  };
  for (const auto& c : cases) {
    Status s;
    Error err = jsoncodec::Unmarshal(c.text, s);
    EXPECT_EQ(!err, c.ok) << c.text;
    // The pid in a failing row is only filler; nothing is promised here about the record after an
    // error.
    if (c.ok) {
      EXPECT_EQ(s.PID, c.pid) << c.text;
    }
  }
}

TEST(RecordsJsonTest, EmptyValuesAreLeftOutWhereMarked) {
  // An empty origin is left out of a Registration but written for a RegistrationRequest below, so
  // the omission rule belongs to the record and not to the key.
  EXPECT_EQ(Marshal(Registration{}), R"({"cloud":false,"server":"","tenantId":"","emergencyUpdateURL":""})");
  RegistrationRequest request;
  EXPECT_EQ(Marshal(request), R"({"cloud":false,"origin":"","server":"","tenantId":""})");
  request.Clean = true;
  // Presence decides for an optional record: once set it is written as {}, even though its own
  // empty key is left out.
  request.ZmqClient = ZeroMQClient{};
  EXPECT_EQ(Marshal(request), R"({"cloud":false,"origin":"","server":"","tenantId":"","zmqClient":{},"clean":true})");
  EXPECT_EQ(Marshal(Identity{"A1", "", ""}), R"({"id":"A1"})");
  EXPECT_EQ(Marshal(OAuth2Token{"bearer", 60, "", "t", ""}), R"({"token_type":"bearer","expires_in":60,"access_token":"t"})");
  EXPECT_EQ(Marshal(Environment{}),
            R"({"agent":{"homeDirectory":"","workingDirectory":"","logDirectory":"","tempDirectory":"","configPath":"","ipcPath":"","proxy":{}}})");

  Unit unit;
  unit.Location = "http://127.0.0.1:8080";
  // Unset routes are written as null rather than omitted, and a zero uptime is kept while a zero
  // pid is not.
  EXPECT_EQ(Marshal(unit),
            R"({"name":"","external":false,"onDemandStart":false,"impersonated":false,"disabled":false,"state":"",)"
            R"("standby":false,"location":"http://127.0.0.1:8080","routes":null,)"
            R"("healthcheck":{"timeout":0,"interval":0,"maxFailures":0,"endpoint":""},"uptime":0,"user":{"name":"","id":""}})");
}

TEST(RecordsJsonTest, UnitDurationsAndRoutes) {
  Unit unit;
  // Durations travel as whole nanoseconds: 1500000000 is 1500 milliseconds and 60000000000 is one
  // minute.
  ASSERT_FALSE(jsoncodec::Unmarshal(
      R"({"name":"u","pid":9,"routes":[],"healthcheck":{"timeout":1500000000,"maxFailures":3},"uptime":60000000000})",
      unit));
  EXPECT_EQ(unit.Name, "u");
  EXPECT_EQ(unit.PID, 9);
  ASSERT_TRUE(unit.Routes.has_value());
  EXPECT_TRUE(unit.Routes->empty());
  EXPECT_EQ(unit.Healthcheck.Timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(unit.Healthcheck.MaxFailures, 3);
  EXPECT_EQ(unit.Uptime, std::chrono::minutes(1));
  // An empty list must stay distinct from an absent one, which would be written as null.
  EXPECT_NE(Marshal(unit).find(R"("routes":[])"), std::string::npos);
}

TEST(RecordsJsonTest, ForwardingTableAndAliases) {
  TCPForwardingTable table;
  ASSERT_FALSE(jsoncodec::Unmarshal(
      R"({"ports":[{"sourceAddress":"s","targetAddress":"t","tlsMitm":"m","usesHostAlias":true,"boundAddress":"b","connectedAddress":"c","id":"p1"}]})",
      table));
  // Stops the test before element 0 is read from an empty list.
  ASSERT_EQ(table.Ports.size(), 1u);
  EXPECT_EQ(table.Ports[0].SourceAddress, "s");
  EXPECT_TRUE(table.Ports[0].UsesHostAlias);
  EXPECT_EQ(table.Ports[0].BoundAddress, "b");
  EXPECT_EQ(table.Ports[0].ID, "p1");

  HostAliasTable aliases;
  EXPECT_FALSE(jsoncodec::Unmarshal(R"({"a":"1","b":"2"})", aliases));
  EXPECT_EQ(aliases, (HostAliasTable{{"a", "1"}, {"b", "2"}}));
  // The message for a bad alias value gives neither its key nor the table.
  EXPECT_EQ(jsoncodec::Unmarshal(R"({"a":1})", aliases).message(),
            "json: cannot unmarshal number into value of type string");
}

}  // namespace
}  // namespace plovet::orvane

namespace plovet::orvane {
namespace {

// Truncated and corrupted replies give an error or a record, never an exception or a crash.
TEST(RecordsJsonTest, DamagedDocumentsNeverThrow) {
  const std::string good =
      R"({"cloud":true,"server":"s","zmqGateway":{"addresses":["a"]},"units":["u"],"x":[{"y":null}],"pid":1})";
  // A char array without a terminator, so the loop sees just these bytes, among them a deliberate
  // NUL and 0xff, which never occurs in UTF-8.
  const char replacements[] = {'"', '{', '}', '[', ']', ',', ':', '\\', '1', 'n', '\0', '\xff'};
  size_t failures = 0;
  // The bound is inclusive so that the last pass takes the whole document, the one prefix that
  // must decode.
  for (size_t i = 0; i <= good.size(); ++i) {
    Registration r;
    if (jsoncodec::Unmarshal(std::string_view(good).substr(0, i), r)) ++failures;
    for (char c : replacements) {
      std::string damaged = good;
      // On the last pass i is one past the final character, so the copy stays intact and the
      // undamaged document is decoded.
      if (i < damaged.size()) damaged[i] = c;
      Unit u;
      // The result is ignored because damage can leave valid JSON, as when the s in "server":"s"
      // becomes 1.
      EXPECT_NO_THROW((void)jsoncodec::Unmarshal(damaged, u));
      Registration reg;
      EXPECT_NO_THROW((void)jsoncodec::Unmarshal(damaged, reg));
    }
  }
  // Lengths 0 to size - 1 make exactly size failures; the object closes only at its last byte, so
  // no shorter prefix is complete.
  EXPECT_EQ(failures, good.size()) << "every proper prefix is an error";
}

}  // namespace
}  // namespace plovet::orvane

namespace plovet::orvane {
namespace {

// One row a record: the text with every field set (which it must write back byte for byte, and
// read again to the same record), the text of the empty record (only the keys never left out),
// and a member of the wrong type with its error.
template <class T>
void CheckRecord(std::string_view filled, std::string_view empty, std::string_view wrong, std::string_view error) {
  T record{};
  ASSERT_FALSE(jsoncodec::Unmarshal(filled, record)) << filled;
  EXPECT_EQ(Marshal(record), filled);
  T again{};
  ASSERT_FALSE(jsoncodec::Unmarshal(Marshal(record), again)) << filled;
  EXPECT_EQ(Marshal(again), filled);
  EXPECT_EQ(Marshal(T{}), empty);
  T damaged{};
  EXPECT_EQ(jsoncodec::Unmarshal(wrong, damaged).message(), error) << wrong;
}

TEST(RecordsJsonTest, EveryRecordWritesWhatItReadsAndLeavesOutOnlyItsEmptyOptionalKeys) {
  const std::string agent = R"({"homeDirectory":"h","workingDirectory":"w","logDirectory":"l","tempDirectory":"t",)"
                            R"("configPath":"c","ipcPath":"i","proxy":{"http":"h","https":"s","noProxy":"n"}})";
  const std::string emptyAgent = R"({"homeDirectory":"","workingDirectory":"","logDirectory":"","tempDirectory":"",)"
                                 R"("configPath":"","ipcPath":"","proxy":{}})";
  const std::string unitEnv = R"({"workingDirectory":"w","libraryDirectory":"l","logDirectory":"g",)"
                              R"("configDirectory":"c","tempDirectory":"t"})";
  const std::string unit =
      R"({"name":"u","external":true,"onDemandStart":true,"impersonated":true,"disabled":true,)"
      R"("state":"running","standby":true,"location":"l","registration":"r","pid":9,"routes":["/a"],)"
      R"("healthcheck":{"timeout":1500000000,"interval":2,"maxFailures":3,"endpoint":"/h"},)"
      R"("uptime":60,"user":{"name":"n","id":"1"}})";
  const std::string emptyUnit = R"({"name":"","external":false,"onDemandStart":false,"impersonated":false,)"
                                R"("disabled":false,"state":"","standby":false,"routes":null,)"
                                R"("healthcheck":{"timeout":0,"interval":0,"maxFailures":0,"endpoint":""},)"
                                R"("uptime":0,"user":{"name":"","id":""}})";
  const std::string port = R"("sourceAddress":"s","targetAddress":"t","tlsMitm":"m","usesHostAlias":true)";
  const std::string bound = "{" + port + R"(,"boundAddress":"b","connectedAddress":"c","id":"p"})";
  const std::string wrongType = "json: cannot unmarshal ";

  CheckRecord<OAuth2Client>(R"({"client_id":"i","client_secret":"s"})", R"({"client_id":"","client_secret":""})",
                            R"({"client_id":1})",
                            wrongType + "number into field OAuth2Client.client_id of type string");
  CheckRecord<OAuth2Token>(
      R"({"token_type":"bearer","expires_in":60,"refresh_token":"r","access_token":"a","id_token":"i"})",
      R"({"token_type":"","expires_in":0,"access_token":""})", R"({"expires_in":"60"})",
      wrongType + "string into field OAuth2Token.expires_in of type int64");
  CheckRecord<Status>(
      R"({"version":"1","build":"b","runtime":"r","uptime":"1h","startTime":"t","location":"l","pid":7,"state":"s"})",
      R"({"version":"","build":"","runtime":"","uptime":"","startTime":"","location":"","pid":0,"state":""})",
      R"({"pid":"7"})", wrongType + "string into field Status.pid of type int64");
  CheckRecord<Identity>(R"({"id":"i","resourceId":"r","oauth2ClientId":"c"})", R"({"id":""})", R"({"resourceId":[]})",
                        wrongType + "array into field Identity.resourceId of type string");
  CheckRecord<HTTPProxy>(R"({"http":"h","https":"s","noProxy":"n"})", "{}", R"({"noProxy":false})",
                         wrongType + "bool into field HTTPProxy.noProxy of type string");
  CheckRecord<AgentEnvironment>(agent, emptyAgent, R"({"proxy":{"http":1}})",
                                wrongType + "number into field HTTPProxy.http of type string");
  CheckRecord<UnitEnvironment>(
      unitEnv,
      R"({"workingDirectory":"","libraryDirectory":"","logDirectory":"","configDirectory":"","tempDirectory":""})",
      R"({"tempDirectory":{}})", wrongType + "object into field UnitEnvironment.tempDirectory of type string");
  CheckRecord<Environment>(R"({"agent":)" + agent + R"(,"units":{"u":)" + unitEnv + "}}",
                           R"({"agent":)" + emptyAgent + "}", R"({"units":[]})",
                           wrongType + "array into field Environment.units of type object");
  CheckRecord<ZeroMQGateway>(R"({"addresses":["a","b"],"publicKey":"k"})", "{}", R"({"addresses":[1]})",
                             wrongType + "number into field ZeroMQGateway.addresses of type string");
  CheckRecord<ZeroMQClient>(R"({"publicKey":"k"})", "{}", R"({"publicKey":2})",
                            wrongType + "number into field ZeroMQClient.publicKey of type string");
  CheckRecord<Registration>(
      R"({"cloud":true,"origin":"o","server":"s","clusterId":"c","tenantId":"t","emergencyUpdateURL":"e",)"
      R"("zmqGateway":{"addresses":["a"],"publicKey":"g"},"zmqClient":{"publicKey":"k"},"deploymentTag":"d",)"
      R"("units":["u"]})",
      R"({"cloud":false,"server":"","tenantId":"","emergencyUpdateURL":""})", R"({"zmqClient":{"publicKey":true}})",
      wrongType + "bool into field ZeroMQClient.publicKey of type string");
  CheckRecord<RegistrationRequest>(
      R"({"cloud":true,"origin":"o","server":"s","clusterId":"c","tenantId":"t","zmqGateway":{"addresses":["a"]},)"
      R"("zmqClient":{},"deploymentTag":"d","oauthClientSecret":"x","clean":true})",
      R"({"cloud":false,"origin":"","server":"","tenantId":""})", R"({"clean":1})",
      wrongType + "number into field RegistrationRequest.clean of type bool");
  CheckRecord<Healthcheck>(R"({"timeout":1500000000,"interval":2,"maxFailures":3,"endpoint":"/h"})",
                           R"({"timeout":0,"interval":0,"maxFailures":0,"endpoint":""})", R"({"timeout":"1s"})",
                           wrongType + "string into field Healthcheck.timeout of type int64");
  CheckRecord<User>(R"({"name":"n","id":"1"})", R"({"name":"","id":""})", R"({"id":1})",
                    wrongType + "number into field User.id of type string");
  CheckRecord<Unit>(unit, emptyUnit, R"({"routes":{}})", wrongType + "object into field Unit.routes of type list");
  CheckRecord<std::vector<Unit>>("[" + unit + "," + emptyUnit + "]", "[]", R"([{"user":[]}])",
                                 wrongType + "array into value of type User");
  CheckRecord<UnitInfo>(R"({"name":"n","location":"l","pid":1})", R"({"name":"","location":"","pid":0})",
                        R"({"pid":1.5})", wrongType + "number into field UnitInfo.pid of type int64");
  CheckRecord<Location>(R"({"url":"u"})", R"({"url":""})", R"({"url":null,"URL":3})", "");
  CheckRecord<TCPForwardingPort>(
      "{" + port + "}", R"({"sourceAddress":"","targetAddress":"","tlsMitm":"","usesHostAlias":false})",
      R"({"usesHostAlias":"yes"})", wrongType + "string into field TCPForwardingPort.usesHostAlias of type bool");
  CheckRecord<BoundTCPForwardingPort>(
      bound,
      R"({"sourceAddress":"","targetAddress":"","tlsMitm":"","usesHostAlias":false,"boundAddress":"",)"
      R"("connectedAddress":"","id":""})",
      R"({"tlsMitm":0})", wrongType + "number into field BoundTCPForwardingPort.tlsMitm of type string");
  CheckRecord<TCPForwardingTable>(R"({"ports":[)" + bound + "]}", R"({"ports":null})", R"({"ports":[{"id":1}]})",
                                  wrongType + "number into field BoundTCPForwardingPort.id of type string");
  CheckRecord<HostAliasTable>(R"({"a":"1","b":"2"})", "{}", R"({"a":[]})",
                              wrongType + "array into value of type string");
}

}  // namespace
}  // namespace plovet::orvane
