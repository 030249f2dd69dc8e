// Cloud writes against the fake site: the read-only guard, the exact
// sequence and bodies of each write under both URL roots, metadata
// synchronisation, partial successes, attachments, comments, labels and
// properties.
#include "cloud_fixture.h"

#include "records/datetime.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::testing::cloud_write_test {
namespace {

namespace fs = std::filesystem;

// Runs a Cloud provider's write calls against a fake server and checks three things: the returned
// record or error, the log of requests sent, and the state left in the server. A typical test
// seeds content directly in the server, calls the provider and compares the log with expected
// lines that have the URL root cut off. The log keeps growing until clear_requests, so each phase
// clears it before the calls it wants to count. Faults queued on the server steer single requests
// into failure, which shows where a multi-step write stops and what it reports.
constexpr const char* kWithBody = "version,space,ancestors,body.storage,metadata.labels,history";

class CloudWriteTest : public CloudTest {
 protected:
  // Runs while the fixture is constructed, after the base class has built the server, so the DEV
  // space exists before a test body adds pages to it.
  std::int64_t space_id = server.add_space("DEV", "Development").id;
  // GoogleTest has already set the current test when it constructs the fixture, so make_dir can
  // read its name here.
  fs::path dir = make_dir();

  static fs::path make_dir() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test holds a slash, which would otherwise split the directory in
    // two: "UploadFailures/0" becomes "UploadFailures_0".
    for (char& c : name)
      if (c == '/') c = '_';
    // The process id keeps test processes running at the same time out of each other's
    // directories, and the test name does the same for tests within one process.
    fs::path d = fs::temp_directory_path() / ("velmora-cloud-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(d);
    return d;
  }
  // GoogleTest calls this even when a fatal assertion has ended the test body early, so the
  // directory goes on failure too.
  void TearDown() override { fs::remove_all(dir); }
  fs::path write_file(const std::string& name, const std::string& data) {
    fs::path p = dir / name;
    // Binary mode keeps the bytes and the size exact on every platform. The stream is a temporary,
    // so it is flushed and closed at the end of this statement, before the caller uploads the
    // file.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  // "METHOD target body" of the requests, root cut off.
  std::vector<std::string> sent() const {
    // Entry i of targets() and request i of the server's log describe the same request, which is
    // what lets the loop append bodies by index.
    auto t = targets();
    auto reqs = server.requests();
    // Multipart requests are left without their body, since its boundary and file bytes do not
    // suit a one-line comparison. Requests without a body stay as "METHOD target".
    for (std::size_t i = 0; i < t.size(); ++i)
      if (!reqs[i].body.empty() && reqs[i].parts.empty()) t[i] += " " + reqs[i].body;
    return t;
  }
  // For reads whose relative order a test does not pin. The expected list must then be written in
  // byte order, where "/label" comes before "/property" and both before "?expand", because a slash
  // sorts below a question mark.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};
VELMORA_CLOUD_SUITE(CloudWriteTest);

TEST_P(CloudWriteTest, ReadOnlyProfileSendsNoRequestForAnyWrite) {
  // A second provider on the same server, so the empty log checked below covers the read-only one
  // as well.
  auto ro = make(true);
  std::string id = server.add_page("DEV", "P");
  CreateContentRequest create{"T", "DEV", "", "current", {}, std::nullopt, {}, ContentKind::Page};
  UpdateContentRequest update{id, "T", "", "current", {}, std::nullopt, std::nullopt, 1, {}, ContentKind::Page};
  std::vector<std::pair<std::string, Error>> failures;
  // ASSERT_FALSE returns from the lambda only, not from the test. A write that wrongly succeeds
  // therefore adds no entry to failures, and the count after the calls catches it.
  auto expect_ro = [&](const char* what, auto result) {
    ASSERT_FALSE(result.ok()) << what;
    failures.emplace_back(what, std::move(result).error());
  };
  expect_ro("create_content", ro->create_content(create));
  expect_ro("update_content", ro->update_content(update));
  expect_ro("delete_content", ro->delete_content(ContentKind::Page, id));
  // The file is never created. Getting the read-only error rather than a file error shows that the
  // guard comes before the file is looked at.
  expect_ro("upload_attachment", ro->upload_attachment(id, (dir / "missing.txt").string(), std::nullopt, false, false));
  expect_ro("delete_attachment", ro->delete_attachment(id, "1"));
  expect_ro("add_labels", ro->add_labels(id, "x"));
  expect_ro("remove_label", ro->remove_label(id, "x"));
  expect_ro("create_comment", ro->create_comment(id, "<p/>"));
  expect_ro("update_comment", ro->update_comment("1", "<p/>"));
  expect_ro("delete_comment", ro->delete_comment("1"));
  expect_ro("set_property", ro->set_property(id, "k", 1));
  expect_ro("delete_property", ro->delete_property(id, "k"));
  // One entry for each of the twelve writes above. A new write method needs its own expect_ro line
  // and a higher count here.
  ASSERT_EQ(failures.size(), 12u);
  for (const auto& [what, e] : failures) {
    const CliError& c = cli_of(e);
    EXPECT_EQ(c.kind, CliErrorKind::ReadOnly) << what;
    EXPECT_EQ(c.message, "profile `cloud` is read-only; refusing to perform a write operation") << what;
    EXPECT_EQ(c.hint, "disable read-only mode for the active profile") << what;
  }
  // Has to stand before the reads below, which do reach the server.
  EXPECT_TRUE(server.requests().empty());
  // Reads pass the guard. The property k was never set, and its absence is a successful empty
  // answer, not an error.
  EXPECT_TRUE(ro->get_content(ContentKind::Page, id, false).ok());
  EXPECT_TRUE(ro->list_attachments(id).ok());
  EXPECT_TRUE(ro->list_comments(id).ok());
  EXPECT_TRUE(ro->get_property(id, "k").ok());
}

TEST_P(CloudWriteTest, PageCreationFindsTheSpaceWritesVersionTwoThenMetadataThenReadsBack) {
  std::string parent = server.add_page("DEV", "Parent");
  // Labels and properties are both given out of alphabetical order, so that the sequence below
  // shows which order each of them is sent in.
  CreateContentRequest req{"New", "DEV", "<p>x</p>", "current", {"b", "a"}, parent, {{"z", 1}, {"k", {{"v", true}}}},
                           ContentKind::Page};
  auto r = cloud->create_content(req);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const std::string id = r->id;
  const std::string content = "/wiki/rest/api/content/" + id;
  auto s = sent();
  // Eight requests to write the page and its metadata, then four to read it back.
  ASSERT_EQ(s.size(), 12u);
  // The listing comes first because the page body wants the numeric space id, not the key. Labels
  // go one per POST in the order given, b then a. Properties go in key order, k before z, and each
  // is looked up first to choose between creating and replacing; neither exists on a new page, so
  // both end in a POST to the collection.
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 8),
            (std::vector<std::string>{
                "GET /wiki/rest/api/space?spaceKey=DEV&expand=homepage",
                "POST /wiki/api/v2/pages {\"body\":{\"representation\":\"storage\",\"value\":\"<p>x</p>\"},"
                "\"parentId\":\"" + parent + "\",\"spaceId\":\"" + std::to_string(space_id) +
                    "\",\"status\":\"current\",\"title\":\"New\"}",
                "POST " + content + "/label [{\"name\":\"b\",\"prefix\":\"global\"}]",
                "POST " + content + "/label [{\"name\":\"a\",\"prefix\":\"global\"}]",
                "GET " + content + "/property/k",
                "POST " + content + "/property {\"key\":\"k\",\"value\":{\"v\":true}}",
                "GET " + content + "/property/z",
                "POST " + content + "/property {\"key\":\"z\",\"value\":1}",
            }));
  // The read-back starts only after the last metadata write, so the returned record shows what the
  // server stored and not what was asked for.
  EXPECT_EQ(std::vector<std::string>(s.begin() + 8, s.end()),
            (std::vector<std::string>{"GET " + content + "/label?limit=200&start=0",
                                      "GET " + content + "/property?limit=200&start=0",
                                      "GET /wiki/api/v2/pages/" + id + "?body-format=storage",
                                      "GET " + content + "?expand=" + kWithBody}));
  EXPECT_EQ(r->title, "New");
  EXPECT_EQ(r->space_key, "DEV");
  EXPECT_EQ(r->parent_id, parent);
  EXPECT_EQ(r->body_storage, "<p>x</p>");
  EXPECT_EQ(r->labels, (std::vector<std::string>{"b", "a"}));
  // The json object sorts its keys, so the dump is the same whatever order the properties arrived
  // in.
  EXPECT_EQ(nlohmann::json(r->properties).dump(), R"({"k":{"v":true},"z":1})");

