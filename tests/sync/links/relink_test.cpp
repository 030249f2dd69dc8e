// The links of a page nobody edited, after a page they name is renamed or
// moved: only the page reference's title and space key change, in place.
#include "sync/relink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/measure/storage_measure.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each entry reads old title, new title, old space key, new space key. This one changes the title
// and keeps the space, so a rewritten link may differ only in its title.
const std::vector<LinkRename> kTargetRenamed = {{"Target", "Target Renamed", "DEV", "DEV"}};
// Here the title stays and the space goes from DEV to OPS, so a link can change only by its space
// key.
const std::vector<LinkRename> kTargetMoved = {{"Target", "Target", "DEV", "OPS"}};

TEST(RelinkStoredBody, OnlyTheReferencesToTheRenamedPageChangeInPlace) {
  struct Case {
    std::string name;
    // The stored and expected bodies are compared as exact strings, so a change in quote style,
    // attribute order, entities or spacing between attributes fails the case even if the markup
    // means the same.
    std::string stored;
    std::vector<LinkRename> renames;
    std::string expected;
  };
  // Matching needs both title and space. A reference without a space key counts as being in the
  // page's own space, DEV, so a bare "Target" matches while "Target" with the key OPS does not.
  const std::vector<Case> cases = {
      {"a link without body stays without one",
       R"(<p>See <ac:link><ri:page ri:content-title="Target" /></ac:link>.</p>)", kTargetRenamed,
       R"(<p>See <ac:link><ri:page ri:content-title="Target Renamed" /></ac:link>.</p>)"},
      {"a link body, attribute order, quotes and the rest of the page are kept",
       "<p class=\"x\">a&nbsp;b <ac:link ac:anchor=\"top\"><ri:page ri:space-key='DEV'   ri:content-title='Target'/>"
       "<ac:plain-text-link-body><![CDATA[the target]]></ac:plain-text-link-body></ac:link></p>\n"
       "<ac:structured-macro ac:name=\"info\" ac:macro-id=\"m1\"><ac:rich-text-body><p>note</p>"
       "</ac:rich-text-body></ac:structured-macro>",
       kTargetRenamed,
       "<p class=\"x\">a&nbsp;b <ac:link ac:anchor=\"top\"><ri:page ri:space-key='DEV'   ri:content-title='Target "
       "Renamed'/><ac:plain-text-link-body><![CDATA[the target]]></ac:plain-text-link-body></ac:link></p>\n"
       "<ac:structured-macro ac:name=\"info\" ac:macro-id=\"m1\"><ac:rich-text-body><p>note</p>"
       "</ac:rich-text-body></ac:structured-macro>"},
      {"a page of that title in another space, another page and an ID link are not it",
       R"(<ac:link><ri:page ri:space-key="OPS" ri:content-title="Target" /></ac:link>)"
       R"(<ac:link><ri:page ri:content-title="Other" /></ac:link><ac:link><ri:page ri:content-id="7" /></ac:link>)",
       kTargetRenamed,
       R"(<ac:link><ri:page ri:space-key="OPS" ri:content-title="Target" /></ac:link>)"
       R"(<ac:link><ri:page ri:content-title="Other" /></ac:link><ac:link><ri:page ri:content-id="7" /></ac:link>)"},
      {"references inside an attachment and a macro parameter follow too",
       R"(<ac:image><ri:attachment ri:filename="a.png"><ri:page ri:content-title="Target" /></ri:attachment>)"
       R"(</ac:image><ac:structured-macro ac:name="include"><ac:parameter ac:name=""><ac:link>)"
       R"(<ri:page ri:content-title="Target" /></ac:link></ac:parameter></ac:structured-macro>)",
       kTargetRenamed,
       R"(<ac:image><ri:attachment ri:filename="a.png"><ri:page ri:content-title="Target Renamed" /></ri:attachment>)"
       R"(</ac:image><ac:structured-macro ac:name="include"><ac:parameter ac:name=""><ac:link>)"
       R"(<ri:page ri:content-title="Target Renamed" /></ac:link></ac:parameter></ac:structured-macro>)"},
      {"a title is escaped as an attribute",
       R"(<ac:link><ri:page ri:content-title="Target" /></ac:link>)",
       {{"Target", "R&D \"<new>\"", "DEV", "DEV"}},
       R"(<ac:link><ri:page ri:content-title="R&amp;D &quot;&lt;new&gt;&quot;" /></ac:link>)"},
      {"an escaped stored title is matched by its text",
       R"(<ac:link><ri:page ri:content-title="R&amp;D" /></ac:link>)",
       {{"R&D", "Research", "DEV", "DEV"}},
       R"(<ac:link><ri:page ri:content-title="Research" /></ac:link>)"},
      {"a page moved to another space gains the space key of a link that had none",
       R"(<ac:link><ri:page ri:content-title="Target" /></ac:link>)", kTargetMoved,
       R"(<ac:link><ri:page ri:content-title="Target" ri:space-key="OPS" /></ac:link>)"},
      {"a moved page's space key is replaced where the link wrote one",
       R"(<ac:link><ri:page ri:space-key="DEV" ri:content-title="Target" /></ac:link>)",
       {{"Target", "Target Renamed", "DEV", "OPS"}},
       R"(<ac:link><ri:page ri:space-key="OPS" ri:content-title="Target Renamed" /></ac:link>)"},
  };
  for (const Case& c : cases) {
    // All cases share the assertions below, so the trace is what tells a reader which case failed.
    SCOPED_TRACE(c.name);
    // The second argument is the space of the page that holds the links. With DEV and the moved
    // entry, a bare "Target" resolves to DEV, matches, and gains the key OPS, because left bare it
    // would still point into DEV.
    const auto patched = relink_stored_body(c.stored, std::string("DEV"), c.renames);
    // The result is dereferenced next, so an empty one has to end the test here; the remaining
    // cases then do not run.
    ASSERT_TRUE(patched.has_value());
    EXPECT_EQ(*patched, c.expected);
    EXPECT_FALSE(normalized_storage(*patched).empty());
  }
  // A body that is not well-formed is not guessed at.
  EXPECT_FALSE(relink_stored_body("<p>open <ac:link><ri:page ri:content-title=\"Target\" /></ac:link>", "DEV",
                                  kTargetRenamed));
}

