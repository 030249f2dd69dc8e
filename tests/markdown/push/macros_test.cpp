// Macro fences of the named kinds and generic fences, and the parameter
// writers behind them.
#include "markdown/dialect.h"
#include "markdown/push/internal.h"
#include "markdown/push/to_storage.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::push_macros_test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, so splitting and comparing work on the exact
// bytes. A file that cannot be opened yields an empty string rather than an error, and the test
// using it fails later on missing content.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// If the conversion succeeds unexpectedly, the check fails and prints the storage it produced. The
// empty string returned then keeps the caller from reading an error that does not exist. The
// streamed `*r` is evaluated only when the check fails, which is when a value is present.
std::string error_of(std::string_view md) {
  auto r = markdown_to_storage(md, false);
  EXPECT_FALSE(r.ok()) << *r;
  return r.ok() ? std::string() : r.error().display();
}

// Each fence of fences.md (separated by lines "%%%") and its storage, one
// line per fence, in fences.storage. VELMORA_UPDATE_GOLDEN=1 rewrites them.
TEST(MacroFences, EveryKindMatchesItsGolden) {
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/markdown/push";
  const std::string all = read_file(dir / "fences.md");
  std::vector<std::string> fences;
  std::size_t pos = 0;
  // For "a\n%%%\nb" the separator is found at 1, "a" is stored and `pos` becomes 6; the next
  // search finds nothing, so "b" runs to the end and `pos` passes the size, ending the loop. A
  // separator at the very end of the file adds no empty fence.
  while (pos < all.size()) {
    std::size_t end = all.find("\n%%%\n", pos);
    if (end == std::string::npos) end = all.size();
    fences.push_back(all.substr(pos, end - pos));
    // The separator is five characters long, counting both newlines; change this number together
    // with the search string.
    pos = end + 5;
  }
  std::string produced;
  for (const std::string& f : fences) {
    auto r = markdown_to_storage(f, false);
    // A failed conversion also takes a line, so the golden file can record errors as well as
    // storage. Each result has to stay on one line, because the comparison below counts lines to
    // find the matching fence.
    std::string line = r.ok() ? *r : "ERROR " + r.error().display();
    // Only storage is checked as XML, since error text is not markup. This happens before the
    // rewrite branch, so regenerating the golden file still reports malformed output.
    if (r.ok()) EXPECT_EQ(testing::xml_problem(*r), "") << f;
    produced += line + "\n";
  }
  // Only the presence of the variable counts: setting it to "0" or to nothing also rewrites the
  // file. This branch returns before the comparison and before the coverage check.
  if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(dir / "fences.storage", std::ios::binary) << produced;
    return;
  }
  const std::string expected = read_file(dir / "fences.storage");
  std::istringstream e(expected), p(produced);
  std::string el, pl;
  std::size_t i = 0;
  while (std::getline(p, pl)) {
    // Stops the test here, because `el` would hold no golden line to compare with once the file
    // has run out.
    ASSERT_TRUE(std::getline(e, el)) << "missing golden for fence " << i;
    EXPECT_EQ(pl, el) << fences[i];
    ++i;
  }
  // The loop ends with the produced lines, so golden lines left over from a removed fence would
  // otherwise go unnoticed.
  EXPECT_FALSE(std::getline(e, el)) << "extra golden lines";
  // Every named kind is covered.
  for (const auto& f : dialect::kNamedFences) {
    // The trailing newline forces a match on the whole name: ":::velmora-excerpt-include" does not
    // count as cover for a kind called "excerpt".
    EXPECT_NE(all.find(":::velmora-" + std::string(f.fence) + "\n"), std::string::npos) << f.fence;
  }
}

