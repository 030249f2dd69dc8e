// The round trip a new user makes on a realistic space: pull, plan, apply,
// one edit, apply again; run by the real binary against the fake site under
// every spelling of the sync path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeConfluence;
using testing::RunResult;

class RoundTripE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-roundtrip-e2e");
    fs::create_directories(home_ / "config");
    fs::create_directories(work_());
    site_.add_space("DEV", "Development");
    site_.add_space("OPS", "Operations");
    build_space();
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path work_() const { return home_ / "work"; }
  fs::path docs_() const { return work_() / "docs"; }

  // Pages that link to each other by title, include one another, show and
  // link attachments (their own, another page's of the pull and one of a
  // page outside it) and mention a user.
  void build_space() {
    const std::string archive_id = site_.add_page("OPS", "Archive", "<p>Old.</p>");
    site_.add_attachment(archive_id, "old.log", "log", "text/plain");
    home_id_ = site_.add_page("DEV", "Home", "");
    guide_id_ = site_.add_page("DEV", "Guide", "", home_id_);
    install_id_ = site_.add_page("DEV", "Install", "", guide_id_);
    notes_id_ = site_.add_page("DEV", "Release 2.0", "");
    site_.add_attachment(guide_id_, "diagram.png", "PNG-bytes", "image/png");
    site_.add_attachment(install_id_, "setup.sh", "#!/bin/sh\n", "text/plain");
    set_body(home_id_,
             "<p>Start at <ac:link><ri:page ri:content-title=\"Guide\" /></ac:link> and read "
             "<ac:link><ri:page ri:content-title=\"Release 2.0\" /><ac:plain-text-link-body><![CDATA[the "
             "notes]]></ac:plain-text-link-body></ac:link>.</p>"
             "<p>Get <ac:link><ri:attachment ri:filename=\"setup.sh\"><ri:page ri:content-title=\"Install\" />"
             "</ri:attachment></ac:link>.</p>"
             "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>Read first.</p></ac:rich-text-body>"
             "</ac:structured-macro>");
    set_body(guide_id_,
             "<ac:structured-macro ac:name=\"include\"><ac:parameter ac:name=\"\"><ac:link>"
             "<ri:page ri:content-title=\"Release 2.0\" /></ac:link></ac:parameter></ac:structured-macro>"
             "<p>Back to <ac:link><ri:page ri:content-title=\"Home\" /></ac:link>.</p>"
             "<p><ac:image><ri:attachment ri:filename=\"diagram.png\" /></ac:image></p>");
    // Its blocks are on lines of their own, as apply writes them: the edit
    // test wants its body back byte for byte.
    set_body(install_id_,
             "<p>Run <ac:link><ri:attachment ri:filename=\"setup.sh\" /></ac:link> as "
             "<ac:link><ri:user ri:account-id=\"5b10ac8d82e05b22cc7d4ef5\" /></ac:link>, then see "
             "<ac:link><ri:page ri:content-title=\"Guide\" /></ac:link>.</p>\n"
             "<p>It looks like <ac:image ac:alt=\"the diagram\"><ri:attachment ri:filename=\"diagram.png\">"
             "<ri:page ri:content-title=\"Guide\" /></ri:attachment></ac:image> (<ac:link ac:anchor=\"top\">"
             "<ri:attachment ri:filename=\"diagram.png\"><ri:page ri:content-title=\"Guide\" /></ri:attachment>"
             "<ac:plain-text-link-body><![CDATA[full size]]></ac:plain-text-link-body></ac:link>).</p>\n"
             "<p>Old logs: <ac:link><ri:attachment ri:filename=\"old.log\"><ri:page ri:content-title=\"Archive\" "
             "ri:space-key=\"OPS\" /></ri:attachment></ac:link>.</p>\n"
             // An HTML link to a pulled page's address, and the address in code.
             "<p>Or read <a href=\"" + site_.url() + "/pages/viewpage.action?pageId=" + guide_id_ +
             "\">the guide</a>.</p>\n"
             "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[curl " + site_.url() +
             "/pages/viewpage.action?pageId=" + guide_id_ + "]]></ac:plain-text-body></ac:structured-macro>");
    set_body(notes_id_, "<p>Version 2.0 is out. Questions go to the <ac:link><ri:page ri:content-title=\"Home\" "
                        "/></ac:link> page. <ac:image><ri:attachment ri:filename=\"diagram.png\"><ri:page "
                        "ri:content-title=\"Guide\" /></ri:attachment></ac:image></p>");
  }

  void set_body(const std::string& id, const std::string& body) {
    site_.edit([&](auto& contents, auto&) { contents[id].body = body; });
  }

  RunResult run(const std::vector<std::string>& args, const std::optional<fs::path>& cwd = std::nullopt) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    options.scratch = home_;
    options.cwd = cwd.value_or(work_());
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // A spelling of the sync path and the directory it is given from.
  struct Spelling {
    std::string path;
    fs::path cwd;
  };
  std::vector<Spelling> spellings() const {
    return {{"docs", work_()},
            {"./docs", work_()},
            {"docs/", work_()},
            {"../work/docs", work_()},
            {docs_().string(), home_},
            {".", docs_()}};
  }

  std::vector<testing::RecordedRequest> writes() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : site_.requests())
      if (r.method != "GET") out.push_back(r);
    return out;
  }

  std::map<std::string, std::string> remote_bodies() const {
    std::map<std::string, std::string> out;
    for (const std::string& id : {home_id_, guide_id_, install_id_, notes_id_}) out[id] = site_.content(id)->body;
    return out;
  }

  void pull_into_docs() {
    RunResult pulled = run({"pull", "space", "DEV", "docs"});
    ASSERT_EQ(pulled.code, 0) << pulled.err;
  }

  FakeConfluence site_;
  fs::path home_;
  std::string home_id_, guide_id_, install_id_, notes_id_;
};

