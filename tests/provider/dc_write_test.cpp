// Data Center writes against the fake site: the read-only guard, exact
// request bodies, version handling, metadata synchronisation, partial
// successes, attachments and the refusal of identifiers that would leave
// their path segment.
#include "dc_fixture.h"

#include "output/errors.h"
#include "records/error_kinds.h"

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class DataCenterWriteTest : public DataCenterTest {
 protected:
  std::string space = (server.add_space("DEV", "Development"), "DEV");
  fs::path dir = make_dir();

  static fs::path make_dir() {
    fs::path d = fs::temp_directory_path() /
                 ("velmora-provider-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(d);
    return d;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write_file(const std::string& name, const std::string& data) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
};

TEST_F(DataCenterWriteTest, ReadOnlyProfileSendsNoRequestForAnyWrite) {
  auto ro = make(true);
  std::string id = server.add_page(space, "P");
  CreateContentRequest create{"T", space, "", "current", {}, std::nullopt, {}, ContentKind::Page};
  UpdateContentRequest update{id, "T", "", "current", {}, std::nullopt, std::nullopt, 1, {}, ContentKind::Page};
  std::vector<std::pair<std::string, Error>> failures;
  auto expect_ro = [&](const char* what, auto result) {
    ASSERT_FALSE(result.ok()) << what;
    failures.emplace_back(what, std::move(result).error());
  };
  expect_ro("create_content", ro->create_content(create));
  expect_ro("update_content", ro->update_content(update));
  expect_ro("delete_content", ro->delete_content(ContentKind::Page, id));
  expect_ro("upload_attachment", ro->upload_attachment(id, (dir / "missing.txt").string(), std::nullopt, false, false));
  expect_ro("delete_attachment", ro->delete_attachment(id, "1"));
  expect_ro("add_labels", ro->add_labels(id, "x"));
  expect_ro("remove_label", ro->remove_label(id, "x"));
  expect_ro("create_comment", ro->create_comment(id, "<p/>"));
  expect_ro("update_comment", ro->update_comment("1", "<p/>"));
  expect_ro("delete_comment", ro->delete_comment("1"));
  expect_ro("set_property", ro->set_property(id, "k", 1));
  expect_ro("delete_property", ro->delete_property(id, "k"));
  ASSERT_EQ(failures.size(), 12u);
  for (const auto& [what, e] : failures) {
    const CliError& c = cli_of(e);
    EXPECT_EQ(c.kind, CliErrorKind::ReadOnly) << what;
    EXPECT_EQ(c.message, "profile `work` is read-only; refusing to perform a write operation") << what;
    EXPECT_EQ(c.hint, "disable read-only mode for the active profile") << what;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(ro->get_content(ContentKind::Page, id, false).ok());
  EXPECT_TRUE(ro->get_property(id, "k").ok());
}

TEST_F(DataCenterWriteTest, CreateSendsSortedBodyThenMetadataThenReadsBack) {
  std::string parent = server.add_page(space, "Parent");
  CreateContentRequest req{"New", space, "<p>x</p>", "current", {"b", "a"}, parent, {{"z", 1}, {"k", {{"v", true}}}},
                           ContentKind::Page};
  auto r = dc->create_content(req);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "POST " + api("/content"));
  EXPECT_EQ(reqs[0].body,
            R"({"ancestors":[{"id":")" + parent +
                R"("}],"body":{"storage":{"representation":"storage","value":"<p>x</p>"}},"space":{"key":"DEV"},"status":"current","title":"New","type":"page"})");
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < reqs.size(); ++i) rest.push_back(reqs[i].method + " " + reqs[i].target);
  const std::string base = api("/content/" + r->id);
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "POST " + base + "/label",
                      "POST " + base + "/label",
                      "GET " + base + "/property/k",
                      "POST " + base + "/property",
                      "GET " + base + "/property/z",
                      "POST " + base + "/property",
                      "GET " + base + "?expand=version,space,ancestors,body.storage,metadata.labels,history",
                      "GET " + base + "/label?limit=200&start=0",
                      "GET " + base + "/property?limit=200&start=0",
                  }));
  EXPECT_EQ(reqs[1].body, R"([{"name":"b","prefix":"global"}])");
  EXPECT_EQ(reqs[4].body, R"({"key":"k","value":{"v":true}})");
  EXPECT_EQ(r->labels, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(r->parent_id, parent);
  EXPECT_EQ(nlohmann::json(r->properties).dump(), R"({"k":{"v":true},"z":1})");
}

