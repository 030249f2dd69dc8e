/*
 * Checks how the desk's loaders turn their sources into desk state: spaces, pages and margin
 * evidence come from a fake Confluence server, review marks from a directory on disk. The browse
 * and review tests run a loader on a ProofDesk and read the outcome back from its fields and
 * status line. Many tests load the same desk several times, so the selection, page and faults left
 * by one step are the starting point of the next. The remaining tests cover the pieces around the
 * loaders: the join of the margin reads, the rewriting of paths in refusals, and the channel that
 * brings a plan back from its planner.
 */
#include "tui/desk/loaders.h"

#include "fake_confluence.h"
#include "provider/cancellation.h"
#include "provider/provider.h"
#include "sync/plan.h"
#include "sync/pull.h"

#include "print.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velmora::tui {
namespace {

namespace fs = std::filesystem;
using velmora::testing::FakeConfluence;
using velmora::testing::FakeSpace;
using velmora::testing::FaultStep;

// The "/rest/api" path set here is the prefix of the routes that the tests below count requests on
// and attach faults to, so the two have to change together.
ResolvedProfile profile_for(const std::string& url) {
  ResolvedProfile p;
  p.name = "work";
  p.provider = ProviderKind::DataCenter;
  p.base_url = url;
  p.api_path = "/rest/api";
  p.auth = AuthConfig::bearer("test-token");
  p.credential_store = "file";
  p.token_kind = "classic";
  return p;
}

class BrowseLoaders : public ::testing::Test {
 protected:
  // Member order matters: make_provider() reads server.url() while the fixture is being
  // initialized, so the server has to be declared first. Destruction runs in reverse, which lets
  // the provider go before the server it talks to.
  FakeConfluence server;
  std::unique_ptr<Provider> provider = make_provider();
  ProofDesk desk = new_proof_desk(DeskOptions{});

  std::unique_ptr<Provider> make_provider() {
    http::ClientOptions options;
    // Returns at once instead of waiting, so a pause asked for by the client costs no test time.
    // The result still tells whether the wait ran its course: false means a stop was requested.
    options.sleeper = [](std::chrono::milliseconds, std::stop_token stop) { return !stop.stop_requested(); };
    return new_provider(profile_for(server.url()), options);
  }
  // Requests whose path starts with `prefix`.
  std::size_t count(const std::string& prefix) const {
    // With the trailing slash, "/rest/api/content/" counts reads below that path but not a request
    // to "/rest/api/content" itself, nor the listing under "/rest/api/space/DS/content/page".
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }
  // The ids keep the order of the rows, so comparing the result with a list checks the order as
  // well as the membership.
  std::vector<std::string> folio_ids() const {
    std::vector<std::string> ids;
    for (const auto& row : desk.folio_rows) ids.push_back(row.record.id);
    return ids;
  }
};

// Without a requested space the loader takes the first one in the server's listing order. ZZ is
// added before AA so that an alphabetical choice would fail here. The same call goes on to read
// the first page and its margin evidence.
TEST_F(BrowseLoaders, FirstSpaceFolioAndFirstPageProof) {
  server.add_space("ZZ", "Listed first");
  server.add_space("AA", "Listed second");
  const std::string root = server.add_page("ZZ", "Root", "<p>Hello <strong>desk</strong></p>");
  const std::string child = server.add_page("ZZ", "Child", "<p>c</p>", root);
  server.add_page("AA", "Elsewhere");
  server.add_attachment(root, "a.txt", "abc");
  server.add_comment(root, "<p>Nice</p>");
  server.set_property(root, "api_token", "hunter2");

  load_space_folio(*provider, desk);

  ASSERT_TRUE(desk.selected_space);
  EXPECT_EQ(desk.selected_space->key, "ZZ");
  EXPECT_EQ(desk.spaces.size(), 2u);
  EXPECT_EQ(folio_ids(), (std::vector<std::string>{root, child}));
  // The child was created with the root as its parent, so it follows the root one level deeper.
  EXPECT_EQ(desk.folio_rows[1].depth, 1u);
  EXPECT_EQ(desk.folio_state.selected, 0u);
  EXPECT_TRUE(desk.browse_loaded);
  EXPECT_FALSE(desk.browse_loading || desk.page_loading || desk.folio_truncated);

  ASSERT_TRUE(desk.page);
  EXPECT_EQ(desk.page->id, root);
  // The body was stored as <strong>desk</strong>; finding **desk** shows that the desk holds
  // converted Markdown and not the stored markup.
  EXPECT_NE(desk.page_markdown.find("**desk**"), std::string::npos) << desk.page_markdown;
  // Evidence is a variant over its loading states, and get_if yields null for a state other than
  // the loaded one. The ASSERT on the pointer has to come before the records are touched.
  const auto* files = std::get_if<EvidenceLoaded<AttachmentRecord>>(&desk.page_attachments);
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->records.size(), 1u);
  EXPECT_EQ(files->records[0].title, "a.txt");
  const auto* notes = std::get_if<EvidenceLoaded<CommentRecord>>(&desk.page_comments);
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->records.size(), 1u);
  const auto* props = std::get_if<EvidenceLoaded<PropertyRecord>>(&desk.page_properties);
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->records.size(), 1u);
  EXPECT_EQ(desk.status, (StatusMessage{"Page proof and margin evidence are ready.", StatusTone::Success}));
}

TEST_F(BrowseLoaders, RequestedSpaceMatchesKeyFoldedOrIdExactly) {
  // OPS is listed first, so ending up in DS proves that the request was honoured and not the
  // default choice.
  server.add_space("OPS", "Ops");
  FakeSpace& docs = server.add_space("DS", "Docs");
  const std::string docs_id = std::to_string(docs.id);

  // "ds" reaches the space through its key with case ignored, while the second round passes the
  // number of the space as text.
  for (const std::string& wanted : {std::string("ds"), docs_id}) {
    desk.requested_space = wanted;
    // Forgets the requests of the previous round, so the count at the end of the loop body covers
    // a single load.
    server.clear_requests();
    load_space_folio(*provider, desk);
    ASSERT_TRUE(desk.selected_space) << wanted;
    EXPECT_EQ(desk.selected_space->key, "DS") << wanted;
    EXPECT_EQ(desk.status, (StatusMessage{"This space has no visible pages. Press s to choose another space.",
                                          StatusTone::Warning}));
    EXPECT_TRUE(desk.browse_loaded);
    EXPECT_EQ(count("/rest/api/content/"), 0u);  // no page read for an empty folio
  }
}

TEST_F(BrowseLoaders, UnknownRequestedSpaceAsksTheServerAndReportsItsFailure) {
  server.add_space("DS", "Docs");
  // The input has a leading space and ends in an escape character. The space is kept and the
  // escape turns into one space, so the status quotes it as "` nope `". The raw escape must not
  // reach the terminal through an error message.
  desk.requested_space = " nope\x1b";
  load_space_folio(*provider, desk);
  // A space that cannot be opened leaves the folio empty and without a selection, and
  // browse_loaded stays false.
  EXPECT_FALSE(desk.browse_loaded);
  EXPECT_TRUE(desk.folio_rows.empty());
  EXPECT_EQ(desk.folio_state, ListState{});
  EXPECT_EQ(desk.status.tone, StatusTone::Error);
  EXPECT_TRUE(desk.status.text.starts_with("Space ` nope ` could not be opened: space ` nope"))
      << desk.status.text;
  EXPECT_TRUE(desk.status.text.ends_with(". Press s to choose another space.")) << desk.status.text;
}