TEST_F(RoundTripE2E, FreshPullPlansAndAppliesAsNothingToDoUnderEverySpelling) {
  for (const Spelling& spelled : spellings()) {
    SCOPED_TRACE(spelled.path);
    fs::remove_all(docs_());
    pull_into_docs();

    RunResult plan = run({"plan", spelled.path}, spelled.cwd);
    ASSERT_EQ(plan.code, 0) << plan.err;
    json items = plan.out_json()["items"];
    ASSERT_EQ(items.size(), 1u) << plan.out;
    EXPECT_EQ(items[0]["action"], "noop") << plan.out;

    site_.clear_requests();
    RunResult apply = run({"apply", spelled.path}, spelled.cwd);
    ASSERT_EQ(apply.code, 0) << apply.err;
    EXPECT_EQ(apply.out_json()["items"][0]["action"], "noop") << apply.out;
    EXPECT_TRUE(writes().empty()) << writes().front().method << " " << writes().front().path << "\n"
                                  << writes().front().body;

    // The tree pulled (and applied) is clean: a second pull replaces it.
    RunResult again = run({"pull", "space", "DEV", spelled.path}, spelled.cwd);
    EXPECT_EQ(again.code, 0) << again.err;
  }
}

TEST_F(RoundTripE2E, OneEditUnderEverySpellingChangesExactlyThatPage) {
  for (const Spelling& spelled : spellings()) {
    SCOPED_TRACE(spelled.path);
    fs::remove_all(docs_());
    pull_into_docs();
    const auto before = remote_bodies();

    // Edit one word of Install's body.
    fs::path index;
    for (const auto& e : fs::recursive_directory_iterator(docs_()))
      if (e.path().filename() == "index.md" && e.path().parent_path().filename().string().starts_with("install--"))
        index = e.path();
    ASSERT_FALSE(index.empty());
    std::string text = testing::read_text(index);
    const auto at = text.find("Run ");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 4, "Now run ");
    std::ofstream(index, std::ios::binary | std::ios::trunc) << text;

    RunResult plan = run({"plan", spelled.path}, spelled.cwd);
    ASSERT_EQ(plan.code, 0) << plan.err;
    json items = plan.out_json()["items"];
    ASSERT_EQ(items.size(), 1u) << plan.out;
    EXPECT_EQ(items[0]["content_id"], install_id_);

    site_.clear_requests();
    RunResult apply = run({"apply", spelled.path}, spelled.cwd);
    ASSERT_EQ(apply.code, 0) << apply.err;
    const auto sent = writes();
    ASSERT_EQ(sent.size(), 1u) << apply.out;
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].path, "/rest/api/content/" + install_id_);

    auto after = remote_bodies();
    for (const auto& [id, body] : before)
      if (id != install_id_) EXPECT_EQ(after[id], body) << "page " << id << " changed";
    // The edited page comes back as it was but for the edit: its links to
    // pages, attachments and users keep their storage form.
    std::string expected = before.at(install_id_);
    expected.replace(expected.find("Run "), 4, "Now run ");
    EXPECT_EQ(after[install_id_], expected);

    // Applied is clean again, in every spelling.
    RunResult clean = run({"plan", spelled.path}, spelled.cwd);
    EXPECT_EQ(clean.out_json()["items"][0]["action"], "noop") << clean.out;

    // Put the page back for the next spelling.
    set_body(install_id_, before.at(install_id_));
  }
}

