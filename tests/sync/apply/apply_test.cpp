// apply_sync_plan: preflight refusals before any change, creates and
// updates with their write-back, the link-resolution pass and the partial
// report, against the fake site through the real provider.
#include "apply_env.h"

#include "fake_cloud.h"
#include "provider/urls.h"

#include "sync/apply_preflight.h"
#include "sync/failures.h"
#include "sync/fault_point.h"

namespace velmora::apply_test {
namespace {

using testing::FaultStep;

PlanItem item(PlanAction action, std::string title, std::optional<std::string> id, fs::path path, std::string details) {
  return PlanItem{action, std::move(title), std::move(id), std::move(path), std::move(details), std::nullopt};
}

std::vector<testing::RecordedRequest> writes_of(const testing::FakeConfluence& site) {
  std::vector<testing::RecordedRequest> out;
  for (auto& r : site.requests())
    if (r.method != "GET") out.push_back(r);
  return out;
}

// Nothing changed locally: nothing is read back, and no page directory is
// written (not even a fresh sync time).
TEST_F(ApplyTest, UnchangedTreeIsOneNoopAndWritesNoFile) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>", a);
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "alpha" / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  // The tree records no site yet: its first apply records it, once.
  ASSERT_TRUE(apply().ok());
  std::map<fs::path, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(root_))
    if (e.is_regular_file()) before[e.path()] = read_file(e.path());
  site_.clear_requests();

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(*items, (std::vector<PlanItem>{
                        item(PlanAction::Noop, root_.string(), std::nullopt, root_, "no remote changes applied")}));
  EXPECT_TRUE(site_.requests().empty());
  std::map<fs::path, std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    EXPECT_NE(e.path().filename(), "attachments") << e.path();
    if (e.is_regular_file()) after[e.path()] = read_file(e.path());
  }
  EXPECT_EQ(after, before);
}

// Apply never has to change an existing page's index.md: it keeps its
// bytes (comments, unknown keys) and mode, changed or not.
TEST_F(ApplyTest, IndexFilesApplyDoesNotChangeAreLeftAlone) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  const std::map<fs::path, std::string> texts = {
      {root_ / "alpha" / "index.md",
       "---\n# reviewed by ops\ntitle: Alpha\ntype: page\nlabels: []\nstatus: current\nparent: null\n"
       "properties: {}\n---\n\na"},
      {root_ / "beta" / "index.md",
       "---\ntitle: Beta\ntype: page # kept\nlabels: []\nstatus: current\nparent: null\nproperties: {}\n"
       "---\n\nb, edited"},
  };
  for (const auto& [path, text] : texts) {
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  }
  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().content_id, b);
  for (const auto& [path, text] : texts) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  auto plan = build_local_plan(root_, false, false, false);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  EXPECT_EQ(plan->front().action, PlanAction::Noop);
}

// An edit saved while apply runs stays on disk, and the next apply sends it.
TEST_F(ApplyTest, EditSavedDuringTheRunIsKeptAndSentByTheNextApply) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "new", {.title = "New", .body = "n", .properties = {{"space_key", "DEV"}}});
  seal_as_pulled(root_, site_);
  LocalDocument doc = read_doc(root_ / "alpha");
  doc.body = "first edit";
  ASSERT_TRUE(write_page_dir(doc).ok());
  const fs::path alpha_index = root_ / "alpha" / "index.md";
  const fs::path new_index = root_ / "new" / "index.md";
  const std::string alpha_late = read_file(alpha_index) + "\n\nsaved during apply";
  const std::string new_late = read_file(new_index) + "\n\nsaved during apply";
  set_fault_hook([&](std::string_view step) {
    if (step != "apply:after-preflight") return;
    write_file(alpha_index, alpha_late);
    write_file(new_index, new_late);
  });
  auto items = apply();
  set_fault_hook({});
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(read_file(alpha_index), alpha_late);
  EXPECT_EQ(read_file(new_index), new_late);
  EXPECT_EQ(site_.content(a)->body, "<p>first edit</p>");

  auto again = apply();
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_NE(site_.content(a)->body.find("saved during apply"), std::string::npos) << site_.content(a)->body;
  EXPECT_EQ(read_file(alpha_index), alpha_late);
}