  // Without a parent the key is left out (a null is refused) and the page
  // records the parent the server chose; an unknown space writes nothing.
  server.edit([&](auto&, auto& spaces) { spaces.front().homepage_id = parent; });
  server.clear_requests();
  CreateContentRequest top{"Top", "DEV", "", "current", {}, std::nullopt, {}, ContentKind::Page};
  auto placed = cloud->create_content(top);
  ASSERT_TRUE(placed.ok()) << placed.error().display();
  // Request 0 is the space listing and request 1 the POST that creates the page.
  EXPECT_EQ(server.requests().at(1).body.find("parentId"), std::string::npos);
  EXPECT_EQ(placed->parent_id, parent);
  EXPECT_EQ(server.requests().size(), 6u);  // listing, POST, four reads: no metadata requests
  server.clear_requests();
  CreateContentRequest lost{"L", "NOPE", "", "current", {}, std::nullopt, {}, ContentKind::Page};
  auto missing = cloud->create_content(lost);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(cli_of(missing.error()).message, "space `NOPE` not found");
  // The lookup finds no space and so no id to send; the call ends before the POST.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /wiki/rest/api/space?spaceKey=NOPE&expand=homepage"}));
}

TEST_P(CloudWriteTest, BlogDraftIsCreatedOnVersionOneWithoutParentAndReadBackAsDraft) {
  std::string parent = server.add_page("DEV", "Parent");
  // The parent is passed on purpose: it must not show up in the request body checked below.
  CreateContentRequest req{"News", "DEV", "<p/>", "draft", {}, parent, {}, ContentKind::BlogPost};
  auto r = cloud->create_content(req);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->kind, ContentKind::BlogPost);
  EXPECT_EQ(r->status, "draft");
  const std::string content = "/wiki/rest/api/content/" + r->id;
  // No space listing comes first here, because this body names the space by its key.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "POST /wiki/rest/api/content {\"body\":{\"storage\":{\"representation\":\"storage\","
                        "\"value\":\"<p/>\"}},\"space\":{\"key\":\"DEV\"},\"status\":\"draft\",\"title\":\"News\","
                        "\"type\":\"blogpost\"}",
                        // The draft's labels come with it; its properties are
                        // listed, a 404 reading as none.
                        "GET " + content + "?expand=" + kWithBody + "&status=draft",
                        "GET " + content + "/property?limit=200&start=0"}));
}

TEST_P(CloudWriteTest, PageDraftIsReadBackByItsStatusWithTheLabelsItCarries) {
  CreateContentRequest req{"Sketch", "DEV", "<p>s</p>", "draft", {"wip"}, std::nullopt, {}, ContentKind::Page};
  auto r = cloud->create_content(req);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->status, "draft");
  EXPECT_EQ(r->labels, std::vector<std::string>{"wip"});
  EXPECT_EQ(r->body_storage, "<p>s</p>");
  const auto s = sent();
  // The status has to be in the query for the draft to be found. For a page published as current,
  // the same read goes without it.
  EXPECT_EQ(s.back(), "GET /wiki/api/v2/pages/" + r->id + "?body-format=storage&status=draft");
  // The question mark matters: it matches the label listing, "/label?limit=...", but not the POST
  // that adds the label, whose line reads "/label [...".
  for (const auto& line : s) EXPECT_EQ(line.find("/label?"), std::string::npos) << line;
}

TEST_P(CloudWriteTest, FailuresAfterTheWriteArePartialSuccessesNamingTheContent) {
  // The page itself is created through the other API version, so the steps here are spent on the
  // label POSTs: the first, for a, passes and the second, for b, gets the 400.
  server.add_fault("POST", v1("/content/*"),
                   {FaultStep::pass(), FaultStep::status_only(400, R"({"message":"bad label"})")});
  CreateContentRequest req{"New", "DEV", "", "current", {"a", "b"}, std::nullopt, {{"k", 1}}, ContentKind::Page};
  auto r = cloud->create_content(req);
  ASSERT_FALSE(r.ok());
  // The failed label must not lead to a second page: the create POST was sent exactly once.
  auto pages = server.requests_to(v2("/pages"));
  ASSERT_EQ(pages.size(), 1u);
  std::string id;
  // A failed result carries no record, so the id is looked up in the server by the title. It is
  // then compared with the id named in the error.
  server.edit([&](auto& contents, auto&) {
    for (auto& [cid, c] : contents)
      if (c.title == "New") id = cid;
  });
  ASSERT_FALSE(id.empty());
  const CliError& c = cli_of(r.error());
  EXPECT_EQ(c.kind, CliErrorKind::Api);
  // The message names the operation, the content id, the stage that failed and the last stage
  // completed, followed by the cause. With the id in hand a caller can repair the page instead of
  // creating it again.
  EXPECT_EQ(c.message, "create_content partially completed for content " + id +
                           "; metadata_sync failed after content_created: failed to add label `b` to content " + id +
                           ": request to " + url(v1("/content/" + id + "/label")) +
                           " failed with 400 Bad Request: bad label");
  ASSERT_TRUE(c.details.has_value());
  // The same facts in a form that programs can read, so that they need not parse the message.
  EXPECT_EQ(c.details->dump(), R"({"completed_stage":"content_created","content_id":")" + id +
                                   R"(","failed_stage":"metadata_sync","operation":"create_content","partial_success":true})");
  // Metadata sync stops at its first failure. Labels come before properties, so k was not even
  // looked up, while label a, already added, stays.
  EXPECT_TRUE(server.requests_to(v1("/content/" + id + "/property/k")).empty());
  auto labels = server.content(id)->labels;
  EXPECT_EQ(labels, (std::vector<std::string>{"a"}));

  // An update whose label listing fails has still written the content.
  server.clear_faults();
  std::string page = server.add_page("DEV", "Upd");
  // The label listing is the first request after the PUT, so the content is already changed when
  // this fault strikes.
  server.add_fault("GET", v1("/content/" + page + "/label"), {FaultStep::status_only(500)});
  UpdateContentRequest up{page, "Upd2", "<p/>", "current", {}, std::nullopt, std::nullopt, 1, {}, ContentKind::Page};
  auto u = cloud->update_content(up);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(server.content(page)->title, "Upd2");
  // Only the start of the message is compared; the text of the cause after the last colon is left
  // open.
  EXPECT_NE(cli_of(u.error()).message.find("update_content partially completed for content " + page +
                                           "; metadata_sync failed after content_updated: failed to list labels on "
                                           "content " + page + ": "),
            std::string::npos)
      << cli_of(u.error()).message;
  EXPECT_EQ(cli_of(u.error()).details->at("completed_stage"), "content_updated");
}