// Goes through three outcomes on one desk: an empty space list, which counts as a successful load,
// then a failed space listing, and last a failed page listing inside a space that was found. Each
// has its own hint about which key helps.
TEST_F(BrowseLoaders, NoSpacesAndFailedListings) {
  load_space_folio(*provider, desk);
  EXPECT_TRUE(desk.browse_loaded);
  EXPECT_FALSE(desk.selected_space);
  EXPECT_EQ(desk.status, (StatusMessage{"No visible spaces were returned. Press s to enter a space key or r to retry.",
                                        StatusTone::Warning}));

  // A page proof already on the desk survives a failed space listing.
  server.add_space("DS", "Docs");
  const std::string id = server.add_page("DS", "Home", "<p>x</p>");
  load_space_folio(*provider, desk);
  ASSERT_TRUE(desk.page);
  server.add_fault("GET", "/rest/api/space", {FaultStep::status_only(400, R"({"message":"no listing"})")});
  load_space_folio(*provider, desk);
  // The load before this one had succeeded, so the failure has to take browse_loaded back to false
  // and empty the rows, while the page stays.
  EXPECT_FALSE(desk.browse_loaded);
  EXPECT_FALSE(desk.browse_loading);
  EXPECT_TRUE(desk.folio_rows.empty());
  ASSERT_TRUE(desk.page);
  EXPECT_EQ(desk.page->id, id);
  EXPECT_EQ(desk.status.tone, StatusTone::Error);
  EXPECT_TRUE(desk.status.text.starts_with("Could not load spaces: ")) << desk.status.text;
  EXPECT_TRUE(desk.status.text.ends_with(". Press r to retry or q to quit.")) << desk.status.text;

  server.clear_faults();
  // Page listings are made to fail on both the space's own route and the general content route, so
  // that the load cannot succeed by way of the other one.
  server.add_fault("GET", "/rest/api/space/DS/content/page", {FaultStep::status_only(400, "{}")});
  server.add_fault("GET", "/rest/api/content", {FaultStep::status_only(400, "{}")});
  load_space_folio(*provider, desk);
  EXPECT_FALSE(desk.browse_loaded);
  // The space itself was found before its pages failed, so it stays selected and the message can
  // offer a retry as well as a change of space.
  ASSERT_TRUE(desk.selected_space);
  EXPECT_EQ(desk.selected_space->key, "DS");
  EXPECT_TRUE(desk.status.text.starts_with("Could not load this space's pages: ")) << desk.status.text;
  EXPECT_TRUE(desk.status.text.ends_with(". Press r to retry or s to change space.")) << desk.status.text;
}

TEST_F(BrowseLoaders, TruncatedListingKeepsPageSizeRows) {
  server.add_space("DS", "Docs");
  for (int i = 0; i < 7; ++i) server.add_page("DS", "Page " + std::to_string(i));
  // Seven pages against a limit of five: five rows are kept, folio_truncated is set, and the
  // status still names the full count of 7.
  desk.page_size = 5;
  load_space_folio(*provider, desk);
  EXPECT_EQ(desk.folio_rows.size(), 5u);
  EXPECT_TRUE(desk.folio_truncated);
  // The first page is unfolded, but the warning about the partial folio is
  // what the status line keeps.
  ASSERT_TRUE(desk.page);
  EXPECT_EQ(desk.status, (StatusMessage{"Showing the first 5 of 7 pages. Raise --page-size to see more.",
                                        StatusTone::Warning}));

  // A failed page read still reports its failure and how to retry.
  server.add_fault("GET", "/rest/api/content/" + desk.folio_rows[0].record.id,
                   {FaultStep::status_only(404, R"({"message":"gone"})")});
  load_space_folio(*provider, desk);
  EXPECT_EQ(desk.status.tone, StatusTone::Error);
  EXPECT_TRUE(desk.status.text.starts_with("Could not read the selected page: ")) << desk.status.text;
}

// A reload looks for the selected page by id. If that page is gone it takes the next old row that
// is still listed, then the nearest old row before it, and when no old row is left it keeps the
// position. The steps below force these cases one after the other, each starting from the
// selection that the previous one left.
TEST_F(BrowseLoaders, AReloadKeepsTheSelectedPageOrItsNearestNeighbour) {
  server.add_space("DS", "Docs");
  server.add_space("OPS", "Ops");
  const std::string b = server.add_page("DS", "B");
  const std::string c = server.add_page("DS", "C");
  const std::string d = server.add_page("DS", "D");
  server.add_page("OPS", "Elsewhere");
  // Erases the page directly from the fake server's contents, so the desk learns of the removal
  // through its next load and not before.
  const auto remove = [&](const std::string& id) {
    server.edit([&](std::map<std::string, testing::FakeContent>& contents, auto&) { contents.erase(id); });
  };
  // Checks the row and the unfolded page together, since a load has to move both. A failing ASSERT
  // in this lambda returns from the lambda and not from the test.
  const auto expect_selected = [&](std::size_t row, const std::string& id) {
    EXPECT_EQ(desk.folio_state.selected, row);
    ASSERT_TRUE(desk.page);
    EXPECT_EQ(desk.page->id, id) << "the selected row is the one unfolded";
  };

  load_space_folio(*provider, desk);
  desk.folio_state.select(1);  // C
  // Rows come in title order, so A turns B C D into A B C D and pushes C from row 1 to row 2.
  const std::string a = server.add_page("DS", "A");
  load_space_folio(*provider, desk);
  expect_selected(2, c);  // followed by identity, not by position

  remove(c);  // A A2 B D: the next old row still listed
  // A2 shifts the rows so that position and identity disagree: C was in row 2, which now holds B,
  // but the expected row is D in row 3.
  const std::string a2 = server.add_page("DS", "A2");
  load_space_folio(*provider, desk);
  expect_selected(3, d);

  remove(d);  // A A2 B Z: D was the last old row, so the one before it
  // Z takes row 3, where D was. Keeping the position would select Z, whereas the rule picks B in
  // row 2, the nearest old row before D.
  const std::string z = server.add_page("DS", "Z");
  load_space_folio(*provider, desk);
  expect_selected(2, b);

  for (const std::string& id : {a, a2, b, z}) remove(id);  // nothing old is left: the same position
  server.add_page("DS", "E");
  server.add_page("DS", "F");
  // The new rows are E F G and the last selection was row 2, so the unchanged position lands on G.
  const std::string g = server.add_page("DS", "G");
  load_space_folio(*provider, desk);
  expect_selected(2, g);

  // Another space starts at its first row.
  desk.requested_space = "OPS";
  load_space_folio(*provider, desk);
  EXPECT_EQ(desk.folio_state.selected, 0u);
}