TEST_F(DataCenterWriteTest, CreateBlogDraftWithoutParentOrMetadata) {
  CreateContentRequest req{"Post", space, "", "draft", {}, std::nullopt, {}, ContentKind::BlogPost};
  auto r = dc->create_content(req);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto reqs = server.requests();
  // The draft itself (its labels embedded) and its property listing, which
  // answers 404 for a draft never published.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].json_body(),
            R"({"body":{"storage":{"representation":"storage","value":""}},"space":{"key":"DEV"},"status":"draft","title":"Post","type":"blogpost"})");
  EXPECT_TRUE(reqs[1].target.ends_with("&status=draft"));
  EXPECT_TRUE(reqs[2].path.ends_with("/property"));
  EXPECT_EQ(r->kind, ContentKind::BlogPost);
}

TEST_F(DataCenterWriteTest, CreateReportsPartialSuccessWhenALabelIsRefused) {
  server.add_fault("POST", "*", {FaultStep::pass(), FaultStep::pass(), FaultStep::status_only(403, R"({"message":"not allowed"})")});
  CreateContentRequest req{"New", space, "", "current", {"a", "b", "c"}, std::nullopt, {{"k", 1}}, ContentKind::Page};
  auto r = dc->create_content(req);
  ASSERT_FALSE(r.ok());
  const CliError& e = cli_of(r.error());
  EXPECT_EQ(e.kind, CliErrorKind::Auth);
  ASSERT_TRUE(e.details.has_value());
  const std::string id = (*e.details)["content_id"];
  EXPECT_EQ(e.details->dump(), R"({"completed_stage":"content_created","content_id":")" + id +
                                   R"(","failed_stage":"metadata_sync","operation":"create_content","partial_success":true})");
  EXPECT_TRUE(e.message.starts_with("create_content partially completed for content " + id +
                                    "; metadata_sync failed after content_created: failed to add label `b` to content " +
                                    id + ": request to "))
      << e.message;
  EXPECT_TRUE(e.message.ends_with("failed with 403 Forbidden: not allowed"));
  // Nothing after the refused label: no third label, no property.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.content(id)->labels, (std::vector<std::string>{"a"}));
}

TEST_F(DataCenterWriteTest, FailedReadBackAfterCreateStillNamesTheNewContent) {
  server.add_fault("GET", "/rest/api/content/*", std::vector<FaultStep>(4, FaultStep::status_only(503)));
  CreateContentRequest req{"New", space, "", "current", {}, std::nullopt, {}, ContentKind::Page};
  auto r = dc->create_content(req);
  ASSERT_FALSE(r.ok());
  const CliError& e = cli_of(r.error());
  ASSERT_TRUE(e.details.has_value()) << e.message;
  EXPECT_EQ((*e.details)["partial_success"], true);
  EXPECT_EQ((*e.details)["failed_stage"], "read_back");
  EXPECT_TRUE(server.content((*e.details)["content_id"].get<std::string>()).has_value());
  EXPECT_EQ(e.kind, CliErrorKind::Api);
}

