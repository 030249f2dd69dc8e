// A small YAML layer for the front matter of `index.md`: a document reader
// built on libyaml's event parser that keeps every scalar's text and quoting
// style (so `status: null` and `labels:` can be told from what they resolve
// to), and a block-style writer whose strings always read back unchanged.
#pragma once

#include "records/error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::yaml {

// Position in the text, counted from 1.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
};

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Node {
  enum class Kind { Scalar, Sequence, Mapping };
  // A mapping's key and value. A named type, not std::pair: the pair's
  // constructor constraints ask whether Node is default-constructible while
  // Node is still incomplete, which libstdc++ refuses under clang.
  struct Entry;
  Kind kind = Kind::Scalar;
  std::string text;  // scalars only
  ScalarStyle style = ScalarStyle::Plain;
  std::string tag;  // as resolved by libyaml ("tag:yaml.org,2002:str"), empty when none
  std::vector<Node> items;                      // sequences
  std::vector<Entry> entries;  // mappings, in document order
  Mark mark;

  bool is_scalar() const { return kind == Kind::Scalar; }
  // A plain scalar without a tag: the only kind that resolves to null, booleans and numbers.
  bool is_untagged_plain() const;
  // An untagged plain scalar with no text: the value of a key followed by nothing.
  bool is_empty_plain() const;
  // null, Null, NULL, ~ or empty, plain and untagged (or tagged !!null).
  bool is_null() const;
};

struct Node::Entry {
  Node key;
  Node value;
};

// Nesting of sequences and mappings deeper than this fails the read.
inline constexpr std::size_t kRecursionLimit = 128;

// Reads one YAML document; a stream without any document gives nullopt.
// Messages end with " at line {} column {}".
Result<std::optional<Node>> parse_document(std::string_view text);

// "{message} at line {} column {}".
std::string at_mark(std::string_view message, Mark mark);

// The "found" part of an invalid-type message: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Node& node);

// Converts a node to the JSON value it stands for (null, booleans, integers,
// floating-point numbers, strings, arrays, objects; a later duplicate key
// replaces the earlier one).
Result<nlohmann::json> to_json(const Node& node);

// The block-style writer. Every function appends to `out`; `column` is the
// column of the key or dash that owns the value, so block scalars and nested
// collections are indented relative to it.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // A string as a mapping key (never a block scalar), followed by ":".
  // Keys too long for an implicit key use the explicit "? " form; the value
  // writer must then be told so through the returned flag.
  bool key(std::string_view key, std::size_t column);
  // A string value after "key:" or "-": " " and the scalar, then a line break.
  void string_value(std::string_view s, std::size_t column);
  // Any JSON value after "key:" (or "-" when `after_dash`).
  void json_value(const nlohmann::json& v, std::size_t column, bool after_dash = false);
  // The members of a JSON object as block-mapping entries at `column`; when
  // `first_inline`, the first entry continues the current line (after "- ").
  void json_entries(const nlohmann::json& object, std::size_t column, bool first_inline);

  // Set when a string held invalid UTF-8; the text written is then unusable.
  bool failed() const { return failed_; }

 private:
  void scalar(std::string_view s, std::size_t column, bool allow_block);
  std::string& out_;
  bool failed_ = false;
};

// How a string is written as a scalar (exposed for tests).
enum class ScalarForm { Plain, SingleQuoted, DoubleQuoted, Literal };
ScalarForm choose_scalar_form(std::string_view s, bool allow_block);

}  // namespace velmora::yaml
