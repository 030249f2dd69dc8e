#include "sync/pull_links.h"

#include "markdown/placeholders.h"
#include "sync/link_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

ContentRecord content(std::string id, std::string title, std::optional<std::string> space) {
  ContentRecord c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.space_key = std::move(space);
  return c;
}

// The pulled site, under its context path.
constexpr std::string_view kSite = "https://h.example/wiki";

// Pages 5 ('s/a') and 6 ('s/a/b'), and 7 in another branch ('s/c').
struct PullFixture : ::testing::Test {
  PullLayout layout{{"5", "s/a"}, {"6", "s/a/b"}, {"7", "s/c"}};
  std::map<std::string, ContentRecord> contents{{"5", content("5", "Guide", "S")},
                                                {"6", content("6", "Install", "S")},
                                                {"7", content("7", "Install", "T")}};
  PulledPages pages() const { return PulledPages(layout, contents); }
  std::string in_5(std::string_view md) {
    return rewrite_page_links_on_pull(md, "s/a", std::string("S"), pages());
  }
};

TEST_F(PullFixture, PageUrlsBecomeRelativeLinks) {
  struct Case {
    std::string href;
    std::optional<std::string> link;
  } cases[] = {
      {"https://h.example/wiki/spaces/S/pages/6/Title", "b/index.md"},
      {"https://h.example/wiki/spaces/S/pages/6/Title#Top", "b/index.md#Top"},
      // The origin compares in normal form.
      {"HTTPS://H.Example:443/wiki/pages/6", "b/index.md"},
      // A site-relative path or a viewpage URL is replaced as a whole link.
      {"/wiki/spaces/S/pages/6/Install+Guide", "b/index.md"},
      {"https://h.example/wiki/pages/viewpage.action?pageId=6#Setup", "b/index.md#Setup"},
      {"/wiki/pages/viewpage.action?pageId=7&src=x", "../c/index.md"},
      {"/wiki/pages/5", "index.md"},
      {"https://h.example/wiki/pages/7", "../c/index.md"},
      // A relative link stays on the site it was read from.
      {"spaces/S/pages/6", "b/index.md"},
      {"viewpage.action?pageId=7", "../c/index.md"},
      // A longer ID that only starts with a pulled one is no link to it.
      {"https://h.example/wiki/pages/61/x", std::nullopt},
      {"/wiki/pages/viewpage.action?pageId=50", std::nullopt},
      {"https://h.example/wiki/pages/6x", std::nullopt},
      // Content outside the pull stays an address; so does text around one.
      {"https://h.example/wiki/pages/99", std::nullopt},
      {"see https://h.example/wiki/pages/6", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_link_for_page_url(c.href, "s/a", layout, kSite), c.link) << c.href;

  EXPECT_EQ(local_link_for_page_url("https://h.example/wiki/pages/5", "s/a/b", layout, kSite), "../index.md");
  EXPECT_EQ(local_link_for_page_url("/wiki/pages/7", "s/a/b", layout, kSite), "../../c/index.md");
  EXPECT_EQ(local_link_for_page_url("https://h.example/wiki/pages/6", "s/a", {}, kSite), std::nullopt);
}

TEST_F(PullFixture, PagePlaceholdersBecomeRelativeLinks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // The marker keeps what the relative link cannot say: the page was
      // named by its ID, or with the key of the page's own space.
      {"[p](velmora-page://page?content-id=6#Intro)", "[p](b/index.md#Intro)<!-- velmora-link content-id -->"},
      {"[p](velmora-page://page?space-key=S&content-title=Install)<!-- velmora-link rich -->",
       "[p](b/index.md)<!-- velmora-link rich space-key -->"},
      {"[p](velmora-page://page?space-key=T&content-title=Install)", "[p](../c/index.md)"},
      {"[p](velmora-page://page?content-title=Install)", "[p](b/index.md)"},
      // Content outside the pull stays a Confluence reference.
      {"[p](velmora-page://page?content-id=99)", "[p](velmora-page://page?content-id=99)"},
      {"[p](velmora-page://page?content-id=99&content-title=Install)",
       "[p](velmora-page://page?content-id=99&content-title=Install)"},
      {"[p](velmora-page://page?space-key=X&content-title=Install)",
       "[p](velmora-page://page?space-key=X&content-title=Install)"},
      // Addresses are the converter's to rewrite, in links only.
      {"[u](velmora-user://user?username=bob) [p](https://h.example/wiki/pages/6)",
       "[u](velmora-user://user?username=bob) [p](https://h.example/wiki/pages/6)"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_5(c.in), c.out) << c.in;
}

// A placeholder runs to white space, ")" or a quote; the marker after a
// link's ")" ends at the first ">" after it, which must close its " -->";
// text that is no UTF-8 ends it where RE2 would.
TEST_F(PullFixture, PlaceholdersEndWhereTheirPatternEnds) {
  const std::string p = "velmora-page://page?content-id=6";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[a](" + p + ")<!-- velmora-link content-id --> b", "[a](" + p + ")<!-- velmora-link content-id --> b"},
      {"[a](" + p + ")<!-- velmora-link x -- -->y>", "[a](b/index.md)<!-- velmora-link content-id -->y>"},
      {"[a](" + p + ")<!-- velmora-link x<y -->",
       "[a](b/index.md)<!-- velmora-link content-id --><!-- velmora-link x<y -->"},
      {"[a](" + p + ")<!-- velmora-link  -->", "[a](b/index.md)<!-- velmora-link content-id -->"},
      {"root: " + p + "\vx " + p + "\"x", "root: " + p + "\vx b/index.md<!-- velmora-link content-id -->\"x"},
      {"velmora-page://page velmora-page://pagevelmora-page://page?content-id=7 " + p,
       "velmora-page://page velmora-page://pagevelmora-page://page?content-id=7 b/index.md<!-- velmora-link content-id -->"},
      {"[a](" + p + "\xff)<!-- velmora-link content-id --> [b](" + p + "\xed\xa0\x80)",
       "[a](b/index.md<!-- velmora-link content-id -->\xff)<!-- velmora-link content-id --> [b](" + p + "\xed\xa0\x80)"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_5(c.in), c.out) << c.in;
}

// Code is text: a placeholder in a code block, a raw storage block or a code
// span comes back as written; the link beside the code is still rewritten.
TEST_F(PullFixture, PlaceholdersInCodeStayAsWritten) {
  const std::string p = "velmora-page://page?content-id=6";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"```\n[p](" + p + ")\n```\n[p](" + p + ")",
       "```\n[p](" + p + ")\n```\n[p](b/index.md)<!-- velmora-link content-id -->"},
      {"~~~velmora-code sh\ncurl " + p + "\n~~~", "~~~velmora-code sh\ncurl " + p + "\n~~~"},
      {"```velmora-storage\n<p>" + p + "</p>\n```", "```velmora-storage\n<p>" + p + "</p>\n```"},
      {"- item\n\n  ```\n  [p](" + p + ")\n  ```", "- item\n\n  ```\n  [p](" + p + ")\n  ```"},
      {"See `[p](" + p + ")` or [p](" + p + ").",
       "See `[p](" + p + ")` or [p](b/index.md)<!-- velmora-link content-id -->."},
      {"``a ` " + p + "``", "``a ` " + p + "``"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_5(c.in), c.out) << c.in;
  // A generic fence shown in a code block keeps its page parameters too.
  const std::string fenced = "~~~velmora-code md\n:::velmora-macro x\nroot: !page " + p + "\n:::\n~~~\n";
  EXPECT_EQ(rewrite_typed_macro_params_on_pull(fenced, "s/a", std::string("S"), pages()), fenced);
}

