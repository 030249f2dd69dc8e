// The passes of the push conversion, shared by its files.
#pragma once

#include "markdown/dialect.h"
#include "markdown/placeholders.h"
#include "records/error.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <vector>

namespace velmora::push {

// Macro parameters ordered by the bytes of their names.
using ParameterMap = std::map<std::string, std::string>;

// The state of one running conversion. Every nested conversion (a macro body,
// a layout cell) gets its own context one level deeper; its tokens carry the
// level, so a token of an enclosing call that reaches a nested body as text
// is never taken for one of the nested call's own.
struct Context {
  bool allow_lossy = false;
  unsigned depth = 0;
  std::string salt;  // dialect::token_salt of the outermost input
  std::vector<std::string> layouts;
  std::vector<std::string> macros;
  std::vector<std::string> raw_xml;
  // The macros whose fences stood indented in a list item.
  std::set<std::size_t> macros_in_items;
  // In the outermost conversion, the lines of the Markdown given that a
  // token stands for beyond its own line, by token: how a line of a later
  // pass's text is found in the Markdown given, less the blank lines written
  // beside it that the Markdown does not hold. Tokens of one line are left
  // out.
  std::map<std::string, std::ptrdiff_t, std::less<>> token_lines;
  // The fence a pass found no closing line for: its header as written and
  // the closing text it waited for, so that the outermost call can name its
  // line in the text the user wrote (earlier passes shortened the text).
  struct Unclosed {
    std::string header, close;
  };
  std::optional<Unclosed> unclosed;

  std::string xml_token(std::size_t index) const;
  std::string macro_token(std::size_t index) const;
  std::string layout_token(std::size_t index) const;
};

// Records that `token`, just written in place of `consumed` (text of the
// pass that wrote it), stands for its lines; `dropped` lines around it went
// too.
void note_token_lines(Context& ctx, const std::string& token, std::string_view consumed, std::size_t dropped = 0);
// The lines of the Markdown given that the tokens in `text` stand for
// beyond their own lines.
std::ptrdiff_t lines_in_tokens(const Context& ctx, std::string_view text);
// Records that a blank line no line of the Markdown given stands for was
// written after `token`, so the lines after it are still found.
void note_added_line(Context& ctx, const std::string& token);
// The line (from 1) of the Markdown given of line `line` (from 0) of
// `text`, a pass's text in the outermost conversion.
std::size_t given_line(const Context& ctx, std::string_view text, std::size_t line);
// The failure of a construct that opens at line `line` (from 0) of `text`,
// the text a pass reads, given the line of the Markdown given that holds it
// when it names none itself. A nested conversion names no line.
Error located(Error failure, const Context& ctx, std::string_view text, std::size_t line);

// A nested conversion of `markdown` under `parent`'s lossy switch. Its
// failures name no line: its lines are not the document's.
Result<std::string> convert_nested(std::string_view markdown, const Context& parent);

// The failure of a fence left open: `message` for the user, the fence kept
// in `ctx` for the outermost call to place.
Error unclosed_fence_error(Context& ctx, std::string_view header, std::string_view close, std::string message);

// Which fences a text may hold, from one read of its "velmora-": a kind
// found false has no line that could open it, in the text or in any text a
// step writes from it (the steps only take fences out).
struct FenceKinds {
  bool admonition = false, expand = false, code = false, noformat = false;
  // A line that holds "velmora-" after a colon or a tilde ends in a run of
  // three colons or tildes: one a formatter may have joined.
  bool joined = false;
};
FenceKinds fence_kinds(std::string_view text);

// A macro, admonition, expand, code, noformat or layout fence whose opening
// and closing lines a formatter joined onto one line, outside code blocks:
// the failure naming that line. Run on the Markdown given, so that fences
// in bodies are named at their own lines; only where `fence_kinds` found a
// joined line.
std::optional<Error> collapsed_fence_error(std::string_view text, Context& ctx);

// A line that still opens a fence of the dialect once every fence pass
// took the fences it reads (":::velmora-nosuch", "~~~velmora-cod"), outside
// code blocks: the failure naming that line. Such a line would be stored as
// text or as a code block.
std::optional<Error> unread_fence_error(std::string_view text, Context& ctx);

// The line break that ends a fence's token line, and a blank line after it
// when `next` (the line after the closing line) holds text: whatever follows
// a closing line starts a block of its own, never text in the paragraph of
// the token. True when it added that blank line.
bool end_token_line(std::string& out, std::optional<std::string_view> next);

// --- lines ------------------------------------------------------------------
// Lines split at "\n", one "\r" before each "\n" dropped; a final line break
// makes no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
std::string_view trim_trailing_ascii_blanks(std::string_view line);  // spaces and tabs
bool is_closing_line(std::string_view line, std::string_view close);  // close + [ \t]*

// The fenced code blocks ("```" or "~~~") of a text's lines, which the passes
// before CommonMark must not read: code written on pull holds any text, fence
// lines included. A fence may follow block-quote and list markers; one that
// is never closed counts for nothing, so a stray fence cannot hide the rest.
class CodeFences {
 public:
  explicit CodeFences(const std::vector<std::string_view>& lines);
  // For a line that opens a closed code block, the index of its closing line.
  std::optional<std::size_t> closing_line(std::size_t i) const;
  // Appends line `i` of `lines` to `out`, with the rest of the code block it
  // opens up to its closing line (the code as it is), each with its line
  // break; the index of the last line appended.
  std::size_t copy_through(const std::vector<std::string_view>& lines, std::size_t i, std::string& out) const;

