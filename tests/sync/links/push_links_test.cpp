#include "sync/push_links.h"

#include "markdown/pull/storage_to_markdown.h"
#include "markdown/measure/storage_measure.h"
#include "sync/page_dir.h"
#include "sync/pull_links.h"
#include "sync/tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

namespace velmora {
namespace {

namespace fs = std::filesystem;

void add(DocumentIndex& index, const fs::path& dir, std::string title,
         std::optional<std::string> id, std::optional<std::string> space) {
  IndexedDocument doc{dir, std::move(title), std::move(id), std::move(space), std::nullopt};
  index.by_dir[doc.dir] = doc;
}

// s/home (content 5) holds s/home/page; s/guide is content 12 in space DOC;
// s/draft was never applied and has no content ID.
struct PushFixture : ::testing::Test {
  DocumentIndex index;
  PushFixture() {
    add(index, "s/home", "Home", "5", "DOC");
    add(index, "s/home/page", "Page", "6", "DOC");
    add(index, "s/guide", "Guide", "12", "DOC");
    add(index, "s/draft", "Draft", std::nullopt, "DOC");
  }
  std::string push(std::string body, const fs::path& dir = "s/home/page",
                   std::string_view web_base = "/wiki/") {
    LocalDocument doc;
    doc.dir = dir;
    doc.index_path = dir / "index.md";
    doc.body = std::move(body);
    auto storage = prepare_body_for_push(doc, index, false, web_base);
    EXPECT_TRUE(storage.ok()) << (storage.ok() ? "" : storage.error().display());
    return storage.ok() ? *storage : std::string();
  }
};

TEST_F(PushFixture, PlaceholderLinksBecomeStorageLinks) {
  struct Case {
    std::string markdown, storage;
  } cases[] = {
      {"[see here](velmora-page://page?content-id=12#Intro)",
       "<p><ac:link ac:anchor=\"Intro\"><ri:page ri:content-id=\"12\" />"
       "<ac:plain-text-link-body><![CDATA[see here]]></ac:plain-text-link-body></ac:link></p>"},
      // The page and the user named as the link named them.
      {"[g](velmora-page://page?content-id=12&space-key=DOC&content-title=Guide)",
       "<p><ac:link><ri:page ri:content-title=\"Guide\" ri:space-key=\"DOC\" ri:content-id=\"12\" />"
       "<ac:plain-text-link-body><![CDATA[g]]></ac:plain-text-link-body></ac:link></p>"},
      {"[*em*](velmora-page://page?content-id=12)",
       "<p><ac:link><ri:page ri:content-id=\"12\" /><ac:link-body><em>em</em></ac:link-body>"
       "</ac:link></p>"},
      {"[](velmora-page://page?content-id=12)",
       "<p><ac:link><ri:page ri:content-id=\"12\" /></ac:link></p>"},
      {"[Ann](velmora-user://user?account-id=a1&username=ann)",
       "<p><ac:link><ri:user ri:account-id=\"a1\" ri:username=\"ann\" /><ac:plain-text-link-body><![CDATA[Ann]]>"
       "</ac:plain-text-link-body></ac:link></p>"},
      {"[Done](velmora-status://status?title=DONE&colour=Green)",
       "<p><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">Done"
       "</ac:parameter><ac:parameter ac:name=\"colour\">Green</ac:parameter>"
       "</ac:structured-macro></p>"},
      {"[](velmora-status://status?title=DONE)",
       "<p><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">DONE"
       "</ac:parameter></ac:structured-macro></p>"},
      // Rendered character references are decoded once, not carried along.
      {"[Q&A \\]\\]> x](velmora-page://page?content-id=12#a%20b)",
       "<p><ac:link ac:anchor=\"a b\"><ri:page ri:content-id=\"12\" />"
       "<ac:plain-text-link-body><![CDATA[Q&A ]]]]><![CDATA[> x]]></ac:plain-text-link-body>"
       "</ac:link></p>"},
      {"[c](velmora-page://page?content-id=12#%C3%A9%FF)",
       "<p><ac:link ac:anchor=\"\xC3\xA9\xEF\xBF\xBD\"><ri:page ri:content-id=\"12\" />"
       "<ac:plain-text-link-body><![CDATA[c]]></ac:plain-text-link-body></ac:link></p>"},
      {"[R&D](velmora-status://status?title=x)",
       "<p><ac:structured-macro ac:name=\"status\"><ac:parameter ac:name=\"title\">R&amp;D"
       "</ac:parameter></ac:structured-macro></p>"},
      // An image marker gives back the storage image's attributes and
      // caption; without one an image of an address stays an HTML image.
      {"![a](attachments/x.png)<!-- velmora-image width=400 title=t%20%22q%22 caption=Fig.%201 -->",
       "<p><ac:image ac:alt=\"a\" ac:width=\"400\" ac:title=\"t &quot;q&quot;\"><ri:attachment ri:filename=\"x.png\" />"
       "<ac:caption><p>Fig. 1</p></ac:caption></ac:image></p>"},
      // The Markdown image's title is the image's own, or its caption where
      // the marker says so (its Markdown for "rich-caption").
      {"![a](attachments/x.png \"t \\\"q\\\"\") ![](attachments/y.png \"Fig. 1\")<!-- velmora-image caption title=t -->",
       "<p><ac:image ac:alt=\"a\" ac:title=\"t &quot;q&quot;\"><ri:attachment ri:filename=\"x.png\" /></ac:image> "
       "<ac:image ac:title=\"t\"><ri:attachment ri:filename=\"y.png\" /><ac:caption><p>Fig. 1</p></ac:caption>"
       "</ac:image></p>"},
      {"![](attachments/x.png \"By **region**\")<!-- velmora-image rich-caption width=300 -->",
       "<p><ac:image ac:width=\"300\"><ri:attachment ri:filename=\"x.png\" /><ac:caption><p>By <strong>region</strong>"
       "</p></ac:caption></ac:image></p>"},
      {"![](https://e.example/a.png)<!-- velmora-image url alt= --> ![](https://e.example/b.png)",
       "<p><ac:image ac:alt=\"\"><ri:url ri:value=\"https://e.example/a.png\" /></ac:image> "
       "<img src=\"https://e.example/b.png\" alt=\"\" /></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(push(c.markdown), c.storage) << c.markdown;
}

// Links to pages and attachments of the tree go back as the editor writes
// them: by title (space key only for another space), attachments by file name
// (with their page when it is another), and no body for the label pull made up.
TEST_F(PushFixture, RelativeLinksComeBackAsStorageLinks) {
  add(index, "s/ops", "Ops", "20", "OPS");
  struct Case {
    std::string markdown, storage;
  } cases[] = {
      {"[s](../../guide/index.md#Setup)",
       "<p><ac:link ac:anchor=\"Setup\"><ri:page ri:content-title=\"Guide\" />"
       "<ac:plain-text-link-body><![CDATA[s]]></ac:plain-text-link-body></ac:link></p>"},
      {"[Guide](../../guide) [Guide](../../guide/) [Home](../index.md)",
       "<p><ac:link><ri:page ri:content-title=\"Guide\" /></ac:link> "
       "<ac:link><ri:page ri:content-title=\"Guide\" /></ac:link> "
       "<ac:link><ri:page ri:content-title=\"Home\" /></ac:link></p>"},
      {"[Ops](../../ops/index.md)", "<p><ac:link><ri:page ri:content-title=\"Ops\" ri:space-key=\"OPS\" /></ac:link></p>"},
      {"![m](<attachments/site map.png>) ![](attachments/a.png)",
       "<p><ac:image ac:alt=\"m\"><ri:attachment ri:filename=\"site map.png\" /></ac:image> "
       "<ac:image><ri:attachment ri:filename=\"a.png\" /></ac:image></p>"},
      {"[f](<../attachments/Q&A ü.pdf#p2>) [a.png](attachments/a.png)",
       "<p><ac:link ac:anchor=\"p2\"><ri:attachment ri:filename=\"Q&amp;A \xC3\xBC.pdf\">"
       "<ri:page ri:content-title=\"Home\" /></ri:attachment>"
       "<ac:plain-text-link-body><![CDATA[f]]></ac:plain-text-link-body></ac:link> "
       "<ac:link><ri:attachment ri:filename=\"a.png\" /></ac:link></p>"},
      {"![i](velmora-page://page?content-id=12#x&y)",
       "<p><img src=\"/wiki/pages/viewpage.action?pageId=12#x&amp;y\" alt=\"i\" /></p>"},
      // Unresolved: no content ID yet, not an attachment, not in the tree.
      {"[d](../../draft) [n](notes.txt) [o](../../nowhere/index.md)",
       "<p><a href=\"../../draft\">d</a> <a href=\"notes.txt\">n</a> "
       "<a href=\"../../nowhere/index.md\">o</a></p>"},
      // A comment holds text: no link, nor a CDATA section that would hide
      // the links after it.
      {"a <!-- <![CDATA[ [g](../../guide) --> [g](../../guide)",
       "<p>a <!-- <![CDATA[ [g](../../guide) --> <ac:link><ri:page ri:content-title=\"Guide\" /><ac:plain-text-link-body>"
       "<![CDATA[g]]></ac:plain-text-link-body></ac:link></p>"},
      // A "!" or "?" that opens nothing (text, an address's query) hides
      // no section after it, and an instruction holds text.
      {"Hi! [q](/x?a=1) <? [g](../../guide) ?> [g](../../guide)",
       "<p>Hi! <a href=\"/x?a=1\">q</a> <? [g](../../guide) ?> <ac:link><ri:page ri:content-title=\"Guide\" />"
       "<ac:plain-text-link-body><![CDATA[g]]></ac:plain-text-link-body></ac:link></p>"},
      // An empty link holds nothing up to the next link's end tag.
      {"<a href=\"x\"/> [a.png](attachments/a.png) <a href=\"y\" /> [g](velmora-page://page?content-id=12)",
       "<p><a href=\"x\"/> <ac:link><ri:attachment ri:filename=\"a.png\" /></ac:link> <a href=\"y\" /> "
       "<ac:link><ri:page ri:content-id=\"12\" /><ac:plain-text-link-body><![CDATA[g]]></ac:plain-text-link-body>"
       "</ac:link></p>"},
      // A link to an anchor is the storage link to it.
      {"[a](#top) [b](/x) [c](http://x) [d](https://x) [e](mailto:a@b) [f](tel:1) [g](HTTP://x)",
       "<p><ac:link ac:anchor=\"top\"><ac:plain-text-link-body><![CDATA[a]]></ac:plain-text-link-body></ac:link> "
       "<a href=\"/x\">b</a> <a href=\"http://x\">c</a> "
       "<a href=\"https://x\">d</a> <a href=\"mailto:a@b\">e</a> <a href=\"tel:1\">f</a> "
       "<a href=\"HTTP://x\">g</a></p>"},
      // Placeholders whose text is the label pull made up get no body.
      {"[5b10ac](velmora-user://user?account-id=5b10ac) [@ann](velmora-user://user?username=ann)",
       "<p><ac:link><ri:user ri:account-id=\"5b10ac\" /></ac:link> "
       "<ac:link><ri:user ri:username=\"ann\" /></ac:link></p>"},
      {"[4242](velmora-page://page?content-id=4242) [Other](velmora-page://page?content-title=Other)",
       "<p><ac:link><ri:page ri:content-id=\"4242\" /></ac:link> "
       "<ac:link><ri:page ri:content-title=\"Other\" /></ac:link></p>"},
      // XML would read a line break or tab written in a title as a space.
      {"[x](velmora-page://page?content-title=a%0Ab%09c)",
       "<p><ac:link><ri:page ri:content-title=\"a&#10;b&#9;c\" /><ac:plain-text-link-body><![CDATA[x]]>"
       "</ac:plain-text-link-body></ac:link></p>"},
      // An address that starts with a reference or white space is one pull
      // kept as the page held it: it goes back as that address, the
      // reference for a plain first character taken back.
      {"<a href=\"&#46;./../guide\">g</a> <img src=\"&#97;ttachments/a.png\" alt=\"\" /> "
       "<a href=\"&amp;/../../../guide\">h</a> <a href=\"&#32;../../guide\">i</a>",
       "<p><a href=\"../../guide\">g</a> <img src=\"attachments/a.png\" alt=\"\" /> "
       "<a href=\"&amp;/../../../guide\">h</a> <a href=\"&#32;../../guide\">i</a></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(push(c.markdown), c.storage) << c.markdown;
  EXPECT_EQ(push("[s](../guide)", "s/home", ""),
            "<p><ac:link><ri:page ri:content-title=\"Guide\" /><ac:plain-text-link-body><![CDATA[s]]>"
            "</ac:plain-text-link-body></ac:link></p>");
}

// The title Confluence knows: the last pulled one until apply sends a rename.
TEST_F(PushFixture, LinksNameTheTitleTheServerKnows) {
  index.by_dir["s/guide"].server_title = "Old Guide";
  EXPECT_EQ(push("[Old Guide](../../guide)"), "<p><ac:link><ri:page ri:content-title=\"Old Guide\" /></ac:link></p>");
  EXPECT_EQ(rewrite_typed_macro_params(":::velmora-include-page\npage: ../guide\n:::", "s/home", index),
            ":::velmora-include-page\npage: velmora-page://page?content-title=Old+Guide\n:::");
}

// A link written before its target directory moved finds it by the content
// ID its directory name and sidecar carry; a page path that answers to
// nothing is reported.
// Two indexes a conversion reads alike are those it cannot tell apart: a
// server title recorded as the front matter's is no difference; any field
// a link is written from is.
TEST_F(PushFixture, IndexesConvertAlikeOnlyWhereNoLinkCanReadThemOtherwise) {
  const std::vector<std::pair<const char*, std::function<void(DocumentIndex&)>>> alike = {
      {"the server title recorded as the title", [](DocumentIndex& i) { i.by_dir.at("s/guide").server_title = "Guide"; }},
  };
  const std::vector<std::pair<const char*, std::function<void(DocumentIndex&)>>> differing = {
      {"a page created", [](DocumentIndex& i) { i.by_dir.at("s/draft").content_id = "40"; }},
      {"a page retitled on the server", [](DocumentIndex& i) { i.by_dir.at("s/guide").server_title = "Manual"; }},
      {"a title", [](DocumentIndex& i) { i.by_dir.at("s/guide").title = "Manual"; }},
      {"a space", [](DocumentIndex& i) { i.by_dir.at("s/guide").space_key = "OPS"; }},
      {"the title as pulled", [](DocumentIndex& i) { i.by_dir.at("s/guide").pulled_title = "Old"; }},
      {"an attachment", [](DocumentIndex& i) { i.by_dir.at("s/guide").attachments = {"a.png"}; }},
      {"a page more", [](DocumentIndex& i) { add(i, "s/more", "More", "41", "DOC"); }},
  };
  EXPECT_TRUE(converts_links_alike(index, index));
  for (const auto& [what, change] : alike) {
    DocumentIndex changed = index;
    change(changed);
    EXPECT_TRUE(converts_links_alike(index, changed)) << what;
  }
  for (const auto& [what, change] : differing) {
    DocumentIndex changed = index;
    change(changed);
    EXPECT_FALSE(converts_links_alike(index, changed)) << what;
    EXPECT_FALSE(converts_links_alike(changed, index)) << what;
  }
}

TEST_F(PushFixture, MovedDirectoriesAreFollowedAndMissingPagesReported) {
  add(index, "s/elsewhere/install--30", "Install", "30", "DOC");
  EXPECT_EQ(push("[Install](../../install--30/index.md)"),
            "<p><ac:link><ri:page ri:content-title=\"Install\" /></ac:link></p>");
  // So does a link or an image of that page's attachment.
  EXPECT_EQ(push("![](../../install--30/attachments/a.png) [a.png](../../install--30/attachments/a.png)"),
            "<p><ac:image><ri:attachment ri:filename=\"a.png\"><ri:page ri:content-title=\"Install\" />"
            "</ri:attachment></ac:image> <ac:link><ri:attachment ri:filename=\"a.png\"><ri:page "
            "ri:content-title=\"Install\" /></ri:attachment></ac:link></p>");
  EXPECT_EQ(resolve_local_page_link("s/home", "../guide--12", index, PageFenceKind::IncludePage),
            "velmora-page://page?content-title=Guide");
  const std::string storage = push("[a](../../draft) [n](notes.txt) [x](../../gone--99/index.md#t)");
  EXPECT_EQ(first_unresolved_page_link(storage, "s/home/page", index), "../../gone--99/index.md#t");
  EXPECT_EQ(first_unresolved_page_link(push("[a](../../draft) [n](notes.txt)"), "s/home/page", index),
            std::nullopt);
  // An attachment of a pulled page directory that is gone, too; one of a
  // folder beside the page, or of a page that moved, is no concern.
  const std::string files = push("![](../../gone--99/attachments/a.png) [f](../../install--30/attachments/f.pdf) "
                                 "[n](../../notes/attachments/n.txt) [o](attachments/o.txt)");
  EXPECT_EQ(first_unresolved_page_link(files, "s/home/page", index), std::nullopt);
  EXPECT_EQ(first_unresolved_attachment_link(files, "s/home/page", index), "../../gone--99/attachments/a.png");
  EXPECT_EQ(first_unresolved_attachment_link(push("[l](<../../gone--99/attachments/a b.log#x>)"), "s/home/page", index),
            "../../gone--99/attachments/a b.log#x");
  EXPECT_EQ(first_unresolved_attachment_link(push("[f](../../install--30/attachments/f.pdf) [n](../notes/attachments/n)"),
                                             "s/home/page", index),
            std::nullopt);
}

// A storage link has no title: one written on a link to a page, an
// attachment, a user, a status or an anchor is refused, naming its line,
// unless lossy. An HTML link keeps it.
TEST_F(PushFixture, TitlesOnLinksThatBecomeStorageLinksAreRefusedUnlessLossy) {
  const struct {
    const char* markdown;
    const char* refusal;
  } cases[] = {
      {"Intro\n\nSee [g](../../guide/index.md \"The guide\").", "line 3): the link to `../../guide/index.md` has a title"},
      {"[f](attachments/o.txt 'The file')", "the link to `attachments/o.txt` has a title"},
      {"[u](velmora-user://user?account-id=a1 \"who\")", "the link to `velmora-user://user?account-id=a1` has a title"},
      {"Intro\n\n[t](#top \"x\")", "(line 3): the link to \"#top\" has a title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    LocalDocument doc;
    doc.dir = "s/home/page";
    doc.index_path = doc.dir / "index.md";
    doc.body = c.markdown;
    auto refused = prepare_body_for_push(doc, index, false, "/wiki/");
    ASSERT_FALSE(refused.ok()) << *refused;
    EXPECT_NE(refused.error().display().find(c.refusal), std::string::npos) << refused.error().display();
    auto lossy = prepare_body_for_push(doc, index, true, "/wiki/");
    ASSERT_TRUE(lossy.ok()) << lossy.error().display();
    EXPECT_EQ(lossy->find(" title="), std::string::npos) << *lossy;
  }
  EXPECT_EQ(push("[x](https://e.com/ \"t\") [n](notes.txt \"u\")"),
            "<p><a href=\"https://e.com/\" title=\"t\">x</a> <a href=\"notes.txt\" title=\"u\">n</a></p>");
}

TEST_F(PushFixture, RemoteUrlForLocalLink) {
  EXPECT_EQ(remote_url_for_local_link("s/home/page", "attachments/site map.png", index, "/wiki"),
            "/wiki/download/attachments/6/site%20map.png");
  EXPECT_EQ(remote_url_for_local_link("s/home", "page/", index, "https://h/wiki///"),
            "https://h/wiki/pages/viewpage.action?pageId=6");
  EXPECT_EQ(remote_url_for_local_link("s/home", "velmora-page://page?content-title=Guide", index, ""),
            std::nullopt);
  EXPECT_EQ(remote_url_for_local_link("s/home", "velmora-status://status?title=x", index, ""),
            std::nullopt);
  // A placeholder ID cannot break out of the attribute it is written into.
  EXPECT_EQ(remote_url_for_local_link("s", "velmora-page://page?content-id=1%22%3E", index, ""),
            "/pages/viewpage.action?pageId=1%22%3E");
  EXPECT_EQ(remote_url_for_local_link("s/draft", "attachments/a.png", index, ""), std::nullopt);
  EXPECT_EQ(remote_url_for_local_link("s/home", "files/a.png", index, ""), std::nullopt);
  EXPECT_EQ(remote_url_for_local_link("s/home", "#only", index, ""), std::nullopt);
}

TEST_F(PushFixture, PageParametersOfFencesBecomePlaceholders) {
  const std::string guide = "velmora-page://page?content-title=Guide";
  EXPECT_EQ(rewrite_typed_macro_params(":::velmora-include-page\r\npage: ../guide\r\n:::\r\n",
                                       "s/home", index),
            ":::velmora-include-page\npage: " + guide + "\n:::\n");
  EXPECT_EQ(rewrite_typed_macro_params(
                ":::velmora-excerpt-include\npage: velmora-page://page?content-id=1\n:::", "s/home",
                index),
            ":::velmora-excerpt-include\npage: velmora-page://page?content-id=1\n:::");
  EXPECT_EQ(rewrite_typed_macro_params(":::velmora-macro roadmap\n"
                                       "root: !page-link ../guide#Setup\n"
                                       "  other : !page ../nowhere\n"
                                       "---\n"
                                       "Meet at 10:30\n"
                                       ":::\n"
                                       "page: ../guide\n",
                                       "s/home", index),
            ":::velmora-macro roadmap\n"
            "root: !page-link " + guide + "\n"
            "  other: !page ../nowhere\n"
            "---\n"
            "Meet at 10:30\n"
            ":::\n"
            "page: ../guide\n");
  EXPECT_EQ(rewrite_typed_macro_params(":::velmora-page-tree\npage: ../guide\nroot: ../guide",
                                       "s/home", index),
            ":::velmora-page-tree\npage: ../guide\nroot: " + guide);
  // A fence that holds another opens with more colons; line ends are "\n"
  // wherever nothing names a page.
  EXPECT_EQ(rewrite_typed_macro_params("::::velmora-include-page\npage: ../guide\n::::", "s/home", index),
            "::::velmora-include-page\npage: " + guide + "\n::::");
  EXPECT_EQ(rewrite_typed_macro_params("a\r\n:::velmora-toc\n:::\r\n", "s/home", index), "a\n:::velmora-toc\n:::\n");
  EXPECT_EQ(resolve_local_page_link("s/home", "page/index.md", index, PageFenceKind::Children),
            "velmora-page://page?content-title=Page");
  EXPECT_EQ(resolve_local_page_link("s/home", "/abs", index, PageFenceKind::Children), std::nullopt);
  EXPECT_EQ(resolve_local_page_link("s/home", "#x", index, PageFenceKind::Generic), std::nullopt);
}

// Only a fence's parameter lines are parameters: the body after its "---"
// line and fences written as code are text, whatever they hold; a fence in
// a body has parameters of its own.
TEST_F(PushFixture, TextOutsideParameterLinesKeepsItsPageValues) {
  const std::string guide = "velmora-page://page?content-title=Guide";
  struct Case {
    std::string markdown, rewritten;
  } cases[] = {
      {":::velmora-macro roadmap\nroot: !page ../guide\n---\nnote: !page ../guide\n:::",
       ":::velmora-macro roadmap\nroot: !page " + guide + "\n---\nnote: !page ../guide\n:::"},
      {":::velmora-macro roadmap\n---\nroot: !page-link ../guide\n:::",
       ":::velmora-macro roadmap\n---\nroot: !page-link ../guide\n:::"},
      {"```\n:::velmora-macro roadmap\nroot: !page ../guide\n:::\n```",
       "```\n:::velmora-macro roadmap\nroot: !page ../guide\n:::\n```"},
      {"~~~velmora-code md\n:::velmora-include-page\npage: ../guide\n:::\n~~~",
       "~~~velmora-code md\n:::velmora-include-page\npage: ../guide\n:::\n~~~"},
      {"```velmora-storage\n:::velmora-children\npage: ../guide\n:::\n```",
       "```velmora-storage\n:::velmora-children\npage: ../guide\n:::\n```"},
      {"- item\n\n  ~~~\n  :::velmora-macro x\n  root: !page ../guide\n  :::\n  ~~~",
       "- item\n\n  ~~~\n  :::velmora-macro x\n  root: !page ../guide\n  :::\n  ~~~"},
      {"::::velmora-macro outer\nroot: !page ../guide\n---\nroot: !page ../guide\n"
       ":::velmora-macro inner\nroot: !page ../guide\n---\nroot: !page ../guide\n:::\n::::",
       "::::velmora-macro outer\nroot: !page " + guide + "\n---\nroot: !page ../guide\n"
       ":::velmora-macro inner\nroot: !page " + guide + "\n---\nroot: !page ../guide\n:::\n::::"},
      // Lines before and after a fence pass as written, a run of colons
      // inside a line opens nothing.
      {"intro: !page ../guide\na ::: b\n:::velmora-include-page\npage: ../guide\n:::\nend: ../guide",
       "intro: !page ../guide\na ::: b\n:::velmora-include-page\npage: " + guide + "\n:::\nend: ../guide"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_typed_macro_params(c.markdown, "s/home", index), c.rewritten) << c.markdown;
}

TEST(PushLinkHelpers, PathsEscapingAndBodies) {
  EXPECT_EQ(normalize_path("a/./b/../c"), fs::path("a/c"));
  EXPECT_EQ(normalize_path("../x"), fs::path("x"));
  EXPECT_EQ(normalize_path("/../../x/"), fs::path("/x"));
  EXPECT_EQ(normalize_path("s/a/../../.."), fs::path(""));
  EXPECT_EQ(escape_attr("a&\"<>'"), "a&amp;&quot;&lt;&gt;'");
  EXPECT_EQ(link_body("  \n "), "");
  // White space at a body's edge is its own, but where it holds a line
  // break, which is the layout of markup.
  EXPECT_EQ(link_body(" <b>x</b>\xC2\xA0"), "<ac:link-body> <b>x</b>\xC2\xA0</ac:link-body>");
  EXPECT_EQ(link_body("\n <b>x</b> \n"), "<ac:link-body><b>x</b></ac:link-body>");
  EXPECT_EQ(link_body(" a\t"), "<ac:plain-text-link-body><![CDATA[ a\t]]></ac:plain-text-link-body>");
  EXPECT_EQ(link_body("a &lt;b&gt; &#x41;&#66;"),
            "<ac:plain-text-link-body><![CDATA[a <b> AB]]></ac:plain-text-link-body>");
  // Every link with a URI scheme is the link it is, never a tree path.
  for (std::string_view link : {"", "#a", "/a", "http://a", "https://a", "mailto:a", "tel:1", "data:x", "HTTP://a",
                                "ftp://a", "slack://channel?team=T1", "vscode://file/x", "jira:ABC-1", "a+b.c-d:x",
                                "velmora-page://page?content-id=1"}) {
    EXPECT_FALSE(is_relative_link(link)) << link;
  }
  for (std::string_view link : {"a", "../a", "./#a", "1a:b", ":a", "a b:c", "a/b:c", "./slack:x", "a%3Ab"}) {
    EXPECT_TRUE(is_relative_link(link)) << link;
  }
}

TEST(PushRestore, OtherAnchorsAndAttributesSurvive) {
  DocumentIndex index;
  add(index, "s/g", "G", "12", std::nullopt);
  EXPECT_EQ(restore_placeholder_links("<a class=\"x\" href=\"../x\" title=\"t\">y</a>"
                                      "<a href=\"velmora-page://page?content-title=G&amp;space-key=S\""
                                      " class=\"c\">\nline</a><img alt=\"a\" src=\"nope.png\" />",
                                      "s/h", index, "/w"),
            "<a class=\"x\" href=\"../x\" title=\"t\">y</a>"
            "<ac:link><ri:page ri:content-title=\"G\" ri:space-key=\"S\" />"
            "<ac:plain-text-link-body><![CDATA[line]]></ac:plain-text-link-body></ac:link>"
            "<img alt=\"a\" src=\"nope.png\" />");
}

// Where a link or image stands is read from the tag as the patterns read it:
// the first attribute named so, its value up to the quote (a ">" in it
// included), a start tag ending "/>" holding no link, the body up to the
// first end tag in characters (a byte that starts none ends it), and the
// marker comment after it only where the whole comment is one.
TEST(PushRestore, LinksAndImagesAreReadWhereTheirTagsSayTheyStand) {
  DocumentIndex index;
  add(index, "s/g", "G", "12", std::nullopt);
  add(index, "s/h", "H", "13", std::nullopt);
  const std::string page_link = "<ac:link><ri:page ri:content-title=\"G\" />";
  const auto plain = [](std::string_view body) {
    return "<ac:plain-text-link-body><![CDATA[" + std::string(body) + "]]></ac:plain-text-link-body></ac:link>";
  };
  const struct {
    std::string storage, restored;
  } cases[] = {
      {"<a title=\"href=\" href=\"../g\">x</a>", "<a title=\"href=\" href=\"../g\">x</a>"},
      // A tag whose name only starts with "a" or "img" is no link or image:
      // read as one, it ran on to the next link's end tag.
      {"<ac:x ac:y=\"a href=\"/><a href=\"../g\">x</a>", "<ac:x ac:y=\"a href=\"/>" + page_link + plain("x")},
      {"<abbr href=\"../h\">t</abbr> <a href=\"../g\">x</a>", "<abbr href=\"../h\">t</abbr> " + page_link + plain("x")},
      {"<imgs src=\"attachments/p.png\" /> <img src=\"attachments/p.png\" />",
       "<imgs src=\"attachments/p.png\" /> <ac:image><ri:attachment ri:filename=\"p.png\" /></ac:image>"},
      // The first one ends its tag in "/>", the second holds the ">".
      {"<a xhref=\"a\" href=\"../g#/>c\">y</a>",
       "<ac:link ac:anchor=\"/&gt;c\"><ri:page ri:content-title=\"G\" />" + plain("y")},
      {"<a href=\"../g#a>b\">x</a>",
       "<ac:link ac:anchor=\"a&gt;b\"><ri:page ri:content-title=\"G\" />" + plain("x")},
      {"<a href=\"../g\" />x</a>", "<a href=\"../g\" />x</a>"},
      {"<a href=\"../g\">caf\xC3\xA9</a>", page_link + plain("caf\xC3\xA9")},
      {"<a href=\"../g\">\xFF</a> <a href=\"../g\">y</a>", "<a href=\"../g\">\xFF</a> " + page_link + plain("y")},
      {"<a href=\"https://x.org/\">x</a><!-- velmora-link url -->",
       "<ac:link><ri:url ri:value=\"https://x.org/\" />" + plain("x")},
      {"<a href=\"../g\">x</a><!-- velmora-link href=/w/pages/viewpage.action?pageId=12 -->",
       "<a href=\"/w/pages/viewpage.action?pageId=12\">x</a>"},
      {"<a href=\"../g\">x</a><!-- velmora-link URL -->", page_link + plain("x") + "<!-- velmora-link URL -->"},
      {"<a href=\"velmora-page://page?content-id=12\" title=\"a/\">g</a><!-- velmora-link rich -->",
       "<ac:link><ri:page ri:content-id=\"12\" /><ac:link-body>g</ac:link-body></ac:link>"},
      {"<img data-src=\"x\" src=\"attachments/p.png\" />", "<img data-src=\"x\" src=\"attachments/p.png\" />"},
      {"<img src=\"https://x.org/a.png\" /><!-- velmora-image url -->",
       "<ac:image><ri:url ri:value=\"https://x.org/a.png\" /></ac:image>"},
      {"<img xalt=\"no\" alt=\"A\" src=\"attachments/p.png\" />",
       "<ac:image ac:alt=\"A\"><ri:attachment ri:filename=\"p.png\" /></ac:image>"},
      // A body is read across a comment, CDATA section or processing
      // instruction, and an end tag inside one ends no body.
      {"<a href=\"../g\">t<!-- </a> -->a</a>", page_link + "<ac:link-body>t<!-- </a> -->a</ac:link-body></ac:link>"},
      {"<a href=\"../g\">t<![CDATA[</a>]]><?p </a>?></a>",
       page_link + "<ac:link-body>t<![CDATA[</a>]]><?p </a>?></ac:link-body></ac:link>"},
      {"<a href=\"velmora-page://page?content-id=12\">a<!--c--></a><!-- velmora-link rich -->",
       "<ac:link><ri:page ri:content-id=\"12\" /><ac:link-body>a<!--c--></ac:link-body></ac:link>"},
      // One the body does not close holds the rest; one in a marker ends
      // the link before it.
      {"<a href=\"../g\">t<!--x</a>", "<a href=\"../g\">t<!--x</a>"},
      {"<a href=\"https://x.org/\">x</a><!-- velmora-link url <?p?> -->",
       "<a href=\"https://x.org/\">x</a><!-- velmora-link url <?p?> -->"},
      {"<img src=\"attachments/p.png\" /><!-- velmora-image <?p?> -->",
       "<ac:image><ri:attachment ri:filename=\"p.png\" /></ac:image><!-- velmora-image <?p?> -->"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_placeholder_links(c.storage, "s/h", index, "/w"), c.restored) << c.storage;
  }
}

// A pulled pair of pages: the pull side makes relative links, the push side
// turns them back into the same storage links and HTML links.
TEST(PushRoundTrip, PulledLinksComeBackAsConfluenceLinks) {
  const PullLayout layout{{"5", "s/home--5"}, {"6", "s/home--5/b--6"}};
  std::map<std::string, ContentRecord> contents;
  contents["5"].id = "5";
  contents["5"].title = "Home";
  contents["5"].space_key = "DOC";
  contents["6"].id = "6";
  contents["6"].title = "B & C";
  contents["6"].space_key = "DOC";
  AttachmentRecord file;
  file.title = "a b.pdf";
  std::string md = storage_to_markdown(
      "<p><ac:link><ri:page ri:content-title=\"B &amp; C\" ri:space-key=\"DOC\" />"
      "<ac:plain-text-link-body><![CDATA[child]]></ac:plain-text-link-body></ac:link> "
      "<a href=\"/wiki/download/attachments/5/a b.pdf?version=1\">file</a></p>",
      {}, [&](std::string_view href) { return local_link_for_attachment_url(href, "s/home--5", {file}); });
  const PulledPages pages(layout, contents);
  md = rewrite_page_links_on_pull(md, "s/home--5", std::string("DOC"), pages);
  md = rewrite_typed_macro_params_on_pull(md, "s/home--5", std::string("DOC"), pages);
  EXPECT_EQ(md,
            "[child](b--6/index.md)<!-- velmora-link space-key --> "
            "[file](<attachments/a b.pdf>)<!-- velmora-link href=/wiki/download/attachments/5/a%20b.pdf?version=1 -->");

  DocumentIndex index;
  add(index, "s/home--5", "Home", "5", "DOC");
  add(index, "s/home--5/b--6", "B & C", "6", "DOC");
  LocalDocument doc;
  doc.dir = "s/home--5";
  doc.body = md;
  auto storage = prepare_body_for_push(doc, index, false, "https://h/wiki");
  ASSERT_TRUE(storage.ok()) << storage.error().display();
  EXPECT_EQ(*storage,
            "<p><ac:link><ri:page ri:content-title=\"B &amp; C\" ri:space-key=\"DOC\" />"
            "<ac:plain-text-link-body><![CDATA[child]]></ac:plain-text-link-body></ac:link> "
            "<a href=\"/wiki/download/attachments/5/a b.pdf?version=1\">file</a></p>");
  // A link the user writes to the attachment is a storage link to it.
  doc.body = "[file](<attachments/a b.pdf>)";
  EXPECT_EQ(prepare_body_for_push(doc, index, false, "https://h/wiki").value(),
            "<p><ac:link><ri:attachment ri:filename=\"a b.pdf\" />"
            "<ac:plain-text-link-body><![CDATA[file]]></ac:plain-text-link-body></ac:link></p>");

  // A link without body comes back byte for byte.
  const std::string bare = "<p><ac:link><ri:page ri:content-title=\"B &amp; C\" /></ac:link></p>";
  doc.body = rewrite_page_links_on_pull(storage_to_markdown(bare), "s/home--5", std::string("DOC"), pages);
  EXPECT_EQ(prepare_body_for_push(doc, index, false, "https://h/wiki").value(), bare);

  // A page parameter travels the same way: placeholder, relative link (with
  // the marker of how it named the page), and back to the placeholder the
  // fence writers accept.
  const std::string fence = rewrite_typed_macro_params_on_pull(
      ":::velmora-macro roadmap\nroot: !page velmora-page://page?content-id=6\n:::", "s/home--5",
      std::string("DOC"), pages);
  EXPECT_EQ(fence, ":::velmora-macro roadmap\nroot: !page b--6/index.md<!-- velmora-link content-id -->\n:::");
  EXPECT_EQ(rewrite_typed_macro_params(fence, "s/home--5", index),
            ":::velmora-macro roadmap\n"
            "root: !page velmora-page://page?content-id=6\n:::");
  EXPECT_EQ(rewrite_typed_macro_params(":::velmora-macro roadmap\nroot: !page b--6/index.md\n:::", "s/home--5", index),
            ":::velmora-macro roadmap\n"
            "root: !page velmora-page://page?content-title=B+%26+C\n:::");

  // So does one of a fence that holds a fence of its kind, which opens
  // and closes with more colons.
  const std::string nested =
      "::::velmora-macro panel\nroot: !page velmora-page://page?content-id=6\n---\n:::velmora-macro panel\n"
      "---\nx\n:::\n::::\nroot: !page velmora-page://page?content-id=6\n";
  const std::string pulled = rewrite_typed_macro_params_on_pull(nested, "s/home--5", std::string("DOC"), pages);
  EXPECT_EQ(pulled,
            "::::velmora-macro panel\nroot: !page b--6/index.md<!-- velmora-link content-id -->\n---\n"
            ":::velmora-macro panel\n---\nx\n:::\n::::\nroot: !page velmora-page://page?content-id=6\n");
  EXPECT_EQ(rewrite_typed_macro_params(pulled, "s/home--5", index), nested);
}

// Links between pulled pages come back in the form they were written in:
// with or without the page's own space key, by content ID, with a body
// equal to the title or without one, rich or plain, as a smart link; a
// renamed target is named by its new title.
TEST(PushRoundTrip, LinksBetweenPulledPagesKeepTheirForm) {
  const PullLayout layout{{"5", "s/home--5"}, {"6", "s/home--5/b--6"}, {"7", "s/ops--7"}};
  std::map<std::string, ContentRecord> contents;
  for (auto [id, title, space] : {std::tuple{"5", "Home", "DOC"}, {"6", "B", "DOC"}, {"7", "Ops", "OPS"}}) {
    contents[id].id = id;
    contents[id].title = title;
    contents[id].space_key = space;
  }
  DocumentIndex index;
  add(index, "s/home--5", "Home", "5", "DOC");
  add(index, "s/home--5/b--6", "B", "6", "DOC");
  add(index, "s/ops--7", "Ops", "7", "OPS");
  struct Case {
    std::string storage, markdown;
  } cases[] = {
      {"<p><ac:link><ri:page ri:content-title=\"B\" ri:space-key=\"DOC\" /></ac:link></p>",
       "[B](b--6/index.md)<!-- velmora-link space-key -->"},
      {"<p><ac:link><ri:page ri:content-title=\"B\" /></ac:link></p>", "[B](b--6/index.md)"},
      {"<p><ac:link><ri:page ri:content-title=\"B\" /><ac:plain-text-link-body><![CDATA[B]]>"
       "</ac:plain-text-link-body></ac:link></p>",
       "[B](b--6/index.md)<!-- velmora-link plain -->"},
      {"<p><ac:link ac:card-appearance=\"inline\"><ri:page ri:content-title=\"B\" ri:space-key=\"DOC\" />"
       "<ac:link-body>B</ac:link-body></ac:link></p>",
       "[B](b--6/index.md)<!-- velmora-link rich space-key card-inline -->"},
      {"<p><ac:link ac:anchor=\"x\"><ri:page ri:content-id=\"6\" /></ac:link></p>",
       "[6](b--6/index.md#x)<!-- velmora-link content-id -->"},
      {"<p><ac:link><ri:page ri:content-title=\"Ops\" ri:space-key=\"OPS\" /></ac:link></p>",
       "[Ops](../ops--7/index.md)"},
      // A title alone names a page of the page's own space only.
      {"<p><ac:link><ri:page ri:content-title=\"Ops\" /></ac:link></p>",
       "[Ops](velmora-page://page?content-title=Ops)"},
      // Named both ways: the placeholder stays.
      {"<p><ac:link><ri:page ri:content-title=\"B\" ri:content-id=\"6\" /></ac:link></p>",
       "[B](velmora-page://page?content-id=6&content-title=B)"},
      // A body that holds a comment or processing instruction.
      {"<p><ac:link><ri:page ri:content-title=\"B\" /><ac:link-body>see <!-- why --><?p x?> B</ac:link-body></ac:link></p>",
       "[see <!-- why --><?p x?> B](b--6/index.md)"},
      {"<p><ac:link ac:card-appearance=\"inline\"><ri:page ri:content-title=\"Ops\" ri:space-key=\"OPS\" />"
       "<ac:link-body>O<!--c-->ps</ac:link-body></ac:link></p>",
       "[O<!--c-->ps](../ops--7/index.md)<!-- velmora-link card-inline -->"},
  };
  LocalDocument doc;
  doc.dir = "s/home--5";
  const PulledPages pages(layout, contents);
  for (const auto& c : cases) {
    doc.body = rewrite_page_links_on_pull(storage_to_markdown(c.storage), doc.dir, std::string("DOC"), pages);
    EXPECT_EQ(doc.body, c.markdown);
    EXPECT_EQ(prepare_body_for_push(doc, index, false, "").value(), c.storage) << c.markdown;
  }
  // Renamed on the server since: the link names the new title.
  index.by_dir["s/home--5/b--6"].server_title = "B2";
  doc.body = "[B](b--6/index.md)<!-- velmora-link space-key -->";
  EXPECT_EQ(prepare_body_for_push(doc, index, false, "").value(),
            "<p><ac:link><ri:page ri:content-title=\"B2\" ri:space-key=\"DOC\" />"
            "<ac:plain-text-link-body><![CDATA[B]]></ac:plain-text-link-body></ac:link></p>");
}

// An HTML link to a pulled page's address reads as a relative link and goes
// back as the HTML link it was; the same address in code stays as written.
TEST(PushRoundTrip, HtmlLinksToPulledPagesKeepTheirAddress) {
  const PullLayout layout{{"5", "s/home--5"}, {"6", "s/home--5/b--6"}, {"7", "s/ops--7"}};
  DocumentIndex index;
  add(index, "s/home--5", "Home", "5", "DOC");
  add(index, "s/home--5/b--6", "B", "6", "DOC");
  add(index, "s/ops--7", "Ops", "7", "OPS");
  const std::string links =
      "<p><a href=\"https://h/wiki/spaces/DOC/pages/6/B+-+intro\">see <em>B</em></a> and "
      "<a href=\"/wiki/pages/viewpage.action?pageId=7#Top\">ops<!-- c --></a> or "
      "<a href=\"https://h/wiki/pages/6\" data-card-appearance=\"inline\">b<?p x?></a></p>";
  const std::string code =
      "<ac:structured-macro ac:name=\"code\"><ac:plain-text-body><![CDATA[curl https://h/wiki/pages/6\n"
      "[x](https://h/wiki/pages/7)]]></ac:plain-text-body></ac:structured-macro>";
  const auto pull = [&](const std::string& storage) {
    return storage_to_markdown(
        storage, {}, [&](std::string_view href) { return local_link_for_page_url(href, "s/home--5", layout, "https://h/wiki"); });
  };
  const std::string md = pull(links);
  EXPECT_EQ(md,
            "[see *B*](b--6/index.md)<!-- velmora-link href=https://h/wiki/spaces/DOC/pages/6/B+%2D+intro --> and "
            "[ops<!-- c -->](../ops--7/index.md#Top)<!-- velmora-link href=/wiki/pages/viewpage.action?pageId=7#Top --> "
            "or [b<?p x?>](b--6/index.md)<!-- velmora-link card-inline href=https://h/wiki/pages/6 -->");
  LocalDocument doc;
  doc.dir = "s/home--5";
  doc.body = md;
  EXPECT_EQ(prepare_body_for_push(doc, index, false, "https://h/wiki").value(), links);

  const std::string with_code = pull(code);
  EXPECT_NE(with_code.find("curl https://h/wiki/pages/6\n[x](https://h/wiki/pages/7)"), std::string::npos) << with_code;

  // Pointed at another page or anchor, the link names its new target.
  doc.body = "[see](../ops--7/index.md)<!-- velmora-link href=https://h/wiki/spaces/DOC/pages/6/B -->";
  EXPECT_EQ(prepare_body_for_push(doc, index, false, "https://h/wiki").value(),
            "<p><ac:link><ri:page ri:content-title=\"Ops\" ri:space-key=\"OPS\" />"
            "<ac:plain-text-link-body><![CDATA[see]]></ac:plain-text-link-body></ac:link></p>");
  doc.body = "[see](b--6/index.md#Other)<!-- velmora-link href=https://h/wiki/spaces/DOC/pages/6/B -->";
  EXPECT_EQ(prepare_body_for_push(doc, index, false, "https://h/wiki").value(),
            "<p><ac:link ac:anchor=\"Other\"><ri:page ri:content-title=\"B\" />"
            "<ac:plain-text-link-body><![CDATA[see]]></ac:plain-text-link-body></ac:link></p>");
}

// Every page named beside a title or by ID in a body nobody edited comes
// back named the same way after pull and push: with the page's own space
// key where it was written, by content ID where it was, in macro page
// parameters and in the ri:page of another page's attachment too.
TEST(PushRoundTrip, PagesAreNamedAsTheyWereWritten) {
  const PullLayout layout{{"5", "s/home--5"}, {"6", "s/home--5/b--6"}, {"7", "s/ops--7"}};
  std::map<std::string, ContentRecord> contents;
  for (auto [id, title, space] : {std::tuple{"5", "Home", "DOC"}, {"6", "B", "DOC"}, {"7", "Ops", "OPS"}}) {
    contents[id].id = id;
    contents[id].title = title;
    contents[id].space_key = space;
  }
  DocumentIndex index;
  add(index, "s/home--5", "Home", "5", "DOC");
  add(index, "s/home--5/b--6", "B", "6", "DOC");
  add(index, "s/ops--7", "Ops", "7", "OPS");
  const std::string keyed = "<ri:page ri:space-key=\"DOC\" ri:content-title=\"B\" />";
  const std::string by_id = "<ri:page ri:content-id=\"6\" />";
  const auto parameter = [](const std::string& macro, const std::string& name, const std::string& value) {
    return "<ac:structured-macro ac:name=\"" + macro + "\"><ac:parameter ac:name=\"" + name + "\">" + value +
           "</ac:parameter></ac:structured-macro>";
  };
  const std::string cases[] = {
      parameter("include", "", "<ac:link>" + keyed + "</ac:link>"),
      parameter("children", "page", "<ac:link>" + keyed + "</ac:link>"),
      parameter("children", "page", "<ac:link>" + by_id + "</ac:link>"),
      parameter("pagetree", "root", "<ac:link>" + keyed + "</ac:link>"),
      parameter("roadmap", "root", keyed),
      parameter("roadmap", "root", by_id),
      parameter("roadmap", "root", "<ac:link>" + keyed + "</ac:link>"),
      "<p><ac:link><ri:attachment ri:filename=\"a.pdf\">" + keyed + "</ri:attachment></ac:link></p>",
      "<p><ac:link><ri:attachment ri:filename=\"a.pdf\">" + by_id + "</ri:attachment></ac:link></p>",
      "<p><ac:image><ri:attachment ri:filename=\"a.png\">" + keyed + "</ri:attachment></ac:image></p>",
      "<p><ac:image ac:width=\"20\"><ri:attachment ri:filename=\"a.png\">" + by_id + "</ri:attachment></ac:image></p>",
      // Named both ways: the link stays storage.
      "<p><ac:image><ri:attachment ri:filename=\"a.png\"><ri:page ri:content-id=\"6\" ri:content-title=\"B\" />"
      "</ri:attachment></ac:image></p>",
      "<p><ac:link><ri:page ri:space-key=\"DOC\" ri:content-title=\"B\" /></ac:link> <ac:link ac:anchor=\"x\">" + keyed +
          "<ac:link-body><em>x</em></ac:link-body></ac:link></p>",
      // A blog post of a pulled page's title stays a link to the post.
      "<p><ac:link><ri:blog-post ri:space-key=\"DOC\" ri:content-title=\"B\" ri:posting-day=\"2024/01/02\" />"
      "</ac:link></p>",
  };
  LocalDocument doc;
  doc.dir = "s/home--5";
  const PulledPages pages(layout, contents);
  for (const auto& storage : cases) {
    std::string md = storage_to_markdown(storage, [&](const PageAttachmentRef& a) {
      return local_link_to_attachment(a, "5", std::string("DOC"), doc.dir, pages);
    });
    md = rewrite_page_links_on_pull(md, doc.dir, std::string("DOC"), pages);
    doc.body = rewrite_typed_macro_params_on_pull(md, doc.dir, std::string("DOC"), pages);
    auto pushed = prepare_body_for_push(doc, index, false, "");
    ASSERT_TRUE(pushed.ok()) << pushed.error().display();
    EXPECT_EQ(normalized_storage(*pushed), normalized_storage(storage)) << doc.body;
  }
}

}  // namespace
}  // namespace velmora