TEST_P(CloudWriteTest, FailedReadBackAfterCreateStillNamesTheNewPage) {
  // Matches reads of single pages only. The space listing and the create POST go through, so the
  // first thing to fail is the read-back.
  server.add_fault("GET", v2("/pages/*"), {FaultStep::status_only(500, R"({"message":"busy"})")});
  CreateContentRequest req{"New", "DEV", "", "current", {}, std::nullopt, {}, ContentKind::Page};
  auto r = cloud->create_content(req);
  ASSERT_FALSE(r.ok());
  const CliError& c = cli_of(r.error());
  ASSERT_TRUE(c.details.has_value());
  // Metadata sync counts as completed even though the request had no labels or properties to
  // write.
  EXPECT_EQ(c.details->at("completed_stage"), "metadata_sync");
  EXPECT_EQ(c.details->at("failed_stage"), "read_back");
  // The id is taken from the error itself and then used to find the page, which shows that a
  // caller can do the same.
  const std::string id = c.details->at("content_id").get<std::string>();
  EXPECT_EQ(server.content(id)->title, "New");
  EXPECT_EQ(c.kind, CliErrorKind::Api);
  EXPECT_EQ(server.requests_to(v2("/pages")).size(), 1u);  // the POST is not repeated
}

TEST_P(CloudWriteTest, UpdatesSendTheNextVersionAndSyncOnlyDifferences) {
  std::string id = server.add_page("DEV", "Page");
  server.edit([&](auto& contents, auto&) { contents[id].version = 7; });
  server.add_label(id, "x");
  server.add_label(id, "y");
  server.set_property(id, "same", 1);
  server.set_property(id, "old", 2);
  // The version passed is the one the caller last saw, 7, and the PUT sends 8. Labels are given as
  // y, x against x, y on the server, and the properties differ in two ways: new is missing there
  // and old is not wanted any more.
  UpdateContentRequest req{id, "T2", "<p>u</p>", "current", {"y", "x"}, std::nullopt, std::nullopt, 7,
                           {{"same", 1}, {"new", true}}, ContentKind::Page};
  auto r = cloud->update_content(req);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->version, 8u);
  EXPECT_EQ(r->title, "T2");
  const std::string content = "/wiki/rest/api/content/" + id;
  auto s = sent();
  ASSERT_EQ(s.size(), 10u);
  // The PUT goes first, so a version conflict stops the call before metadata is touched. Labels
  // compare as a set, so the other order sends nothing. The property same already has its value
  // and is skipped, new is looked up and created, and old is deleted because the request does not
  // name it.
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 6),
            (std::vector<std::string>{
                "PUT /wiki/api/v2/pages/" + id + " {\"body\":{\"representation\":\"storage\",\"value\":\"<p>u</p>\"},"
                "\"id\":\"" + id + "\",\"status\":\"current\",\"title\":\"T2\","
                "\"version\":{\"message\":null,\"number\":8}}",
                "GET " + content + "/label?limit=200&start=0",
                "GET " + content + "/property?limit=200&start=0",
                "GET " + content + "/property/new",
                "POST " + content + "/property {\"key\":\"new\",\"value\":true}",
                "DELETE " + content + "/property/old",
            }));
  // Both listings are made a second time here, because the sync has changed the metadata since the
  // first ones.
  EXPECT_EQ(sorted(std::vector<std::string>(s.begin() + 6, s.end())),
            (std::vector<std::string>{"GET /wiki/api/v2/pages/" + id + "?body-format=storage",
                                      "GET " + content + "/label?limit=200&start=0",
                                      "GET " + content + "/property?limit=200&start=0",
                                      "GET " + content + "?expand=" + kWithBody}));

  // Metadata left as it is: what the sync listed is not listed again.
  server.clear_requests();
  UpdateContentRequest same{id, "T3", "<p>u</p>", "current", {"x", "y"}, std::nullopt, std::nullopt, 8,
                            {{"same", 1}, {"new", true}}, ContentKind::Page};
  auto unchanged = cloud->update_content(same);
  ASSERT_TRUE(unchanged.ok()) << unchanged.error().display();
  EXPECT_EQ(unchanged->labels, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(unchanged->properties.size(), 2u);
  s = sent();
  // One PUT and four reads, with each listing made once. In the update above both listings were
  // made twice.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(sorted(std::vector<std::string>(s.begin() + 1, s.end())),
            (std::vector<std::string>{"GET /wiki/api/v2/pages/" + id + "?body-format=storage",
                                      "GET " + content + "/label?limit=200&start=0",
                                      "GET " + content + "/property?limit=200&start=0",
                                      "GET " + content + "?expand=" + kWithBody}));

  // A blog post moves with an ancestors list; an empty label list removes all.
  std::string parent = server.add_page("DEV", "Parent");
  std::string blog = server.add_blog_post("DEV", "Blog");
  server.add_label(blog, "old");
  server.clear_requests();
  // Version 1 becomes 2, and the given message replaces the null sent when there is none.
  UpdateContentRequest move{blog, "Blog", "<p/>", "current", {}, parent, std::string("moved"), 1, {},
                            ContentKind::BlogPost};
  ASSERT_TRUE(cloud->update_content(move).ok());
  s = sent();
  EXPECT_EQ(s.at(0), "PUT /wiki/rest/api/content/" + blog + " {\"ancestors\":[{\"id\":\"" + parent +
                         "\"}],\"body\":{\"storage\":{\"representation\":\"storage\",\"value\":\"<p/>\"}},\"id\":\"" +
                         blog + "\",\"status\":\"current\",\"title\":\"Blog\",\"type\":\"blogpost\","
                                "\"version\":{\"message\":\"moved\",\"number\":2}}");
  // Request 0 is the PUT and request 1 the label listing, so the unwanted label is removed
  // straight after it is seen.
  EXPECT_EQ(s.at(2), "DELETE /wiki/rest/api/content/" + blog + "/label?name=old");

  // A stale version is refused and nothing else is sent.
  server.clear_requests();
  // The first request is sent again with version 7. The two updates above moved the page from 7 to
  // 8 and then to 9, so the server refuses another version 8.
  auto stale = cloud->update_content(req);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(cli_of(stale.error()).kind, CliErrorKind::Conflict);
  // A refused PUT has completed no stage, so unlike a partial success the error carries no
  // details.
  EXPECT_FALSE(cli_of(stale.error()).details.has_value());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_P(CloudWriteTest, DeletionsUseTheVersionOfEachKind) {
  std::string page = server.add_page("DEV", "P");
  std::string blog = server.add_blog_post("DEV", "B");
  ASSERT_TRUE(cloud->delete_content(ContentKind::Page, page).ok());
  ASSERT_TRUE(cloud->delete_content(ContentKind::BlogPost, blog).ok());
  // Pages and blog posts are deleted through different API versions, each with a single request
  // and no lookup before it.
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /wiki/api/v2/pages/" + page,
                                                 "DELETE /wiki/rest/api/content/" + blog}));
  auto again = cloud->delete_content(ContentKind::Page, page);
  EXPECT_EQ(cli_of(again.error()).kind, CliErrorKind::NotFound);
}