// A page URL of another site names some other page 6: it stays a link to
// that site, and so does a link outside the site's context path.
TEST_F(PullFixture, LinksOfOtherSitesStayAsTheyAre) {
  for (const std::string link : {
           "https://other.example/wiki/spaces/S/pages/6",
           "http://h.example/wiki/pages/6",
           "https://h.example:8443/wiki/pages/6",
           "https://h.example.other/wiki/pages/6",
           "https://h.example/jira/pages/6",
           "https://h.example/wikis/pages/6",
           "https://h.example/pages/viewpage.action?pageId=6",
           "https://other.example/wiki/pages/viewpage.action?pageId=6",
           "//other.example/wiki/pages/6",
           "/jira/pages/6",
           "/pages/viewpage.action?pageId=6",
       }) {
    EXPECT_EQ(local_link_for_page_url(link, "s/a", layout, kSite), std::nullopt) << link;
  }
  EXPECT_EQ(local_link_for_page_url("//h.example/wiki/pages/6", "s/a", layout, kSite), "b/index.md");
  // A site without a context path takes every path of its origin.
  for (const std::string link : {"http://127.0.0.1:8090/pages/6", "/spaces/S/pages/6"})
    EXPECT_EQ(local_link_for_page_url(link, "s/a", layout, "http://127.0.0.1:8090"), "b/index.md") << link;
  EXPECT_EQ(local_link_for_page_url("http://127.0.0.1:8091/pages/6", "s/a", layout, "http://127.0.0.1:8090"),
            std::nullopt);
}