// The tree is read once, before anything is asked; a page directory this
// run writes whose files changed since then is refused before any write,
// sidecar and index.md alike. One it does not write may change freely.
TEST_F(ApplyTest, FilesChangedSinceTheTreeWasLoadedAreNeverWrittenOver) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  LocalDocument doc = read_doc(root_ / "alpha");
  doc.body = "edited";
  ASSERT_TRUE(write_page_dir(doc).ok());
  const fs::path beta_index = root_ / "beta" / "index.md";

  for (const fs::path changed : {root_ / "alpha" / "index.md", root_ / "alpha" / ".velmora.json"}) {
    SCOPED_TRACE(changed.string());
    auto tree = load_apply_tree(root_);
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    const std::string before = read_file(changed);
    write_file(changed, before + "\n");
    site_.clear_requests();
    auto items = apply_sync_plan(*provider_, root_, std::move(*tree), false, false, false);
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().find_cli_error()->kind, CliErrorKind::Conflict);
    EXPECT_EQ(items.error().outer_message(), path_text(changed) + " changed while apply ran");
    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(read_file(changed), before + "\n");
    write_file(changed, before);
  }

  auto tree = load_apply_tree(root_);
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  const std::string beta_late = read_file(beta_index) + "\n\nsaved after the load";
  write_file(beta_index, beta_late);
  auto items = apply_sync_plan(*provider_, root_, std::move(*tree), false, false, false);
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(site_.content(a)->body, "<p>edited</p>");
  EXPECT_EQ(read_file(beta_index), beta_late);
}

TEST_F(ApplyTest, ChangedBodyIsUpdatedOnTheVersionItWasPulledAt) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  seal_as_pulled(root_, site_);
  LocalDocument doc = read_doc(root_ / "alpha");
  doc.body = "changed *text*";
  ASSERT_TRUE(write_page_dir(doc).ok());

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(
      *items,
      (std::vector<PlanItem>{item(PlanAction::UpdateContent, "Alpha", a, root_ / "alpha", "remote content updated")}));
  auto remote = site_.content(a);
  EXPECT_EQ(remote->version, 2u);
  EXPECT_NE(remote->body.find("<em>text</em>"), std::string::npos) << remote->body;
  const auto put = site_.requests_to("/rest/api/content/" + a);
  ASSERT_FALSE(put.empty());
  bool saw_put = false;
  for (const auto& r : put) {
    if (r.method != "PUT") continue;
    saw_put = true;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["version"]["number"], 2);
    EXPECT_EQ(body["version"]["message"], "Updated via velmora-cli");
  }
  EXPECT_TRUE(saw_put);

  const LocalDocument after = read_doc(root_ / "alpha");
  EXPECT_EQ(after.sidecar.remote_version, 2u);
  EXPECT_EQ(after.sidecar.storage_hash, sha256_hex(remote->body));
  EXPECT_EQ(after.sidecar.remote_storage_hash, after.sidecar.storage_hash);
  EXPECT_EQ(after.sidecar.last_pulled_hash, markdown_hash("changed *text*"));
  EXPECT_EQ(after.sidecar.last_pulled_body_markdown, "changed *text*");

  // Applying again finds nothing to do.
  site_.clear_requests();
  auto again = apply();
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->front().action, PlanAction::Noop);
  EXPECT_EQ(writes(), 0u);
}

TEST_F(ApplyTest, OlderSidecarWithoutRemoteStorageHashIsJudgedByMarkdown) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  seal_as_pulled(root_, site_);
  LocalDocument doc = read_doc(root_ / "alpha");
  doc.sidecar.remote_storage_hash.reset();
  doc.sidecar.storage_hash = std::string(64, '0');
  ASSERT_TRUE(write_page_dir(doc).ok());

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(items->front().action, PlanAction::Noop);
  EXPECT_EQ(writes(), 0u);
}

TEST_F(ApplyTest, LabelChangeAndMoveTravelInOneUpdate) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>");
  const std::string c = site_.add_page("DEV", "Gamma", "<p>c</p>", a);
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "beta", {.title = "Beta", .body = "b", .content_id = b, .labels = {"keep"}});
  site_.add_label(b, "keep");
  write_page(root_ / "alpha" / "gamma", {.title = "Gamma", .body = "c", .content_id = c});
  seal_as_pulled(root_, site_);

  LocalDocument beta = read_doc(root_ / "beta");
  beta.frontmatter.labels = {"keep", "added"};
  ASSERT_TRUE(write_page_dir(beta).ok());
  fs::rename(root_ / "alpha" / "gamma", root_ / "beta" / "gamma");

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(*items, (std::vector<PlanItem>{
                        item(PlanAction::UpdateContent, "Beta", b, root_ / "beta", "remote content updated"),
                        item(PlanAction::MoveContent, "Gamma", c, root_ / "beta" / "gamma",
                             fmt::format("remote parent changed from Some(\"{}\") to Some(\"{}\")", a, b)),
                        item(PlanAction::UpdateContent, "Gamma", c, root_ / "beta" / "gamma", "remote content updated"),
                    }));
  EXPECT_EQ(site_.content(b)->labels, (std::vector<std::string>{"keep", "added"}));
  EXPECT_EQ(site_.content(c)->parent_id, b);
  EXPECT_EQ(read_doc(root_ / "beta" / "gamma").sidecar.remote_parent_id, b);
}

