/*
 * Checks policy parsing, the comparison of two policies and the JSON form of a dependency. Most
 * inputs are small literal documents, often in tables whose failure message prints the document or
 * the case name. The comparison tests build a Policy with only its JSON member set, which is
 * enough because Equal works from that text. Error messages are compared in full, so a change of
 * wording in the JSON or time reader shows up here.
 */
#include "model/policy.h"

#include <gtest/gtest.h>

namespace plovet::model {
namespace {

TEST(PolicyTest, ParsesFieldsAndKeepsDocument) {
  // The line breaks and the space in "k": 1 matter: the later check of JSON against doc would fail
  // if the text were written anew instead of kept.
  const std::string doc = R"({"id":"p1","type":"policy.management.scripting","enabled":true,
    "lsFeatures":"a|b","settings":{"k": 1},"externalDependencies":[
      {"namespace":"credentials_store","path":"/c","tenantId":"t","timestamp":"2030-01-01T00:00:00Z","role":"r"},
      null]})";
  auto policy = NewPolicyFromJSON(doc);
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(policy->ID, "p1");
  EXPECT_EQ(policy->Type, "policy.management.scripting");
  EXPECT_TRUE(policy->Enabled);
  EXPECT_EQ(policy->JSON, doc);
  EXPECT_EQ(policy->LSFeatures, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(policy->Dependencies.size(), 2u);
  EXPECT_EQ(policy->Dependencies[0].Namespace, "credentials_store");
  EXPECT_EQ(policy->Dependencies[0].Role, "r");
  // A null entry is not dropped; it holds its place in the list as a default Dependency.
  EXPECT_EQ(policy->Dependencies[1], Dependency{});
}

// Pieces are kept exactly as they stand between bars, so spaces are not trimmed and a bar at the
// end adds an empty piece, while empty, null and absent text all give no features.
TEST(PolicyTest, SplitsFeaturesAtEveryBar) {
  struct Case {
    const char* doc;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({"lsFeatures":"a|b"})", {"a", "b"}},
      {R"({"lsFeatures":""})", {}},
      {R"({})", {}},
      {R"({"lsFeatures":null})", {}},
      {R"({"lsFeatures":"a|"})", {"a", ""}},
      {R"({"lsFeatures":"a||b"})", {"a", "", "b"}},
      {R"({"lsFeatures":" a | b"})", {" a ", " b"}},
  };
  for (const auto& c : cases) {
    auto policy = NewPolicyFromJSON(c.doc);
    ASSERT_TRUE(policy) << c.doc;
    EXPECT_EQ(policy->LSFeatures, c.want) << c.doc;
  }
}

TEST(PolicyTest, RejectsWrongTypes) {
  EXPECT_EQ(NewPolicyFromJSON(R"({"lsFeatures":["a"]})").error().message(),
            "json: cannot unmarshal array into Go struct field Policy.lsFeatures of type string");
  EXPECT_EQ(NewPolicyFromJSON(R"({"externalDependencies":{}})").error().message(),
            "json: cannot unmarshal object into Go struct field Policy.externalDependencies of type []model.Dependency");
  // The text "2030" stops where the layout wants the first dash. This message comes from the time
  // reader and names no JSON field.
  EXPECT_EQ(NewPolicyFromJSON(R"({"externalDependencies":[{"timestamp":"2030"}]})").error().message(),
            R"(parsing time "2030" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "-")");
  EXPECT_FALSE(NewPolicyFromJSON("not json"));
}

TEST(PolicyTest, EqualComparesThePolicyFieldsView) {
  // The document that each case is held against. Cases that drop updatedAt or add x still compare
  // as if unchanged there, since neither key is part of the view.
  const std::string base =
      R"({"id":"p","type":"t","updatedAt":"2030-01-01T00:00:00Z","sequenceId":1,"settings":{"a":1,"b":2},)"
      R"("externalDependencies":[{"namespace":"n","path":"p","timestamp":"2030-01-01T02:00:00+02:00"}]})";
  struct Case {
    const char* name;
    std::string other;
    bool equal;
  };
  // Settings are compared as raw text, so one added space makes them differ. Timestamps are
  // compared after parsing: 02:00+02:00 and 00:00Z are the same instant but unequal because the
  // offset counts, while .000 adds nothing to the parsed value and stays equal.
  const Case cases[] = {
      {"same", base, true},
      {"only updatedAt differs",
       R"({"id":"p","type":"t","updatedAt":"2031-05-05T00:00:00Z","sequenceId":1,"settings":{"a":1,"b":2},)"
       R"("externalDependencies":[{"namespace":"n","path":"p","timestamp":"2030-01-01T02:00:00+02:00"}],"x":1})",
       true},
      {"sequenceId differs",
       R"({"id":"p","type":"t","sequenceId":2,"settings":{"a":1,"b":2},)"
       R"("externalDependencies":[{"namespace":"n","path":"p","timestamp":"2030-01-01T02:00:00+02:00"}]})",
       false},
      {"settings spacing differs",
       R"({"id":"p","type":"t","sequenceId":1,"settings":{"a":1, "b":2},)"
       R"("externalDependencies":[{"namespace":"n","path":"p","timestamp":"2030-01-01T02:00:00+02:00"}]})",
       false},
      {"timestamp same instant other zone",
       R"({"id":"p","type":"t","sequenceId":1,"settings":{"a":1,"b":2},)"
       R"("externalDependencies":[{"namespace":"n","path":"p","timestamp":"2030-01-01T00:00:00Z"}]})",
       false},
      {"timestamp same instant same zone other spelling",
       R"({"id":"p","type":"t","sequenceId":1,"settings":{"a":1,"b":2},)"
       R"("externalDependencies":[{"namespace":"n","path":"p","timestamp":"2030-01-01T02:00:00.000+02:00"}]})",
       true},
  };
  Policy a{.JSON = base};
  for (const auto& c : cases) {
    auto eq = a.Equal(Policy{.JSON = c.other});
    // Stops on an error before the result is dereferenced.
    ASSERT_TRUE(eq) << c.name << ": " << eq.error().message();
    EXPECT_EQ(*eq, c.equal) << c.name;
  }
}

TEST(PolicyTest, EqualTellsAbsentFromEmpty) {
  // Dereferences the result unchecked, so both documents passed to it must parse.
  auto eq = [](const char* x, const char* y) { return *Policy{.JSON = x}.Equal(Policy{.JSON = y}); };
  EXPECT_FALSE(eq(R"({"externalDependencies":[]})", R"({})"));
  // A null list reads as no list, unlike the empty list above.
  EXPECT_TRUE(eq(R"({"externalDependencies":null})", R"({})"));
  EXPECT_FALSE(eq(R"({"settings":{}})", R"({})"));
  // Settings keep even an explicit null as text, whereas a null name below is the same as no name.
  EXPECT_FALSE(eq(R"({"settings":null})", R"({})"));
  EXPECT_TRUE(eq(R"({"name":null})", R"({})"));
  EXPECT_TRUE(eq(R"({"timestamp":"bad"})", R"({})"));  // outside the view

  // An error on either side is reported as an error and not as unequal: here this policy's text is
  // cut short, and further down the other policy has a string for sequenceId.
  auto bad = Policy{.JSON = "{"}.Equal(Policy{.JSON = "{}"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unexpected end of JSON input");
  EXPECT_FALSE(Policy{.JSON = "{}"}.Equal(Policy{.JSON = R"({"sequenceId":"1"})"}));
}

TEST(PolicyTest, DependencyJsonOmitsEmptyRole) {
  // The fraction .25 and the offset +01:00 must both survive writing, so the time may not be
  // converted to UTC or rounded to seconds.
  Dependency d{.Namespace = "script_repository", .Path = "/s", .TenantID = "t",
               .Timestamp = *ParseRFC3339("2030-01-01T00:00:00.25+01:00")};
  EXPECT_EQ(d.MarshalJSON(),
            R"({"namespace":"script_repository","path":"/s","tenantId":"t","timestamp":"2030-01-01T00:00:00.25+01:00"})");
  d.Role = "admin";
  EXPECT_EQ(d.MarshalJSON(),
            R"({"namespace":"script_repository","path":"/s","tenantId":"t","timestamp":"2030-01-01T00:00:00.25+01:00","role":"admin"})");
  // With the role set, every member holds a value other than its default, so the round trip would
  // notice a key that is written but not read.
  auto back = DependencyFromJSON(d.MarshalJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
}

}  // namespace
}  // namespace plovet::model
