// Apply's check of every body it converts: the Markdown as pulled must
// still convert to the body Confluence holds, or the edit is merged into
// today's pull of that page, or the page is refused. Trees are pulled from
// the fake site by the real pull; an "older release" is one whose Markdown
// lacks what today's pull writes for some construct.
#include "apply_env.h"

#include "markdown/measure/storage_measure.h"
#include "sync/local_changes.h"
#include "sync/pull.h"

#include <cstdlib>

namespace velmora::apply_test {
namespace {

constexpr const char* kRunbook =
    "<h1>Runbook</h1><p>Backups run at 02:00.</p>"
    "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[pg_dump prod\n]]></ac:plain-text-body>"
    "</ac:structured-macro><p>Ask <u>ops</u> first.</p>";

class BodyCheckTest : public ApplyTest {
 public:
  // The space pulled as today's build pulls it; the page directory of `id`.
  fs::path pull_space(const std::string& home, const std::string& id) {
    auto pulled = pull_content_tree(*provider_, home, tree(), true, false);
    EXPECT_TRUE(pulled.ok()) << pulled.error().display();
    for (const auto& dir : pulled.ok() ? *pulled : std::vector<fs::path>{})
      if (read_doc(dir).sidecar.content_id == id) return dir;
    ADD_FAILURE() << "no page directory for " << id;
    return {};
  }

  fs::path tree() const { return root_ / "space"; }

  void as_older_release(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& today_older) {
    apply_test::as_older_release(tree(), dir, today_older);
  }

  void edit_body(const fs::path& dir, const std::function<void(std::string&)>& edit) {
    LocalDocument doc = read_doc(dir);
    edit(doc.body);
    ASSERT_TRUE(write_page_dir(doc).ok());
  }

  BodyProof proof_of(const fs::path& dir) {
    auto docs = load_local_documents(tree());
    EXPECT_TRUE(docs.ok());
    auto changes = local_changes(read_doc(dir), index_documents(*docs), false, "");
    EXPECT_TRUE(changes.ok()) << changes.error().display();
    return changes.ok() ? changes->proof : BodyProof::None;
  }

