#include <gtest/gtest.h>

#include <string>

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

}  // namespace
