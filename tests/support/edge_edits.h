// The edits people type at the edge of a block of a pulled page, generated
// from its Markdown, and the judge of what apply stored for each one. A
// line is typed directly above and below every top-level block and every
// fence (with and without a blank line between, where Markdown keeps the
// line apart from the block without one), and at the start and end of every
// macro body and layout cell. Each edit must be written exactly (the page as
// it was under the measure, with one new paragraph holding the typed text
// where it was typed) or refused naming a line; anything else is damage,
// described so that the cases of one cause share their description.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// One container an edit is typed in, on the way down from the body: the
// block of the container above that holds it, and for a layout the cell. A
// code or noformat macro's text holds no blocks: a line typed at its start
// or end is a line of that text. In a cell of an HTML table only the fences
// get edits. A wrapper's blocks stand between its marker lines.
struct EdgeStep {
  enum class Into { MacroBody, LayoutCell, CodeText, HtmlCell, Wrapper };
  Into into = Into::MacroBody;
  std::size_t block = 0, blocks = 0;  // the block holding it, of how many in its container
  // A layout cell's place; an HTML table's cell by its place among the
  // table's cells, in the order of the page.
  std::size_t section = 0, sections = 0, cell = 0, cells = 0;
};

struct EdgeEdit {
  std::string where;            // where the line is typed, for a person: "below `~~~~` (line 40), no blank line"
  std::vector<EdgeStep> path;   // the containers it is typed in, from the body down; empty at the top level
  std::size_t index = 0;        // the blocks of its container above the typed line (in code text: 0 at its start)
  std::size_t blocks = 0;       // the blocks of that container before the edit (in code text: 1)
  std::string text;             // the typed line
  std::string markdown;         // the whole index.md with the line typed, LF line ends
};

// The edits of an index.md as pull writes it (front matter, then the body,
// LF line ends), in the order of the file, none twice; edit n types
// `typed(n)`.
std::vector<EdgeEdit> edge_edits(std::string_view index_md, const std::function<std::string(std::size_t)>& typed);

// The file as an editor saving CRLF line ends writes it.
std::string with_crlf(std::string_view text);

enum class EdgeVerdict { Exact, Refused, Damaged, Failed };

// What one apply of an edited page did.
struct EdgeOutcome {
  int exit_code = 0;
  std::string message;   // the failure's, when it failed
  bool written = false;  // the page's body on the server changed
  std::string stored;    // the body the server holds afterwards
};

struct EdgeJudgement {
  EdgeVerdict verdict = EdgeVerdict::Exact;
  // For damage and failures: what went wrong, in words that the cases of
  // one cause share ("typed line and <ac:structured-macro> in one <p>").
  std::string kind;
  std::string detail;  // the refusal's message, or more about the damage
};

// Judges `outcome` of `edit` on a page whose body was `before`.
EdgeJudgement judge_edge_edit(const EdgeEdit& edit, std::string_view before, const EdgeOutcome& outcome);

}  // namespace velmora::testing