TEST_P(CloudWriteTest, AttachmentsListDownloadAndDelete) {
  std::string id = server.add_page("DEV", "P");
  std::vector<std::string> ids;
  // 250 is ten full pages of 25 and more than the limit of 200 that the client asks for, so one
  // request cannot return them all.
  for (int i = 0; i < 250; ++i) ids.push_back(server.add_attachment(id, "f" + std::to_string(i) + ".txt", "x"));
  auto listed = cloud->list_attachments(id);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 250u);
  EXPECT_EQ(listed->at(0).title, "f0.txt");
  EXPECT_EQ(listed->at(249).id, ids[249]);
  EXPECT_TRUE(listed->at(0).download_url->starts_with(site() + "/wiki/download/attachments/" + id + "/f0.txt"));
  // The service gives 25 a page whatever is asked; the last, full too,
  // names no next page, and no empty one is asked for.
  const std::string list = "GET /wiki/rest/api/content/" + id +
                           "/child/attachment?limit=200&expand=metadata,extensions,version&start=";
  std::vector<std::string> pages;
  // Ten requests, starting at 0, 25 and so on up to 225. The next start follows from how many
  // items came back; stepping by the limit of 200 would skip items 25 to 199.
  for (int start = 0; start < 250; start += 25) pages.push_back(list + std::to_string(start));
  EXPECT_EQ(targets(), pages);

  add_cloud_download(server, root, id, ids[1]);
  server.clear_requests();
  auto bytes = cloud->download_attachment(id, ids[1]);
  ASSERT_TRUE(bytes.ok()) << bytes.error().display();
  EXPECT_EQ(*bytes, "x");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /wiki/rest/api/content/" + id + "/child/attachment/" +
                                                 ids[1] + "/download"}));

  server.clear_requests();
  // No content 999 exists, and the deletion still succeeds: the attachment id alone makes up the
  // path.
  ASSERT_TRUE(cloud->delete_attachment("999", ids[1]).ok());
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /wiki/api/v2/attachments/" + ids[1]}));
  auto gone = cloud->download_attachment(id, ids[1]);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(cli_of(gone.error()).kind, CliErrorKind::NotFound);
  EXPECT_EQ(cli_of(gone.error()).message, "request to " +
                                              url(v1("/content/" + id + "/child/attachment/" + ids[1] + "/download")) +
                                              " failed with 404 Not Found: Attachment not found");
  EXPECT_EQ(cli_of(cloud->delete_attachment(id, ids[1]).error()).kind, CliErrorKind::NotFound);

  // Cloud attachment IDs carry a letter prefix; anything else that is not
  // one path segment is refused unsent.
  server.clear_requests();
  (void)cloud->delete_attachment(id, "att123");
  // Only the request matters here. No such attachment exists, so the result is dropped.
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /wiki/api/v2/attachments/att123"}));
  server.clear_requests();
  // Put into a path unchecked, each of these would change which resource is addressed: nothing,
  // the parent, a deeper path or a query.
  for (const char* bad : {"", "..", "1/2", "1?x"})
    EXPECT_EQ(cli_of(cloud->delete_attachment(id, bad).error()).kind, CliErrorKind::InvalidInput) << bad;
  EXPECT_TRUE(server.requests().empty());
}