TEST_F(BrowseLoaders, PageProofFailuresKeepWhatWasShown) {
  server.add_space("DS", "Docs");
  const std::string a = server.add_page("DS", "A page", "<p>first</p>");
  const std::string b = server.add_page("DS", "B page");  // no body
  load_space_folio(*provider, desk);
  ASSERT_TRUE(desk.page);
  // Kept to compare after the failed read, which must leave the old Markdown untouched.
  const std::string shown = desk.page_markdown;

  // Selecting a row does not read anything by itself: the desk goes on showing page A until
  // load_page_proof runs.
  desk.folio_state.select(1);
  server.add_fault("GET", "/rest/api/content/" + b, {FaultStep::status_only(404, R"({"message":"gone"})")});
  load_page_proof(*provider, desk);
  EXPECT_FALSE(desk.page_loading);
  // Row 1 is selected but its page could not be read, so the proof of A stays, and the status line
  // alone tells of the failure.
  EXPECT_EQ(desk.page->id, a);
  EXPECT_EQ(desk.page_markdown, shown);
  EXPECT_EQ(desk.status.tone, StatusTone::Error);
  EXPECT_TRUE(desk.status.text.starts_with("Could not read the selected page: ")) << desk.status.text;
  EXPECT_TRUE(desk.status.text.ends_with(". Press Enter to retry.")) << desk.status.text;

  // One margin read failing shows in its evidence only.
  server.clear_faults();
  // The fault sits on the comment route of B, so the page itself, its attachments and its
  // properties can still be read. The message carries an escaped control character to show that
  // server text is cleaned before display.
  server.add_fault("GET", "/rest/api/content/" + b + "/child/comment",
                   {FaultStep::status_only(400, R"({"message":"comments\u001bdown"})")});
  load_page_proof(*provider, desk);
  EXPECT_EQ(desk.page->id, b);
  // B has no body. The empty Markdown shows that the text of A was replaced and not left standing
  // under the new page.
  EXPECT_EQ(desk.page_markdown, "");
  const auto* failed = std::get_if<EvidenceFailed>(&desk.page_comments);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text.find('\x1b'), std::string::npos) << failed->text;
  EXPECT_TRUE(std::holds_alternative<EvidenceLoaded<AttachmentRecord>>(desk.page_attachments));
  EXPECT_TRUE(std::holds_alternative<EvidenceLoaded<PropertyRecord>>(desk.page_properties));
  // A failed margin read does not lower the overall status; someone who looks at the status line
  // alone will not see it.
  EXPECT_EQ(desk.status, (StatusMessage{"Page proof and margin evidence are ready.", StatusTone::Success}));

  // Without a selection there is no page to ask for, so the loader answers with a warning instead
  // of an error.
  desk.folio_state.reset();
  load_page_proof(*provider, desk);
  EXPECT_EQ(desk.status, (StatusMessage{"Select a page before opening its proof.", StatusTone::Warning}));
}