// Messages are compared in full, so any rewording in the converter must be repeated here. Three
// rows, for include-page, page-tree and view-ppt, expect the same text about include-page
// references needing a title, so changing it affects all of them.
TEST(MacroFences, ErrorMessages) {
  // An empty `message` marks input that must convert without error; its storage is not compared.
  struct Case {
    const char* markdown;
    const char* message;
  } cases[] = {
      {":::velmora-toc\nmaxLevel: 2", "unterminated velmora toc block"},
      {":::velmora-macro my macro\nx: 1", "unterminated velmora my macro block"},
      {":::velmora-toc\n---\n:::", "invalid velmora toc macro header line: ---"},
      {":::velmora-toc\n: value\n:::", "invalid velmora toc macro header line: : value"},
      // A last "---" line stands before an empty body.
      {":::velmora-macro jira\nkey: A\n---\n:::", ""},
      {":::velmora-include-page\n:::", "velmora include-page macro requires a `page` parameter"},
      {":::velmora-include-page\npage: ../other/index.md\n:::",
       "velmora include-page `page` must be a velmora-page placeholder; local paths are resolved during sync apply"},
      {":::velmora-include-page\npage: velmora-page://page?content-id=1\n:::",
       "velmora include-page references require a page title"},
      {":::velmora-excerpt-include\n:::", "velmora excerpt-include macro requires a `page` parameter"},
      {":::velmora-excerpt-include\npage: Home\n:::",
       "velmora excerpt-include `page` must be a velmora-page placeholder; local paths are resolved during sync apply"},
      {":::velmora-excerpt-include\npage: velmora-page://page?content-id=1\n:::", "velmora page references require a title"},
      {":::velmora-page-tree\nroot: velmora-page://page?content-id=1\n:::",
       "velmora include-page references require a page title"},
      {":::velmora-children\npage: velmora-page://page?space-key=DOC\n:::",
       "velmora page placeholder requires a content id or content title"},
      {":::velmora-view-file\n:::", "velmora view-file macro requires an `attachment` parameter"},
      {":::velmora-view-doc\n:::", "velmora viewdoc macro requires an `attachment` parameter"},
      {":::velmora-view-pdf-none\n:::", "`:::velmora-view-pdf-none` opens no velmora fence push knows"},
      {":::velmora-view-xls\nattachment:   \n:::", "attachment parameter cannot be empty"},
      {":::velmora-view-ppt\nattachment: a.ppt\npage:\n:::", "velmora include-page references require a page title"},
      {":::velmora-macro m\nspaces: !space  , \n:::",
       "generic velmora macro parameter `spaces` declared `!space` without a space key"},
      {":::velmora-macro m\nwho: !user bob\n:::",
       "generic velmora macro parameter `who` declared `!user` without a valid velmora-user placeholder"},
      {":::velmora-macro m\np: !page-link Home\n:::",
       "generic velmora macro parameter `p` declared `!page-link` without a valid velmora-page placeholder"},
      {":::velmora-macro m\n$default: !page Home\n:::",
       "generic velmora macro parameter `$default` declared `!page` without a valid velmora-page placeholder"},
      {":::velmora-excerpt\n<ri:x a=\"1\"/>\n:::", "raw Confluence XML was escaped during Markdown conversion"},
  };
  for (const Case& c : cases) {
    if (*c.message == '\0') {
      EXPECT_TRUE(markdown_to_storage(c.markdown, false).ok()) << c.markdown;
      continue;
    }
    EXPECT_EQ(error_of(c.markdown), c.message) << c.markdown;
  }
}

TEST(MacroFences, IndicesFollowTheOrderOfCreation) {
  // Two admonitions take 0 and 1; the two macro fences 2 and 3, in text order.
  push::Context ctx;
  // Seeding two entries makes the next free index 2, which shows that numbering continues from the
  // size of the list instead of restarting for each call.
  ctx.macros = {"<a/>", "<b/>"};
  // One input covers several line forms: an indented opening line, a closing line ending in CRLF,
  // and a last fence with no newline after it. The expected text has lost both the indent and the
  // carriage return.
  auto out = push::convert_macro_fences("x\n  :::velmora-toc\n:::\r\n:::velmora-anchor\nname: top\n:::", ctx);
  ASSERT_TRUE(out.ok());
  // A line right under a closing line starts a block of its own.
  EXPECT_EQ(*out, "x\nVELMORA_MACRO_PLACEHOLDER_2\n\nVELMORA_MACRO_PLACEHOLDER_3");
  // A fatal check, because the next statement indexes element 3.
  ASSERT_EQ(ctx.macros.size(), 4u);
  EXPECT_EQ(ctx.macros[3],
            "<ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"\">top</ac:parameter></ac:structured-macro>");
  // Text without fences still has CRLF turned into LF and keeps its final newline, while empty
  // input below stays empty and gains no newline.
  auto plain = push::convert_macro_fences("a\r\nb\n", ctx);
  EXPECT_EQ(*plain, "a\nb\n");
  EXPECT_EQ(*push::convert_macro_fences("", ctx), "");
}

TEST(ParameterWriters, Users) {
  const std::string a = "velmora-user://user?account-id=a1", b = "velmora-user://user?username=bob";
  // `value_or` turns an absent result into "none", which cannot equal the expected XML, so a
  // refusal shows up as a plain mismatch instead of a read from an empty optional.
  EXPECT_EQ(push::write_user_parameter("u", a + ", " + b).value_or("none"),
            "<ac:parameter ac:name=\"u\"><ri:user ri:account-id=\"a1\" /><ri:user ri:username=\"bob\" /></ac:parameter>");
  // One entry that is not a user reference makes the writer refuse the whole list; the valid first
  // user is not written alone. The general writer then yields the untouched value as text, as the
  // next check shows.
  EXPECT_FALSE(push::write_user_parameter("u", a + ",bob").has_value());
  EXPECT_EQ(push::write_macro_parameter("u", a + ",bob"), "<ac:parameter ac:name=\"u\">" + a + ",bob</ac:parameter>");
  // A bracketed reference holding "," is read whole first.
  EXPECT_EQ(push::write_user_parameter("u", "x [accountId=a1, userName=ann]").value_or("none"),
            "<ac:parameter ac:name=\"u\"><ri:user ri:account-id=\"a1\" /></ac:parameter>");
  EXPECT_FALSE(push::write_user_parameter("u", "   ").has_value());
}

