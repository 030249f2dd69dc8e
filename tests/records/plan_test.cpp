// Plan records and the doctor report in their exact forms.
#include "records/doctor.h"
#include "records/plan.h"
#include "records_golden.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::golden;

// Builds the update item that the tests start from; they change fields on their own copies. With
// with_diff false, diff stays unset, and that is the state the writer has to leave out of its
// output.
PlanItem item(bool with_diff) {
  PlanItem i;
  i.action = PlanAction::UpdateContent;
  i.title = "Release notes";
  i.content_id = "123";
  i.path = "docs/release-notes/index.md";
  i.details = "changed: body";
  if (with_diff) i.diff = "-old\n+new\n";
  return i;
}

// golden() returns an empty string when its file can't be opened, so a missing golden file shows
// up here as a failed comparison and not as a read error.
TEST(PlanJson, EmptyPlan) { EXPECT_EQ(*json::to_pretty_json(SyncPlan{}), golden("plan_empty.json")); }

TEST(PlanJson, ItemTextAndValueForms) {
  SyncPlan plan;
  plan.items.push_back(item(true));
  PlanItem created = item(false);
  created.action = PlanAction::CreateContent;
  // An unset content_id is still written, as null, while an unset diff drops its key altogether.
  // This second item has both unset, so the expected text below pins the two rules side by side.
  created.content_id.reset();
  created.details = "new local document";
  plan.items.push_back(created);
  // The text form keeps a fixed member order: action, title, content_id, path, details, diff. The
  // string is compared whole, so a change in order or indentation fails too.
  EXPECT_EQ(*json::to_pretty_json(plan),
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"action\": \"update_content\",\n"
            "      \"title\": \"Release notes\",\n"
            "      \"content_id\": \"123\",\n"
            "      \"path\": \"docs/release-notes/index.md\",\n"
            "      \"details\": \"changed: body\",\n"
            "      \"diff\": \"-old\\n+new\\n\"\n"
            "    },\n"
            "    {\n"
            "      \"action\": \"create_content\",\n"
            "      \"title\": \"Release notes\",\n"
            "      \"content_id\": null,\n"
            "      \"path\": \"docs/release-notes/index.md\",\n"
            "      \"details\": \"new local document\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The value form holds the same data, but its keys come out sorted, so details and diff now
  // stand before path and title comes last.
  auto v = plan_items_to_value(plan.items);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::value_to_compact(*v),
            R"([{"action":"update_content","content_id":"123","details":"changed: body","diff":"-old\n+new\n",)"
            R"("path":"docs/release-notes/index.md","title":"Release notes"},)"
            R"({"action":"create_content","content_id":null,"details":"new local document",)"
            R"("path":"docs/release-notes/index.md","title":"Release notes"}])");
  // The five keys are action, content_id, details, path and title. The null content_id counts as a
  // key; the unset diff does not.
  EXPECT_EQ(v->at(1).size(), 5u);
}

// One item has a diff and one has none, so reading must turn the omitted key back into an unset
// member for the plans to compare equal.
TEST(PlanJson, RoundTripThroughTheGenericReader) {
  SyncPlan plan;
  plan.items.push_back(item(true));
  plan.items.push_back(item(false));
  plan.items.back().action = PlanAction::DeleteAttachment;
  // The two escaped bytes are the UTF-8 form of é, and the space tests a path that needs no
  // quoting in JSON.
  plan.items.back().path = "docs/a/attachments/b \xc3\xa9.png";
  auto text = json::to_pretty_json(plan);
  ASSERT_TRUE(text.ok());
  auto back = json::from_json<SyncPlan>(*text);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, plan);
}

// Checks each listed action twice: as bare text and as a JSON string, which must be the same name
// in quotes. A new action needs its own row here, since the table is written by hand.
TEST(PlanJson, EveryActionWireName) {
  const std::pair<PlanAction, const char*> names[] = {
      {PlanAction::CreateContent, "create_content"},       {PlanAction::UpdateContent, "update_content"},
      {PlanAction::MoveContent, "move_content"},           {PlanAction::UploadAttachment, "upload_attachment"},
      {PlanAction::DeleteAttachment, "delete_attachment"}, {PlanAction::UpdateLabels, "update_labels"},
      {PlanAction::UpdateProperties, "update_properties"}, {PlanAction::DeleteRemote, "delete_remote"},
      {PlanAction::Noop, "noop"},
  };
  for (const auto& [action, name] : names) {
    EXPECT_EQ(plan_action_text(action), name);
    EXPECT_EQ(*json::to_compact_json(action), std::string("\"") + name + "\"");
  }
}

