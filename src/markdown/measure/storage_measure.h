// The measure of a round trip: whether two storage bodies show the same
// page. Apply asks it before it writes a body it converted, and the tests and
// fuzz targets judge conversions by it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace downwrite {
struct ParsedText;
}

namespace velmora {

namespace storage {
class Document;
}

// One line per node, the normal form two well-formed bodies that show the
// same page share: elements with their namespace URI, local name and sorted
// attributes, macro parameters in name order, text with white space as a
// browser shows it, comments and processing instructions as written. Only
// the editors' bookkeeping is left out (macro and local IDs, schema
// versions, the version an attachment or page was saved at, the class and
// layout every table gets); element names, link forms and bodies and every
// other attribute count. Empty when the body does not parse.
std::string normalized_storage(std::string_view storage);

// A top-level node of a body: its bytes in the body, and its normal form,
// worked out the first time it is asked for (blocks are mostly compared
// with blocks of the same bytes, which show the same).
class TopLevelBlock {
 public:
  TopLevelBlock(std::string_view source, std::size_t begin, std::size_t end, bool text)
      : begin(begin), end(end), text(text), source_(source) {}
  std::string_view bytes() const { return source_; }
  // normalized_storage of the block's bytes.
  const std::string& normal() const;
  // Whether the two show the same under the measure.
  bool shows_as(const TopLevelBlock& other) const;

  std::size_t begin = 0, end = 0;  // where the bytes stand in the body
  bool text = false;               // a text node, not an element, comment or instruction

 private:
  std::string_view source_;  // the block's bytes, in the body given
  // Held apart, so that a large body's blocks, most never normalised, take
  // a pointer each for it.
  mutable std::shared_ptr<const std::string> normal_;
};
// Each top-level node of a body (white space between them left out), in
// order, with where it stands in `storage`, which must outlive them;
// nothing when the body does not parse.
std::optional<std::vector<TopLevelBlock>> top_level_block_spans(std::string_view storage);
// The same of `storage`, given the blocks of `like` (its own
// top_level_block_spans, which `like` outlives as `storage` outlives the
// result): the blocks `like` holds whole in the bytes the two share at
// either end are `storage`'s too, so only the bytes between are parsed
// (the whole body where those alone do not parse: the markup they open may
// close in the bytes shared).
std::optional<std::vector<TopLevelBlock>> top_level_block_spans(std::string_view storage, std::string_view like,
                                                                const std::vector<TopLevelBlock>& like_blocks);

// The parts of one block that hold blocks of their own, in order: the rich
// text body of a macro, each cell of a layout (section by section), each
// cell of an HTML table (its rows in a head, body or foot, or in none; the
// cells of a table inside a cell are that cell's), each item of a list,
// a block quote's content.
// Each is the range of its
// content in `block`. `frame` is the normal form of the block with those
// contents left out: what an edit inside them leaves as it was. Nothing
// for a block that holds none, or is not one element.
struct BlockBodies {
  std::vector<std::pair<std::size_t, std::size_t>> bodies;
  std::string frame;
};
std::optional<BlockBodies> block_bodies(std::string_view block);

// The nodes a block that is one paragraph (`p`) holds, each as a top-level
// node of it (white space between them left out); nothing for another block.
std::optional<std::vector<TopLevelBlock>> paragraph_children(std::string_view block);

// What a browser keeps of a body that is not well-formed XML, read as HTML:
// unclosed elements nest differently in each parser, so this is the words
// in order (white space as a browser shows it, U+00A0 as text; a line end
// where a block or a line break ends a line), each with the formatting that
// covers it and the innermost link over it, and every other element (and
// link over no words) with its attributes as a multiset.
// b and strong, i and em, s, strike and del, tt and code count as one. Each
// storage element is read on its own, as pull reads it; elements that show
// nothing (empty, or only grouping, or unknown to browsers) do not count,
// nor does a heading left open over the blocks after it. One line per word
// or line end, then the elements, sorted.
std::string legacy_measure(std::string_view body);
// legacy_measure, always from the HTML parser's own tree: a well-formed body
// it would read as XML does is otherwise read off its XML tree.
std::string legacy_measure_by_html_parser(std::string_view body);
// legacy_measure, never from the one pass that reads the plain storage push
// writes: from the parsed tree (or the HTML parser's), which that pass must
// match wherever it reads.
std::string legacy_measure_off_tree(std::string_view body);

// A body that is not well-formed XML as storage that shows what a browser
// reads of it: the tree the measure reads, written as XML, with what XML
// cannot hold (names it cannot write, characters no browser shows) left out.
std::string legacy_body_as_storage(std::string_view body);

// Editor bookkeeping that says nothing about the page: an attribute, by its
// prefix ("ac", "ri" or none) and local name, of an element (its local name
// when it is HTML). Neither measure counts it.
bool is_bookkeeping_attribute(std::string_view element, std::string_view prefix, std::string_view local,
                              std::string_view value);

// The first construct of `stored` that `written` would change, in a form a
// person can find in the page ("<u>", "ac:structured-macro ac:name=code",
// "text \"Backups run at 02:00\""), with the line of the normal form it
// stands on.
struct BodyDifference {
  std::string construct;
};

// Nothing when `written` shows what `stored` shows: under the strict normal
// form when `stored` is well-formed storage, as a browser reads it (the
// legacy measure) otherwise.
std::optional<BodyDifference> body_difference(std::string_view stored, std::string_view written);
// The same, with the top-level blocks of each body the comparison parsed,
// as top_level_block_spans gives them (nothing inside for a body that does
// not parse), so that a caller who needs them does not parse it again;
// each left unset where the body was not parsed here.
using ParsedBlocks = std::optional<std::optional<std::vector<TopLevelBlock>>>;
// `alike`, where given, is set when the two show the same and neither
// holds text at its top level but white space: for the n-th block of each
// (the blocks pair one for one), whether the comparison itself proved that
// they show alike as TopLevelBlock::shows_as measures them, which it does
// for blocks that bound a line; false leaves that pair unproven.
std::optional<BodyDifference> body_difference(std::string_view stored, std::string_view written,
                                              ParsedBlocks& stored_blocks, ParsedBlocks& written_blocks,
                                              std::optional<std::vector<bool>>* alike = nullptr);

// A stored body with what pull's fallback already read of it, so that the
// measure does not read it again. Only `text` says what the body is: the
// rest, when set, is what the measure would work out from it itself.
struct LegacyBody {
  LegacyBody(std::string_view body) : text(body) {}
  LegacyBody(const std::string& body) : text(body) {}
  LegacyBody(const char* body) : text(body) {}

