/*
 * Checks how key presses change the desk and which follow-up action they ask for, and how the
 * selected page is handed to the browser. The key tests build a ProofDesk, pass keys to handle_key
 * and look at both the returned DeskAction and the fields changed in place; a load is only
 * requested through the action, so the tests set its results by hand. What a key does depends on
 * the focus and, in places, on the mode, and state carries over from one step of a test to the
 * next. The opener tests put a recording script first on PATH and run open_selected_page against
 * it.
 */
#include "tui/desk/keys.h"

#include "print.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::tui {
namespace {

namespace fs = std::filesystem;

KeyPress ch(char32_t c) { return KeyPress::character(c); }
KeyPress key(KeyCode code) { return KeyPress::named(code); }
KeyPress ctrl(char32_t c) { return KeyPress::character(c, term::kModControl); }

FolioRow row(std::string id, std::optional<std::string> url = std::nullopt) {
  FolioRow r;
  r.record.id = std::move(id);
  r.record.title = "Page " + r.record.id;
  r.record.web_url = std::move(url);
  return r;
}

PlanItem mark(PlanAction action) {
  PlanItem item;
  item.action = action;
  item.title = "t";
  return item;
}

// Three folio rows and two marks, each list with its first entry selected, so the last index is 2
// in the folio and 1 in the marks. The tests count on these bounds.
ProofDesk browse_desk() {
  ProofDesk desk = new_proof_desk(DeskOptions{});
  desk.folio_rows = {row("1"), row("2"), row("3")};
  desk.folio_state.select(0);
  desk.marks = {mark(PlanAction::UpdateContent), mark(PlanAction::Noop)};
  desk.marks_state.select(0);
  return desk;
}

TEST(KeyMap, CtrlCQuitsEverywhereAndQOnlyFromTheList) {
  for (auto focus : {DeskFocus::Folio, DeskFocus::Galley, DeskFocus::Margin, DeskFocus::Map, DeskFocus::SpacePrompt,
                     DeskFocus::PathPrompt}) {
    ProofDesk desk = browse_desk();
    desk.focus = focus;
    EXPECT_EQ(handle_key(ctrl(U'c'), desk), DeskAction::Quit) << focus;
  }
  ProofDesk desk = browse_desk();
  EXPECT_EQ(handle_key(ch(U'q'), desk), DeskAction::Quit);
  EXPECT_EQ(handle_key(ctrl(U'q'), desk), DeskAction::Quit);  // modifiers do not matter outside prompts
  // Letters are matched by case: neither Q nor C does what its small form can do.
  EXPECT_EQ(handle_key(ch(U'Q'), desk), DeskAction::None);
  EXPECT_EQ(handle_key(ch(U'C'), desk), DeskAction::None);

  desk.focus = DeskFocus::Map;
  EXPECT_EQ(handle_key(ch(U'q'), desk), DeskAction::None);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Folio);  // q closes the key map

  // In the galley and the margin q neither quits nor closes the view.
  for (auto focus : {DeskFocus::Galley, DeskFocus::Margin}) {
    desk.focus = focus;
    EXPECT_EQ(handle_key(ch(U'q'), desk), DeskAction::None);
    EXPECT_EQ(desk.focus.kind, focus);
  }
  // In a prompt q is text, so "a" becomes "aq".
  desk.focus = DeskFocus(DeskFocus::SpacePrompt, "a");
  EXPECT_EQ(handle_key(ch(U'q'), desk), DeskAction::None);
  EXPECT_EQ(desk.focus.input, "aq");
}

TEST(KeyMap, ListMovesClampAndResetTheGalley) {
  ProofDesk desk = browse_desk();
  desk.galley_scroll = 9;
  // Up on the first row can't move, yet it still puts the galley back to its top.
  EXPECT_EQ(handle_key(key(KeyCode::Up), desk), DeskAction::None);
  EXPECT_EQ(desk.folio_state.selected, 0u);
  EXPECT_EQ(desk.galley_scroll, 0);
  // j and Down go from 0 to 2, the last row, so the j after them has to stay there.
  handle_key(ch(U'j'), desk);
  handle_key(key(KeyCode::Down), desk);
  desk.galley_scroll = 4;
  handle_key(ch(U'j'), desk);
  EXPECT_EQ(desk.folio_state.selected, 2u);
  EXPECT_EQ(desk.galley_scroll, 0);
  handle_key(ch(U'g'), desk);
  EXPECT_EQ(desk.folio_state.selected, 0u);
  handle_key(ch(U'G'), desk);
  EXPECT_EQ(desk.folio_state.selected, 2u);
  handle_key(ch(U'k'), desk);
  EXPECT_EQ(desk.folio_state.selected, 1u);
  EXPECT_EQ(desk.marks_state.selected, 0u);  // Browse moves the folio only

  // Review moves the marks.
  desk.mode = DeskMode::Review;
  // End selects the last mark, while the folio keeps the 1 that k left above.
  handle_key(key(KeyCode::End), desk);
  EXPECT_EQ(desk.marks_state.selected, 1u);
  EXPECT_EQ(desk.folio_state.selected, 1u);

  // An empty list: moves change nothing, Home/End select nothing.
  ProofDesk empty = new_proof_desk({});
  empty.galley_scroll = 3;
  handle_key(key(KeyCode::Down), empty);
  EXPECT_EQ(empty.galley_scroll, 3);
  // The stale offset makes the effect of Home visible: the whole list state goes back to its
  // default, not just the selection.
  empty.folio_state.offset = 4;
  handle_key(key(KeyCode::Home), empty);
  EXPECT_EQ(empty.folio_state, ListState{});
  EXPECT_EQ(empty.galley_scroll, 0);
}

TEST(KeyMap, UnfoldLoadsOnlyAnotherPage) {
  ProofDesk desk = browse_desk();
  // No page is unfolded yet, so Enter asks for a load and moves the focus at once, without waiting
  // for the page.
  EXPECT_EQ(handle_key(key(KeyCode::Enter), desk), DeskAction::LoadPage);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Galley);

  desk.focus = DeskFocus::Folio;
  desk.page = desk.folio_rows[0].record;
  EXPECT_EQ(handle_key(ch(U'l'), desk), DeskAction::None);  // already unfolded
  EXPECT_EQ(desk.focus.kind, DeskFocus::Galley);
  EXPECT_EQ(handle_key(ch(U'r'), desk), DeskAction::LoadPage);  // r in the galley reloads

  desk.focus = DeskFocus::Folio;
  // There are three rows, so index 7 names none and the focus has to stay on the list.
  desk.folio_state.select(7);  // past the end
  EXPECT_EQ(handle_key(key(KeyCode::Right), desk), DeskAction::None);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Folio);

  // Review has no remote page to unfold, so Enter only moves the focus, and r and o in the galley
  // do nothing.
  desk.mode = DeskMode::Review;
  EXPECT_EQ(handle_key(key(KeyCode::Enter), desk), DeskAction::None);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Galley);
  EXPECT_EQ(handle_key(ch(U'r'), desk), DeskAction::None);
  EXPECT_EQ(handle_key(ch(U'o'), desk), DeskAction::None);
}

TEST(KeyMap, GalleyScrollSaturates) {
  ProofDesk desk = browse_desk();
  desk.focus = DeskFocus::Galley;
  // The scroll stops at 65535, the largest 16-bit value. A page down from 65530 would pass it and
  // must not wrap round to a small number; a page up from 5 stops at 0 in the same way.
  desk.galley_scroll = 65530;
  handle_key(key(KeyCode::PageDown), desk);
  EXPECT_EQ(desk.galley_scroll, 65535);
  handle_key(ch(U'j'), desk);
  EXPECT_EQ(desk.galley_scroll, 65535);
  desk.galley_scroll = 5;
  handle_key(key(KeyCode::PageUp), desk);
  EXPECT_EQ(desk.galley_scroll, 0);
  handle_key(ch(U'k'), desk);
  EXPECT_EQ(desk.galley_scroll, 0);
  desk.galley_scroll = 20;
  // These keys have a meaning in the list, but in the galley they must leave scroll, focus and
  // margin view as they are.
  for (auto k : {ch(U'G'), key(KeyCode::End), ch(U'?'), ch(U'1'), key(KeyCode::Tab), ch(U'p'), ch(U's')}) {
    EXPECT_EQ(handle_key(k, desk), DeskAction::None);
  }
  EXPECT_EQ(desk.galley_scroll, 20);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Galley);
  EXPECT_EQ(desk.margin_view, MarginView::Meta);
  EXPECT_EQ(handle_key(ch(U'o'), desk), DeskAction::OpenInBrowser);
  handle_key(ch(U'h'), desk);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Folio);
  EXPECT_EQ(desk.galley_scroll, 0);

  // The list focus pages the galley too.
  desk.galley_scroll = 65533;
  handle_key(key(KeyCode::PageDown), desk);
  EXPECT_EQ(desk.galley_scroll, 65535);
}

// Review needs a local directory. Without one, Tab opens the path prompt and the mode stays
// Browse; with one, it switches and asks for the review to be loaded.
TEST(KeyMap, TabSwitchesWorkspaces) {
  ProofDesk desk = browse_desk();
  EXPECT_EQ(handle_key(key(KeyCode::Tab), desk), DeskAction::None);
  EXPECT_EQ(desk.focus, DeskFocus(DeskFocus::PathPrompt, ""));
  EXPECT_EQ(desk.status, (StatusMessage{"Enter a pulled Markdown directory to review.", StatusTone::Info}));
  EXPECT_EQ(desk.mode, DeskMode::Browse);

  desk.focus = DeskFocus::Folio;
  desk.local_dir = "/tree";
  desk.galley_scroll = 3;
  EXPECT_EQ(handle_key(key(KeyCode::Tab), desk), DeskAction::LoadReview);
  EXPECT_EQ(desk.mode, DeskMode::Review);
  EXPECT_EQ(desk.galley_scroll, 0);

  EXPECT_EQ(handle_key(key(KeyCode::Tab), desk), DeskAction::LoadBrowse);  // never loaded yet
  EXPECT_EQ(desk.mode, DeskMode::Browse);
  // Once Browse has been loaded, coming back to it asks for nothing. r still reloads it on
  // request.
  desk.browse_loaded = true;
  handle_key(key(KeyCode::Tab), desk);
  EXPECT_EQ(handle_key(key(KeyCode::Tab), desk), DeskAction::None);
  EXPECT_EQ(handle_key(ch(U'r'), desk), DeskAction::LoadBrowse);
}

TEST(KeyMap, DigitsAndSideViews) {
  ProofDesk desk = browse_desk();
  handle_key(ch(U'3'), desk);
  EXPECT_EQ(desk.margin_view, MarginView::Note);
  desk.mode = DeskMode::Review;
  handle_key(ch(U'1'), desk);
  EXPECT_EQ(desk.margin_view, MarginView::Note);  // the list ignores digits in Review

  // Opening the margin clears both the scroll and its bound, so neither is carried over from an
  // earlier view. The test then sets a bound itself.
  desk.side_scroll = 4;
  desk.side_scroll_max = 9;
  handle_key(ch(U'm'), desk);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Margin);
  EXPECT_EQ(desk.side_scroll, 0);
  EXPECT_EQ(desk.side_scroll_max, 0);

  desk.side_scroll_max = 10;
  // A page is 8 lines here: 0 goes to 8, and the next step would be 16 but stops at the bound of
  // 10.
  handle_key(key(KeyCode::PageDown), desk);
  EXPECT_EQ(desk.side_scroll, 8);
  handle_key(key(KeyCode::PageDown), desk);
  EXPECT_EQ(desk.side_scroll, 10);
  handle_key(ch(U'j'), desk);
  EXPECT_EQ(desk.side_scroll, 10);
  desk.side_scroll_max = 6;  // the view shrank: the next Down falls back to the bound
  handle_key(key(KeyCode::Down), desk);
  EXPECT_EQ(desk.side_scroll, 6);
  handle_key(ch(U'g'), desk);
  EXPECT_EQ(desk.side_scroll, 0);
  handle_key(ch(U'G'), desk);
  EXPECT_EQ(desk.side_scroll, 6);
  handle_key(ch(U'k'), desk);
  EXPECT_EQ(desk.side_scroll, 5);

  handle_key(ch(U'3'), desk);  // the margin takes digits in Review too
  EXPECT_EQ(desk.margin_view, MarginView::Note);
  EXPECT_EQ(desk.side_scroll, 0);
  EXPECT_EQ(desk.side_scroll_max, 0);
  handle_key(ch(U'4'), desk);
  EXPECT_EQ(desk.margin_view, MarginView::Prop);
  EXPECT_EQ(handle_key(ch(U'q'), desk), DeskAction::None);
  // Each of these keys closes the margin, so focus and scroll are set anew for every round.
  for (auto close : {ch(U'm'), ch(U'h'), key(KeyCode::Left), key(KeyCode::Esc)}) {
    desk.focus = DeskFocus::Margin;
    desk.side_scroll = 2;
    handle_key(close, desk);
    EXPECT_EQ(desk.focus.kind, DeskFocus::Folio);
    EXPECT_EQ(desk.side_scroll, 0);
  }

  desk.focus = DeskFocus::Folio;
  handle_key(ch(U'?'), desk);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Map);
  // The keys that close the margin do nothing in the key map, and digits don't change the view
  // behind it.
  for (auto inert : {ch(U'm'), ch(U'h'), key(KeyCode::Left), ch(U'2')}) {
    handle_key(inert, desk);
    EXPECT_EQ(desk.focus.kind, DeskFocus::Map);
  }
  EXPECT_EQ(desk.margin_view, MarginView::Prop);
  handle_key(ch(U'?'), desk);
  EXPECT_EQ(desk.focus.kind, DeskFocus::Folio);
}

TEST(KeyMap, PromptsEditAndSubmitTrimmedText) {
  ProofDesk desk = browse_desk();
  // The space prompt starts with the key of the selected space, so typing adds to "DS".
  desk.selected_space = SpaceRecord{};
  desk.selected_space->key = "DS";
  handle_key(ch(U's'), desk);
  EXPECT_EQ(desk.focus, DeskFocus(DeskFocus::SpacePrompt, "DS"));
  // Tab, U+0085 and U+007F are control characters and are dropped. Ctrl with a letter is dropped
  // too, while Shift and Alt leave the X as text.
  for (char32_t c : {U'\t', U'\u0085', U'\u007f'}) handle_key(ch(c), desk);
  handle_key(KeyPress::character(U'x', term::kModControl), desk);
  handle_key(KeyPress::character(U'X', term::kModShift | term::kModAlt), desk);
  handle_key(ch(U'\u00a0'), desk);
  handle_key(ch(U'\u00e9'), desk);
  handle_key(ch(U'\U0001F600'), desk);
  EXPECT_EQ(desk.focus.input, "DSX\u00a0\u00e9\U0001F600");
  handle_key(key(KeyCode::Backspace), desk);  // a whole multi-byte character goes
  EXPECT_EQ(desk.focus.input, "DSX\u00a0\u00e9");
  for (auto inert : {key(KeyCode::Left), key(KeyCode::Tab), key(KeyCode::Home)}) handle_key(inert, desk);
  EXPECT_EQ(desk.focus.input, "DSX\u00a0\u00e9");

  // Trimming covers more than ASCII blanks: the no-break space U+00A0 and the ideographic space
  // U+3000 go as well.
  desk.focus = DeskFocus(DeskFocus::SpacePrompt, " \u00a0\u3000 OPS\t");
  EXPECT_EQ(handle_key(key(KeyCode::Enter), desk), DeskAction::LoadBrowse);
  EXPECT_EQ(desk.requested_space, "OPS");
  EXPECT_EQ(desk.focus, DeskFocus(DeskFocus::Folio));

  // Blank input asks for no load and keeps the earlier request, OPS, in place.
  desk.focus = DeskFocus(DeskFocus::SpacePrompt, "  ");
  EXPECT_EQ(handle_key(key(KeyCode::Enter), desk), DeskAction::None);
  EXPECT_EQ(desk.requested_space, "OPS");
  EXPECT_EQ(desk.status, (StatusMessage{"Enter a Confluence space key or ID.", StatusTone::Warning}));

  desk.mode = DeskMode::Browse;
  // That p opens the path prompt shows that the blank Enter has closed the space prompt; otherwise
  // p would have been typed into it.
  handle_key(ch(U'p'), desk);
  EXPECT_EQ(desk.focus, DeskFocus(DeskFocus::PathPrompt, ""));
  handle_key(key(KeyCode::Enter), desk);
  EXPECT_EQ(desk.status, (StatusMessage{"Enter a local Markdown sync directory.", StatusTone::Warning}));
  desk.focus = DeskFocus(DeskFocus::PathPrompt, " /tmp/x ");
  // Submitting a path switches to Review by itself, although the mode was Browse before.
  EXPECT_EQ(handle_key(key(KeyCode::Enter), desk), DeskAction::LoadReview);
  EXPECT_EQ(desk.local_dir, "/tmp/x");
  EXPECT_EQ(desk.mode, DeskMode::Review);
  handle_key(ch(U'p'), desk);
  EXPECT_EQ(desk.focus.input, "/tmp/x");

  // Esc leaves the prompt without touching the status or the directory.
  const StatusMessage before = desk.status;
  EXPECT_EQ(handle_key(key(KeyCode::Esc), desk), DeskAction::None);
  EXPECT_EQ(desk.focus, DeskFocus(DeskFocus::Folio));
  EXPECT_EQ(desk.status, before);
  EXPECT_EQ(desk.local_dir, "/tmp/x");
}

// A stand-in opener on PATH that records its arguments.
class OpenPage : public ::testing::Test {
 protected:
  // The process ID keeps test processes that run at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("tuidesk-open-" + std::to_string(::getpid()));
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    fs::create_directories(dir);
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  // PATH belongs to the whole process, so it is put back for the tests that follow.
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
  }
  // The script writes one line per argument, so a URL split in two would show as two lines. Its
  // noise on standard output stands for a talkative launcher, and the exit code is chosen by the
  // test.
  void opener(int exit_code) {
    const fs::path script = dir / std::string(url_opener_program());
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / "args").string()
                          << "'\necho noise\nexit " << exit_code << "\n";
    // The stream above is a temporary and closes at the end of its statement, which matters
    // because Linux refuses to run a file that is still open for writing.
    fs::permissions(script, fs::perms::owner_all);
  }
  // Gives an empty string when the script never ran, since the file then doesn't exist. Each run
  // overwrites the record of the one before.
  std::string recorded() const {
    std::ifstream in(dir / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(OpenPage, RefusesWithoutAUsableUrl) {
  opener(0);
  struct Case {
    std::optional<std::string> url;
    std::string status;
  };
  const Case cases[] = {
      {std::nullopt, "This page did not include a browser URL."},
      {"not a url", "This page included an invalid browser URL."},
      {"mailto:someone@example.com", "Confluence browser URLs must use http or https."},
      {"file:///etc/passwd", "Confluence browser URLs must use http or https."},
      {"javascript:alert(1)", "Confluence browser URLs must use http or https."},
      {"https://", "This page included an invalid browser URL."},
  };
  for (const auto& c : cases) {
    ProofDesk desk = browse_desk();
    desk.folio_rows[0].record.web_url = c.url;
    open_selected_page(desk);
    EXPECT_EQ(desk.status, (StatusMessage{c.status, StatusTone::Warning})) << c.url.value_or("(none)");
  }
  ProofDesk desk = browse_desk();
  desk.folio_state.reset();
  open_selected_page(desk);
  EXPECT_EQ(desk.status, (StatusMessage{"Select a page before opening it in Confluence.", StatusTone::Warning}));
  EXPECT_EQ(recorded(), "");  // the opener never ran
}

TEST_F(OpenPage, HandsTheStoredUrlAsOneArgument) {
  opener(0);
  ProofDesk desk = browse_desk();
  // The URL holds characters a shell would act on and a space that would split it. It must arrive
  // unchanged, as one argument.
  const std::string url = "https://site.example/wiki/x?a=1&b=$(touch pwned)&c=`id`;d e";
  desk.folio_rows[1].record.web_url = url;
  desk.folio_state.select(1);
  open_selected_page(desk);
  EXPECT_EQ(desk.status, (StatusMessage{"Opened the selected page in Confluence.", StatusTone::Success}));
  EXPECT_EQ(recorded(), url + "\n");
  // The touch inside the URL would create this file in the working directory if a shell had run
  // it.
  EXPECT_FALSE(fs::exists("pwned"));

  // A row without URL falls back to the unfolded page of the same ID only.
  desk.folio_state.select(0);
  // The copy has the same ID as the selected row, so its URL may stand in. Once the ID differs it
  // is ignored, or the wrong page would be opened.
  desk.page = desk.folio_rows[0].record;
  desk.page->web_url = "http://site.example/unfolded";
  open_selected_page(desk);
  EXPECT_EQ(recorded(), "http://site.example/unfolded\n");
  desk.page->id = "other";
  open_selected_page(desk);
  EXPECT_EQ(desk.status, (StatusMessage{"This page did not include a browser URL.", StatusTone::Warning}));
}

TEST_F(OpenPage, ReportsALauncherFailure) {
  // The launcher starts but exits with 3, and that status must reach the message.
  opener(3);
  ProofDesk desk = browse_desk();
  desk.folio_rows[0].record.web_url = "https://site.example/p";
  open_selected_page(desk);
  EXPECT_EQ(desk.status.tone, StatusTone::Error);
  EXPECT_EQ(desk.status.text, "Could not open the browser: xdg-open exited with status 3");

  // With the script gone and PATH reduced to the bare directory, no opener can be found, so the
  // failure comes from starting it and not from its exit status.
  fs::remove(dir / std::string(url_opener_program()));
  ::setenv("PATH", dir.string().c_str(), 1);
  open_selected_page(desk);
  EXPECT_EQ(desk.status.tone, StatusTone::Error);
  // Only the fixed start of the message is compared; the text is printed in full if it differs.
  EXPECT_TRUE(desk.status.text.starts_with("Could not open the browser: xdg-open: ")) << desk.status.text;
}

}  // namespace
}  // namespace velmora::tui