TEST(PlanJson, PathNotUtf8FailsTheWholePlan) {
  SyncPlan plan;
  plan.items.push_back(item(false));
  // The byte 0xff can't occur in valid UTF-8, so this path has no JSON string form.
  plan.items.back().path = "docs/\xff/index.md";
  auto text = json::to_pretty_json(plan);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().display(), "path contains invalid UTF-8 characters");
  // The value form must refuse the same item with the same message as the text form, so callers
  // see one behaviour whichever they use.
  auto v = plan_items_to_value(plan.items);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().display(), "path contains invalid UTF-8 characters");
}

// Only config_path is set. The other members show their defaults: absent profiles are written as
// null, the check list as an empty array, and the summary as an object of zeros.
TEST(DoctorJson, ReportWithoutProfileOrChecks) {
  DoctorReport r;
  r.config_path = "/home/u/.config/velmora/config.json";
  EXPECT_EQ(*json::to_pretty_json(r),
            "{\n"
            "  \"config_path\": \"/home/u/.config/velmora/config.json\",\n"
            "  \"config_exists\": false,\n"
            "  \"active_profile\": null,\n"
            "  \"stored_profiles\": 0,\n"
            "  \"resolved_profile\": null,\n"
            "  \"checks\": [],\n"
            "  \"summary\": {\n"
            "    \"passed\": 0,\n"
            "    \"warned\": 0,\n"
            "    \"failed\": 0\n"
            "  }\n"
            "}");
}

TEST(DoctorJson, ReportWithProfileAndChecks) {
  ResolvedProfile p;
  p.name = "dc";
  p.provider = ProviderKind::DataCenter;
  p.base_url = "https://wiki.example.org";
  p.api_path = "/rest/api";
  p.auth = AuthConfig::bearer("pat-secret");
  p.credential_store = "file";
  p.token_kind = "classic";
  DoctorReport r;
  r.config_path = "c.json";
  r.config_exists = true;
  r.active_profile = "dc";
  r.stored_profiles = 1;
  r.resolved_profile = RedactedProfile(p);
  r.checks = {{"config_file", CheckStatus::Pass, "found"},
              {"token_expiration", CheckStatus::Warn, "no expiry recorded"},
              {"connectivity", CheckStatus::Fail, "data_center API reachable at x failed"},
              {"space_access", CheckStatus::Fail, "denied"}};
  // The summary is a separate member computed from the checks, so it has to be set after them. The
  // four checks give 1 passed, 1 warned and 2 failed.
  r.summary = DoctorSummary::of(r.checks);
  EXPECT_EQ(r.summary.passed, 1u);
  EXPECT_EQ(r.summary.warned, 1u);
  EXPECT_EQ(r.summary.failed, 2u);
  auto text = json::to_pretty_json(r);
  ASSERT_TRUE(text.ok());
  // Searches the whole report, so the token may not turn up in another member either.
  EXPECT_EQ(text->find("pat-secret"), std::string::npos);
  // These fragments include line breaks and indentation, so each find also pins nesting depth and
  // the order of neighbouring members.
  EXPECT_NE(text->find("  \"resolved_profile\": {\n    \"name\": \"dc\",\n    \"provider\": \"data_center\","),
            std::string::npos);
  EXPECT_NE(text->find("    \"auth\": {\n      \"type\": \"bearer\",\n      \"token\": \"***\"\n    },"),
            std::string::npos);
  EXPECT_NE(text->find("    {\n      \"name\": \"token_expiration\",\n      \"status\": \"warn\",\n"
                       "      \"details\": \"no expiry recorded\"\n    },"),
            std::string::npos);
  // The unindented brace at the end closes the report itself, which makes summary its last member.
  EXPECT_NE(text->find("  \"summary\": {\n    \"passed\": 1,\n    \"warned\": 1,\n    \"failed\": 2\n  }\n}"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora
