#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "markdown/text_util.h"

namespace {

using velmora::text::collapse_words;

// Text already one space between words goes as it is; any other white
// space, ASCII or beyond, still collapses to one space and leaves the edges.
TEST(TextUtil, CollapseWords) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"", ""},
      {"a", "a"},
      {"a b c", "a b c"},
      {" a", "a"},
      {"a ", "a"},
      {"a  b", "a b"},
      {"a\tb", "a b"},
      {"a\nb\r\n", "a b"},
      {"a\xC2\xA0" "b", "a b"},            // no-break space
      {"a\xE2\x80\x83" "b", "a b"},        // em space
      {"a\xE3\x80\x80" "b", "a b"},        // ideographic space
      {"\xE1\x9A\x80" "a", "a"},           // ogham space mark
      {"caf\xC3\xA9 cr\xC3\xA8me", "caf\xC3\xA9 cr\xC3\xA8me"},
      {"\xC2\xA9 2024", "\xC2\xA9 2024"},  // a lead byte of white space, but none
      {"\xE2\x80\x94", "\xE2\x80\x94"},    // em dash
      {"a\xC2", "a\xC2"},                  // cut short: kept
      {"\xC2\xA0" "a b\xE2\x80\x83", "a b"},  // collapsed once the edges go
      {" a \xE2\x80\x83", "a"},
      {"\n a\xC2 ", "a\xC2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collapse_words(c.in), c.out) << c.in;
    std::string storage;
    EXPECT_EQ(collapse_words(c.in, storage), c.out) << c.in;
  }
}

// Each name is found among the names of its length, first or last of them;
// a name of another length, a prefix or a longer name is not.
TEST(TextUtil, NameSetFindsItsNamesOnly) {
  static constexpr velmora::text::NameSet kNames({"p", "b", "ul", "li", "pre", "span", "blockquote", "a"});
  for (const char* name : {"a", "b", "p", "li", "ul", "pre", "span", "blockquote"}) {
    EXPECT_TRUE(kNames.contains(name)) << name;
  }
  for (const char* name : {"", "c", "l", "pr", "prea", "spa", "spans", "blockquotes", "P", "u l"}) {
    EXPECT_FALSE(kNames.contains(name)) << name;
  }
}

// find_bytes reads sixteen places at a time: a needle that starts in one
// stretch and ends in the next, or in the last bytes read one at a time,
// is found where the string's own find finds it.
TEST(TextUtil, FindBytesFindsWhatFindFinds) {
  std::string markup;
  for (int i = 0; i < 6; ++i) markup += "<p>x</p><ac:link>y</ac:link> title=\"z\"";
  markup += "</a>";
  for (const std::string_view needle : {"</a>", " title=\"", "<img", "</p>", "<a", "k", ""}) {
    for (std::size_t from = 0; from <= markup.size() + 1; ++from) {
      ASSERT_EQ(velmora::text::find_bytes(markup, needle, from), std::string_view(markup).find(needle, from))
          << needle << " from " << from;
      // Each end of the text, the needle's last byte the text's last.
      const std::string_view cut = std::string_view(markup).substr(0, markup.size() - from % 7);
      ASSERT_EQ(velmora::text::find_bytes(cut, needle, from), cut.find(needle, from)) << needle << " in " << cut.size();
    }
  }
}

}  // namespace