fs::path page_dir_of(const fs::path& root, const std::string& prefix) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && e.path().filename().string().starts_with(prefix)) return e.path();
  return {};
}

// A link or an image of another page's attachment points into that page's
// directory; one of a page outside the pull stays storage.
TEST_F(RoundTripE2E, LinksToAnotherPagesAttachmentPointAtItsOwner) {
  pull_into_docs();
  std::size_t checked = 0;
  for (const std::string& prefix : {"home--", "install--", "release-2-0--"}) {
    const fs::path dir = page_dir_of(docs_(), prefix);
    const std::string text = testing::read_text(dir / "index.md");
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 1)) {
      std::size_t start = at + 2;
      std::size_t end = text.find(')', start);
      std::string target = text.substr(start, end - start);
      if (target.starts_with("<")) target = target.substr(1, target.size() - 2);
      target = target.substr(0, target.find('#'));
      if (target.find("/attachments/") == std::string::npos) continue;
      EXPECT_TRUE(fs::is_regular_file(dir / target)) << prefix << " links to " << target;
      ++checked;
    }
    if (prefix == "install--") {
      EXPECT_NE(text.find("```velmora-storage\n<p>Old logs: <ac:link><ri:attachment ri:filename=\"old.log\">"),
                std::string::npos)
          << text;
    }
  }
  // Home's link to Install's script, Install's image and link of Guide's
  // diagram, and the notes' image of it.
  EXPECT_EQ(checked, 4u);
}