  std::string_view text;
  // Known not to be well-formed storage.
  bool not_well_formed = false;
  // legacy_body_as_read(text).
  std::optional<std::string> as_read;
  // The HTML parser's tree of some text: the measure reads it when that
  // text is the one it would parse.
  std::shared_ptr<const downwrite::ParsedText> html;
};

// A stored body parsed once: pull converts it from its tree, and the
// measure compares what its Markdown pushes back with that tree, reading the
// push only where its bytes differ.
class StoredBody {
 public:
  explicit StoredBody(std::string_view text);
  // With `tree`, the body's tree as `tree()` would parse it, parsed already.
  StoredBody(std::string_view text, std::unique_ptr<storage::Document> tree);
  StoredBody(const StoredBody&) = delete;
  StoredBody& operator=(const StoredBody&) = delete;
  ~StoredBody();

  std::string_view text() const { return text_; }
  // The body with the white space at its edges trimmed (`text::trim_markup`),
  // wrapped as pull wraps a body, parsed when first asked for; nothing when
  // it is not well-formed.
  const storage::Document* tree() const;

  // The body as pull converts it: with the addresses it holds as written
  // spelt (`pull::spell_held_addresses`); nothing where it spells none.
  const std::optional<std::string>& spelt() const;
  // The tree of that body, parsed as `tree()` is. Where spelling changes
  // nothing XML reads, it is `tree()` itself: the body is parsed once.
  const storage::Document* converted_tree() const;

  // What the measure reads of the tree, worked out once.
  struct Reading;
  const Reading* reading() const;

  // Notes a push of the body's Markdown that does not show it: where the
  // push lines up with the body's top-level blocks (each block that bounds
  // a line, and what stands between two), the blocks whose counterparts in
  // it show otherwise are those pull's keeping search looks among.
  void note_failed_push(std::string_view pushed) const;
  // Those blocks, by their bytes in `tree()`'s source ([begin, end), in
  // order); nothing where every block may be at fault.
  using ByteRange = std::pair<std::size_t, std::size_t>;
  const std::optional<std::vector<ByteRange>>& differing_blocks() const { return differing_; }

 private:
  std::string_view text_;
  mutable bool parsed_ = false, read_ = false, spelt_read_ = false, converted_ = false;
  mutable bool shared_ = false;  // `tree()` is the spelt text's
  mutable std::optional<std::string> spelt_;
  mutable std::unique_ptr<storage::Document> tree_, spelt_tree_;  // the body's, its spelt text's
  mutable std::unique_ptr<Reading> reading_;
  mutable std::optional<std::vector<ByteRange>> differing_;
};

// body_difference(stored.text(), written), the same verdict and the same
// difference named.
std::optional<BodyDifference> body_difference(const StoredBody& stored, std::string_view written);

// Whether `written` shows what `stored` shows: body_difference's verdict,
// with nothing named.
bool shows_stored(const StoredBody& stored, std::string_view written);

// body_difference(stored.text, written), but where `stored` is not
// well-formed, `written` must be well-formed storage to show it: apply sends
// no other.
std::optional<BodyDifference> pulled_body_difference(const LegacyBody& stored, std::string_view written);

}  // namespace velmora
