/*
 * Checks the desk's text cleaning and its starting state. Cleaning runs on text before it is
 * stored for display, so the tests compare exact strings, including the number of spaces left
 * behind.
 */
#include "tui/desk/state.h"

#include "print.h"

#include <gtest/gtest.h>

namespace velmora::tui {
namespace {

TEST(SanitizeForTerminal, ControlCharactersBecomeOneSpaceEach) {
  struct Case {
    std::string in, out;
  };
  // A C1 control takes two bytes in UTF-8 but yields one space, while "\r\n" is two characters and
  // yields two. The nul case passes its length because the literal would otherwise end at the nul.
  const Case cases[] = {
      {"plain", "plain"},
      {"tab\there\nnew", "tab here new"},
      {"\x1b[31mred", " [31mred"},
      {"a\x7f" "b", "a b"},
      {"x\xc2\x85y", "x y"},                 // U+0085 (C1)
      {"x\xc2\x9fy", "x y"},                 // U+009F, last C1
      {"nb\xc2\xa0sp", "nb\xc2\xa0sp"},      // U+00A0 stays
      {"zw\xe2\x80\x8bsp", "zw\xe2\x80\x8bsp"},  // U+200B stays
      {std::string("nul\0x", 5), "nul x"},
      {"\r\n", "  "},
      {"bad\xff", "bad\xef\xbf\xbd"},  // never pass a stray byte through
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_for_terminal(c.in), c.out) << c.in;

  // The append form adds to the text already there instead of replacing it.
  std::string out = "keep:";
  append_sanitized(out, "a\tb");
  EXPECT_EQ(out, "keep:a b");
}

TEST(SiteLabel, StripsSchemesInOrderAndTrailingSlashes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"https://example.atlassian.net/wiki/", "example.atlassian.net/wiki"},
      {"https://https://host", "host"},
      {"http://https://host", "https://host"},  // the secure pass runs first
      {"HTTPS://host/", "HTTPS://host"},  // the prefixes are matched case-sensitively
      {"http://host///", "host"},
      {"", ""},
      {"https://ho\tst/", "ho st"},
  };
  for (const auto& c : cases) EXPECT_EQ(site_label(c.in), c.out) << c.in;
}

TEST(StatusMessage, BothFormsSanitize) {
  EXPECT_EQ(status_message(StatusTone::Error, std::string_view("a\nb")), (StatusMessage{"a b", StatusTone::Error}));
  std::string owned = "x\x1b" "y";
  EXPECT_EQ(status_message(StatusTone::Success, std::move(owned)), (StatusMessage{"x y", StatusTone::Success}));
}

TEST(NewProofDesk, ReviewWithPathBrowseWithout) {
  DeskOptions options;
  options.profile_name = "work\tteam\n";
  options.base_url = "https://site.example/wiki/";
  options.space = "  DS ";
  options.path = "/tmp/tree";
  options.page_size = 17;
  options.delete_remote = true;
  options.color_enabled = false;
  ProofDesk desk = new_proof_desk(options);
  EXPECT_EQ(desk.mode, DeskMode::Review);
  EXPECT_EQ(desk.status, (StatusMessage{"Reading the local sync proof...", StatusTone::Info}));
  // The tab and the newline each became a space, the last one included, since cleaning does not
  // trim.
  EXPECT_EQ(desk.profile_name, "work team ");
  EXPECT_EQ(desk.site, "site.example/wiki");
  EXPECT_EQ(desk.requested_space, "  DS ");  // stored as typed
  EXPECT_EQ(desk.local_dir, "/tmp/tree");
  EXPECT_EQ(desk.page_size, 17u);
  EXPECT_TRUE(desk.delete_remote);
  EXPECT_FALSE(desk.color_enabled);
  EXPECT_EQ(desk.focus, DeskFocus(DeskFocus::Folio));
  EXPECT_EQ(desk.margin_view, MarginView::Meta);
  EXPECT_EQ(desk.folio_state, ListState{});
  EXPECT_TRUE(std::holds_alternative<EvidenceNotLoaded>(desk.page_comments));
  EXPECT_FALSE(desk.browse_loaded || desk.browse_loading || desk.page_loading);

  // The path alone decides the mode: with the other options unchanged, the desk now opens for
  // browsing.
  options.path.reset();
  EXPECT_EQ(new_proof_desk(options).mode, DeskMode::Browse);
}

}  // namespace
}  // namespace velmora::tui
