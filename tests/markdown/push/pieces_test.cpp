// A large body rendered in pieces gives the very bytes (or the very failure)
// of the whole rendering: over every Markdown fixture, example and fuzz seed,
// each cut at every place the cutter allows, repeated past the size where
// pieces start and joined in pairs; and where the cuts fall at the
// boundaries that could mislead them.
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/internal.h"
#include "markdown/push/to_storage.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::push_pieces_test {
namespace {

namespace fs = std::filesystem;

// Every body here is converted with the piece size each check sets; the
// next test starts from the default again.
class Pieces : public ::testing::Test {
 protected:
  // The piece size is a setting that outlives each convert call, so it is put back here.
  // GoogleTest runs TearDown also after an ASSERT has ended the test early.
  void TearDown() override { set_push_piece_bytes(kPushPieceBytes); }
};

// What one conversion gave, in a form that two conversions can be compared by. The defaulted
// equality covers all three fields, so equal text with a different failure line still counts as a
// difference.
struct Outcome {
  bool ok = false;
  std::string text;  // the storage, or the failure as shown
  // Empty on success, and also when the error carries no line.
  std::optional<std::size_t> line;
  bool operator==(const Outcome&) const = default;
};

// Sets the piece size before converting and leaves it set, so the result never depends on an
// earlier call. The callers pass 0 for the whole rendering that the pieces are measured against.
Outcome convert(std::string_view markdown, bool lossy, std::size_t piece) {
  set_push_piece_bytes(piece);
  auto result = markdown_to_storage(markdown, lossy);
  if (result.ok()) return {true, std::move(*result), std::nullopt};
  return {false, result.error().display(), conversion_error_line(result.error())};
}

// Whether the body was cut at all, and failures when the pieces differ.
bool expect_pieces_give_whole(const std::string& name, std::string_view markdown, std::size_t piece = 1) {
  // Names the document in every failure below, which matters because callers loop over hundreds of
  // bodies.
  SCOPED_TRACE(name);
  for (bool lossy : {false, true}) {
    // Both modes are compared because a body refused in strict mode may convert in lossy mode, and
    // the pieces have to agree with the whole in either.
    const Outcome whole = convert(markdown, lossy, 0), pieces = convert(markdown, lossy, piece);
    // The fields are checked one by one rather than with Outcome's equality, so a failure tells
    // whether success, text or line differs.
    EXPECT_EQ(pieces.ok, whole.ok) << (lossy ? "lossy" : "strict");
    EXPECT_EQ(pieces.text, whole.text) << (lossy ? "lossy" : "strict");
    EXPECT_EQ(pieces.line, whole.line) << (lossy ? "lossy" : "strict");
  }
  // Asks the cutter itself, whatever the conversions gave. Callers add this up to prove that
  // pieces were really in play: a body without cuts passes the comparisons trivially.
  return !push::commonmark_cuts(markdown, piece).empty();
}

// Drops a leading "---" block. A text without one, or whose block is never closed, comes back
// unchanged, and all_documents relies on that to tell whether there was anything to drop.
std::string without_front_matter(const std::string& text) {
  if (!text.starts_with("---\n")) return text;
  // The search starts at 3, the newline ending the opening line, so that empty front matter is
  // found too: in "---\n---\nbody" the match is at 3 and the rest from 3 + 5 = 8 is "body".
  const std::size_t end = text.find("\n---\n", 3);
  return end == std::string::npos ? text : text.substr(end + 5);
}

// Every Markdown document the tests and the fuzz seeds hold, and the
// Markdown pull writes for every storage body they hold.
std::vector<std::pair<std::string, std::string>> all_documents() {
  const fs::path root(VELMORA_SOURCE_DIR);
  std::vector<std::pair<std::string, std::string>> out;
  // Splits an examples file at its "=== name" lines and adds each example as a document. With
  // pulled set, the example is storage and is first turned into Markdown. Lines before the first
  // such line belong to no example and are skipped.
  const auto add_examples = [&](const std::string& file, bool pulled) {
    const std::string text = testing::read_fixture((root / "tests/markdown/fixtures/examples" / file).string());
    std::string name, body;
    const auto flush = [&] {
      // The first header calls flush before any example has been read.
      if (name.empty()) return;
      // Takes off one newline only, the one the loop adds after each line. A blank line before the
      // next header therefore still leaves the body ending in a newline.
      if (body.ends_with('\n')) body.pop_back();
      out.emplace_back(file + "/" + name, pulled ? storage_to_markdown(body) : body);
    };
    for (std::size_t pos = 0; pos < text.size();) {
      // On a last line without a newline, find gives npos and min turns it into the text's size.
      // The step to end + 1 then passes the size and ends the loop.
      const std::size_t end = std::min(text.find('\n', pos), text.size());
      const std::string_view line(text.data() + pos, end - pos);
      if (line.starts_with("=== ")) {
        flush();
        name = std::string(line.substr(4));
        body.clear();
      } else if (!name.empty()) {
        body.append(line).append("\n");
      }
      pos = end + 1;
    }
    // The last example has no header after it to flush it.
    flush();
  };
  add_examples("markdown.txt", false);
  add_examples("storage.txt", true);
  add_examples("html.txt", true);
  std::vector<fs::path> files;
  for (const char* dir : {"tests/support/fixtures", "fuzz/push/corpus"})
    for (const auto& entry : fs::recursive_directory_iterator(root / dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory iteration has no set order. Sorting keeps the run repeatable, and the order also
  // decides which neighbours the pair test joins.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const std::string name = fs::relative(path, root).string();
    // Every seed is taken as Markdown whatever its extension, while the support fixtures are
    // chosen by theirs.
    const bool seed = name.starts_with("fuzz/");
    if (seed || path.extension() == ".md") {
      const std::string text = testing::read_fixture(path.string());
      out.emplace_back(name, text);
      // The document without its front matter is a case of its own, added only when something was
      // dropped.
      if (const std::string body = without_front_matter(text); body != text) out.emplace_back(name + " body", body);
    } else if (name.ends_with(".storage.xml")) {
      out.emplace_back(name + " pulled", storage_to_markdown(testing::read_fixture(path.string())));
    }
  }
  const std::string fences = testing::read_fixture((root / "tests/markdown/push/fences.md").string());
  out.emplace_back("fences.md", fences);
  std::size_t at = 0, n = 0;
  // Each part keeps the newline before its separator and the next starts 5 bytes on, past
  // "\n%%%\n": "a\n%%%\nb\n%%%\n" gives "a\n" and "b\n".
  for (std::size_t sep; (sep = fences.find("\n%%%\n", at)) != std::string::npos; at = sep + 5)
    out.emplace_back("fences.md #" + std::to_string(n++), fences.substr(at, sep - at + 1));
  return out;
}

TEST_F(Pieces, EveryDocumentCutEverywhereGivesTheWholeConversion) {
  const auto documents = all_documents();
  // Guards against a vacuous pass should the fixtures be moved or their headers stop being read.
  ASSERT_GE(documents.size(), 300u);
  std::size_t cut = 0;
  for (const auto& [name, body] : documents) cut += expect_pieces_give_whole(name, body) ? 1 : 0;
  // Many are cut somewhere (others hold HTML blocks, definitions or fences
  // in containers, or are one block): the check is not of whole renderings
  // alone.
  EXPECT_GE(cut, 50u);
}

TEST_F(Pieces, DocumentsRepeatedPastThePieceSizeAndJoinedInPairs) {
  const auto documents = all_documents();
  constexpr std::size_t kPiece = 1024;
  std::size_t cut = 0;
  // The blank line added each round also makes the loop below end for an empty body. Repeating a
  // body lets whatever one copy leaves open, such as a fence, run on into the next.
  for (std::size_t k = 0; k < documents.size(); ++k) {
    const auto& [name, body] = documents[k];
    std::string repeated;
    while (repeated.size() < 8 * kPiece) repeated += body + "\n\n";
    cut += expect_pieces_give_whole(name + " repeated", repeated, kPiece) ? 1 : 0;
    // Joined pairs use the default piece size of 1, so every allowed cut is taken. Their result is
    // not counted, and the last document has no neighbour to join.
    if (k + 1 < documents.size())
      expect_pieces_give_whole(name + " + " + documents[k + 1].first, body + "\n\n" + documents[k + 1].second);
  }
  EXPECT_GE(cut, 60u);
}

// Where the cuts fall (each piece after the first by its first line) and
// that the pieces still give the whole.
struct Boundary {
  const char* name;
  const char* markdown;
  // The first piece is not listed, as it always starts at 0. "# Top\n\nText\n\n## Next\n\nMore\n"
  // expects "Text" and "More": the second heading starts no piece and stays with "Text".
  std::vector<std::string> pieces;
};

// An empty list means the body is not cut anywhere, not even ahead of the line that prevents it. A
// link definition also serves uses before it, so "[x]: /url" at the end rules out a cut between
// the two paragraphs above it.
const Boundary kBoundaries[] = {
    {"a fence opened before a blank line", "Intro\n\n```\ncode\n\nInside\n```\n\nAfter\n", {"After"}},
    {"a longer tilde fence closed by a long run only", "~~~~\n\nIn\n~~~\n\nStill in\n~~~~~\n\nAfter\n", {"After"}},
    {"a fence closed by an indented run", "```\n\nIn\n   ```\n\nAfter\n", {"After"}},
    {"a fence left open", "Intro\n\n```\n\nIn\n\nStill in\n", {}},
    {"backticks in a fence's info make no fence", "```a`b\n\nText\n", {}},
    {"a fence whose info is past ASCII", "```ünï\n\nIn\n```\n\nAfter\n", {"After"}},
    {"a byte past UTF-8 in a fence's info", "- item\n~~~\xC7~x\n\nText\n~~~~\n\nAfter\n", {}},
    {"a byte past UTF-8 in a comment line", "<!-- a \xFF -->\n\nText\n\nMore\n-->\n", {}},
    {"a fence in a list item", "- a\n\n  ```\n\nText\n  ```\n\nAfter\n", {}},
    {"a fence in a block quote", "> ```\n\nText\n\nAfter\n", {}},
    {"an indented code block", "    code\n\nText\n", {"Text"}},
    {"a lazy continuation line", "> quote\nlazy\n\nAfter\n", {"After"}},
    {"a list item continued after a blank line", "- item\n\n  continued\n\nAfter\n", {"After"}},
    {"a nested list after a blank line", "1. one\n\n   - two\n\n     three\n\nAfter\n", {"After"}},
    {"a fence right under a table row", "a | b\n--|--\n```\n\nIn\n```\n\nAfter\n", {"After"}},
    {"a fence right under a list item", "- a\n```\n\nIn\n```\n\nAfter\n", {"After"}},
    {"a fence right under a block quote", "> a\n~~~\n\nIn\n~~~\n\nAfter\n", {"After"}},
    {"a table", "a | b\n--|--\n1 | 2\n\nAfter | c\n--|--\n3 | 4\n", {"After | c"}},
    {"a setext heading", "Title\n=====\n\nNext\n---\n\nText\n", {"Next", "Text"}},
    {"a one-line comment keeps the block after it", "Intro\n\n<!-- note -->\n\nMarked\n\nAfter\n", {"After"}},
    {"an HTML block of type 1", "<pre>\n\nText\n</pre>\n\nAfter\n", {}},
    {"an HTML block of type 2", "<!--\n\nText\n-->\n\nAfter\n", {}},
    {"an HTML block of type 3", "<?php\n\nText\n?>\n\nAfter\n", {}},
    {"an HTML block of type 4", "<!DOCTYPE html\n\nText\n>\n\nAfter\n", {}},
    {"an HTML block of type 5", "<![CDATA[\n\nText\n]]>\n\nAfter\n", {}},
    {"an HTML block of type 6", "<div>\n```\n</div>\n\nText\n```\n\nAfter\n", {}},
    {"an HTML block of type 7", "<span class=\"x\">\n\nText\n\nAfter\n", {}},
    {"a link definition after its use", "See [x].\n\nMore\n\n[x]: /url\n", {}},
    {"a footnote", "Text[^1]\n\nMore\n\n[^1]: The note\n", {}},
    {"a metadata block", "---\ntitle: x\n\nText\n---\n\nAfter\n", {}},
    {"a carriage return alone ends a line", "Intro\r```\r\n\nText\n\nAfter\n", {}},
    {"a line of spaces is not an empty line", "Intro\n  \nText\n\nAfter\n", {"After"}},
    {"a heading and a paragraph", "# Top\n\nText\n\n## Next\n\nMore\n", {"Text", "More"}},
};

TEST_F(Pieces, CutsFallOnlyWhereEveryPieceReadsAsInTheWhole) {
  for (const Boundary& b : kBoundaries) {
    SCOPED_TRACE(b.name);
    const std::string_view markdown = b.markdown;
    std::vector<std::string> pieces;
    // Turns each cut's offset into the line it starts. Were no newline to follow, substr would
    // stop at the end of the text.
    for (std::size_t at : push::commonmark_cuts(markdown, 1))
      pieces.emplace_back(markdown.substr(at, markdown.find('\n', at) - at));
    EXPECT_EQ(pieces, b.pieces);
    // Each entry ends with a newline, so the one added here puts an empty line between copies. The
    // expected list describes a single copy; for the repeated text only equality with the whole is
    // checked.
    std::string repeated;
    while (repeated.size() < 4096) repeated += std::string(markdown) + "\n";
    expect_pieces_give_whole(b.name, markdown);
    expect_pieces_give_whole(std::string(b.name) + " repeated", repeated);
  }
}

// The scan reads sixteen bytes at a time: each boundary above that it could
// misread at a block's edge, moved over every place in a block by the line
// before it.
const Boundary kAtEveryOffset[] = {
    {"a backtick fence", "```\n\nIn\n```\n\nAfter\n", {"After"}},
    {"a tilde fence closed by a longer run", "~~~~\n\nIn\n~~~\n\nStill in\n~~~~~\n\nAfter\n", {"After"}},
    {"a tilde fence in a backtick fence", "```\n~~~\n\nIn <b>\n```\n\nAfter\n", {"After"}},
    {"a fence in a block quote", "> ```\n\nText\n", {}},
    {"marks in two blocks of a line", "`code` first, then words past a block, then <b>bold</b>\n\nAfter\n", {"After"}},
    {"a one-line comment", "<!-- note -->\n\nMarked\n\nAfter\n", {"After"}},
    {"a line of text after a comment", "<!-- note -->\nText\n\nAfter\n", {"After"}},
    {"a line of spaces after a comment", "<!-- note -->\n  \n\nAfter\n", {"After"}},
    {"an HTML block", "<div>\n\nText\n", {}},
    {"a carriage return", "Text\r\n\nAfter\n", {}},
    {"a link definition", "[x]: /url\n\nAfter\n", {}},
    {"a footnote", "Text[^1]\n\nAfter\n", {}},
    {"sequences of two, three and four bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9\n\nAfter\n",
     {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", "After"}},
    {"a sequence cut short in a line of text", "Text \xE2\x82 more\n\nAfter\n", {}},
    {"a byte past UTF-8 in a line of text", "Text \xFF\n\nAfter\n", {}},
    {"a lone continuation byte", "Text \x80\n\nAfter\n", {}},
    {"a surrogate", "Text \xED\xA0\x80\n\nAfter\n", {}},
    {"a sequence cut short at the end", "Text\n\nAfter \xF0\x9F\x98", {}},
};

TEST_F(Pieces, CutsDoNotDependOnWhereABoundaryFallsInABlock) {
  for (const Boundary& b : kAtEveryOffset) {
    // The entry starts at byte shift + 3, from 3 to 42, so it meets each of the sixteen places in
    // a block at least twice.
    for (std::size_t shift = 0; shift < 40; ++shift) {
      SCOPED_TRACE(std::string(b.name) + " after " + std::to_string(shift) + " bytes");
      // The added line is now the first piece, so an entry's own first line is listed when a cut
      // falls there, as with the "Caf" line, but not when it opens with a fence or a comment.
      const std::string markdown = "P" + std::string(shift, 'x') + "\n\n" + b.markdown;
      std::vector<std::string> pieces;
      for (std::size_t at : push::commonmark_cuts(markdown, 1))
        pieces.emplace_back(markdown.substr(at, markdown.find('\n', at) - at));
      EXPECT_EQ(pieces, b.pieces);
      expect_pieces_give_whole(b.name, markdown);
    }
  }
}

TEST_F(Pieces, AFailureIsTheWholeConversionsWithItsLine) {
  // A problem in a late piece is named at the document's line, a fault too.
  std::string markdown;
  for (int k = 0; k < 40; ++k) markdown += "Paragraph " + std::to_string(k) + " of text.\n\n";
  for (const char* tail : {"```python linenums more\ncode\n```\n", "See [the anchor](#top \"a title\").\n",
                           "Hi [Ana](velmora-user://user?acount-id=1)\n"}) {
    const std::string body = markdown + tail;
    const Outcome whole = convert(body, false, 0);
    EXPECT_FALSE(whole.ok) << tail;
    // A failure without a line counts as 0 and fails here too.
    EXPECT_GT(whole.line.value_or(0), 40u) << tail;
    // Each paragraph is at least 22 bytes with its blank line, more than the piece size of 16, so
    // the tail comes long after the first piece could end.
    expect_pieces_give_whole(tail, body, 16);
  }
}

TEST_F(Pieces, ALargePageOfParagraphsAndFencesIsCut) {
  // The shape apply's large pages have: many paragraphs, with fences and
  // comment markers among them, well past the default piece size.
  std::string markdown;
  for (int k = 0; markdown.size() < 5 * kPushPieceBytes; ++k) {
    markdown += "Paragraph " + std::to_string(k) + " explains *the* service and its `limits`.\n\n";
    // The three steps are different primes, so after round 0, which adds all three blocks, they
    // fall at shifting distances from each other. The blank lines inside them are places where a
    // cut could go wrong.
    if (k % 97 == 0) markdown += "```cpp\nint x = " + std::to_string(k) + ";\n\nint y;\n```\n\n";
    if (k % 89 == 0) markdown += ":::velmora-info\nA note\n\nover two paragraphs\n:::\n\n";
    if (k % 83 == 0) markdown += "- item\n\n  more\n- [ ] task\n\n";
  }
  EXPECT_GE(push::commonmark_cuts(markdown, kPushPieceBytes).size(), 4u);
  const Outcome whole = convert(markdown, false, 0), pieces = convert(markdown, false, kPushPieceBytes);
  // Two equal failures would satisfy the comparison below, so success is required first; on
  // failure the text is the error's message.
  ASSERT_TRUE(whole.ok) << whole.text;
  // Compared as a bool so that a mismatch does not print two very large bodies.
  EXPECT_TRUE(pieces == whole);
  EXPECT_EQ(testing::xml_problem(pieces.text), "");
}

}  // namespace
}  // namespace velmora::push_pieces_test