 private:
  // Where the search for the close of a fence of `marker`, `run` long, at
  // `column` in `quotes` block quotes, from line `from` on, ended.
  struct Search {
    char marker;
    std::size_t run, column, quotes, from;
    std::optional<std::size_t> found;
  };

  void index_closes() const;

  const std::vector<std::string_view>& lines_;
  mutable bool indexed_ = false;
  mutable std::vector<std::size_t> longest_close_[2];  // at or after each line, for "`" and "~"
  mutable std::vector<Search> searches_;
};

// The content columns of the list items open at a line, as CommonMark nests
// blocks in them: a fence indented to the content column of the innermost
// item belongs to that item, as pull writes a macro inside a list item.
// Lines are taken in order; the lines inside a fence or a code block are
// left out by the caller.
class ItemColumns {
 public:
  // Takes the next line and sets `indent` to its leading spaces. True when a
  // fence may open on it: at column 0, or at the content column of the
  // innermost item open there. A blank line opens nothing and closes nothing.
  bool take(std::string_view line, std::size_t& indent);
  // Whether a block may open on the line last taken, `indent` spaces in, as
  // CommonMark lets one: at most three spaces past the content column of the
  // innermost item the line stands in (or the margin). Four more make it
  // the text of an indented code block or of the paragraph before.
  bool block_may_open(std::size_t indent) const { return indent <= base_ + 3; }