TEST_F(DataCenterWriteTest, UpdateSendsNextVersionAndSyncsOnlyDifferences) {
  std::string id = server.add_page(space, "Old", "<p>old</p>");
  std::string parent = server.add_page(space, "Parent");
  server.edit([&](auto& c, auto&) { c[id].version = 7; });
  server.add_label(id, "a");
  server.add_label(id, "b");
  server.set_property(id, "same", {{"n", 1}}, 2);
  server.set_property(id, "changed", 1, 3);
  server.set_property(id, "gone", true, 1);
  UpdateContentRequest req{id,      "New", "<p>new</p>", "current", {"b", "c"}, parent, std::nullopt, 7,
                           {{"same", {{"n", 1}}}, {"changed", 1.0}, {"added", "x"}}, ContentKind::Page};
  auto r = dc->update_content(req);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "PUT " + api("/content/" + id));
  EXPECT_EQ(reqs[0].body, R"({"ancestors":[{"id":")" + parent +
                              R"("}],"body":{"storage":{"representation":"storage","value":"<p>new</p>"}},"id":")" + id +
                              R"(","status":"current","title":"New","type":"page","version":{"message":null,"number":8}})");
  std::vector<std::string> writes;
  for (const auto& q : reqs)
    if (q.method != "GET") writes.push_back(q.method + " " + q.target);
  const std::string base = api("/content/" + id);
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "PUT " + base,
                        "DELETE " + base + "/label?name=a",
                        "POST " + base + "/label",
                        "POST " + base + "/property",
                        "PUT " + base + "/property/changed",
                        "DELETE " + base + "/property/gone",
                    }));
  EXPECT_EQ(r->version, 8u);
  EXPECT_EQ(r->labels, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(r->parent_id, parent);
  EXPECT_EQ(nlohmann::json(r->properties).dump(), R"({"added":"x","changed":1.0,"same":{"n":1}})");
}

TEST_F(DataCenterWriteTest, StaleVersionIsAConflictAndNothingElseIsSent) {
  std::string id = server.add_page(space, "P");
  server.edit([&](auto& c, auto&) { c[id].version = 5; });
  UpdateContentRequest req{id, "P", "", "current", {}, std::nullopt, "msg", 3, {}, ContentKind::Page};
  auto r = dc->update_content(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(cli_of(r.error()).kind, CliErrorKind::Conflict);
  EXPECT_EQ(exit_code_for_kind(cli_of(r.error()).kind), 7);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DataCenterWriteTest, UpdateLabelListingFailureIsPartialSuccess) {
  std::string id = server.add_page(space, "P");
  server.add_fault("GET", api("/content/" + id + "/label"), std::vector<FaultStep>(4, FaultStep::status_only(502)));
  UpdateContentRequest req{id, "P", "", "current", {"x"}, std::nullopt, std::nullopt, 1, {}, ContentKind::Page};
  auto r = dc->update_content(req);
  ASSERT_FALSE(r.ok());
  const CliError& e = cli_of(r.error());
  EXPECT_EQ((*e.details)["operation"], "update_content");
  EXPECT_EQ((*e.details)["completed_stage"], "content_updated");
  EXPECT_NE(e.message.find("failed to list labels on content " + id + ": "), std::string::npos);
}

TEST_F(DataCenterWriteTest, DeleteContentAndComments) {
  std::string id = server.add_page(space, "P");
  std::string blog = server.add_blog_post(space, "B");
  ASSERT_TRUE(dc->delete_content(ContentKind::BlogPost, id).ok());
  EXPECT_FALSE(server.content(id).has_value());
  auto missing = dc->delete_content(ContentKind::Page, id);
  EXPECT_EQ(cli_of(missing.error()).kind, CliErrorKind::NotFound);
  EXPECT_EQ(server.requests().size(), 2u);

  server.clear_requests();
  auto created = dc->create_comment(blog, "<p>c</p>");
  ASSERT_TRUE(created.ok()) << created.error().display();
  EXPECT_EQ(server.requests()[0].body,
            R"({"body":{"storage":{"representation":"storage","value":"<p>c</p>"}},"container":{"id":")" + blog +
                R"(","type":"page"},"type":"comment"})");
  EXPECT_EQ(created->body_storage, "<p>c</p>");

  server.edit([&](auto& c, auto&) { c[created->id].version = 7; });
  server.clear_requests();
  auto updated = dc->update_comment(created->id, "<p>d</p>");
  ASSERT_TRUE(updated.ok()) << updated.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, api("/content/" + created->id + "?expand=body.storage,version"));
  EXPECT_EQ(reqs[1].body,
            R"({"body":{"storage":{"representation":"storage","value":"<p>d</p>"}},"title":"Re: B","type":"comment",)"
            R"("version":{"number":8}})");

  server.add_fault("GET", api("/content/" + created->id),
                   {FaultStep::status_only(200, R"({"id":")" + created->id + R"("})")});
  server.clear_requests();
  auto noversion = dc->update_comment(created->id, "x");
  EXPECT_EQ(cli_of(noversion.error()).message, "comment version unavailable");
  EXPECT_EQ(cli_of(noversion.error()).kind, CliErrorKind::Api);
  EXPECT_EQ(server.requests().size(), 1u);

  auto listed = dc->list_comments(blog);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].author, "Test User");
  EXPECT_EQ(format_utc_datetime(*(*listed)[0].created_at), "2024-05-01T08:00:00Z");
  EXPECT_EQ(server.requests().back().target,
            api("/content/" + blog + "/child/comment?limit=200&expand=body.storage,history&start=0"));
  EXPECT_EQ(cli_of(dc->delete_comment("424242").error()).kind, CliErrorKind::NotFound);
}