TEST_F(PullFixture, IdsThatArePrefixesOfOthersKeepTheirOwnLinks) {
  layout = {{"123", "s/x"}, {"1234", "s/y"}};
  EXPECT_EQ(local_link_for_page_url("https://h.example/wiki/pages/1234/T", "s/x", layout, kSite), "../y/index.md");
  EXPECT_EQ(local_link_for_page_url("/wiki/pages/123", "s/x", layout, kSite), "index.md");
  EXPECT_EQ(local_link_for_page_url("/wiki/pages/viewpage.action?pageId=1234", "s/x", layout, kSite),
            "../y/index.md");
}

TEST_F(PullFixture, LocalLinkToPageKeepsTheAnchorAsWritten) {
  EXPECT_EQ(local_link_to_page("velmora-page://page?content-id=7#a%20b", "s/a", pages()),
            "../c/index.md#a%20b");
  EXPECT_EQ(local_link_to_page("https://h/pages/7", "s/a", pages()), std::nullopt);
  EXPECT_EQ(local_link_to_page("velmora-page://page?#x", "s/a", pages()), std::nullopt);
}

// Of pages sharing a title, the first in content-ID order is the one named;
// a record without a space answers only a title named in any space.
TEST_F(PullFixture, TitlesNameTheFirstPageInContentIdOrder) {
  contents.emplace("4", content("4", "Install", std::nullopt));
  contents.emplace("8", content("8", "Guide", "S"));
  layout.emplace("4", "s/e");
  layout.emplace("8", "s/d");
  EXPECT_EQ(local_link_to_page("velmora-page://page?content-title=Install", "s/a", pages()), "../e/index.md");
  EXPECT_EQ(in_5("[p](velmora-page://page?content-title=Install)"), "[p](b/index.md)");
  EXPECT_EQ(in_5("[p](velmora-page://page?space-key=T&content-title=Install)"), "[p](../c/index.md)");
  EXPECT_EQ(in_5("[p](velmora-page://page?content-title=Guide)"), "[p](index.md)");
}