  Result<std::vector<PlanItem>> apply_tree(bool allow_lossy = false) {
    VM_TRY(loaded, load_apply_tree(tree()));
    return apply_sync_plan(*provider_, tree(), std::move(loaded), allow_lossy, false, false);
  }

  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const auto& r : site_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// The older Markdown lost the code block's final line end and the
// underline: converting it whole would drop both. The edit is taken into
// today's pull of the page instead, and index.md holds that merge.
TEST_F(BodyCheckTest, OlderTreeTakesOnlyTheEditIntoThePageAsConfluenceHoldsIt) {
  const std::string home = site_.add_page("DEV", "Home", "<p>home</p>");
  const std::string runbook = site_.add_page("DEV", "Runbook", kRunbook, home);
  const fs::path dir = pull_space(home, runbook);
  const std::string today = read_doc(dir).body;
  as_older_release(dir, {{"pg_dump prod\n\n~~~", "pg_dump prod\n~~~"}, {"Ask <u>ops</u> first.", "Ask ops first."}});
  edit_body(dir, [](std::string& body) { body += "\n\nRestore with pg_restore."; });
  EXPECT_EQ(proof_of(dir), BodyProof::Server);

  auto items = apply_tree();
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_EQ(normalized_storage(site_.content(runbook)->body),
            normalized_storage(std::string(kRunbook) + "<p>Restore with pg_restore.</p>"))
      << site_.content(runbook)->body;
  const LocalDocument after = read_doc(dir);
  EXPECT_EQ(after.body, today + "\n\nRestore with pg_restore.");
  EXPECT_EQ(after.sidecar.last_pulled_body_markdown, after.body);
  // The tree is now as today's build would have left it.
  EXPECT_EQ(proof_of(dir), BodyProof::None);
  edit_body(dir, [](std::string& body) { body += "\n\nAnd check it."; });
  EXPECT_EQ(proof_of(dir), BodyProof::Offline);
}

// Merged or not, one edit costs the same requests: the drift read brings
// the body the check needs.
TEST_F(BodyCheckTest, TheCheckAddsNoRequest) {
  const std::string home = site_.add_page("DEV", "Home", "<p>home</p>");
  const std::string runbook = site_.add_page("DEV", "Runbook", kRunbook, home);
  std::vector<std::vector<std::string>> runs;
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older tree" : "tree of today");
    fs::remove_all(tree());
    const fs::path dir = pull_space(home, runbook);
    if (older) as_older_release(dir, {{"pg_dump prod\n\n~~~", "pg_dump prod\n~~~"}});
    edit_body(dir, [](std::string& body) { body += "\n\nRestore with pg_restore."; });
    site_.clear_requests();
    auto items = apply_tree();
    ASSERT_TRUE(items.ok()) << items.error().display();
    runs.push_back(request_lines());
  }
  ASSERT_EQ(runs.size(), 2u);
  // A record's parts are read side by side: their order is the server's.
  auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(runs[0]), sorted(runs[1]));
  // Before the update, the page is read once, with its body.
  const std::string read = "GET /rest/api/content/" + runbook + "?";
  const auto put = std::find(runs[0].begin(), runs[0].end(), "PUT /rest/api/content/" + runbook);
  ASSERT_NE(put, runs[0].end()) << ::testing::PrintToString(runs[0]);
  EXPECT_EQ(std::count_if(runs[0].begin(), put, [&](const std::string& r) { return r.starts_with(read); }), 1);
  const auto first = std::find_if(runs[0].begin(), put, [&](const std::string& r) { return r.starts_with(read); });
  EXPECT_NE(first->find("body.storage"), std::string::npos) << *first;
}

// The user rewrote the line the older release wrote without its underline:
// no merge says which of the two to keep.
TEST_F(BodyCheckTest, ConflictingMergeIsRefusedBeforeAnyWriteNamingItsLines) {
  const std::string home = site_.add_page("DEV", "Home", "<p>home</p>");
  const std::string runbook = site_.add_page("DEV", "Runbook", kRunbook, home);
  const fs::path dir = pull_space(home, runbook);
  as_older_release(dir, {{"Ask <u>ops</u> first.", "Ask ops first."}});
  edit_body(dir, [](std::string& body) { body.replace(body.find("Ask ops first."), 14, "Ask ops or dev first."); });
  const auto before = tree_bytes();
  std::size_t line = 0;
  {
    const std::string text = read_file(dir / "index.md");
    line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + text.find("Ask ops or dev"), '\n')) + 1;
  }
  site_.clear_requests();

  auto items = apply_tree();
  ASSERT_FALSE(items.ok());
  const CliError& e = cli_of(items.error());
  EXPECT_EQ(e.kind, CliErrorKind::Conflict);
  EXPECT_NE(e.message.find((dir / "index.md").string()), std::string::npos) << e.message;
  EXPECT_NE(e.message.find(fmt::format("at line {}:", line)), std::string::npos) << e.message;
  EXPECT_NE(e.hint.value_or("").find("pull the page into a new folder"), std::string::npos);
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(tree_bytes(), before);
}

// A legacy body (not well-formed: "<br>") whose old "plaintext" element a
// browser reads to the end of the page as raw text: no storage shows its
// "&lt;" as it does, so no Markdown gives the page back. --allow-lossy
// writes the edit as it converts.
TEST_F(BodyCheckTest, PageNoMarkdownCarriesIsRefusedBeforeAnyWriteUnlessLossyIsAllowed) {
  const std::string home = site_.add_page("DEV", "Home", "<p>home</p>");
  const std::string legacy = site_.add_page("DEV", "Checklist", "<p>Tick when done<br><plaintext>x &lt; y", home);
  const fs::path dir = pull_space(home, legacy);
  edit_body(dir, [](std::string& body) { body += "\n\nThen tell ops."; });
  const auto before = tree_bytes();
  site_.clear_requests();

  auto refused = apply_tree();
  ASSERT_FALSE(refused.ok());
  const CliError& e = cli_of(refused.error());
  EXPECT_EQ(e.kind, CliErrorKind::InvalidInput);
  EXPECT_NE(e.message.find((dir / "index.md").string()), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("x &lt; y"), std::string::npos) << e.message;
  EXPECT_NE(e.hint.value_or("").find("--allow-lossy"), std::string::npos);
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(tree_bytes(), before);

  auto written = apply_tree(/*allow_lossy=*/true);
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_NE(site_.content(legacy)->body.find("Then tell ops."), std::string::npos);
  EXPECT_EQ(read_doc(dir).body, read_doc(dir).sidecar.last_pulled_body_markdown);
}

