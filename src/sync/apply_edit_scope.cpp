#include "sync/apply_edit_scope.h"

#include <dtl/dtl.hpp>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "markdown/dialect.h"
#include "markdown/storage_measure.h"
#include "markdown/text_util.h"
#include "records/error_kinds.h"
#include "sync/line_merge.h"
#include "sync/push_links.h"

namespace velmora {

namespace {

using Lines = std::vector<std::string>;

// A fence of the dialect, or a code block, opening at the start of a line.
struct Opening {
  char marker = 0;
  std::size_t run = 0;
  bool code = false;    // a code block: any longer run closes it
  bool layout = false;  // a layout section: the next section joins it
};

std::optional<Opening> opening(std::string_view line) {
  if (line.empty() || (line[0] != ':' && line[0] != '~' && line[0] != '`')) return std::nullopt;
  const std::size_t run = dialect::leading_run(line, line[0]);
  if (run < 3) return std::nullopt;
  const std::string_view rest = line.substr(run);
  if (line[0] == '`') return Opening{'`', run, true, false};
  if (line[0] == '~' && rest.starts_with(dialect::kLayoutSectionHeader.substr(4)))
    return Opening{'~', run, false, true};
  if (rest.starts_with("velmora-")) return Opening{line[0], run, false, false};
  if (line[0] == '~') return Opening{'~', run, true, false};
  return std::nullopt;
}

bool closes(const Opening& open, std::string_view line) {
  const std::string_view t = text::trim(line);
  if (open.code) {
    const std::size_t run = dialect::leading_run(t, open.marker);
    return run >= open.run && run == t.size();
  }
  return t.size() == open.run && dialect::leading_run(t, open.marker) == open.run;
}

// The lines [first, last] of one top-level block of the Markdown. A fence
// is a block of its own from its header to its closing line (a layout's
// sections together), and the line after it starts the next; any other
// block runs to a blank line that a line at the margin follows.
struct Segment {
  std::size_t first = 0, last = 0;
  bool fence = false;
};

std::vector<Segment> segments_of(const Lines& lines) {
  std::vector<Segment> out;
  const std::size_t n = lines.size();
  // The line after the fence opening at `i` closes (or the end).
  auto past_fence = [&](std::size_t i, const Opening& open) {
    std::size_t j = i + 1;
    while (j < n && !closes(open, lines[j])) ++j;
    if (j >= n) return n;
    if (!open.layout) return j + 1;
    std::size_t next = j + 1;
    while (next < n && text::is_blank(lines[next])) ++next;
    if (next < n) {
      if (auto again = opening(lines[next]); again && again->layout) return next;  // the caller reads on
    }
    return j + 1;
  };
  std::size_t i = 0;
  while (i < n) {
    if (text::is_blank(lines[i])) {
      ++i;
      continue;
    }
    Segment segment{i, i, false};
    if (auto open = opening(lines[i])) {
      segment.fence = true;
      std::size_t end = past_fence(i, *open);
      // The sections of one layout in a row.
      while (end < n && open->layout && !text::is_blank(lines[end]) && opening(lines[end]) &&
             opening(lines[end])->layout) {
        end = past_fence(end, *opening(lines[end]));
      }
      segment.last = end - 1;
      out.push_back(segment);
      i = end;
      continue;
    }
    std::size_t j = i;
    while (j < n) {
      if (j > i) {
        if (auto open = opening(lines[j])) {
          // A fence right under text: taken with it, and the block ends.
          j = past_fence(j, *open);
          while (j < n && open->layout && opening(lines[j]) && opening(lines[j])->layout)
            j = past_fence(j, *opening(lines[j]));
          break;
        }
      }
      if (text::is_blank(lines[j])) {
        std::size_t next = j;
        while (next < n && text::is_blank(lines[next])) ++next;
        // Indented lines after a blank line belong to the block (a list
        // item's paragraphs, indented code).
        if (next >= n || (lines[next][0] != ' ' && lines[next][0] != '\t')) break;
        j = next;
        continue;
      }
      ++j;
    }
    segment.last = j - 1;
    while (segment.last > segment.first && text::is_blank(lines[segment.last])) --segment.last;
    out.push_back(segment);
    i = j;
  }
  return out;
}

// What the edit did to the lines as pulled: each line deleted or kept (and
// where it stands now), and the lines inserted before each line.
struct LineEdit {
  std::vector<bool> deleted;
  std::vector<std::size_t> inserted_before;  // size: lines + 1
  std::vector<std::size_t> now;              // line now, for kept lines
};

LineEdit line_edit(const Lines& before, const Lines& after) {
  LineEdit edit;
  edit.deleted.assign(before.size(), false);
  edit.inserted_before.assign(before.size() + 1, 0);
  edit.now.assign(before.size(), 0);
  dtl::Diff<std::string, Lines> diff(before, after);
  diff.compose();
  std::size_t b = 0, a = 0;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_COMMON) {
      edit.now[b++] = a++;
    } else if (info.type == dtl::SES_DELETE) {
      edit.deleted[b++] = true;
    } else {
      ++edit.inserted_before[b];
      ++a;
    }
  }
  return edit;
}