// Apply lets an unedited body and its Markdown as last pulled go while it
// reads the tree; a page it writes for its labels, its place or its files
// alone still writes both back as they were.
TEST_F(ApplyTest, PagesWrittenForLabelsMovesOrFilesKeepTheirBodyAndPulledMarkdown) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a <strong>one</strong></p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b two</p>");
  const std::string c = site_.add_page("DEV", "Gamma", "<p>c three</p>", a);
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a **one**", .content_id = a});
  write_page(root_ / "beta", {.title = "Beta", .body = "b two", .content_id = b});
  write_page(root_ / "alpha" / "gamma", {.title = "Gamma", .body = "c three", .content_id = c});
  seal_as_pulled(root_, site_);
  LocalDocument alpha = read_doc(root_ / "alpha");
  alpha.frontmatter.labels = {"added"};
  ASSERT_TRUE(write_page_dir(alpha).ok());
  write_file(root_ / "beta" / "attachments" / "new.txt", "new");
  fs::rename(root_ / "alpha" / "gamma", root_ / "beta" / "gamma");
  const std::vector<fs::path> dirs = {root_ / "alpha", root_ / "beta", root_ / "beta" / "gamma"};
  std::map<fs::path, LocalDocument> before;
  for (const fs::path& dir : dirs) before[dir] = read_doc(dir);

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(items->size(), 4u);
  for (const fs::path& dir : dirs) {
    const LocalDocument after = read_doc(dir);
    EXPECT_EQ(after.body, before[dir].body) << dir;
    ASSERT_TRUE(after.sidecar.last_pulled_body_markdown) << dir;
    EXPECT_EQ(after.sidecar.last_pulled_body_markdown, before[dir].sidecar.last_pulled_body_markdown) << dir;
    EXPECT_EQ(after.sidecar.last_pulled_hash, before[dir].sidecar.last_pulled_hash) << dir;
  }
}

TEST_F(ApplyTest, NewPagesAreCreatedParentFirstAndLoseTheirSpaceKeyProperty) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  seal_as_pulled(root_, site_);
  // Deeper directories sort after shallower ones whatever their names.
  write_page(root_ / "alpha" / "a-new" / "inner",
             {.title = "Inner", .body = "inner", .properties = {{"space_key", "DEV"}, {"owner", "me"}}});
  write_page(root_ / "alpha" / "a-new", {.title = "Outer", .body = "outer", .properties = {{"space_key", "DEV"}}});

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].title, "Outer");
  EXPECT_EQ((*items)[1].title, "Inner");
  EXPECT_EQ((*items)[0].details, "remote content created");
  const std::string outer = *(*items)[0].content_id;
  const std::string inner = *(*items)[1].content_id;
  EXPECT_EQ(site_.content(outer)->parent_id, a);
  EXPECT_EQ(site_.content(inner)->parent_id, outer);
  EXPECT_EQ(site_.content(inner)->properties.count("owner"), 1u);
  EXPECT_EQ(site_.content(inner)->properties.count("space_key"), 0u);

  const LocalDocument doc = read_doc(root_ / "alpha" / "a-new" / "inner");
  EXPECT_EQ(doc.sidecar.content_id, inner);
  EXPECT_EQ(doc.sidecar.space_key, "DEV");
  EXPECT_EQ(doc.sidecar.remote_version, 1u);
  EXPECT_EQ(doc.sidecar.remote_parent_id, outer);
  EXPECT_TRUE(doc.sidecar.last_sync_at.has_value());
  EXPECT_EQ(doc.frontmatter.properties, (std::map<std::string, json>{{"owner", "me"}}));
  EXPECT_EQ(read_file(doc.index_path).find("space_key"), std::string::npos);
}

TEST_F(ApplyTest, LinkToAPageCreatedLaterIsResolvedInASecondUpdate) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "See [new](new/index.md).", .content_id = a});
  seal_as_pulled(root_, site_);
  write_page(root_ / "alpha" / "new", {.title = "New", .body = "fresh", .properties = {{"space_key", "DEV"}}});

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  ASSERT_EQ(items->size(), 2u);
  const std::string created = *(*items)[0].content_id;
  EXPECT_EQ((*items)[0].action, PlanAction::CreateContent);
  EXPECT_EQ((*items)[1], item(PlanAction::UpdateContent, "Alpha", a, root_ / "alpha",
                              "remote content updated after local link resolution"));
  EXPECT_NE(site_.content(a)->body.find("<ri:page ri:content-title=\"New\" />"), std::string::npos)
      << site_.content(a)->body;
  bool saw = false;
  for (const auto& r : writes_of(site_))
    if (r.method == "PUT" && r.path == "/rest/api/content/" + a) {
      saw = true;
      EXPECT_EQ(json::parse(r.body)["version"]["message"], "Resolved local links via velmora-cli");
    }
  EXPECT_TRUE(saw);
  const LocalDocument alpha = read_doc(root_ / "alpha");
  EXPECT_EQ(alpha.sidecar.remote_version, 2u);
  EXPECT_EQ(alpha.sidecar.storage_hash, sha256_hex(site_.content(a)->body));
}