TEST_F(DataCenterWriteTest, LabelRemovalEncodesTheNameAsOneQueryValue) {
  std::string id = server.add_page(space, "P");
  server.add_label(id, "a b&c=ü");
  ASSERT_TRUE(dc->remove_label(id, "a b&c=ü").ok());
  EXPECT_EQ(server.requests()[0].target, api("/content/" + id + "/label?name=a%20b%26c%3D%C3%BC"));
  EXPECT_TRUE(server.content(id)->labels.empty());
}

TEST_F(DataCenterWriteTest, PropertiesCreateReplaceAndRefuseStrangeKeys) {
  std::string id = server.add_page(space, "P");
  auto created = dc->set_property(id, "k/ ?", {{"a", 1}});
  ASSERT_TRUE(created.ok()) << created.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, api("/content/" + id + "/property/k%2F%20%3F"));
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "POST " + api("/content/" + id + "/property"));
  EXPECT_EQ(reqs[1].body, R"({"key":"k/ ?","value":{"a":1}})");

  // The update names the stored property's id, as the service requires.
  server.set_property(id, "v", 0, 3);
  const std::string property_id = server.content(id)->properties.at("v").id;
  server.clear_requests();
  auto replaced = dc->set_property(id, "v", "new");
  ASSERT_TRUE(replaced.ok()) << replaced.error().display();
  EXPECT_EQ(replaced->version, 4u);
  EXPECT_EQ(server.requests()[1].body,
            R"({"id":")" + property_id + R"(","key":"v","value":"new","version":{"number":4}})");
  server.add_fault("GET", api("/content/" + id + "/property/v"),
                   {FaultStep::status_only(200, R"({"key":"v","value":1,"version":{"number":4}})")});
  server.clear_requests();
  auto unnamed = dc->set_property(id, "v", "newer");
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(cli_of(unnamed.error()).kind, CliErrorKind::Api);
  EXPECT_EQ(server.requests().size(), 1u);  // no update the service would refuse

  auto got = dc->get_property(id, "k/ ?");
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->value, (nlohmann::json{{"a", 1}}));
  EXPECT_FALSE(dc->get_property(id, "absent")->has_value());
  ASSERT_TRUE(dc->delete_property(id, "k/ ?").ok());
  EXPECT_EQ(cli_of(dc->delete_property(id, "k/ ?").error()).kind, CliErrorKind::NotFound);

  server.add_fault("GET", api("/content/" + id + "/property/x"), {FaultStep::status_only(403, "<h1>denied</h1>")});
  auto denied = dc->get_property(id, "x");
  EXPECT_EQ(cli_of(denied.error()).kind, CliErrorKind::Auth);
  EXPECT_EQ(cli_of(denied.error()).message, "property request failed with 403 Forbidden: <h1>denied</h1>");

  server.clear_requests();
  for (std::string key : {"", ".", ".."}) {
    EXPECT_EQ(cli_of(dc->set_property(id, key, 1).error()).kind, CliErrorKind::InvalidInput) << key;
    EXPECT_EQ(cli_of(dc->delete_property(id, key).error()).kind, CliErrorKind::InvalidInput) << key;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DataCenterWriteTest, IdentifiersThatWouldLeaveTheirSegmentAreRefusedBeforeAnyRequest) {
  std::string page = server.add_page(space, "P");
  std::string victim = server.add_page(space, "Victim");
  std::string evil = "../../../" + victim;
  EXPECT_EQ(cli_of(dc->delete_attachment(page, evil).error()).kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(cli_of(dc->delete_content(ContentKind::Page, victim + "/label").error()).kind,
            CliErrorKind::InvalidInput);
  EXPECT_FALSE(dc->delete_comment(victim + "?x").ok());
  EXPECT_FALSE(dc->get_content(ContentKind::Page, "../" + victim, false).ok());
  EXPECT_FALSE(dc->add_labels(evil, "x").ok());
  EXPECT_FALSE(dc->list_attachments("1 OR 1").ok());
  EXPECT_FALSE(dc->download_attachment(page, evil).ok());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(server.content(victim).has_value());
}

TEST_F(DataCenterWriteTest, UploadSendsTheFormAndReplacesBySameTitle) {
  std::string id = server.add_page(space, "P");
  fs::path report = write_file("report.pdf", std::string("%PDF-\0binary", 12));
  auto first = dc->upload_attachment(id, report.string(), std::nullopt, false, false);
  ASSERT_TRUE(first.ok()) << first.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, api("/content/" + id + "/child/attachment"));
  EXPECT_EQ(reqs[0].header("X-Atlassian-Token"), "nocheck");
  ASSERT_EQ(reqs[0].parts.size(), 2u);
  EXPECT_EQ(reqs[0].parts[0].name, "file");
  EXPECT_EQ(reqs[0].parts[0].file_name, "report.pdf");
  EXPECT_EQ(reqs[0].parts[0].content_type, "application/pdf");
  EXPECT_EQ(reqs[0].parts[0].content, std::string("%PDF-\0binary", 12));
  EXPECT_EQ(reqs[0].parts[1].name, "minorEdit");
  EXPECT_EQ(reqs[0].parts[1].content, "false");
  EXPECT_EQ(first->media_type, "application/pdf");
  EXPECT_EQ(first->file_size, 12u);

  server.clear_requests();
  auto again = dc->upload_attachment(id, report.string(), std::string_view("v2"), true, true);
  ASSERT_TRUE(again.ok()) << again.error().display();
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, api("/content/" + id + "/child/attachment/" + first->id + "/data"));
  ASSERT_EQ(reqs[1].parts.size(), 3u);
  EXPECT_EQ(reqs[1].parts[1].name, "comment");
  EXPECT_EQ(reqs[1].parts[1].content, "v2");
  EXPECT_EQ(reqs[1].parts[2].content, "true");
  EXPECT_EQ(again->version, 2u);

  fs::path upper = write_file("REPORT.pdf", "x");
  server.clear_requests();
  auto other = dc->upload_attachment(id, upper.string(), std::nullopt, true, false);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->id, first->id);
  EXPECT_EQ(server.requests()[1].target, api("/content/" + id + "/child/attachment"));

  fs::path notes = write_file("notes", "n");
  ASSERT_TRUE(dc->upload_attachment(id, notes.string(), std::nullopt, false, false).ok());
  EXPECT_EQ(server.requests().back().parts[0].content_type, "application/octet-stream");

  // The server names attachments "att" and digits; that ID is deleted as given.
  ASSERT_TRUE(first->id.starts_with("att")) << first->id;
  auto deleted = dc->delete_attachment(id, first->id);
  ASSERT_TRUE(deleted.ok()) << deleted.error().display();
  EXPECT_EQ(server.requests().back().target, api("/content/" + id + "/child/attachment/" + first->id));
  EXPECT_FALSE(server.content(first->id).has_value());
}