// A well-formed body with one element whose Markdown does not come back: pull
// keeps that element alone as storage (a paragraph of the page, of one
// layout cell, of one list item, of one table cell), writes the rest as
// Markdown and records that its push shows the page, so the edit is proven
// offline and goes through.
TEST_F(BodyCheckTest, PullKeepsOnlyTheElementThatDoesNotComeBackAndThePageTakesAnEdit) {
  struct Case {
    const char* name;
    std::string body;
    std::string kept;
    std::vector<std::string> markdown;
  };
  // The converter drops the tags of "kbd" on purpose: its paragraph's
  // Markdown reads back without them.
  struct Misconverted {
    Misconverted() { setenv("VELMORA_TEST_MISCONVERT", "kbd", 1); }
    ~Misconverted() { unsetenv("VELMORA_TEST_MISCONVERT"); }
  } misconverted;
  const std::string misread = "<p>Press <kbd>Enter</kbd> twice.</p>";
  const std::vector<Case> cases = {
      {"misconverted paragraph", "<h1>Plan</h1><p>Intro</p>" + misread + "<ul><li>one</li><li>two</li></ul>",
       misread, {"# Plan", "Intro", "- one\n- two"}},
      {"misconverted paragraph in a layout cell",
       "<ac:layout><ac:layout-section ac:type=\"two_equal\"><ac:layout-cell><p>Left <strong>side</strong></p>"
       "</ac:layout-cell><ac:layout-cell>" + misread + "<p>Right</p></ac:layout-cell>"
       "</ac:layout-section></ac:layout>",
       misread, {"~~~~velmora-layout-section two_equal", "Left **side**", "Right"}},
      {"misconverted paragraph in a list item",
       "<ul><li><p>one</p><ul><li><p>deeper</p></li></ul></li><li>" + misread + "</li><li><p>three</p></li></ul>",
       misread, {"- one\n\n  <!-- velmora-list p -->\n  - deeper\n\n- ```velmora-storage\n", "- three"}},
      {"misconverted paragraph in a table cell",
       "<table><tbody><tr><th><p>Name</p></th><th><p>Note</p></th></tr><tr><td><p>a</p></td><td>" + misread +
           "</td></tr></tbody></table>",
       misread, {"<!-- velmora-table html p -->\n<table>", "<th>Name</th>", "<td>a</td>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree());
    const std::string home = site_.add_page("DEV", std::string("Home ") + c.name, "<p>home</p>");
    const std::string page = site_.add_page("DEV", c.name, c.body, home);
    const fs::path dir = pull_space(home, page);
    const LocalDocument pulled = read_doc(dir);
    const std::string& body = pulled.body;
    constexpr std::string_view kRaw = "```velmora-storage\n";
    const std::size_t raw = body.find(kRaw);
    ASSERT_NE(raw, std::string::npos) << body;
    EXPECT_EQ(body.find(kRaw, raw + 1), std::string::npos) << body;
    EXPECT_EQ(body.substr(raw + kRaw.size(), c.kept.size()), c.kept) << body;
    for (const std::string& md : c.markdown) EXPECT_NE(body.find(md), std::string::npos) << md << "\n" << body;
    EXPECT_EQ(pulled.sidecar.storage_proof,
              (StorageProof{pulled.sidecar.storage_hash.value_or(""), pulled.sidecar.remote_storage_hash.value_or("")}));

    edit_body(dir, [](std::string& b) { b += "\n\nAdded after the pull."; });
    EXPECT_EQ(proof_of(dir), BodyProof::Offline);
    auto items = apply_tree();
    ASSERT_TRUE(items.ok()) << items.error().display();
    EXPECT_EQ(normalized_storage(site_.content(page)->body), normalized_storage(c.body + "<p>Added after the pull.</p>"))
        << site_.content(page)->body;
  }
}

}  // namespace
}  // namespace velmora::apply_test