TEST_P(CloudWriteTest, UploadsNewAndReplacingFiles) {
  std::string id = server.add_page("DEV", "P");
  // The explicit length keeps the NUL byte, at which a plain literal would end: 5 bytes, the NUL
  // and 6 more make 12. The test thus shows that content is sent by size.
  fs::path report = write_file("report.pdf", std::string("%PDF-\0binary", 12));
  // The last two arguments are replace and minor edit. Without replace, nothing is looked up and
  // the file goes out in a single POST.
  auto first = cloud->upload_attachment(id, report.string(), std::nullopt, false, false);
  ASSERT_TRUE(first.ok()) << first.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, v1("/content/" + id + "/child/attachment"));
  // Confluence refuses multipart uploads that lack this header, as its guard against cross-site
  // requests.
  EXPECT_EQ(reqs[0].header("X-Atlassian-Token"), "nocheck");
  EXPECT_TRUE(reqs[0].header("Content-Type")->starts_with("multipart/form-data; boundary="));
  // Without a comment there is no comment part at all, just the file and the minorEdit flag.
  ASSERT_EQ(reqs[0].parts.size(), 2u);
  EXPECT_EQ(reqs[0].parts[0].name, "file");
  EXPECT_EQ(reqs[0].parts[0].file_name, "report.pdf");
  EXPECT_EQ(reqs[0].parts[0].content_type, "application/pdf");
  EXPECT_EQ(reqs[0].parts[0].content, std::string("%PDF-\0binary", 12));
  EXPECT_EQ(reqs[0].parts[1].name, "minorEdit");
  EXPECT_EQ(reqs[0].parts[1].content, "false");
  EXPECT_EQ(first->file_size, 12u);

  server.clear_requests();
  // An empty comment is not the same as none: it is sent as an empty part, which makes three parts
  // below.
  auto again = cloud->upload_attachment(id, report.string(), std::string_view(""), true, true);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->version, 2u);
  // Replacing lists the attachments to find one with the file's name, then posts to that
  // attachment's data. The id stays and the version goes from 1 to 2.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /wiki/rest/api/content/" + id +
                               "/child/attachment?limit=200&expand=metadata,extensions,version&start=0",
                           "POST /wiki/rest/api/content/" + id + "/child/attachment/" + first->id + "/data"}));
  reqs = server.requests();
  ASSERT_EQ(reqs[1].parts.size(), 3u);
  EXPECT_EQ(reqs[1].parts[1].name, "comment");
  EXPECT_EQ(reqs[1].parts[1].content, "");
  EXPECT_EQ(reqs[1].parts[2].content, "true");

  // Titles match byte for byte: another letter case is a new attachment.
  fs::path upper = write_file("REPORT.pdf", "x");
  server.clear_requests();
  auto other = cloud->upload_attachment(id, upper.string(), std::nullopt, true, false);
  ASSERT_TRUE(other.ok()) << other.error().display();
  EXPECT_NE(other->id, first->id);
  // Request 0 is the lookup for a file to replace. It finds no match, so request 1 posts to the
  // collection as for a new file.
  EXPECT_EQ(server.requests().at(1).target, v1("/content/" + id + "/child/attachment"));

  fs::path notes = write_file("notes", "n");
  ASSERT_TRUE(cloud->upload_attachment(id, notes.string(), std::nullopt, false, false).ok());
  // A name without an extension gives no hint of the type, so the generic one is sent.
  EXPECT_EQ(server.requests().back().parts[0].content_type, "application/octet-stream");
}