TEST_F(DataCenterWriteTest, UploadFailures) {
  std::string id = server.add_page(space, "P");
  fs::path f = write_file("big.bin", "x");
  server.add_fault("POST", api("/content/" + id + "/child/attachment"),
                   {FaultStep{413, {}, "too large", "text/plain"}, FaultStep::status_only(200, R"({"results":[]})")});
  auto big = dc->upload_attachment(id, f.string(), std::nullopt, false, false);
  EXPECT_EQ(cli_of(big.error()).kind, CliErrorKind::Api);
  EXPECT_EQ(cli_of(big.error()).message, "attachment upload failed with 413 Payload Too Large: too large");
  auto empty = dc->upload_attachment(id, f.string(), std::nullopt, false, false);
  EXPECT_EQ(cli_of(empty.error()).message, "attachment upload returned no attachment metadata");

  auto missing = dc->upload_attachment(id, (dir / "nope.txt").string(), std::nullopt, false, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().find_cli_error(), nullptr);
  auto dotdot = dc->upload_attachment(id, (dir / "..").string(), std::nullopt, false, false);
  ASSERT_FALSE(dotdot.ok());
  EXPECT_EQ(dotdot.error().find_cli_error(), nullptr);
}

TEST_F(DataCenterWriteTest, DownloadSendsCredentialsOnlyToTheProfilesOrigin) {
  std::string id = server.add_page(space, "P");
  std::string att = server.add_attachment(id, "a b.txt", "hello", "text/plain");
  auto bytes = dc->download_attachment(id, att);
  ASSERT_TRUE(bytes.ok()) << bytes.error().display();
  EXPECT_EQ(*bytes, "hello");
  auto dl = server.requests().back();
  EXPECT_TRUE(dl.path.starts_with("/download/attachments/" + id + "/a%20b.txt"));
  EXPECT_EQ(dl.header("Authorization"), "Bearer test-token");

  FakeOptions open;
  open.expected_authorization.clear();
  FakeConfluence elsewhere(open);
  elsewhere.add_fault("GET", "*", {FaultStep::status_only(200, "stolen?")});
  server.add_fault("GET", api("/content/" + id + "/child/attachment"),
                   {FaultStep::status_only(200, R"({"results":[{"id":"5","title":"x","_links":{"download":")" +
                                                    elsewhere.url() + R"(/f"}},{"id":"6","title":"y"}],"limit":200})"),
                    FaultStep::status_only(200, R"({"results":[{"id":"6","title":"y"}],"limit":200})"),
                    FaultStep::status_only(200, R"({"results":[],"limit":200})")});
  auto foreign = dc->download_attachment(id, "5");
  ASSERT_TRUE(foreign.ok()) << foreign.error().display();
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].header("Authorization").has_value());

  auto nolink = dc->download_attachment(id, "6");
  EXPECT_EQ(cli_of(nolink.error()).message, "attachment `6` did not expose a download URL");
  server.clear_requests();
  auto absent = dc->download_attachment(id, "7");
  EXPECT_EQ(cli_of(absent.error()).message, "attachment `7` not found on content `" + id + "`");
  EXPECT_EQ(server.requests().size(), 1u);

  server.edit([&](auto& c, auto&) { c[att].title = "renamed.txt"; });
  server.add_fault("GET", "/download/*", {FaultStep::status_only(404, R"({"message":"gone"})")});
  auto gone = dc->download_attachment(id, att);
  EXPECT_EQ(cli_of(gone.error()).kind, CliErrorKind::NotFound);
  EXPECT_NE(cli_of(gone.error()).message.find("/download/attachments/" + id + "/renamed.txt"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
