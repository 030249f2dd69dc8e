// Which line of a body a refusal of typed markup names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sync/markup_lines.h"

namespace velmora {
namespace {

constexpr std::optional<std::size_t> kNone = std::nullopt;

TEST(MarkupLines, FirstUnbalancedHtmlLine) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"a <b>bold</b> and <br> and <img src=\"x\">\n<hr/>", kNone},
      {"<div>\n\ntext\n\n</div>", kNone},
      {"one\n<span>open\nthree", 2},
      {"one\n</p>\nthree", 2},
      {"<div>\n<b>x</i>\n</div>", 2},  // the innermost open element
      {"<div>\n<p>a</p>\nend", 1},
      {"```\n<span>\n```\n`<span>` \\<span> <!-- <span> -->\n<https://example.com>", kNone},
      {"~~~~velmora-layout-section single\n<span>cell\n~~~~", 2},
      {"<ac:link>\n<ri:page/>", kNone},  // storage tags are the escape check's
  };
  for (const auto& [body, line] : cases) EXPECT_EQ(first_unbalanced_html_line(body), line) << body;
}

TEST(MarkupLines, FirstStorageTagLine) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"plain\n\\<ac:x> &lt;ri:page/>\n`<ri:page/>`", kNone},
      {"```velmora-storage\n<ac:x/>\n```\nthen </ri:page>", 4},
      {"one\n:::velmora-excerpt\n<ri:x a=\"1\"/>\n:::", 3},
  };
  for (const auto& [body, line] : cases) EXPECT_EQ(first_storage_tag_line(body), line) << body;
}

}  // namespace
}  // namespace velmora