TEST_P(CloudWriteTest, UploadFailures) {
  std::string id = server.add_page("DEV", "P");
  fs::path f = write_file("big.bin", "x");
  // One step for each of the two uploads below: the first is refused as too large, the second is
  // accepted but returns an empty list.
  server.add_fault("POST", v1("/content/" + id + "/child/attachment"),
                   {FaultStep{413, {}, "too large", "text/plain"}, FaultStep::status_only(200, R"({"results":[]})")});
  auto big = cloud->upload_attachment(id, f.string(), std::nullopt, false, false);
  EXPECT_EQ(cli_of(big.error()).kind, CliErrorKind::Api);
  EXPECT_EQ(cli_of(big.error()).message, "attachment upload failed with 413 Payload Too Large: too large");
  auto empty = cloud->upload_attachment(id, f.string(), std::nullopt, false, false);
  // A success status is not enough: without an entry in results there is no id or version to
  // return, so the call fails.
  EXPECT_EQ(cli_of(empty.error()).message, "attachment upload returned no attachment metadata");
  EXPECT_EQ(server.requests().size(), 2u);  // each POST once

  server.clear_requests();
  // Replace is on, which would normally start with a listing. The file is checked first, so a
  // wrong path costs no request.
  auto missing = cloud->upload_attachment(id, (dir / "nope.txt").string(), std::nullopt, true, false);
  ASSERT_FALSE(missing.ok());
  // A local file problem is a plain error without a CliError inside, so code that handles upload
  // failures must cope with a null here.
  EXPECT_EQ(missing.error().find_cli_error(), nullptr);
  EXPECT_TRUE(server.requests().empty());  // not even the replace lookup
}

TEST_P(CloudWriteTest, CommentsNameTheirContainerTypeAndFollowTheVersion) {
  std::string page = server.add_page("DEV", "P");
  std::string blog = server.add_blog_post("DEV", "B");
  auto on_page = cloud->create_comment(page, "<p>a \"q\"</p>");
  ASSERT_TRUE(on_page.ok()) << on_page.error().display();
  auto on_blog = cloud->create_comment(blog, "<p>b</p>");
  ASSERT_TRUE(on_blog.ok()) << on_blog.error().display();
  // An id does not tell whether it belongs to a page or a blog post, and the comment body has to
  // say which, so each creation first reads the container.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /wiki/rest/api/content/" + page,
                        "POST /wiki/rest/api/content {\"body\":{\"storage\":{\"representation\":\"storage\","
                        "\"value\":\"<p>a \\\"q\\\"</p>\"}},\"container\":{\"id\":\"" + page +
                            "\",\"type\":\"page\"},\"type\":\"comment\"}",
                        "GET /wiki/rest/api/content/" + blog,
                        "POST /wiki/rest/api/content {\"body\":{\"storage\":{\"representation\":\"storage\","
                        "\"value\":\"<p>b</p>\"}},\"container\":{\"id\":\"" + blog +
                            "\",\"type\":\"blogpost\"},\"type\":\"comment\"}"}));
  EXPECT_EQ(on_page->body_storage, "<p>a \"q\"</p>");

  std::string comment = server.add_comment(page, "<p>old</p>");
  // Starting from 3 shows that the next version is worked out from the one read, giving 4, and is
  // not a fixed 2.
  server.edit([&](auto& contents, auto&) { contents[comment].version = 3; });
  server.clear_requests();
  auto updated = cloud->update_comment(comment, "<p>new</p>");
  ASSERT_TRUE(updated.ok()) << updated.error().display();
  EXPECT_EQ(updated->version, 4u);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /wiki/rest/api/content/" + comment + "?expand=body.storage,version",
                        "PUT /wiki/rest/api/content/" + comment +
                            " {\"body\":{\"storage\":{\"representation\":\"storage\",\"value\":\"<p>new</p>\"}},"
                            "\"title\":\"Re: P\",\"type\":\"comment\",\"version\":{\"number\":4}}"}));

  server.clear_requests();
  // Answers with success but without a version. No next number can be worked out from that, so the
  // update must stop before its PUT.
  server.add_fault("GET", v1("/content/" + comment), {FaultStep::status_only(200, "{\"id\":\"" + comment + "\"}")});
  auto unversioned = cloud->update_comment(comment, "<p/>");
  EXPECT_EQ(cli_of(unversioned.error()).message, "comment version unavailable");
  EXPECT_EQ(cli_of(cloud->update_comment("424242", "<p/>").error()).kind, CliErrorKind::NotFound);
  EXPECT_TRUE(server.requests_to(v1("/content/" + comment)).size() == 1u);  // no PUT

  auto listed = cloud->list_comments(page);
  ASSERT_TRUE(listed.ok());
  // The comment created through the provider and the one added directly to the server, in that
  // order, so index 1 is the latter.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(1).author, "Test User");
  EXPECT_EQ(listed->at(1).created_at, *parse_rfc3339("2024-05-01T08:00:00Z"));

  server.clear_requests();
  ASSERT_TRUE(cloud->delete_comment(comment).ok());
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /wiki/rest/api/content/" + comment}));
  EXPECT_EQ(cli_of(cloud->delete_comment(comment).error()).kind, CliErrorKind::NotFound);
}