// Whether the edit touched a block: changed one of its lines, or, for text,
// added or removed a line right beside it (which joins it).
bool touched(const Segment& s, const LineEdit& edit) {
  const std::size_t lines = edit.deleted.size();
  const std::size_t from = s.fence || s.first == 0 ? s.first : s.first - 1;
  const std::size_t to = s.fence ? s.last : std::min(s.last + 1, lines - 1);
  for (std::size_t k = from; k <= to; ++k)
    if (edit.deleted[k]) return true;
  const std::size_t gap_from = s.fence ? s.first + 1 : s.first;
  const std::size_t gap_to = s.fence ? s.last : s.last + 1;
  for (std::size_t g = gap_from; g <= gap_to; ++g)
    if (edit.inserted_before[g] != 0) return true;
  return false;
}

std::string joined(const Lines& lines, const Segment& s) {
  std::string out;
  for (std::size_t k = s.first; k <= s.last; ++k) {
    if (k > s.first) out += '\n';
    out += lines[k];
  }
  return out;
}

}  // namespace

std::optional<Error> edit_scope_error(const LocalDocument& document, std::string_view pulled,
                                      std::string_view written, const DocumentIndex& index,
                                      std::string_view web_base) {
  if (!document.sidecar.last_pulled_body_markdown) return std::nullopt;
  const Lines before = lines_of_text(text::trim(*document.sidecar.last_pulled_body_markdown));
  const Lines after = lines_of_text(text::trim(document.body));
  const std::vector<Segment> segments = segments_of(before);
  const LineEdit edit = line_edit(before, after);

  // Each block as pulled, with the Markdown block it comes from. The
  // blocks converted one by one must be the page's: otherwise which lines
  // a block comes from is not known, and nothing is said.
  const auto whole = top_level_blocks(pulled);
  if (!whole) return std::nullopt;
  std::vector<std::size_t> block_segment;
  std::size_t at = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    auto storage = prepare_markdown_for_push(document, joined(before, segments[s]), index, true, web_base);
    if (!storage.ok()) return std::nullopt;
    const auto blocks = top_level_blocks(*storage);
    if (!blocks) return std::nullopt;
    for (const std::string& block : *blocks) {
      if (at >= whole->size() || (*whole)[at] != block) return std::nullopt;
      block_segment.push_back(s);
      ++at;
    }
  }
  if (at != whole->size()) return std::nullopt;

  const auto now = top_level_blocks(written);
  if (!now) return std::nullopt;
  std::size_t next = 0;
  for (std::size_t b = 0; b < whole->size(); ++b) {
    const Segment& segment = segments[block_segment[b]];
    if (touched(segment, edit)) continue;
    while (next < now->size() && (*now)[next] != (*whole)[b]) ++next;
    if (next < now->size()) {
      ++next;
      continue;
    }
    const std::size_t line = edit.now[segment.first] + 1 + body_line_offset(document);
    return cli_error_with_hint(
        CliErrorKind::InvalidInput,
        fmt::format("document {} (line {}): writing the edit would also change the block at this line, which the "
                    "edit did not touch; nothing was written",
                    path_text(document.index_path), line),
        "make this edit in Confluence, or put a blank line between the edit and that block");
  }
  return std::nullopt;
}

}  // namespace velmora