// From page 5 ('s/a', space S): another page's attachment is linked in that
// page's directory when it is pulled; anything else stays storage.
TEST_F(PullFixture, AttachmentOfAnotherPulledPageLinksIntoItsDirectory) {
  auto page = [](std::optional<std::string> id, std::optional<std::string> space,
                 std::optional<std::string> title) { return PagePlaceholder{id, space, title, std::nullopt}; };
  struct Case {
    PageAttachmentRef ref;
    std::optional<std::string> out;
    bool space_key = false, content_id = false;
  } cases[] = {
      // Named without a space key: the page of this page's space.
      {{"d.png", page(std::nullopt, std::nullopt, "Install")}, "b/attachments/d.png"},
      {{"d.png", page(std::nullopt, "T", "Install")}, "../c/attachments/d.png"},
      {{"r 1.pdf", page("7", std::nullopt, std::nullopt)}, "../c/attachments/r 1.pdf", false, true},
      // Push splits a link at its "#" and decodes its "%".
      {{"C# 100%.pdf", page("7", std::nullopt, std::nullopt)}, "../c/attachments/C%23 100%25.pdf", false, true},
      // This page's own space key, which push writes only when told.
      {{"d.png", page(std::nullopt, "S", "Install")}, "b/attachments/d.png", true},
      // Named by ID and by title or key: push could not write both.
      {{"d.png", page("6", std::nullopt, "Install")}, std::nullopt},
      {{"d.png", page("6", "S", std::nullopt)}, std::nullopt},
      {{"d.png", page(std::nullopt, "X", "Install")}, std::nullopt},
      {{"d.png", page(std::nullopt, std::nullopt, "Elsewhere")}, std::nullopt},
      {{"d.png", page("99", std::nullopt, std::nullopt)}, std::nullopt},
      {{"d.png", page(std::nullopt, std::nullopt, std::nullopt)}, std::nullopt},
      // The page itself: "attachments/" would lose the ri:page it was named with.
      {{"d.png", page(std::nullopt, std::nullopt, "Guide")}, std::nullopt},
      // No remote name leads out of the owner's attachments directory.
      {{"../../x", page("6", std::nullopt, std::nullopt)}, std::nullopt},
      {{"a/b.png", page("6", std::nullopt, std::nullopt)}, std::nullopt},
      {{"..", page("6", std::nullopt, std::nullopt)}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<AttachmentTarget> want;
    if (c.out) want = AttachmentTarget{*c.out, c.space_key, c.content_id};
    EXPECT_EQ(local_link_to_attachment(c.ref, "5", std::string("S"), "s/a", pages()), want)
        << c.ref.file_name << " " << page_placeholder_url(c.ref.page);
  }
  EXPECT_EQ(local_link_to_attachment({"d.png", page("7", std::nullopt, std::nullopt)}, "6", std::string("S"),
                                     "s/a/b", pages()),
            (AttachmentTarget{"../../c/attachments/d.png", false, true}));
  // Once pull knows the owner's attachments, a file it lacks keeps the
  // link as the page holds it: the relative path would name nothing.
  PulledPages known = pages();
  known.set_attachments("6", {"d.png"});
  EXPECT_EQ(local_link_to_attachment({"d.png", page("6", std::nullopt, std::nullopt)}, "5", std::string("S"), "s/a",
                                     known),
            (AttachmentTarget{"b/attachments/d.png", false, true}));
  EXPECT_EQ(local_link_to_attachment({"e.png", page("6", std::nullopt, std::nullopt)}, "5", std::string("S"), "s/a",
                                     known),
            std::nullopt);
}

TEST_F(PullFixture, TypedMacroParametersOfGenericFences) {
  const std::string body =
      "Intro\r\n"
      ":::velmora-macro roadmap-planner\r\n"
      "title:Roadmap\r\n"
      "root: !page velmora-page://page?content-id=6\r\n"
      "  link : !page-link velmora-page://page?content-id=6#Top\r\n"
      "other: !page velmora-page://page?content-id=99\r\n"
      "plain line\r\n"
      ":::\r\n"
      "root: !page velmora-page://page?content-id=6\r\n"
      ":::velmora-children\n"
      "page: !page velmora-page://page?content-id=6\n"
      ":::\n";
  EXPECT_EQ(rewrite_typed_macro_params_on_pull(body, "s/a", std::string("S"), pages()),
            "Intro\n"
            ":::velmora-macro roadmap-planner\n"
            "title:Roadmap\n"
            "root: !page b/index.md<!-- velmora-link content-id -->\n"
            "  link: !page-link b/index.md#Top<!-- velmora-link content-id -->\n"
            "other: !page velmora-page://page?content-id=99\n"
            "plain line\n"
            ":::\n"
            "root: !page velmora-page://page?content-id=6\n"
            ":::velmora-children\n"
            "page: !page velmora-page://page?content-id=6\n"
            ":::\n");
  // An unclosed fence runs to the end; no final newline is added.
  EXPECT_EQ(rewrite_typed_macro_params_on_pull(
                ":::velmora-macro x\nroot: !page velmora-page://page?content-id=7", "s/a", std::string("S"),
                pages()),
            ":::velmora-macro x\nroot: !page ../c/index.md<!-- velmora-link content-id -->");
  EXPECT_EQ(rewrite_typed_macro_params_on_pull("", "s/a", std::string("S"), pages()), "");
  EXPECT_EQ(rewrite_typed_macro_params_on_pull("a\r\nb", "s/a", std::string("S"), pages()), "a\nb");
}

// Only a fence's parameter lines are parameters: the body after its "---"
// line is text, whatever it holds; a fence in a body has parameters of its own.
TEST_F(PullFixture, TextOutsideParameterLinesKeepsItsPageValues) {
  const std::string p = "velmora-page://page?content-id=6";
  const std::string b = "b/index.md<!-- velmora-link content-id -->";
  struct Case {
    std::string in, out;
  } cases[] = {
      {":::velmora-macro roadmap\nroot: !page " + p + "\n---\nnote: !page " + p + "\n:::",
       ":::velmora-macro roadmap\nroot: !page " + b + "\n---\nnote: !page " + p + "\n:::"},
      {":::velmora-macro roadmap\n---\nroot: !page-link " + p + "\n:::",
       ":::velmora-macro roadmap\n---\nroot: !page-link " + p + "\n:::"},
      {"::::velmora-macro outer\n---\nroot: !page " + p + "\n:::velmora-macro inner\nroot: !page " + p +
           "\n:::\n::::",
       "::::velmora-macro outer\n---\nroot: !page " + p + "\n:::velmora-macro inner\nroot: !page " + b +
           "\n:::\n::::"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite_typed_macro_params_on_pull(c.in, "s/a", std::string("S"), pages()), c.out) << c.in;
  }
}

// A legacy body is checked as apply would push its Markdown, with no link
// made relative: one whose Markdown shows it again has its links made
// relative; one kept whole keeps its links and addresses as the body held
// them, an address apply would read as a page of the tree spelt so that it
// does not.
TEST_F(PullFixture, LegacyBodyKeptWholeKeepsItsAddressesAsTheBodyHeldThem) {
  // Code holding a heading, which no Markdown of the fallback carries.
  const std::string lossy = "<code>x<h2>y</h2></code>";
  struct Case {
    const char* name;
    std::string body;
    std::string markdown;
  } cases[] = {
      {"carried, its page placeholder made relative",
       "<p>See <ac:link><ri:page ri:content-title=\"Install\" /></ac:link><br>", "See [Install](b/index.md)"},
      {"kept whole, its page address as it was",
       "<p>See <a href=\"https://h.example/wiki/pages/6\">b</a><br></p>" + lossy,
       "```velmora-storage\n<p>See <a href=\"https://h.example/wiki/pages/6\">b</a><br /></p>" + lossy + "\n```"},
      {"kept whole, its page link as it was",
       "<p>See <ac:link><ri:page ri:content-title=\"Install\" /></ac:link><br></p>" + lossy,
       "```velmora-storage\n<p>See <ac:link><ri:page ri:content-title=\"Install\"></ri:page><br /></ac:link></p>" +
           lossy + "\n```"},
      {"kept whole, an address apply would read as a page spelt",
       "<p>See <a href=\"b/index.md\">b</a><br></p>" + lossy,
       "```velmora-storage\n<p>See <a href=\"&#98;/index.md\">b</a><br /></p>" + lossy + "\n```"},
  };
  const std::optional<std::string> space = "S";
  const fs::path dir = "s/a";
  const std::vector<AttachmentRecord> attachments;
  for (const Case& c : cases) {
    EXPECT_EQ(pulled_markdown(c.body, {"5", space, dir, space, attachments}, pages(), kSite), c.markdown) << c.name;
  }
}

// Link text between directories, nested or side by side, and for paths
// with "." or ".." in them, which are read component by component.
TEST(PullLinkText, RelativeLinksBetweenDirectories) {
  struct Case {
    const char* base;
    const char* target;
    const char* link;
  };
  const Case cases[] = {
      {"/s/a", "/s/a/index.md", "index.md"},
      {"/s/a", "/s/a/b/index.md", "b/index.md"},
      {"/s/a/b", "/s/a/index.md", "../index.md"},
      // A name that only begins like another is not shared.
      {"/s/a/b", "/s/ab/index.md", "../../ab/index.md"},
      {"/s/ab", "/s/a/index.md", "../a/index.md"},
      {"/s/a/b/c", "/s/x/y/index.md", "../../../x/y/index.md"},
      {"/s/a", "/s/a", "."},
      {"/s/a/b", "/s/a", ".."},
      {"s/a", "s/b/index.md", "../b/index.md"},
      // No relative path from an absolute one: the target itself.
      {"/s/a", "s/b/index.md", "s/b/index.md"},
      {"/s/./a", "/s/b/index.md", "../b/index.md"},
      {"/s/a/", "/s/b/index.md", "../b/index.md"},
      {"/s/a/..", "/s/b/index.md", "b/index.md"},
      {"/s//a", "/s/a/x.png", "x.png"},
      {"/s/a", "/s/b\\c/index.md", "../b/c/index.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(link_text::relative_link(c.base, c.target), c.link) << c.base << " " << c.target;
}

TEST(PullLinkText, PathsAsText) {
  struct Case {
    const char* path;
    const char* normal;
  };
  // As normalize_path, and std::filesystem::path, have them.
  const Case cases[] = {{"a/./b/../c", "a/c"}, {"../x", "x"},     {"/../../x/", "/x"}, {"s/a/../../..", ""},
                        {"//a/../b", "/b"},    {"/a//b/", "/a/b"}, {"//", "//"},        {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(link_text::normalize_path_text(c.path), c.normal) << c.path;
    const fs::path normal(c.normal);
    EXPECT_EQ(link_text::path_file_name(c.normal), normal.filename().native()) << c.normal;
    EXPECT_EQ(link_text::path_parent(c.normal), normal.parent_path().native()) << c.normal;
    for (const char* name : {"index.md", "/abs", "", "../x/./y", "../../..", "a//b/"}) {
      EXPECT_EQ(link_text::join_path(c.path, name), (fs::path(c.path) / name).native()) << c.path << " " << name;
      // From a root alone, "//" / "a" keeps its root as written: not compared here.
      if (std::string_view(c.normal) != "//")
        EXPECT_EQ(link_text::resolve_path_text(c.normal, name),
                  link_text::normalize_path_text(link_text::join_path(c.normal, name)))
            << c.normal << " " << name;
    }
  }
}

// Relative links between longer paths, whose shared beginning is found
// eight bytes at a time: the same as the path library gives for them.
TEST(PullLinkText, RelativeLinksAsThePathLibraryGivesThem) {
  const char* bases[] = {"/sync/Page 10--1234/Page 11--1240/Page 12--1250", "sync/Page 10--1234/Page 11--1240",
                         "/sync/Page 10--1234"};
  const char* targets[] = {
      "/sync/Page 10--1234/Page 11--1240/Page 12--1250/index.md",
      "/sync/Page 10--1234/Page 11--1240/Page 12--1250/Page 13--9/index.md",
      "/sync/Page 10--1234/Page 11--1240/index.md",
      // Names that begin like the base's, in and out of an eight-byte block.
      "/sync/Page 10--1234/Page 11--12401/index.md",
      "/sync/Page 10--1234/Page 11--124/index.md",
      "/sync/Page 10--12345/index.md",
      "/sync/Page 10--1234/Page 11--1240/Page 12--1250",
      "/sync/Page 10--1234",
      "/other/index.md",
      "sync/Page 10--1234/Page 11--1240/Page 12--1250/index.md",
      "sync/Page 10--1234/x.png",
      "sync/Page 10--1234/Page 11--1240",
      "elsewhere/index.md",
  };
  for (const char* base : bases)
    for (const char* target : targets) {
      if ((base[0] == '/') != (target[0] == '/')) continue;
      EXPECT_EQ(link_text::relative_link(base, target), fs::path(target).lexically_relative(base).generic_string())
          << base << " " << target;
    }
}

// A link's path resolved and percent-decoded in one buffer, reused from
// link to link, gives what decoding it first and normalizing the joined
// path gives: escapes that spell "/" or "..", escapes cut short, a root
// alone or none.
TEST(PullLinkText, EncodedPathsResolveAsDecodedOnes) {
  const char* dirs[] = {"/s/a/b", "s/a", "/", ""};
  const char* paths[] = {"../x%20y/index.md", "..%2F..%2Fz", "%2Fabs/../q", "%2e%2e/%2E/c", "x/%2e%2e", "a//b/",
                         "./x/", "../../../../..", "%", "a%2", "%zz/..", "%00", "%C3%A9/i.png", "a+b", "", "%2F",
                         "%%2e%2e"};
  std::string out = "left from before";
  for (const char* dir : dirs)
    for (const char* path : paths) {
      link_text::resolve_path_into(out, dir, path, true);
      EXPECT_EQ(out, link_text::normalize_path_text(link_text::join_path(dir, percent_decode(path))))
          << dir << " " << path;
      link_text::resolve_path_into(out, dir, path, false);
      EXPECT_EQ(out, link_text::normalize_path_text(link_text::join_path(dir, path))) << dir << " " << path;
    }
}

TEST(PullAttachmentLinks, RemoteAttachmentLinksBecomeLocalFiles) {
  AttachmentRecord png;
  png.title = "a.png";
  png.download_url = "https://h/wiki/download/attachments/77/a.png?version=2&api=v2";
  AttachmentRecord bak;
  bak.title = "a.png.bak";
  AttachmentRecord odd;
  odd.title = "r+d (1).pdf";
  AttachmentRecord escape;
  escape.title = "../../x.png";
  escape.download_url = "https://h/download/attachments/77/x.png";
  AttachmentRecord hash;
  hash.title = "C#.png";
  hash.download_url = "https://h/download/attachments/77/C%23.png";
  const std::vector<AttachmentRecord> attachments{png, bak, odd, escape, hash};
  struct Case {
    std::string href;
    std::optional<std::string> link;
  } cases[] = {
      {"download/attachments/77/a.png", "attachments/a.png"},
      {"https://h/wiki/download/attachments/77/a.png?version=2&api=v2", "attachments/a.png"},
      {"/wiki/download/attachments/77/a.png?version=3#p2", "attachments/a.png#p2"},
      {"/download/attachments/77/a.png.bak", "attachments/a.png.bak"},
      {"https://h/download/attachments/77/r+d (1).pdf", "attachments/r+d (1).pdf"},
      {"https://h/download/attachments/77/C%23.png", "attachments/C%23.png"},
      {"/download/attachments/77/a%20b.png", std::nullopt},
      {"https://h/download/attachments/77/x.png", std::nullopt},
      {"/download/attachments/77/other.png", std::nullopt},
      {"see /download/attachments/77/a.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_link_for_attachment_url(c.href, "s/a", attachments), c.link) << c.href;
}

}  // namespace
}  // namespace velmora