TEST_F(BrowseLoaders, AStopRequestEndsALoadOnItsWorkerThread) {
  // The event loop runs a loader on a worker with a stop token and asks it
  // to stop when the user quits during the load.
  server.add_space("DS", "Docs");
  // The answer is held back for 20 seconds, so the load is still waiting when the stop request
  // comes.
  server.add_fault("GET", "/rest/api/space", {FaultStep::delayed(std::chrono::milliseconds(20'000))});
  std::stop_source stop;
  std::thread worker([&] {
    // load_space_folio takes no token as a parameter. The scope supplies it, and has to be opened
    // on the thread that runs the load and stay open until the load returns.
    StopTokenScope scope(stop.get_token());
    load_space_folio(*provider, desk);
  });
  // Stopping before the request is under way would test something else, so the loop waits until
  // the server has seen it. The 30 second limit keeps a load that sends nothing from hanging the
  // test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.requests_to("/rest/api/space").empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.request_stop();
  // The worker writes to the desk, so the desk may be read here only after the join.
  worker.join();
  EXPECT_FALSE(desk.browse_loaded);
  EXPECT_TRUE(desk.spaces.empty());
  EXPECT_EQ(desk.status.tone, StatusTone::Error);
}

TEST(MarginJoin, OneFailureNeitherCancelsNorShortensTheOthers) {
  // Atomic because it is written inside a read that may run on another thread than the checks
  // below.
  std::atomic<bool> slow_done{false};
  // The results come back in the order of the reads passed in, whichever finishes first. Here the
  // first fails at once while the second needs 50 ms, so slow_done and the value in b show that
  // the join waited for it and kept its result.
  auto [a, b, c] = join_margin_reads(
      []() -> Result<std::vector<int>> { return Error("first failed"); },
      [&]() -> Result<std::vector<int>> {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow_done = true;
        return std::vector<int>{2};
      },
      []() -> Result<std::vector<int>> { return std::vector<int>{3}; });
  EXPECT_FALSE(a.ok());
  EXPECT_TRUE(slow_done);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, std::vector<int>{2});
  ASSERT_TRUE(c.ok());
}

// ---------------------------------------------------------------------------
// Review.

ProofDesk review_desk(const fs::path& dir) {
  // Setting a path is what makes new_proof_desk open the desk in review mode.
  DeskOptions options;
  options.path = dir.string();
  return new_proof_desk(options);
}

class ReviewLoader : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run at the same time out of each other's
  // directories. This member must stay ahead of desk, whose initializer reads it.
  fs::path dir = fs::temp_directory_path() / ("tuidesk-review-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ProofDesk desk = review_desk(dir);

  void SetUp() override {
    // Clears leftovers of an aborted run that had the same process id; a stray page would change
    // the number of marks.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A new page directory (no content ID yet): the planner plans its creation.
  void new_page(const std::string& name, const std::string& title) {
    fs::create_directories(dir / name);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before a planner reads it.
    std::ofstream(dir / name / "index.md") << "---\ntitle: " << title
                                           << "\ntype: page\nlabels: []\nstatus: current\nparent: null\n"
                                              "properties:\n  space_key: DS\n---\n\nBody of "
                                           << title << "\n";
  }
};

TEST_F(ReviewLoader, WithoutDirectoryNothingStarts) {
  desk.local_dir.reset();
  // Seeds a mark and a selection from an imagined earlier review, so that clearing them can be
  // observed.
  desk.marks = {PlanItem{}};
  desk.marks_state.select(0);
  const StatusMessage before = desk.status;
  load_local_proof(desk);
  EXPECT_TRUE(desk.marks.empty());
  EXPECT_EQ(desk.marks_state, ListState{});
  EXPECT_EQ(desk.review_error, "No local sync directory selected.");
  // The reason goes into review_error alone; the status line keeps what it said before.
  EXPECT_EQ(desk.status, before);
}

TEST_F(ReviewLoader, PlannerErrorBecomesTheReviewError) {
  // The directory exists and is not empty, but holds no index.md, which the planner reports as an
  // error and not as an empty plan.
  std::ofstream(dir / "notes.txt") << "not a page";
  load_local_proof(desk);
  EXPECT_TRUE(desk.marks.empty());
  ASSERT_TRUE(desk.review_error);
  EXPECT_NE(desk.review_error->find("contains no index.md documents"), std::string::npos) << *desk.review_error;
  EXPECT_EQ(desk.status, (StatusMessage{"Could not build the local sync proof. Press p to choose another directory.",
                                        StatusTone::Error}));
}

// Runs the review with one new page and then with two, to cover both the singular and the plural
// wording. load_local_proof gets no provider, which is why the message leaves remote drift to
// apply.
TEST_F(ReviewLoader, CountsLocalChanges) {
  new_page("one", "One");
  load_local_proof(desk);
  ASSERT_FALSE(desk.review_error) << *desk.review_error;
  ASSERT_EQ(desk.marks.size(), 1u);
  EXPECT_EQ(desk.marks[0].action, PlanAction::CreateContent);
  EXPECT_EQ(desk.marks_state.selected, 0u);
  EXPECT_EQ(desk.status, (StatusMessage{"1 local change is ready for review; remote drift is checked by apply.",
                                        StatusTone::Warning}));

  new_page("two", "Two");
  // A scroll position from the old diff would be meaningless for the new marks, so the load has to
  // put it back to 0.
  desk.galley_scroll = 7;
  load_local_proof(desk);
  EXPECT_EQ(desk.marks.size(), 2u);
  EXPECT_EQ(desk.galley_scroll, 0);
  EXPECT_EQ(desk.status, (StatusMessage{"2 local changes are ready for review; remote drift is checked by apply.",
                                        StatusTone::Warning}));
}

TEST_F(ReviewLoader, FreshPullIsClean) {
  FakeConfluence server;
  server.add_space("DS", "Docs");
  const std::string id = server.add_page("DS", "Home", "<p>Hello</p>");
  http::ClientOptions options;
  options.sleeper = [](std::chrono::milliseconds, std::stop_token) { return true; };
  auto provider = new_provider(profile_for(server.url()), options);
  // Removes the directory that SetUp made, so the pull starts without an existing target.
  fs::remove_all(dir);
  auto pulled = pull_content_tree(*provider, id, dir, false, false);
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();

  load_local_proof(desk);
  ASSERT_FALSE(desk.review_error) << *desk.review_error;
  // A clean tree still yields marks, one or more with the action Noop. Whether the proof is clean
  // is therefore decided by the actions and not by an empty list.
  ASSERT_FALSE(desk.marks.empty());
  for (const auto& mark : desk.marks) EXPECT_EQ(mark.action, PlanAction::Noop);
  EXPECT_EQ(desk.status, (StatusMessage{"Local proof is clean; no changes detected.", StatusTone::Success}));
}

// The review shows what plan shows with the desk's profile: apply's local
// refusals, the site and edition check among them, as its error.
TEST_F(ReviewLoader, ShowsWhatPlanShows) {
  FakeConfluence server;
  server.add_space("DS", "Docs");
  const std::string id = server.add_page("DS", "Home", "<p>Hello</p>");
  http::ClientOptions options;
  options.sleeper = [](std::chrono::milliseconds, std::stop_token) { return true; };
  auto provider = new_provider(profile_for(server.url()), options);
  fs::remove_all(dir);
  ASSERT_TRUE(pull_content_tree(*provider, id, dir, false, false).ok());
  // The pull names a page's directory after its title in lower case, two hyphens and the id: Home
  // with id 12 becomes home--12.
  const fs::path home = dir / ("home--" + id);
  // Appending keeps the pulled front matter. The added line does two things: it changes the page,
  // so the plan has something to show, and it links to a page that is not in the tree, so the plan
  // is refused for each target below.
  std::ofstream(home / "index.md", std::ios::app) << "\nSee [gone](../gone--99/index.md).\n";

  const ProfileTarget own{provider->site_url(), provider->provider_kind()};
  const ProfileTarget other{"https://staging.example.com", provider->provider_kind()};
  // Covers a desk without a profile, one with the site the tree was pulled from, and one with a
  // different site.
  for (const std::optional<ProfileTarget>& target : {std::optional<ProfileTarget>(), std::optional(own),
                                                      std::optional(other)}) {
    SCOPED_TRACE(target ? target->site_url : "no profile");
    // These options have to agree with what the desk plans with, or the comparison of the marks
    // below would fail for reasons that have nothing to do with the refusal.
    LocalPlanOptions plan_options;
    plan_options.delete_remote = desk.delete_remote;
    plan_options.with_diff = true;
    plan_options.target = target;
    auto planned = build_local_plan(dir, plan_options);
    ASSERT_FALSE(planned.ok());
    desk.target = target;
    load_local_proof(desk);
    // The refusal stands above the marks of what the tree changes.
    plan_options.preflight = false;
    auto unrefused = build_local_plan(dir, plan_options);
    ASSERT_TRUE(unrefused.ok());
    EXPECT_FALSE(unrefused->empty());
    EXPECT_TRUE(desk.marks == *unrefused);
    EXPECT_EQ(desk.marks_state.selected, std::optional<std::size_t>(0));
    ASSERT_TRUE(desk.review_error);
    EXPECT_NE(desk.review_error->find(planned.error().find_cli_error()->message), std::string::npos)
        << *desk.review_error;
  }
  // The desk still holds the result of the last round, the one with the other site, so the error
  // must name the site that the tree came from.
  EXPECT_NE(desk.review_error->find("was pulled from " + provider->site_url()), std::string::npos)
      << *desk.review_error;
}

// A refusal names the review directory as it was typed, and only where a
// path of it begins.
TEST(ReviewDirAsGiven, ReplacesTheAbsoluteFormOnlyAtWholeComponents) {
  const std::string abs = fs::current_path().string();
  // Paths are typed relative to the working directory. With /w as that directory, "sync/" stands
  // for /w/sync, so /w/sync/b is shown as sync/b with a single slash. /w/sync2/c merely begins
  // with the same characters and stays as it is. A directory typed in absolute form leaves the
  // text unchanged.
  const struct {
    std::string typed, text, shown;
  } cases[] = {
      {"sync", "document " + abs + "/sync/a/index.md and `" + abs + "/sync`", "document sync/a/index.md and `sync`"},
      {"sync/", "in " + abs + "/sync/b, not " + abs + "/sync2/c", "in sync/b, not " + abs + "/sync2/c"},
      {"./sync", abs + "/sync", "./sync"},
      {abs + "/sync", abs + "/sync/a", abs + "/sync/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(with_review_dir_as_given(c.text, c.typed), c.shown);
  }
}

TEST(PlanChannel, OneValueOrASenderThatVanished) {
  {
    auto [sender, receiver] = make_plan_channel();
    EXPECT_TRUE(sender.send(std::vector<PlanItem>{PlanItem{}}));
    // A default stop token can never be stopped, so this waits until a value arrives or the sender
    // is gone. The result has two layers: whether something arrived, and whether that is a plan or
    // an error.
    auto got = receiver.receive({});
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ((*got)->size(), 1u);
  }
  {
    // Moving the sender into an inner scope destroys it while the receiver lives on, as happens
    // when a planner ends without sending.
    auto [sender, receiver] = make_plan_channel();
    { PlanSender gone = std::move(sender); }
    // Starts as true so that the check below proves that receive wrote false, which tells a
    // vanished sender from a stop request.
    bool stopped = true;
    EXPECT_FALSE(receiver.receive({}, &stopped));
    EXPECT_FALSE(stopped);
  }
  {
    // Here the receiver goes first; the send has to report false, so a planner can finish after
    // the desk lost interest.
    auto [sender, receiver] = make_plan_channel();
    { PlanReceiver gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(Error("dropped")));  // never blocks
  }
  {
    auto [sender, receiver] = make_plan_channel();
    std::stop_source stop;
    std::thread canceller([&] {
      // The short delay gives receive time to start waiting, so the stop has to wake it up.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop.request_stop();
    });
    bool stopped = false;
    EXPECT_FALSE(receiver.receive(stop.get_token(), &stopped));
    EXPECT_TRUE(stopped);
    // Joined before the block ends, because destroying a thread that is still joinable would
    // terminate the program.
    canceller.join();
  }
}

TEST(ReviewPlanner, SendsThePlannersErrorBack) {
  // The directory does not exist, yet starting the planner succeeds. There are two places for an
  // error: the result of the spawn, and the value that arrives over the channel.
  auto receiver = spawn_review_planner(fs::path("/nonexistent/velmora-desk-test"), false);
  ASSERT_TRUE(receiver.ok());
  auto got = receiver->receive({});
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok());  // the planner's own error comes back over the channel
}

}  // namespace
}  // namespace velmora::tui
