// A large body rendered piece by piece. CommonMark's tree and the HTML its
// renderer builds take several times the text they come from, all at once
// beside the body; cut where every piece reads as it does inside the whole,
// a body of megabytes needs the working memory of one piece instead. The
// pieces' HTML joined is the whole's, byte for byte.
#include "markdown/dialect.h"
#include "markdown/push/internal.h"
#include "markdown/push/to_storage.h"
#include "records/utf8.h"

#include <atomic>

namespace velmora::push {
namespace {

std::atomic<std::size_t> piece_bytes{kPushPieceBytes};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `line` closes a fenced code block opened at the margin by a run of
// `length` `marker`s, as CommonMark reads it: at most three spaces, a run at
// least as long, then nothing but white space.
bool closes_fence(std::string_view line, char marker, std::size_t length) {
  const std::size_t indent = dialect::leading_run(line, ' ');
  if (indent > 3) return false;
  const std::size_t run = dialect::leading_run(line.substr(indent), marker);
  if (run < length) return false;
  for (std::size_t i = indent + run; i < line.size(); ++i)
    if (line[i] != ' ' && line[i] != '\t') return false;
  return true;
}

// Where `line`'s own text starts past indentation and the marks of the
// containers it may stand in (block quotes, list items): anything past
// them that could open a fence or an HTML block is then seen, wherever it
// stands. Generous on purpose: a digit or a dash of text is skipped too.
std::size_t past_container_marks(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ' || c == '\t' || c == '>' || c == '-' || c == '*' || c == '+' || c == '.' || c == ')' ||
        (c >= '0' && c <= '9')) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

std::vector<std::size_t> commonmark_cuts(std::string_view text, std::size_t piece) {
  // Link reference and footnote definitions are read by the whole document;
  // a metadata block is only taken off the document's start; a lone carriage
  // return ends a line that the scan below would not see end; CommonMark's
  // scanners match a line's text only where it is valid UTF-8 (a fence's
  // info, a comment's end).
  if (text.find("]:") != std::string_view::npos || text.find("[^") != std::string_view::npos ||
      text.find('\r') != std::string_view::npos || text.starts_with("---") || text.starts_with("+++") ||
      !is_valid_utf8(text)) {
    return {};
  }
  std::vector<std::size_t> cuts;
  std::size_t last = 0;
  char fence = 0;  // the marker of the code block open at the margin
  std::size_t fence_length = 0;
  bool after_comment = false;  // the last line with text was a comment on its own
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    const std::size_t next = end + 1;
    if (fence != 0) {
      if (closes_fence(line, fence, fence_length)) fence = 0;
      begin = next;
      continue;
    }
    if (line.empty()) {
      begin = next;
      continue;
    }
    // A line at the margin that starts with a letter, after an empty line:
    // the blank line ended any paragraph, and a line neither indented nor
    // marked continues no list item or block quote, so every block before
    // it is closed and it opens a paragraph (or a table) at the top. A
    // comment line right above may be a marker for it: they stay together.
    const bool after_empty = begin >= 2 && text[begin - 1] == '\n' && text[begin - 2] == '\n';
    if (after_empty && is_ascii_letter(line.front()) && !after_comment && begin - last >= piece) {
      cuts.push_back(begin);
      last = begin;
    }
    after_comment = false;
    const std::size_t own = past_container_marks(line);
    const std::string_view rest = line.substr(own);
    if (rest.starts_with("```") || rest.starts_with("~~~")) {
      // Only a fence at the margin stands at the top for sure; one in a
      // container or indented is not followed.
      if (own != 0) return {};
      // Backticks in a backtick fence's info make the line text.
      const std::size_t run = dialect::leading_run(rest, rest.front());
      if (rest.front() == '`' && rest.find('`', run) != std::string_view::npos) return {};
      fence = rest.front();
      fence_length = run;
    } else if (rest.starts_with('<')) {
      // An HTML block may run over blank lines and hold fences; only a
      // comment that ends on its own line at the margin is known to end.
      if (own != 0 || !rest.starts_with("<!--") || rest.find("-->", 4) == std::string_view::npos) return {};
      after_comment = true;
    }
    begin = next;
  }
  return cuts;
}

std::string render_commonmark_in_pieces(std::string_view markdown, std::vector<std::string>& problems,
                                        std::optional<std::size_t>* problem_line,
                                        std::optional<DialectFault>& fault) {
  const std::size_t piece = piece_bytes.load(std::memory_order_relaxed);
  const std::vector<std::size_t> cuts =
      piece == 0 || markdown.size() / 4 < piece ? std::vector<std::size_t>() : commonmark_cuts(markdown, piece);
  if (cuts.empty()) return render_commonmark(markdown, problems, problem_line, fault);
  std::string out;
  // Room that is never written costs no memory; growing would copy.
  out.reserve(markdown.size() * 2);
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t begin = k == 0 ? 0 : cuts[k - 1], end = k == cuts.size() ? markdown.size() : cuts[k];
    std::vector<std::string> piece_problems;
    std::optional<std::size_t> piece_line;
    std::optional<DialectFault> piece_fault;
    const std::string html = render_commonmark(markdown.substr(begin, end - begin), piece_problems,
                                               problem_line != nullptr ? &piece_line : nullptr, piece_fault);
    // A problem is told in the whole's words and lines; and where the HTML
    // before ends inside a line, the whole's next block would have begun a
    // line of its own.
    if (!piece_problems.empty() || piece_fault || (!out.empty() && out.back() != '\n')) {
      out = std::string();
      return render_commonmark(markdown, problems, problem_line, fault);
    }
    out += html;
  }
  return out;
}

}  // namespace velmora::push

namespace velmora {

void set_push_piece_bytes(std::size_t bytes) { push::piece_bytes.store(bytes, std::memory_order_relaxed); }

}  // namespace velmora