TEST_P(CloudWriteTest, LabelsAndProperties) {
  std::string id = server.add_page("DEV", "P");
  const std::string content = "/wiki/rest/api/content/" + id;
  // A label with a space stays one label. It travels as it is in the JSON body and as x%20y in the
  // query of the removal.
  ASSERT_TRUE(cloud->add_labels(id, "x y").ok());
  ASSERT_TRUE(cloud->remove_label(id, "x y").ok());
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST " + content + "/label [{\"name\":\"x y\",\"prefix\":\"global\"}]",
                                              "DELETE " + content + "/label?name=x%20y"}));

  server.clear_requests();
  auto absent = cloud->get_property(id, "k");
  ASSERT_TRUE(absent.ok()) << absent.error().display();
  // A missing property is a success without a value, so callers must check both the result and the
  // optional inside it.
  EXPECT_FALSE(absent->has_value());
  // Only a missing property reads as none. A refusal must stay an error, or a caller could take a
  // property it may not see for one that does not exist.
  server.add_fault("GET", v1("/content/" + id + "/property/k"), {FaultStep::status_only(403, R"({"message":"no"})")});
  auto forbidden = cloud->get_property(id, "k");
  EXPECT_EQ(cli_of(forbidden.error()).kind, CliErrorKind::Auth);
  EXPECT_EQ(cli_of(forbidden.error()).message, R"(property request failed with 403 Forbidden: {"message":"no"})");

  server.set_property(id, "k", "v", 3);
  server.clear_requests();
  // The stored version is 3, so the lookup leads to a PUT with version 4. The second key has no
  // property yet and leads to a POST without a version.
  auto replaced = cloud->set_property(id, "k", 2);
  ASSERT_TRUE(replaced.ok()) << replaced.error().display();
  EXPECT_EQ(replaced->version, 4u);
  // The key is percent-encoded in the path, so its slash and question mark cannot split the URL,
  // but stands unchanged in the JSON body.
  auto created = cloud->set_property(id, "a b/c?", {{"n", 1}});
  ASSERT_TRUE(created.ok()) << created.error().display();
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + content + "/property/k",
                        "PUT " + content + "/property/k {\"key\":\"k\",\"value\":2,\"version\":{\"number\":4}}",
                        "GET " + content + "/property/a%20b%2Fc%3F",
                        "POST " + content + "/property {\"key\":\"a b/c?\",\"value\":{\"n\":1}}"}));

  server.clear_requests();
  ASSERT_TRUE(cloud->delete_property(id, "k").ok());
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE " + content + "/property/k"}));
  EXPECT_EQ(cli_of(cloud->delete_property(id, "k").error()).kind, CliErrorKind::NotFound);
  server.clear_requests();
  // Encoding leaves dots as they are, so these two would be read as path steps, and an empty key
  // would address the whole collection. They are refused before the lookup.
  for (const char* bad : {"", ".", ".."})
    EXPECT_EQ(cli_of(cloud->set_property(id, bad, 1).error()).kind, CliErrorKind::InvalidInput) << bad;
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velmora::testing::cloud_write_test
