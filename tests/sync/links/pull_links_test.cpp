#include "sync/pull_links.h"

#include "markdown/placeholders.h"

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
  std::map<std::string, fs::path> layout{{"5", "s/a"}, {"6", "s/a/b"}, {"7", "s/c"}};
  std::map<std::string, ContentRecord> contents{{"5", content("5", "Guide", "S")},
                                                {"6", content("6", "Install", "S")},
                                                {"7", content("7", "Install", "T")}};
  std::string in_5(std::string_view md) {
    return rewrite_page_links_on_pull(md, "s/a", layout, contents, kSite);
  }
};

TEST_F(PullFixture, PageUrlsBecomeRelativeLinks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[t](https://h.example/wiki/spaces/S/pages/6/Title)", "[t](b/index.md)"},
      // The origin compares in normal form.
      {"[t](HTTPS://H.Example:443/wiki/pages/6)", "[t](b/index.md)"},
      // A site-relative path or a viewpage URL is replaced as a whole link.
      {"[t](/wiki/spaces/S/pages/6/Install+Guide)", "[t](b/index.md)"},
      {"[t](https://h.example/wiki/pages/viewpage.action?pageId=6#Setup)", "[t](b/index.md#Setup)"},
      {"[t](/wiki/pages/viewpage.action?pageId=7&src=x) next", "[t](../c/index.md) next"},
      {"[t](</wiki/spaces/S/pages/6/Install+Guide>)", "[t](<b/index.md>)"},
      {"[self](/wiki/pages/5) and <https://h.example/wiki/pages/7>", "[self](index.md) and <../c/index.md>"},
      // A relative link stays on the site it was read from.
      {"[t](spaces/S/pages/6) [u](viewpage.action?pageId=7)", "[t](b/index.md) [u](../c/index.md)"},
      // A longer ID that only starts with a pulled one is no link to it.
      {"[t](https://h.example/wiki/pages/61/x) [u](/wiki/pages/viewpage.action?pageId=50)",
       "[t](https://h.example/wiki/pages/61/x) [u](/wiki/pages/viewpage.action?pageId=50)"},
      {"[t](https://h/pages/61/x) [u](/pages/viewpage.action?pageId=50)",
       "[t](https://h/pages/61/x) [u](/pages/viewpage.action?pageId=50)"},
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
      {"[u](velmora-user://user?username=bob) [p](https://h.example/wiki/pages/99)",
       "[u](velmora-user://user?username=bob) [p](https://h.example/wiki/pages/99)"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_5(c.in), c.out) << c.in;

  EXPECT_EQ(rewrite_page_links_on_pull("[up](https://h.example/wiki/pages/5) [x](/wiki/pages/7)", "s/a/b", layout,
                                       contents, kSite),
            "[up](../index.md) [x](../../c/index.md)");
  EXPECT_EQ(rewrite_page_links_on_pull("[p](https://h.example/wiki/pages/6)", "s/a", {}, contents, kSite),
            "[p](https://h.example/wiki/pages/6)");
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
    const std::string md = "[t](" + link + ") <" + link + ">";
    EXPECT_EQ(in_5(md), md) << link;
  }
  EXPECT_EQ(in_5("[a](https://other.example/wiki/pages/6) [b](//h.example/wiki/pages/6)"),
            "[a](https://other.example/wiki/pages/6) [b](b/index.md)");
  // A site without a context path takes every path of its origin.
  EXPECT_EQ(rewrite_page_links_on_pull("[a](http://127.0.0.1:8090/pages/6) [b](/spaces/S/pages/6) "
                                       "[c](http://127.0.0.1:8091/pages/6)",
                                       "s/a", layout, contents, "http://127.0.0.1:8090"),
            "[a](b/index.md) [b](b/index.md) [c](http://127.0.0.1:8091/pages/6)");
}

TEST_F(PullFixture, IdsThatArePrefixesOfOthersKeepTheirOwnLinks) {
  layout = {{"123", "s/x"}, {"1234", "s/y"}};
  EXPECT_EQ(rewrite_page_links_on_pull(
                "[a](https://h.example/wiki/pages/1234/T) [b](/wiki/pages/123) "
                "[c](/wiki/pages/viewpage.action?pageId=1234)",
                "s/x", layout, contents, kSite),
            "[a](../y/index.md) [b](index.md) [c](../y/index.md)");
}

