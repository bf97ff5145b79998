/*
 * Checks the parsing of application documents, the status texts and the move to a revocation
 * status, using literal inputs and expected values. The parsing tests cover a full document, one
 * with parts left out and a table of rejected ones whose error texts must match exactly. The
 * status tests run over the numbers rather than the enum names, so renumbering a status shows up
 * as a failure.
 */
#include "model/application.h"

#include <gtest/gtest.h>

namespace plovet::model {
namespace {

TEST(ApplicationTest, ParsesDocumentAndKeepsItByteForByte) {
  // The line breaks, the unknown member "other" and the blank after the closing brace would all be
  // lost if JSON were rebuilt from the parsed fields, so the comparison with doc below proves that
  // the input itself is kept.
  const std::string doc = R"({"id":"app-1", "context":{"id":"ctx","type":"machine"},
    "policy":{"id":"pol","type":"policy.management.scripting"},"enabled":true,"sequenceId":42,
    "updatedAt":"2030-01-02T03:04:05.5+02:00","other":{"x":[1,2]}} )";
  auto app = NewApplicationFromJSON(doc);
  // Stops the test here on a failed parse, since the lines below dereference app.
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(app->ID, "app-1");
  EXPECT_EQ(app->ContextID, "ctx");
  EXPECT_EQ(app->PolicyID, "pol");
  EXPECT_EQ(app->PolicyType, "policy.management.scripting");
  EXPECT_TRUE(app->Enabled);
  EXPECT_TRUE(app->IsValid());
  EXPECT_EQ(app->SequenceID, 42);
  // Both the half second and the +02:00 offset must survive; a time converted to UTC would print
  // differently.
  EXPECT_EQ(FormatRFC3339Nano(app->UpdatedAt), "2030-01-02T03:04:05.5+02:00");
  EXPECT_EQ(app->JSON, doc);
  EXPECT_EQ(app->Status, ApplicationStatus::ToAdd);
  EXPECT_FALSE(app->DeploymentError);
  EXPECT_FALSE(app->EverDeployed);
  EXPECT_EQ(app->Identity(), (ApplicationIdentity{"ctx", "pol"}));
  EXPECT_EQ(app->String(), "(ID: app-1, ContextID: ctx, PolicyID: pol, Status: to_add, SeqID 42)");
}

TEST(ApplicationTest, MissingPartsParseAsEmpty) {
  // A policy that is null and members that are absent both leave the defaults, and Enabled
  // defaults to false, so the result is not valid.
  auto app = NewApplicationFromJSON(R"({"id":"a","context":{"id":"c"},"policy":null})");
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(app->PolicyID, "");
  EXPECT_EQ(app->PolicyType, "");
  EXPECT_TRUE(app->UpdatedAt.IsZero());
  EXPECT_FALSE(app->IsValid());
}

TEST(ApplicationTest, RejectsBadDocuments) {
  struct Case {
    const char* doc;
    const char* err;
  };
  // 1.0 is refused for sequenceId although its value is whole, because the number is written with
  // a fraction. The trailing comma in the last case already fails in the JSON parser, before a
  // field is decoded.
  const Case cases[] = {
      {R"({"updatedAt":"yesterday"})",
       R"(parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")"},
      {R"({"id":1})", "json: cannot unmarshal number into Go struct field Application.id of type string"},
      {R"({"enabled":"yes"})", "json: cannot unmarshal string into Go struct field Application.enabled of type bool"},
      {R"({"sequenceId":1.0})",
       "json: cannot unmarshal number 1.0 into Go struct field Application.sequenceId of type int64"},
      {R"({"policy":{"id":["x"]}})",
       "json: cannot unmarshal array into Go struct field Application.policy.id of type string"},
      {R"({"context":"c"})", "json: cannot unmarshal string into Go struct field Application.context of type struct"},
      {R"([])", "json: cannot unmarshal array into Go value of type model.Application"},
      {R"({"id":"a",})", "invalid character '}' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    auto app = NewApplicationFromJSON(c.doc);
    ASSERT_FALSE(app) << c.doc;
    EXPECT_EQ(app.error().message(), c.err);
  }
}

TEST(ApplicationTest, StatusTexts) {
  const char* texts[] = {"to_add",    "to_update", "to_delete",
                         "adding",    "updating",  "removing",
                         "deployed",  "error",     "completed",
                         "to_add_after_installation", "to_update_after_installation",
                         "to_remove_without_revokation", "completed_with_error"};
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(String(static_cast<ApplicationStatus>(i)), texts[i]);
  // 13 and -1 lie just outside the two ends of the range.
  EXPECT_EQ(String(static_cast<ApplicationStatus>(13)), "");
  EXPECT_EQ(String(static_cast<ApplicationStatus>(-1)), "");
}

TEST(ApplicationTest, TravelToRevokeStatus) {
  // Expected status for each starting status 0..13 without EverDeployed.
  const int never[] = {11, 11, 2, 11, 11, 5, 2, 11, 2, 11, 11, 11, 11, 13};
  for (int from = 0; from <= 13; ++from) {
    Application app;
    app.Status = static_cast<ApplicationStatus>(from);
    app.TravelToRevokeStatus();
    EXPECT_EQ(static_cast<int>(app.Status), never[from]) << "from " << from;

    // With EverDeployed set the starting status no longer matters, not even 11 or the unknown 13.
    Application deployed;
    deployed.EverDeployed = true;
    deployed.Status = static_cast<ApplicationStatus>(from);
    deployed.TravelToRevokeStatus();
    EXPECT_EQ(deployed.Status, ApplicationStatus::ToDelete) << "from " << from;
  }
}

}  // namespace
}  // namespace plovet::model