TEST(ParameterWriters, SpacesAndSpaceKeys) {
  // A list of nothing but separators and blanks gives no parameter at all, whereas empty entries
  // between real keys are merely skipped, as the next check shows.
  EXPECT_FALSE(push::write_space_list_parameter("spaces", " , ,").has_value());
  EXPECT_EQ(push::write_space_list_parameter("spaces", "A&B, ,DOC").value_or("none"),
            "<ac:parameter ac:name=\"spaces\"><ri:space ri:space-key=\"A&amp;B\" /><ri:space ri:space-key=\"DOC\" />"
            "</ac:parameter>");
  // Keyword values ("@self", "*") are no space keys: the value stays text.
  EXPECT_EQ(push::write_space_list_parameter("spaces", " A&B,@self ").value_or("none"),
            "<ac:parameter ac:name=\"spaces\">A&amp;B,@self</ac:parameter>");
  EXPECT_EQ(push::write_space_list_parameter("space", "*").value_or("none"),
            "<ac:parameter ac:name=\"space\">*</ac:parameter>");
  EXPECT_EQ(push::write_macro_with_space_key("livesearch", {{"spaceKey", "@self"}}),
            "<ac:structured-macro ac:name=\"livesearch\"><ac:parameter ac:name=\"spaceKey\">@self</ac:parameter>"
            "</ac:structured-macro>");
  // A blank space key is left out altogether instead of being written as an empty parameter; the
  // other parameters are unaffected.
  EXPECT_EQ(push::write_macro_with_space_key("livesearch", {{"spaceKey", "  "}, {"z", "1"}}),
            "<ac:structured-macro ac:name=\"livesearch\"><ac:parameter ac:name=\"z\">1</ac:parameter></ac:structured-macro>");
  // The value of "name" moves to the unnamed parameter and replaces the "old" already there, so
  // just one unnamed parameter comes out.
  EXPECT_EQ(push::write_macro_with_default_parameter("anchor", {{"", "old"}, {"name", "new"}}, "name"),
            "<ac:structured-macro ac:name=\"anchor\"><ac:parameter ac:name=\"\">new</ac:parameter></ac:structured-macro>");
  EXPECT_EQ(push::write_macro_parameters({{"a<", "x&y"}}), "<ac:parameter ac:name=\"a&lt;\">x&amp;y</ac:parameter>");
  EXPECT_EQ(push::write_macro_parameters({}), "");
}

TEST(ParameterWriters, AttachmentViewers) {
  // Folds success and failure into one string, so each case below needs a single comparison and an
  // unexpected error appears in the mismatch.
  auto viewer = [](push::ParameterMap m) {
    auto r = push::write_attachment_viewer_macro("view-file", std::move(m));
    return r.ok() ? *r : "ERROR " + r.error().display();
  };
  // The folder and the "#p2" fragment are removed, leaving "plan.pdf". The ordinary "name"
  // parameter survives, so two parameters with that name come out, the attachment reference last.
  EXPECT_EQ(viewer({{"attachment", "attachments/plan.pdf#p2"}, {"name", "x"}}),
            "<ac:structured-macro ac:name=\"view-file\"><ac:parameter ac:name=\"name\">x</ac:parameter>"
            "<ac:parameter ac:name=\"name\"><ri:attachment ri:filename=\"plan.pdf\" /></ac:parameter></ac:structured-macro>");
  // Without an "attachment" entry, "name" supplies the file and is not repeated as plain text. A
  // path ending in ".." is kept whole instead of being cut to its last part.
  EXPECT_EQ(viewer({{"name", "a/.."}}),
            "<ac:structured-macro ac:name=\"view-file\"><ac:parameter ac:name=\"name\"><ri:attachment ri:filename=\"a/..\" />"
            "</ac:parameter></ac:structured-macro>");
  // Nothing follows the slash, so the value is again kept whole and the file name does not become
  // empty.
  EXPECT_EQ(viewer({{"attachment", "./"}}),
            "<ac:structured-macro ac:name=\"view-file\"><ac:parameter ac:name=\"name\"><ri:attachment ri:filename=\"./\" />"
            "</ac:parameter></ac:structured-macro>");
  // "DOC:Home" is split at the colon into space key and title, and the page link is written ahead
  // of the attachment.
  EXPECT_EQ(viewer({{"attachment", "f.doc"}, {"page", "DOC:Home"}}),
            "<ac:structured-macro ac:name=\"view-file\"><ac:parameter ac:name=\"page\"><ac:link><ri:page "
            "ri:content-title=\"Home\" ri:space-key=\"DOC\" /></ac:link></ac:parameter><ac:parameter ac:name=\"name\">"
            "<ri:attachment ri:filename=\"f.doc\" /></ac:parameter></ac:structured-macro>");
}

}  // namespace
}  // namespace velmora::push_macros_test