// The title change is the whole difference under the program's measure.
TEST(RelinkStoredBody, UnderTheMeasureOnlyTheTitleAttributeDiffers) {
  // The styled span has nothing to do with links; it is there so that an unwanted change outside
  // the reference would show up in the comparison.
  const std::string stored = R"(<p>See <ac:link><ri:page ri:content-title="Target" /></ac:link> and )"
                             R"(<span style="color: red;">red</span>.</p>)";
  const auto patched = relink_stored_body(stored, std::string("DEV"), kTargetRenamed);
  ASSERT_TRUE(patched.has_value());
  // The expected value is made by editing the measure of the unpatched body, so the test does not
  // spell out how the measure writes everything else.
  std::string renamed = normalized_storage(stored);
  // The measure writes the value without quotes and closes the tag right after it. Including the
  // closing bracket ties the match to the whole title, not to a longer one that starts with
  // "Target".
  const std::string from = "content-title=Target>";
  // If the text were not found, the replace below would get npos as its position and throw, so the
  // test stops here and prints the measure.
  ASSERT_NE(renamed.find(from), std::string::npos) << renamed;
  renamed.replace(renamed.find(from), from.size(), "content-title=Target Renamed>");
  EXPECT_EQ(normalized_storage(*patched), renamed);
}

// Puts one page into both the index and the document list, so the two agree when a test starts. A
// page without an id stands for one not yet created.
void add(DocumentIndex& index, std::vector<LocalDocument>& documents, const fs::path& dir, const std::string& title,
         std::optional<std::string> id, const std::string& body) {
  LocalDocument doc;
  doc.dir = dir;
  doc.index_path = dir / "index.md";
  doc.frontmatter.title = title;
  doc.frontmatter.type = "page";
  doc.body = body;
  doc.sidecar.content_id = id;
  doc.sidecar.space_key = "DEV";
  // Only a page with an id has a last pulled title; the index entry below follows the same rule.
  if (id) doc.sidecar.last_pulled_title = title;
  IndexedDocument entry{dir, title, id, std::string("DEV"), id ? std::optional<std::string>(title) : std::nullopt};
  // The directory is the key here, and the change map and the expected result use the same one, so
  // the spellings must match.
  index.by_dir[dir] = entry;
  documents.push_back(std::move(doc));
}

// Which pages are written for their links, and why: plan and apply both ask this.
TEST(FindRelinked, PagesLinkingToARenamedOrNewPageAndNoOthers) {
  DocumentIndex index;
  std::vector<LocalDocument> documents;
  add(index, documents, "t/target", "Target", "1", "target");
  // The link is relative to the page's own directory: from t/linking it leads to
  // t/target/index.md, the index path of Target.
  add(index, documents, "t/linking", "Linking", "2", "See [it](../target/index.md).");
  // This page links to the renamed page first and to the new one second, yet one reason is
  // expected, NewTarget. So a new target takes precedence over a renamed one, whatever the order
  // in the body.
  add(index, documents, "t/both", "Both", "3", "[a](../target/index.md) [b](../new/index.md)");
  add(index, documents, "t/plain", "Plain", "4", "no links");
  add(index, documents, "t/new", "New", std::nullopt, "new");
  LocalChangeMap changes;
  LocalChanges renamed;
  renamed.metadata = {"title"};
  changes["t/target"] = renamed;
  LocalChanges created;
  created.is_new = true;
  changes["t/new"] = created;
  // The retitle is in the front matter already; the index keeps the server's title.
  documents[0].frontmatter.title = "Target Renamed";
  // Title now holds the new name, and the entry's last pulled title still holds "Target". That
  // field is where the old title expected from link_renames comes from.
  index.by_dir.at("t/target").title = "Target Renamed";

  const auto base = [](const LocalDocument&) { return std::string(); };
  const auto relinked = find_relinked(documents, index, changes, false, base);
  // Whole maps are compared, so this also checks that Plain, Target and New are absent.
  EXPECT_EQ(relinked, (RelinkMap{{"t/linking", RelinkReason::RenamedTarget},
                                                                    {"t/both", RelinkReason::NewTarget}}));
  EXPECT_EQ(relink_reason_text(RelinkReason::RenamedTarget), "links to a renamed page");
  // The index is compared with its state once the changes are settled. The new page has no earlier
  // title and adds no entry, which leaves one rename.
  const auto renames = link_renames(index, settled_index(index, changes));
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].old_title, "Target");
  EXPECT_EQ(renames[0].new_title, "Target Renamed");
  // Without a retitle or create nothing is written for its links.
  EXPECT_TRUE(find_relinked(documents, index, {}, false, base).empty());
}

}  // namespace
}  // namespace velmora