// An edited body the checks converted is sent as they converted it only
// while the links it read are as they were: a large page's link to a page
// the same run creates still gets that page in the second update, as a
// small page's does.
TEST_F(ApplyTest, EditedPageLinkingToAPageCreatedInTheRunIsResolvedWhateverItsSize) {
  for (const std::size_t paragraphs : {std::size_t{2}, std::size_t{16000}}) {
    SCOPED_TRACE(paragraphs);
    const std::string tag = std::to_string(paragraphs);
    const fs::path dir = root_ / ("alpha-" + tag);
    std::string body = "See [new](new/index.md).";
    for (std::size_t k = 0; k < paragraphs; ++k)
      body += "\n\nParagraph " + std::to_string(k) + " explains the service, its limits and how to deploy it.";
    const std::string a = site_.add_page("DEV", "Alpha " + tag, "<p>a</p>");
    write_page(dir, {.title = "Alpha " + tag, .body = body, .content_id = a});
    seal_as_pulled(root_, site_);
    {
      // The server holds what the Markdown as pulled converts to.
      auto docs = load_local_documents(root_);
      ASSERT_TRUE(docs.ok()) << docs.error().display();
      for (const LocalDocument& doc : *docs)
        if (doc.sidecar.content_id == a) {
          auto storage = prepare_body_for_push(doc, index_documents(*docs), false, "");
          ASSERT_TRUE(storage.ok()) << storage.error().display();
          site_.edit([&](auto& contents, auto&) { contents[a].body = *storage; });
        }
    }
    const std::string was = "Paragraph " + std::to_string(paragraphs / 2) + " explains";
    std::string markdown = read_file(dir / "index.md");
    ASSERT_NE(markdown.find(was), std::string::npos);
    markdown.replace(markdown.find(was), was.size(), "Paragraph " + std::to_string(paragraphs / 2) + " now explains");
    write_file(dir / "index.md", markdown);
    write_page(dir / "new", {.title = "New " + tag, .body = "fresh", .properties = {{"space_key", "DEV"}}});

    auto items = apply();
    ASSERT_TRUE(items.ok()) << items.error().display();
    const std::string sent = site_.content(a)->body;
    EXPECT_NE(sent.find("<ri:page ri:content-title=\"New " + tag + "\" />"), std::string::npos);
    EXPECT_NE(sent.find(" now explains"), std::string::npos);
    EXPECT_EQ(read_doc(dir).sidecar.storage_hash, sha256_hex(sent));
  }
}

// A page whose Markdown is as pulled but whose labels or attachments changed
// gets those, and its links to a retitled page patched in the body the
// server holds; nothing else of that body changes.
TEST_F(ApplyTest, RetitledTargetIsPatchedIntoPagesWithOtherLocalChanges) {
  const std::string t = site_.add_page("DEV", "Target", "<p>t</p>");
  const std::string link = R"(<ac:link><ri:page ri:content-title="Target" /></ac:link>)";
  const std::string held = "<p>kept <ac:emoticon ac:name=\"smile\" /> " + link + "</p>";
  const std::string l = site_.add_page("DEV", "Labelled", held);
  const std::string f = site_.add_page("DEV", "Files", held);
  write_page(root_ / "target", {.title = "Target", .body = "t", .content_id = t});
  write_page(root_ / "labelled", {.title = "Labelled", .body = "kept [Target](../target/index.md)", .content_id = l});
  write_page(root_ / "files", {.title = "Files", .body = "kept [Target](../target/index.md)", .content_id = f});
  seal_as_pulled(root_, site_);
  LocalDocument target = read_doc(root_ / "target");
  target.frontmatter.title = "Target Renamed";
  ASSERT_TRUE(write_page_dir(target).ok());
  LocalDocument labelled = read_doc(root_ / "labelled");
  labelled.frontmatter.labels = {"new"};
  ASSERT_TRUE(write_page_dir(labelled).ok());
  write_file(root_ / "files" / "attachments" / "a.txt", "a");

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  std::string patched = held;
  patched.replace(patched.find("\"Target\""), 8, "\"Target Renamed\"");
  for (const auto& id : {l, f}) EXPECT_EQ(site_.content(id)->body, patched) << id;
  EXPECT_EQ(site_.content(l)->labels, std::vector<std::string>{"new"});
  EXPECT_EQ(remote_attachments(site_, f).size(), 1u);
  for (const char* dir : {"labelled", "files"}) {
    const LocalDocument doc = read_doc(root_ / dir);
    EXPECT_EQ(doc.sidecar.remote_version, site_.content(*doc.sidecar.content_id)->version) << dir;
    EXPECT_EQ(doc.sidecar.remote_storage_hash, sha256_hex(patched)) << dir;
  }
  site_.clear_requests();
  auto again = apply();
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(writes(), 0u);
}

TEST_F(ApplyTest, RemoteChangeBeforeTheLinkResolutionIsAPartialConflict) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "See [new](new/index.md).", .content_id = a});
  seal_as_pulled(root_, site_);
  write_page(root_ / "alpha" / "new", {.title = "New", .body = "fresh", .properties = {{"space_key", "DEV"}}});
  // The preflight read passes; the second pass reads a newer version.
  const std::string newer = json{
      {"id", a},
      {"type", "page"},
      {"status", "current"},
      {"title", "Alpha"},
      {"space", {{"key", "DEV"}}},
      {"version",
       {{"number", 7}}}}.dump();
  site_.add_fault("GET", "/rest/api/content/" + a, {FaultStep::pass(), FaultStep::status_only(200, newer)});

  auto failed = apply();
  ASSERT_FALSE(failed.ok());
  const CliError& e = cli_of(failed.error());
  EXPECT_EQ(e.kind, CliErrorKind::Conflict);
  EXPECT_TRUE(
      e.message.starts_with("apply failed after 1 completed remote action(s): remote version drift for "
                            "`Alpha`"))
      << e.message;
  EXPECT_NE(e.message.find("local sidecar version Some(1), remote Some(7)"), std::string::npos) << e.message;
  EXPECT_EQ((*e.details)["completed_items"][0]["action"], "create_content");
  EXPECT_EQ(site_.content(a)->version, 1u);
}

TEST_F(ApplyTest, PreflightReportsTheFirstDocumentsFailureWhateverAnswersFirst) {
  // Alpha's read fails late, Beta's drift is found at once: the report is
  // Alpha's, as reading one document after the other gives.
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  for (const char* name : {"alpha", "beta"}) {
    LocalDocument doc = read_doc(root_ / name);
    doc.body += " edited";
    ASSERT_TRUE(write_page_dir(doc).ok());
  }
  site_.edit([&](auto& contents, auto&) { contents[b].version = 5; });
  FaultStep slow_denied = FaultStep::status_only(403, R"({"message":"alpha is private"})");
  slow_denied.delay = std::chrono::milliseconds(200);
  site_.add_fault("GET", "/rest/api/content/" + a, {slow_denied});
  auto refused = apply();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(cli_of(refused.error()).kind, CliErrorKind::Auth);
  EXPECT_NE(refused.error().display().find("alpha is private"), std::string::npos) << refused.error().display();
  EXPECT_EQ(writes(), 0u);
}

TEST_F(ApplyTest, VersionDriftStopsTheRunBeforeAnyChangeUnlessForced) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  LocalDocument alpha = read_doc(root_ / "alpha");
  alpha.body = "edited";
  ASSERT_TRUE(write_page_dir(alpha).ok());
  LocalDocument beta = read_doc(root_ / "beta");
  beta.body = "edited too";
  ASSERT_TRUE(write_page_dir(beta).ok());
  write_page(root_ / "gamma", {.title = "Gamma", .body = "g", .properties = {{"space_key", "DEV"}}});
  site_.edit([&](auto& contents, auto&) { contents[b].version = 5; });
  const auto before = tree_bytes();

  auto refused = apply();
  ASSERT_FALSE(refused.ok());
  const CliError& e = cli_of(refused.error());
  EXPECT_EQ(e.kind, CliErrorKind::Conflict);
  EXPECT_EQ(e.message, fmt::format("remote version drift for `Beta` at {} (content {}): local sidecar version "
                                   "Some(1), remote Some(5)",
                                   (root_ / "beta").string(), b));
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(tree_bytes(), before);

  auto forced = apply(false, true);
  ASSERT_TRUE(forced.ok()) << forced.error().display();
  EXPECT_EQ(site_.content(a)->version, 2u);
}

TEST_F(ApplyTest, MetadataDriftStopsTheRun) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  seal_as_pulled(root_, site_);
  LocalDocument alpha = read_doc(root_ / "alpha");
  alpha.body = "edited";
  ASSERT_TRUE(write_page_dir(alpha).ok());
  site_.add_label(a, "remote-only");
  site_.set_property(a, "color", "red");

  auto refused = apply();
  ASSERT_FALSE(refused.ok());
  const CliError& e = cli_of(refused.error());
  EXPECT_EQ(e.kind, CliErrorKind::Conflict);
  EXPECT_EQ(e.message, fmt::format("remote metadata drift for `Alpha` at {} (content {}): labels, properties "
                                   "changed since the last pull",
                                   (root_ / "alpha").string(), a));
  EXPECT_EQ(writes(), 0u);
}

