// The converter core: the printer, the handler interface, the walk over the
// parsed HTML5 tree and the final clean-up.
#pragma once

#include "downwrite/common.h"
#include "downwrite/parsed_html.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace downwrite {

class HandlerFactory;
using HandlerMap = std::map<std::string, std::shared_ptr<const HandlerFactory>, std::less<>>;

// State of one conversion (or of one table cell).
struct StructuredPrinter {
  std::string markdown;
  // Names of the nodes from the document down to the node being walked; the
  // empty name for non-elements.
  std::vector<std::string> open_tags;
  // For each element whose children are being walked, at the length of
  // `open_tags` after its name was pushed: the names of its element children
  // walked so far. A vector by depth, whose entries keep their room from one
  // element to the next at that depth.
  std::vector<std::vector<std::string>> child_tags;
  // Text holding this stands for content the caller puts back in its place,
  // so it must stay Markdown text: an element around it is never written
  // whole as HTML, where it would be spelt otherwise. Empty: none.
  std::string opaque_marker;
  // For each list being walked, innermost last: whether it takes the other
  // marker ("*", "1)"), as a list right after one of its kind does, which
  // Markdown would otherwise read as part of that one.
  std::vector<bool> list_alternates;
  bool last_list_alternate = false;
  // The custom handlers of the walk under way, which the walks of a table's
  // cells take too: a cell's content converts as it would outside the table.
  const HandlerMap* custom = nullptr;

  void append_str(std::string_view text) { markdown.append(text); }
  // The names in `child_tags` of the element at `depth`; none when no
  // element is open there.
  const std::vector<std::string>& children_at(std::size_t depth) const;
  void insert_at(std::size_t pos, std::string_view text);
};

class TagHandler {
 public:
  virtual ~TagHandler() = default;
  // Before the element's children are walked.
  virtual void handle(const Node& node, StructuredPrinter& printer) = 0;
  // After the children.
  virtual void after_handle(StructuredPrinter& printer) = 0;
  // Asked before each child: true leaves the child unwalked.
  virtual bool skip_descendants() const = 0;
};

// Every node without a Markdown form: its children are printed as they come.
class TransparentHandler : public TagHandler {
 public:
  void handle(const Node&, StructuredPrinter&) override {}
  void after_handle(StructuredPrinter&) override {}
  bool skip_descendants() const override { return false; }
};

class HandlerFactory {
 public:
  virtual ~HandlerFactory() = default;
  virtual std::unique_ptr<TagHandler> new_handler() const = 0;
};

// Converts an HTML document or fragment to Markdown. Never fails.
std::string parse_html(std::string_view html);
std::string parse_html_custom(std::string_view html, const HandlerMap& custom,
                              std::string_view opaque_marker = {});
// As parse_html_custom, from the tree of `parsed` already built.
std::string convert_parsed_html(const ParsedText& parsed, const HandlerMap& custom,
                                std::string_view opaque_marker = {});

// The handler the converter gives `node` (of name `name`) when no custom one
// is asked for.
std::unique_ptr<TagHandler> default_handler(std::string_view name, const Node& node);

// Prints `node` and its subtree into `printer`.
void walk(const Node& node, StructuredPrinter& printer, const HandlerMap& custom);

// Final clean-up: empties space-only lines, folds newline runs, drops single
// trailing spaces and the surrounding blank space of the whole text.
std::string tidy_markdown(std::string_view text);

// The entries of `open_tags` naming a list ("ul", "ol", "menu"), innermost first.
std::vector<std::string> find_enclosing_list(const std::vector<std::string>& open_tags);

}  // namespace downwrite
