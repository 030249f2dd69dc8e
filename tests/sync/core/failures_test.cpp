#include <gtest/gtest.h>

#include "output/errors.h"
#include "records/error_kinds.h"
#include "sync/failures.h"

namespace velmora {
namespace {

LocalDocument doc_with_version(std::optional<std::uint64_t> version) {
  LocalDocument doc;
  doc.dir = "tree/page--1";
  doc.frontmatter.title = "Page";
  doc.sidecar.remote_version = version;
  return doc;
}

TEST(SyncFailures, DriftAndRefusalMessages) {
  Error drift = remote_version_drift_error(doc_with_version(3), "1", 5);
  const CliError* cli = drift.find_cli_error();
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->kind, CliErrorKind::Conflict);
  EXPECT_EQ(cli->message,
            "remote version drift for `Page` at tree/page--1 (content 1): local sidecar version Some(3), remote Some(5)");
  EXPECT_EQ(cli->hint, std::string(kVersionDriftHint));
  EXPECT_FALSE(cli->details);
  EXPECT_EQ(remote_version_drift_error(doc_with_version(std::nullopt), "1", 5).find_cli_error()->message,
            "remote version drift for `Page` at tree/page--1 (content 1): local sidecar version None, remote Some(5)");

  Error attachment = remote_attachment_drift_error(doc_with_version(1), "7", "a.png");
  EXPECT_EQ(attachment.find_cli_error()->message, "remote attachment drift for `a.png` on `Page` at tree/page--1 (content 7)");
  EXPECT_EQ(attachment.find_cli_error()->kind, CliErrorKind::Conflict);

  Error dirty = dirty_pull_destination_error("out");
  EXPECT_EQ(dirty.find_cli_error()->message, "pull destination `out` contains local changes or unmanaged files");
  EXPECT_EQ(exit_code_for_kind(classify_error_chain(dirty).kind), 7);

  for (const Error& plain : {no_parent_directory_error("f"), attachment_without_file_name_error("a/.."),
                             missing_space_key_error("tree/p")}) {
    EXPECT_EQ(plain.find_cli_error(), nullptr);
    EXPECT_EQ(classify_error_chain(plain).kind, CliErrorKind::Unexpected);
  }
  EXPECT_EQ(missing_space_key_error("tree/p").display(),
            "document tree/p is missing space_key metadata. Set `space_key` in frontmatter properties or pull "
            "from an existing Confluence page/blog before applying");
}

std::vector<PlanItem> two_items() {
  return {PlanItem{PlanAction::CreateContent, "A", std::nullopt, "t/a", "created", std::nullopt},
          PlanItem{PlanAction::UploadAttachment, "f.png", std::string("9"), "t/a/attachments/f.png", "uploaded",
                   std::nullopt}};
}

TEST(PartialSuccess, TimeoutAfterTwoActions) {
  Error failure = Error(HttpFailure{HttpFailure::Kind::Timeout, "operation timed out"}).context("request failed");
  Error report = partial_success_report(std::move(failure), two_items());
  const CliError* cli = report.find_cli_error();
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->kind, CliErrorKind::Network);
  EXPECT_EQ(cli->hint, std::string(kConnectivityHint));
  EXPECT_EQ(cli->message, "apply failed after 2 completed remote action(s): request failed: operation timed out");
  ASSERT_TRUE(cli->details);
  const nlohmann::json& d = *cli->details;
  EXPECT_EQ(d["completed_count"], 2);
  EXPECT_EQ(d["partial_success"], true);
  EXPECT_TRUE(d["cause"].is_null());
  EXPECT_EQ(d["operation"], "apply");
  ASSERT_EQ(d["completed_items"].size(), 2u);
  EXPECT_EQ(d["completed_items"][0]["action"], "create_content");
  EXPECT_EQ(d["completed_items"][1]["content_id"], "9");
  // The report replaces the failure: only one link in the chain.
  EXPECT_EQ(report.causes().size(), 1u);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cause", "completed_count", "completed_items", "operation",
                                            "partial_success"}));
}

TEST(PartialSuccess, InheritsTheProvidersPartialFlag) {
  struct Case {
    nlohmann::json inner_details;
    bool expected;
  };
  const Case cases[] = {
      {{{"partial_success", true}, {"operation", "update_content"}}, true},
      {{{"partial_success", "true"}}, false},
      {{{"partial_success", false}}, false},
      {nlohmann::json::array({true}), false},
  };
  for (const Case& c : cases) {
    CliError inner(CliErrorKind::Conflict, "stale");
    inner.hint = "refresh";
    inner.details = c.inner_details;
    Error failure = Error(inner).context("while updating");
    Error report = partial_success_report(std::move(failure), {});
    const CliError* cli = report.find_cli_error();
    EXPECT_EQ(cli->kind, CliErrorKind::Conflict);
    EXPECT_EQ(cli->hint, "refresh");
    EXPECT_EQ((*cli->details)["partial_success"], c.expected) << c.inner_details.dump();
    EXPECT_EQ((*cli->details)["cause"], c.inner_details);
    EXPECT_EQ((*cli->details)["completed_count"], 0);
    EXPECT_TRUE((*cli->details)["completed_items"].is_array());
    EXPECT_TRUE((*cli->details)["completed_items"].empty());
  }
}

TEST(PartialSuccess, UnclassifiedFailureWithoutActions) {
  Error report = partial_success_report(Error("disk full"), {});
  const CliError* cli = report.find_cli_error();
  EXPECT_EQ(cli->kind, CliErrorKind::Unexpected);
  EXPECT_FALSE(cli->hint);
  EXPECT_EQ((*cli->details)["partial_success"], false);
  EXPECT_TRUE((*cli->details)["cause"].is_null());
  EXPECT_EQ(cli->message, "apply failed after 0 completed remote action(s): disk full");
}

}  // namespace
}  // namespace velmora