TEST(MetadataDriftFields, OnlyRemoteChangesTheLocalSideDoesNotShare) {
  struct Case {
    const char* name;
    std::vector<std::string> pulled_labels, local_labels, remote_labels;
    std::string remote_status;
    std::map<std::string, json> local_props, remote_props;
    bool title_recorded;
    std::vector<std::string> expected;
  };
  const std::map<std::string, json> none;
  const std::vector<Case> cases{
      {"unchanged", {"a"}, {"a"}, {"a"}, "current", none, none, true, {}},
      {"order and repeats do not matter", {"a", "b"}, {"b", "a"}, {"b", "a", "a"}, "current", none, none, true, {}},
      {"remote label only", {"a"}, {"a"}, {"a", "x"}, "current", none, none, true, {"labels"}},
      {"same label added on both sides", {"a"}, {"a", "x"}, {"x", "a"}, "current", none, none, true, {}},
      {"labels unchecked without a pulled title", {"a"}, {"a"}, {"z"}, "current", none, none, false, {}},
      {"remote status", {}, {}, {}, "draft", none, none, true, {"status"}},
      {"labels and properties", {}, {}, {"x"}, "current", none, {{"k", 1}}, true, {"labels", "properties"}},
      {"same property on both sides", {}, {}, {}, "current", {{"k", 1}}, {{"k", 1}}, true, {}},
  };
  for (const auto& c : cases) {
    LocalDocument doc;
    doc.dir = "/tree/page";
    doc.frontmatter.title = "Local title";
    doc.frontmatter.labels = c.local_labels;
    doc.frontmatter.properties = c.local_props;
    if (c.title_recorded) doc.sidecar.last_pulled_title = "Pulled title";
    doc.sidecar.last_pulled_labels = c.pulled_labels;
    doc.sidecar.last_pulled_status = "current";
    doc.sidecar.last_pulled_properties_hash = properties_hash({});
    ContentRecord remote;
    remote.title = "Remote title changed";  // the title is never drift
    remote.status = c.remote_status;
    remote.labels = c.remote_labels;
    remote.properties = c.remote_props;
    EXPECT_EQ(metadata_drift_fields(doc, remote), c.expected) << c.name;
  }
}

TEST_F(ApplyTest, NewDocumentNeedsATextSpaceKey) {
  write_page(root_ / "new", {.title = "New", .body = "x", .properties = {{"space_key", 7}}});
  auto refused = apply();
  ASSERT_FALSE(refused.ok());
  const CliError& e = cli_of(refused.error());
  EXPECT_EQ(e.kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(e.message, fmt::format("document {} is missing space_key metadata", (root_ / "new").string()));
  EXPECT_EQ(site_.requests().size(), 0u);
}

TEST_F(ApplyTest, ConversionErrorInTheLastDocumentComesBeforeAnyChange) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string z = site_.add_page("DEV", "Zulu", "<p>z</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "zulu", {.title = "Zulu", .body = "z", .content_id = z});
  seal_as_pulled(root_, site_);
  LocalDocument alpha = read_doc(root_ / "alpha");
  alpha.body = "edited";
  ASSERT_TRUE(write_page_dir(alpha).ok());
  LocalDocument zulu = read_doc(root_ / "zulu");
  zulu.body = "a </ac:structured-macro> b";
  ASSERT_TRUE(write_page_dir(zulu).ok());

  auto refused = apply();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("raw Confluence XML was escaped"), std::string::npos)
      << refused.error().display();
  EXPECT_EQ(writes(), 0u);
}

// A title the server holds up to case is refused before any write, for a
// rename as for a new page, on either edition; a page's own title in
// another case is no clash.
void expect_case_clash_refused(testing::FakeConfluence& site, Provider& provider, const fs::path& root,
                               ProviderKind edition) {
  SCOPED_TRACE(edition == ProviderKind::Cloud ? "cloud" : "data center");
  const std::string held = site.add_page("DEV", "On-call Escalation Policy", "<p>p</p>");
  const std::string runbook = site.add_page("DEV", "Runbook", "<p>r</p>");
  write_page(root / "runbook", {.title = "Runbook", .body = "r", .content_id = runbook});
  seal_as_pulled(root, site);
  LocalDocument doc = read_doc(root / "runbook");
  doc.sidecar.provider = edition;
  doc.frontmatter.title = "on-call escalation POLICY";
  ASSERT_TRUE(write_page_dir(doc).ok());
  auto count_writes = [&] {
    std::size_t n = 0;
    for (const auto& r : site.requests()) n += r.method != "GET";
    return n;
  };
  const std::string taken = "which content " + held + " already holds";
  site.clear_requests();
  auto renamed = load_and_apply(provider, root, false, false, false);
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().find_cli_error()->kind, CliErrorKind::Conflict);
  EXPECT_NE(renamed.error().display().find(taken), std::string::npos) << renamed.error().display();
  EXPECT_EQ(count_writes(), 0u);

  doc.frontmatter.title = "RUNBOOK";  // its own title: free
  ASSERT_TRUE(write_page_dir(doc).ok());
  write_page(root / "new", {.title = "ON-CALL escalation policy", .body = "n", .properties = {{"space_key", "DEV"}}});
  auto created = load_and_apply(provider, root, false, false, false);
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().display().find(taken), std::string::npos) << created.error().display();
  EXPECT_EQ(count_writes(), 0u);

  fs::remove_all(root / "new");
  auto retitled = load_and_apply(provider, root, false, false, false);
  ASSERT_TRUE(retitled.ok()) << retitled.error().display();
  EXPECT_EQ(site.content(runbook)->title, "RUNBOOK");
}