TEST_F(PullFixture, LocalLinkToPageKeepsTheAnchorAsWritten) {
  EXPECT_EQ(local_link_to_page("velmora-page://page?content-id=7#a%20b", "s/a", layout, contents),
            "../c/index.md#a%20b");
  EXPECT_EQ(local_link_to_page("https://h/pages/7", "s/a", layout, contents), std::nullopt);
  EXPECT_EQ(local_link_to_page("velmora-page://page?#x", "s/a", layout, contents), std::nullopt);
}

// From page 5 ('s/a', space S): another page's attachment is linked in that
// page's directory when it is pulled; anything else stays storage.
TEST_F(PullFixture, AttachmentOfAnotherPulledPageLinksIntoItsDirectory) {
  auto page = [](std::optional<std::string> id, std::optional<std::string> space,
                 std::optional<std::string> title) { return PagePlaceholder{id, space, title, std::nullopt}; };
  struct Case {
    PageAttachmentRef ref;
    std::optional<std::string> out;
  } cases[] = {
      // Named without a space key: the page of this page's space.
      {{"d.png", page(std::nullopt, std::nullopt, "Install")}, "b/attachments/d.png"},
      {{"d.png", page(std::nullopt, "T", "Install")}, "../c/attachments/d.png"},
      {{"r 1.pdf", page("7", std::nullopt, std::nullopt)}, "../c/attachments/r 1.pdf"},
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
    EXPECT_EQ(local_link_to_attachment(c.ref, "5", std::string("S"), "s/a", layout, contents), c.out)
        << c.ref.file_name << " " << page_placeholder_url(c.ref.page);
  }
  EXPECT_EQ(local_link_to_attachment({"d.png", page("7", std::nullopt, std::nullopt)}, "6", std::string("S"),
                                     "s/a/b", layout, contents),
            "../../c/attachments/d.png");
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
  EXPECT_EQ(rewrite_typed_macro_params_on_pull(body, "s/a", layout, contents),
            "Intro\n"
            ":::velmora-macro roadmap-planner\n"
            "title:Roadmap\n"
            "root: !page b/index.md\n"
            "  link: !page-link b/index.md#Top\n"
            "other: !page velmora-page://page?content-id=99\n"
            "plain line\n"
            ":::\n"
            "root: !page velmora-page://page?content-id=6\n"
            ":::velmora-children\n"
            "page: !page velmora-page://page?content-id=6\n"
            ":::\n");
  // An unclosed fence runs to the end; no final newline is added.
  EXPECT_EQ(rewrite_typed_macro_params_on_pull(
                ":::velmora-macro x\nroot: !page velmora-page://page?content-id=7", "s/a", layout,
                contents),
            ":::velmora-macro x\nroot: !page ../c/index.md");
  EXPECT_EQ(rewrite_typed_macro_params_on_pull("", "s/a", layout, contents), "");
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
  const std::vector<AttachmentRecord> attachments{png, bak, odd, escape};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"![](download/attachments/77/a.png)", "![](attachments/a.png)"},
      {"[f](https://h/wiki/download/attachments/77/a.png?version=2&api=v2)", "[f](attachments/a.png)"},
      {"[f](/wiki/download/attachments/77/a.png?version=3) x", "[f](attachments/a.png) x"},
      {"[f](/download/attachments/77/a.png.bak)", "[f](attachments/a.png.bak)"},
      {"<https://h/download/attachments/77/r+d (1).pdf>", "<attachments/r+d (1).pdf>"},
      {"[f](/download/attachments/77/a%20b.png)", "[f](/download/attachments/77/a%20b.png)"},
      {"[f](https://h/download/attachments/77/x.png)", "[f](https://h/download/attachments/77/x.png)"},
      {"[f](/download/attachments/77/other.png)", "[f](/download/attachments/77/other.png)"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_attachment_links(c.in, "s/a", attachments), c.out) << c.in;
}

}  // namespace
}  // namespace velmora
