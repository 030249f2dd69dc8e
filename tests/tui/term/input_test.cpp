// Decoding the bytes a terminal in raw mode sends into key and other events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/events.h"

namespace velmora::term {
namespace {

// Runs the chunks through one fresh decoder, one feed per chunk, so bytes held over from a chunk
// meet the next one. With flush true, input still incomplete after the last chunk is forced out;
// with false, the result holds only events the bytes completed by themselves.
std::vector<Event> decode(const std::vector<std::string>& chunks, bool flush = true) {
  InputDecoder d;
  for (const auto& c : chunks) d.feed(c);
  if (flush) d.flush_pending();
  std::vector<Event> out;
  Event e;
  while (d.next(e)) out.push_back(e);
  return out;
}

Event k(KeyCode code, std::uint8_t mods = kModNone) { return KeyEvent::named(code, mods); }
Event ch(char32_t c, std::uint8_t mods = kModNone) { return KeyEvent::character(c, mods); }

TEST(InputDecoder, KeysFromSingleBytesAndEscapeSequences) {
  struct Case {
    std::string bytes;
    std::vector<Event> events;
  };
  // The number of a function key travels in ch, which named() does not take, so F5 is the key F
  // with ch set to 5 afterwards.
  KeyEvent f5 = KeyEvent::named(KeyCode::F);
  f5.ch = 5;
  const std::vector<Case> cases = {
      {"q", {ch('q')}},
      {"G", {ch('G', kModShift)}},
      {"\r", {k(KeyCode::Enter)}},
      {"\t", {k(KeyCode::Tab)}},
      {"\x1b[Z", {k(KeyCode::BackTab, kModShift)}},
      {"\x7f", {k(KeyCode::Backspace)}},
      {"\x03", {ch('c', kModControl)}},
      {"\x11", {ch('q', kModControl)}},
      {"\x1b", {k(KeyCode::Esc)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left)}},
      {"\x1bOA\x1bOH\x1bOF", {k(KeyCode::Up), k(KeyCode::Home), k(KeyCode::End)}},
      {"\x1b[5~\x1b[6~", {k(KeyCode::PageUp), k(KeyCode::PageDown)}},
      {"\x1b[1~\x1b[4~\x1b[H\x1b[F", {k(KeyCode::Home), k(KeyCode::End), k(KeyCode::Home), k(KeyCode::End)}},
      {"\x1b[3~", {k(KeyCode::Delete)}},
      {"\x1b[15~", {f5}},
      {"\x1b[1;5A", {k(KeyCode::Up, kModControl)}},
      {"\x1bq", {ch('q', kModAlt)}},
      {"\x1b\x1b", {k(KeyCode::Esc), k(KeyCode::Esc)}},
      {"\xc3\xa9\xe6\x97\xa5", {ch(U'é'), ch(U'日')}},
      {"\x1b[I", {FocusEvent{true}}},
      {"\x1b[200~a q\x1b[201~", {PasteEvent{"a q"}}},
      {"\x1b[<0;10;5M", {MouseEvent{"\x1b[<0;10;5M"}}},
      {"\x1b[99x", {}},  // unknown sequences are dropped whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode({c.bytes}), c.events) << testing::PrintToString(c.bytes);
  }
}

TEST(InputDecoder, SequencesSplitAcrossReadsWaitForTheirRest) {
  // With flush off, the event can only come from the closing ~ completing the sequence, not from a
  // forced end of input.
  EXPECT_EQ(decode({"\x1b", "[", "6", "~"}, false), (std::vector<Event>{k(KeyCode::PageDown)}));
  EXPECT_EQ(decode({"\xe6", "\x97", "\xa5"}, false), (std::vector<Event>{ch(U'日')}));
  // The end marker is itself cut between the second and third chunk. The text on both sides of the
  // first cut must be joined, and no byte of the marker may end up in it.
  EXPECT_EQ(decode({"\x1b[200~ab", "c\x1b[2", "01~"}, false), (std::vector<Event>{PasteEvent{"abc"}}));

  // A lone ESC is held until the reader gives up waiting for more.
  InputDecoder d;
  d.feed("\x1b");
  Event e;
  // An empty result alone would also fit a dropped byte; has_pending tells the two apart.
  EXPECT_FALSE(d.next(e));
  EXPECT_TRUE(d.has_pending());
  d.flush_pending();
  ASSERT_TRUE(d.next(e));
  EXPECT_EQ(e, k(KeyCode::Esc));
}

TEST(InputDecoder, InvalidUtf8BecomesTheSubstitute) {
  // The literal is in two pieces because a hex escape swallows every hex digit after it: in
  // "\xffa" the a would become part of the escape.
  EXPECT_EQ(decode({"\xff" "a"}), (std::vector<Event>{ch(0xfffd), ch('a')}));
  // A lead byte whose continuation never comes.
  EXPECT_EQ(decode({"\xe6" "a"}), (std::vector<Event>{ch(0xfffd), ch('a')}));
}

}  // namespace
}  // namespace velmora::term