// A Cloud provider on a fake Cloud site (any credentials accepted).
std::unique_ptr<Provider> cloud_provider_on(testing::FakeConfluence& cloud_site) {
  testing::add_cloud_routes(cloud_site, "");
  ResolvedProfile profile = fake_profile(cloud_site.url() + "/");
  profile.provider = ProviderKind::Cloud;
  profile.api_path = "/wiki/rest/api";
  profile.auth = AuthConfig::basic("me@example.com", "cloud-token");
  http::ClientOptions options;
  options.sleeper = [](std::chrono::milliseconds, std::stop_token) { return true; };
  return new_provider(profile, options);
}

TEST_F(ApplyTest, TitleTheServerHoldsUpToCaseIsRefusedBeforeAnyWrite) {
  expect_case_clash_refused(site_, *provider_, root_, ProviderKind::DataCenter);

  testing::FakeConfluence cloud_site(testing::cloud_options("", ""));
  cloud_site.add_space("DEV", "Development");
  auto cloud = cloud_provider_on(cloud_site);
  const fs::path cloud_root = root_ / "cloud";
  fs::create_directories(cloud_root);
  expect_case_clash_refused(cloud_site, *cloud, cloud_root, ProviderKind::Cloud);
}

// Two new pages whose titles differ only in case, in any script, would
// fail halfway: the second create is refused by the server.
TEST_F(ApplyTest, TreeTitlesClashingUpToCaseInAnyScriptAreRefusedBeforeAnyWrite) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ärger im Büro", "ärger im büro"}, {"ΣΥΝΆΝΤΗΣΗ", "συνάντηση"}, {"Отчёт", "ОТЧЁТ"}};
  for (const auto& [one, other] : cases) {
    SCOPED_TRACE(one);
    fs::remove_all(root_);
    write_page(root_ / "a", {.title = one, .body = "a", .properties = {{"space_key", "DEV"}}});
    write_page(root_ / "b", {.title = other, .body = "b", .properties = {{"space_key", "DEV"}}});
    site_.clear_requests();
    auto refused = apply();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(cli_of(refused.error()).kind, CliErrorKind::Conflict);
    EXPECT_NE(refused.error().display().find("which page directory"), std::string::npos) << refused.error().display();
    EXPECT_EQ(writes(), 0u);
  }
}