 private:
  std::vector<std::size_t> open_;
  std::size_t base_ = 0;  // of the line last taken
};
std::size_t leading_spaces(std::string_view line);
using dialect::strip_containers;
// The lines [first, end) joined by "\n", each without the first `indent`
// spaces (a blank line without the spaces it has).
std::string outdented_lines(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end,
                            std::size_t indent);

// --- layout and built-in fences (steps 1, 2, 4, 5, 6) ------------------------
// Whether steps 1, 2 and 3 may change a text: one that may not gives the
// text back as it is, so the pipeline keeps it rather than take a copy.
bool layout_sections_may_change(std::string_view text);
bool admonition_fences_may_change(std::string_view text);
bool macro_fences_may_change(std::string_view text);
// The same for steps 4, 5 and 6.
bool expand_fences_may_change(std::string_view text);
bool code_fences_may_change(std::string_view text);
bool noformat_fences_may_change(std::string_view text);
Result<std::string> convert_layout_sections(std::string_view text, Context& ctx);
Result<std::string> convert_admonition_fences(std::string_view text, Context& ctx);
Result<std::string> convert_expand_fences(std::string_view text, Context& ctx);
// The text with each admonition fence taken out, its token line (of
// `scratch`) in its place; nothing is written.
std::string without_admonition_fences(std::string_view text, Context& scratch);
// Whether a fence that push reads after the admonition fences (and, with
// `after_macro_fences`, after the other macro fences too) can hold `body`: no
// closing line is left once those fences are taken out, and no marker line
// stays behind without its macro.
bool fits_fence_read_later(std::string_view body, bool after_macro_fences);
Result<std::string> convert_code_fences(std::string_view text, Context& ctx);
Result<std::string> convert_noformat_fences(std::string_view text, Context& ctx);
std::string cdata_text(std::string_view text);

// --- macro fences (step 3) --------------------------------------------------
Result<std::string> convert_macro_fences(std::string_view text, Context& ctx);
// The comment lines among a fence's parameter lines, in order, and for each
// parameter line the number of comments above it.
struct ParameterNotes {
  std::vector<std::string> comments;
  std::map<std::string, std::size_t> runs;
};
// With `notes`, comment lines are taken into it instead of being read as
// parameter lines.
Result<ParameterMap> parse_macro_parameters(std::string_view text, std::string_view label,
                                            ParameterNotes* notes = nullptr);
// The macro written by a writer (`xml`) with the comments among its
// parameters: its parameters in runs between them, each run those whose
// lines stood between the same comments (a parameter of no line, the first
// run), its other children after them.
std::string place_parameter_notes(std::string xml, const ParameterNotes& notes);
// The storage macro of one macro fence ("... :::"), as push writes it.
Result<std::string> macro_fence_storage(std::string_view fence);
struct MacroBody {
  ParameterMap parameters;
  std::optional<std::string> storage;  // the converted rich-text body
  ParameterNotes notes;
};
Result<MacroBody> split_macro_body(std::string_view label, std::string_view body,
                                   const Context& ctx);
Result<MacroBody> split_generic_macro_body(std::string_view label, std::string_view body,
                                           const Context& ctx);

// Drops every macro marker line that stands right before a macro token's
// line, writing that macro in the element the marker names.
std::string apply_macro_markers(std::string_view text, Context& ctx);
// Whether apply_macro_markers may change a text.
bool macro_markers_may_change(std::string_view text, const Context& ctx);

// --- parameter and macro writers --------------------------------------------
std::string parameter_element(std::string_view name, std::string_view content);
std::string write_macro_parameters(const ParameterMap& parameters);
std::string write_macro_parameter(std::string_view name, std::string_view value);
std::optional<std::string> write_user_parameter(std::string_view name, std::string_view value);
// Space keys as references; keyword values ("@self") stay text.
std::optional<std::string> write_space_list_parameter(std::string_view name,
                                                      std::string_view value);
// Space keys as references, whatever they are.
std::optional<std::string> write_space_refs_parameter(std::string_view name, std::string_view value);
std::string write_space_key_parameter(std::string_view value);
Result<std::string> write_generic_macro_parameters(std::string_view name,
                                                   const ParameterMap& parameters,
                                                   const std::optional<std::string>& body);
std::string write_plain_macro(std::string_view name, const ParameterMap& parameters);
std::string write_rich_text_macro(std::string_view name, const ParameterMap& parameters,
                                  std::string_view body);
std::string write_macro_with_default_parameter(std::string_view name, ParameterMap parameters,
                                               const std::string& moved);
std::string write_macro_with_user(std::string_view name, ParameterMap parameters,
                                  const std::string& user_key);
std::string write_macro_with_space_key(std::string_view name, ParameterMap parameters);
std::string write_macro_with_spaces(std::string_view name, ParameterMap parameters);
std::string write_space_attachments_macro(ParameterMap parameters);
std::string write_network_macro(ParameterMap parameters);
Result<std::string> write_attachment_viewer_macro(std::string_view name, ParameterMap parameters);

// --- raw blocks -------------------------------------------------------------
// A raw block opens where a block may (a line's start, after the markers of
// the containers it stands in) and closes at the margin; one that does not
// close, has text after its closing run, or opens inside a line of text is a
// failure naming its line.
Result<std::string> stash_raw_storage_blocks(std::string_view text, Context& ctx);
// Whether it may change a text.
bool raw_storage_blocks_may_change(std::string_view text);

// --- task lists, layout cells -----------------------------------------------
std::string convert_checkbox_lists(std::string_view html);
// Whether it may change a text.
bool checkbox_lists_may_change(std::string_view html);
Result<std::vector<std::string>> render_layout_cells(const std::vector<std::string>& cells,
                                                     const Context& ctx);

// --- CommonMark -------------------------------------------------------------
// A word of the dialect push cannot read whole (a link of a "velmora-"
// scheme, a marker left where nothing reads it): what would be stored is
// something else, so the conversion is refused. The line (from 1) of the
// text rendered, what is wrong and how to put it right.
struct DialectFault {
  std::size_t line = 0;
  std::string message, hint;
};

// The text rendered to HTML with the dialect's extensions; every element the
// renderer writes is well-formed XML. What it cannot carry into storage (a
// code block's words after its language) is added to `problems`.
// With `problem_line`, the line of `markdown` of the first problem added,
// where one line holds it. The first word push cannot read goes to `fault`.
std::string render_commonmark(std::string_view markdown, std::vector<std::string>& problems,
                              std::optional<std::size_t>* problem_line, std::optional<DialectFault>& fault);
// The same rendering, of a text of many pieces (`set_push_piece_bytes`)
// piece by piece where it can be cut, else whole; any problem or fault is
// told as the whole's rendering tells it.
std::string render_commonmark_in_pieces(std::string_view markdown, std::vector<std::string>& problems,
                                        std::optional<std::size_t>* problem_line,
                                        std::optional<DialectFault>& fault);
// Where `text` may be cut into pieces of at least `piece` bytes that
// CommonMark reads each as it reads them in the whole text, with HTML that
// joins into the whole's: the offsets of the pieces after the first. None
// where the text holds what is read across it (a definition, a metadata
// block) or what the cuts do not follow (a fence or HTML block that is not
// at the margin).
std::vector<std::size_t> commonmark_cuts(std::string_view text, std::size_t piece);

}  // namespace velmora::push