// Moving a page directory, as the hint tells users to, moves that page only:
// links to it from pages nobody edited follow it by its content ID.
TEST_F(RoundTripE2E, MovedDirectoryMovesOnlyThatPage) {
  pull_into_docs();
  const auto before = remote_bodies();
  const fs::path notes = page_dir_of(docs_(), "release-2-0--");
  const fs::path home = page_dir_of(docs_(), "home--");
  ASSERT_FALSE(notes.empty());
  fs::rename(notes, home / notes.filename());

  site_.clear_requests();
  RunResult apply = run({"apply", "docs"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 1u) << apply.out;
  EXPECT_EQ(sent[0].path, "/rest/api/content/" + notes_id_);
  EXPECT_EQ(site_.content(notes_id_)->parent_id, home_id_);
  EXPECT_EQ(remote_bodies(), before);
}

// A relative link to a page directory that is gone, or to one of its
// attachments, is refused before any remote change, naming the document and
// the link.
TEST_F(RoundTripE2E, LinkToADeletedDirectoryIsRefusedBeforeAnyChange) {
  const struct {
    std::string removed, expected;
  } cases[] = {
      {"release-2-0--", "release-2-0--" + notes_id_ + "/index.md`, which is no page directory"},
      // Only Home links Install, to its script.
      {"install--", "install--" + install_id_ + "/attachments/setup.sh`, an attachment of no page directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    fs::remove_all(docs_());
    pull_into_docs();
    fs::remove_all(page_dir_of(docs_(), c.removed));
    // Only a page apply writes is converted, so only an edited one is refused.
    for (const auto& e : fs::recursive_directory_iterator(docs_()))
      if (e.path().filename() == "index.md") std::ofstream(e.path(), std::ios::app) << "\nEdited.\n";

    site_.clear_requests();
    RunResult apply = run({"apply", "docs"});
    EXPECT_EQ(apply.code, 2) << apply.err;
    const std::string message = apply.error()["message"];
    EXPECT_NE(message.find("/index.md links to `"), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_TRUE(writes().empty());
  }
}

// Relative links the server's body holds as they are (as other tools write
// them for a missing page) go back as they were when the page is edited;
// only a link the user writes or changes to no page directory is refused,
// naming the document and the link.
TEST_F(RoundTripE2E, LinksTheServerHeldAsTheyAreDoNotBlockApply) {
  const std::string links =
      "<p>See <a href=\"foo\">foo</a>, <a href=\"Page2#Page2-Releasev71-22-Feb-2018(intern)\">the notes</a> and "
      "<a href=\"https://other.example/wiki/spaces/X/pages/1/T\">another site</a>.</p>";
  const std::string wiki_id = site_.add_page("DEV", "Imported", links);
  pull_into_docs();
  const fs::path index = page_dir_of(docs_(), "imported--") / "index.md";
  ASSERT_FALSE(index.parent_path().empty());
  std::ofstream(index, std::ios::app) << "\n\nEdited.\n";

  site_.clear_requests();
  RunResult apply = run({"apply", "docs"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  ASSERT_EQ(writes().size(), 1u) << apply.out;
  const std::string body = site_.content(wiki_id)->body;
  EXPECT_NE(body.find(links), std::string::npos) << body;
  EXPECT_NE(body.find("Edited."), std::string::npos) << body;

  for (const char* written : {"[new](nowhere)", "[changed](Page2#Other)"}) {
    SCOPED_TRACE(written);
    std::ofstream(index, std::ios::app) << "\n" << written << "\n";
    const std::string link = std::string(written).substr(std::string(written).find('(') + 1);
    site_.clear_requests();
    RunResult refused = run({"apply", "docs"});
    EXPECT_EQ(refused.code, 2) << refused.err;
    const std::string message = refused.error()["message"];
    EXPECT_EQ(message, "document " + (fs::path("docs") / index.lexically_relative(docs_())).string() + " links to `" + link.substr(0, link.size() - 1) +
                           "`, which is no page directory of the sync tree");
    EXPECT_TRUE(writes().empty());
    std::string text = testing::read_text(index);
    text.erase(text.find(std::string("\n") + written));
    std::ofstream(index, std::ios::binary | std::ios::trunc) << text;
  }
}

// An image at a relative path outside any attachments folder would reach
// Confluence as a broken image: one the user writes is refused before any
// change, naming the document, its line and where the file belongs; one the
// server's body held as it is goes back as it was.
TEST_F(RoundTripE2E, ImageOutsideAttachmentsIsRefusedNamingItsLine) {
  const std::string held = "<p><img src=\"pics/held.png\" alt=\"held\" /></p>";
  const std::string id = site_.add_page("DEV", "Figures", held);
  pull_into_docs();
  const fs::path index = page_dir_of(docs_(), "figures--") / "index.md";
  ASSERT_FALSE(index.parent_path().empty());
  std::ofstream(index, std::ios::app) << "\n\nEdited.\n";
  RunResult apply = run({"apply", "docs"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_NE(site_.content(id)->body.find(held), std::string::npos) << site_.content(id)->body;

  for (const char* written : {"See ![map](pics/map.png).", "See ![map](<my pics/map.png>).",
                              "<img src=\"pics/map.png\" />"}) {
    SCOPED_TRACE(written);
    const std::string before = testing::read_text(index);
    std::ofstream(index, std::ios::app) << "\n" << written << "\n";
    const std::size_t line = std::count(before.begin(), before.end(), '\n') + 2;
    site_.clear_requests();
    RunResult refused = run({"apply", "docs"});
    EXPECT_EQ(refused.code, 2) << refused.err;
    const std::string message = refused.error()["message"];
    EXPECT_NE(message.find("index.md (line " + std::to_string(line) + ") shows the image `"), std::string::npos)
        << message;
    EXPECT_NE(std::string(refused.error()["hint"]).find("attachments/map.png"), std::string::npos) << refused.err;
    EXPECT_TRUE(writes().empty());
    std::ofstream(index, std::ios::binary | std::ios::trunc) << before;
  }
}

// A legacy raw block with unbalanced tags would be refused by the server
// after other pages were already changed: apply refuses it first.
TEST_F(RoundTripE2E, BodyThatIsNotWellFormedStorageIsRefusedBeforeAnyChange) {
  pull_into_docs();
  fs::path home = page_dir_of(docs_(), "home--") / "index.md";
  fs::path guide = page_dir_of(docs_(), "guide--") / "index.md";
  std::ofstream(home, std::ios::app) << "\nEdited.\n";
  std::ofstream(guide, std::ios::app) << "\n```velmora-storage\n<p><b>open</p>\n```\n";

  site_.clear_requests();
  RunResult apply = run({"apply", "docs"});
  EXPECT_EQ(apply.code, 2) << apply.err;
  const std::string text = testing::read_text(guide);
  const auto line = 1 + std::count(text.begin(), text.begin() + text.find("```velmora-storage"), '\n');
  // Named as the path was given.
  EXPECT_EQ(apply.error()["message"], "document " + (fs::path("docs") / guide.lexically_relative(docs_())).string() +
                                          " (raw storage block at line " +
                                          std::to_string(line) + ") does not convert to well-formed storage");
  EXPECT_TRUE(writes().empty());
}

// A legacy page whose body is not well-formed XML (an older editor's HTML
// with storage elements among it) pulls into Markdown that, once edited,
// applies: the page comes back well-formed with the edit and all its text.
TEST_F(RoundTripE2E, EditedLegacyPageThatIsNotWellFormedApplies) {
  const std::string legacy_id = site_.add_page(
      "DEV", "Legacy", "<p>Owner: <ac:link><ri:user ri:username=\"jdoe\"></ac:link><br>Tom & Jerry\n<ul><li>one<li>two</ul>"
      "<ac:structured-macro ac:name=\"info\"><ac:rich-text-body><p>Read<br>twice</ac:rich-text-body>"
      "</ac:structured-macro><p>Diagram <img src=\"d.png\" width=\"20\"> here</div>");
  pull_into_docs();
  const fs::path index = page_dir_of(docs_(), "legacy--") / "index.md";
  std::ofstream(index, std::ios::app) << "\nEdited.\n";

  site_.clear_requests();
  RunResult apply = run({"apply", "docs"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  const std::string body = site_.content(legacy_id)->body;
  for (const char* text : {"Edited.", "Owner:", "Tom &amp; Jerry", "<li>one</li>", "<li>two</li>", "Read<br />\ntwice",
                           "ri:username=\"jdoe\"", "<img src=\"d.png\" width=\"20\"/>", "here"}) {
    EXPECT_NE(body.find(text), std::string::npos) << text << "\n" << body;
  }
}

}  // namespace
}  // namespace velmora