// An older tree records no site: its first apply, even one with nothing
// to send, records the profile's site in every sidecar without a request;
// from then on the tree refuses another site for every document, before
// any request.
TEST_F(ApplyTest, OlderTreeTakesItsSiteOnceAndThenRefusesAnother) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>", a);
  const std::string c = site_.add_page("DEV", "Gamma", "<p>c</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "alpha" / "beta", {.title = "Beta", .body = "b", .content_id = b});
  write_page(root_ / "gamma", {.title = "Gamma", .body = "c", .content_id = c});
  seal_as_pulled(root_, site_);
  const std::string site = site_url_normal_form(site_.url());
  const std::vector<fs::path> dirs = {root_ / "alpha", root_ / "alpha" / "beta", root_ / "gamma"};
  site_.clear_requests();
  ASSERT_TRUE(load_and_apply(*provider_, root_ / "gamma", false, false, false).ok());  // a subfolder of the tree
  EXPECT_TRUE(site_.requests().empty());
  for (const auto& dir : dirs) EXPECT_EQ(read_doc(dir).sidecar.site_url, site) << dir;

  testing::FakeConfluence staging;
  staging.add_space("DEV", "Development");
  http::ClientOptions options;
  options.sleeper = [](std::chrono::milliseconds, std::stop_token) { return true; };
  auto to_staging = new_provider(fake_profile(staging.url()), options);
  // A sidecar that lost its site takes the tree's.
  LocalDocument gamma = read_doc(root_ / "gamma");
  gamma.sidecar.site_url.reset();
  gamma.body = "edited";
  ASSERT_TRUE(write_page_dir(gamma).ok());
  for (const fs::path& path : {root_, root_ / "gamma"}) {
    auto refused = load_and_apply(*to_staging, path, false, false, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(cli_of(refused.error()).kind, CliErrorKind::InvalidInput);
    EXPECT_EQ(cli_of(refused.error()).message,
              fmt::format("document {} was pulled from {}, but the profile's site is {}", dirs[0].string(), site,
                          site_url_normal_form(staging.url())));
  }
  EXPECT_TRUE(staging.requests().empty());
  EXPECT_TRUE(site_.requests().empty());
}

// Sidecars of one tree that record two sites, or another edition than the
// profile's, are refused before any request, whichever way round.
TEST_F(ApplyTest, TreeOfTwoSitesOrAnotherEditionIsRefusedBeforeAnyRequest) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  auto sidecar_of = [&](const std::string& name, const std::function<void(Sidecar&)>& change) {
    LocalDocument doc = read_doc(root_ / name);
    change(doc.sidecar);
    ASSERT_TRUE(write_page_dir(doc).ok());
  };
  sidecar_of("alpha", [&](Sidecar& s) { s.site_url = site_url_normal_form(site_.url()); });
  sidecar_of("beta", [&](Sidecar& s) { s.site_url = "https://staging.example.com"; });
  site_.clear_requests();
  auto mixed = apply();
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(cli_of(mixed.error()).message,
            fmt::format("the sync tree holds pages of two sites: {} was pulled from {}, {} from {}",
                        (root_ / "alpha").string(), site_url_normal_form(site_.url()), (root_ / "beta").string(),
                        "https://staging.example.com"));
  EXPECT_EQ(cli_of(mixed.error()).hint, "pull each site into a folder of its own");
  EXPECT_TRUE(site_.requests().empty());

  // A Data Center tree and a Cloud profile, then a Cloud tree and a Data
  // Center profile.
  sidecar_of("beta", [&](Sidecar& s) { s.site_url.reset(); });
  testing::FakeConfluence cloud_site(testing::cloud_options("", ""));
  cloud_site.add_space("DEV", "Development");
  auto cloud = cloud_provider_on(cloud_site);
  auto dc_tree = load_and_apply(*cloud, root_, false, false, false);
  ASSERT_FALSE(dc_tree.ok());
  EXPECT_EQ(cli_of(dc_tree.error()).message,
            fmt::format("document {} was pulled from a Data Center site, but the profile's site is Cloud",
                        (root_ / "alpha").string()));
  EXPECT_TRUE(cloud_site.requests().empty());

  for (const char* name : {"alpha", "beta"}) sidecar_of(name, [](Sidecar& s) { s.provider = ProviderKind::Cloud; });
  auto cloud_tree = apply();
  ASSERT_FALSE(cloud_tree.ok());
  EXPECT_EQ(cli_of(cloud_tree.error()).kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(cli_of(cloud_tree.error()).message,
            fmt::format("document {} was pulled from a Cloud site, but the profile's site is Data Center",
                        (root_ / "alpha").string()));
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(ApplyTest, FailureAfterACreateIsReportedWithTheCompletedAction) {
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>");
  write_page(root_ / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  LocalDocument beta = read_doc(root_ / "beta");
  beta.body = "edited";
  ASSERT_TRUE(write_page_dir(beta).ok());
  const std::string beta_sidecar = read_file(beta.sidecar_path);
  write_page(root_ / "alpha", {.title = "Alpha", .body = "new", .properties = {{"space_key", "DEV"}}});
  site_.add_fault("PUT", "/rest/api/content/" + b, {FaultStep::status_only(500, R"({"message":"boom"})")});

  auto failed = apply();
  ASSERT_FALSE(failed.ok());
  const CliError& e = cli_of(failed.error());
  EXPECT_EQ(e.kind, CliErrorKind::Api);
  EXPECT_TRUE(e.message.starts_with("apply failed after 1 completed remote action(s): ")) << e.message;
  ASSERT_TRUE(e.details.has_value());
  EXPECT_EQ((*e.details)["operation"], "apply");
  EXPECT_EQ((*e.details)["completed_count"], 1);
  EXPECT_EQ((*e.details)["partial_success"], true);
  EXPECT_EQ((*e.details)["completed_items"][0]["action"], "create_content");
  EXPECT_EQ((*e.details)["completed_items"][0]["title"], "Alpha");
  // The created page is recorded locally; the failed one keeps its old state.
  EXPECT_TRUE(read_doc(root_ / "alpha").sidecar.content_id.has_value());
  EXPECT_EQ(read_file(beta.sidecar_path), beta_sidecar);
}

TEST_F(ApplyTest, TwoDirectoriesOfOneContentAreRefusedBeforeAnyChange) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "copy", {.title = "Alpha", .body = "a", .content_id = a});
  seal_as_pulled(root_, site_);
  LocalDocument alpha = read_doc(root_ / "alpha");
  alpha.body = "edited";
  ASSERT_TRUE(write_page_dir(alpha).ok());

  auto failed = apply();
  ASSERT_FALSE(failed.ok());
  const CliError& e = cli_of(failed.error());
  EXPECT_EQ(e.kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(e.message, "documents " + (root_ / "alpha").string() + " and " + (root_ / "copy").string() +
                           " both track remote content " + a);
  EXPECT_EQ(site_.content(a)->version, 1u) << "nothing was written to the server";
}

TEST_F(ApplyTest, ReadOnlyProfileChangesNothing) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  seal_as_pulled(root_, site_);
  LocalDocument alpha = read_doc(root_ / "alpha");
  alpha.body = "edited";
  ASSERT_TRUE(write_page_dir(alpha).ok());
  provider_ = make_provider(true);

  auto failed = apply();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(cli_of(failed.error()).kind, CliErrorKind::ReadOnly);
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(site_.content(a)->version, 1u);
}

}  // namespace
}  // namespace velmora::apply_test
