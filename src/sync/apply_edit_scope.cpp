#include "sync/apply_edit_scope.h"

#include <dtl/dtl.hpp>
#include <fmt/format.h>

#include <algorithm>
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
  // Text that ends with a fence right under it (a comment that annotates
  // the fence, say): as after any fence, the next line starts a new block.
  bool closed = false;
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
          segment.closed = true;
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
  const bool ends_in_fence = s.fence || s.closed;
  const std::size_t to = ends_in_fence ? s.last : std::min(s.last + 1, lines - 1);
  for (std::size_t k = from; k <= to; ++k)
    if (edit.deleted[k]) return true;
  const std::size_t gap_from = s.fence ? s.first + 1 : s.first;
  const std::size_t gap_to = ends_in_fence ? s.last : s.last + 1;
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

// How many of `blocks`, from `at` on, `storage` is made of: their bytes end
// to end, with white space only between two that are no text, where a
// parser reads a blank text node (no block) and nothing else changes. Then
// `storage` parses into just those blocks, and is not parsed again; nothing
// when it is not so.
std::optional<std::size_t> tiled_by(std::string_view storage, const std::vector<TopLevelBlock>& blocks,
                                    std::size_t at) {
  std::size_t pos = 0, count = 0;
  bool after_text = false;
  for (;;) {
    std::size_t next = pos;
    while (next < storage.size() && (storage[next] == ' ' || storage[next] == '\t' || storage[next] == '\n' ||
                                     storage[next] == '\r'))
      ++next;
    const bool spaced = next > pos;
    if (next == storage.size()) {
      if (spaced && after_text) return std::nullopt;
      return count;
    }
    if (at + count >= blocks.size()) return std::nullopt;
    const TopLevelBlock& block = blocks[at + count];
    if (spaced && (after_text || block.text)) return std::nullopt;
    if (storage.substr(next, block.bytes().size()) != block.bytes()) return std::nullopt;
    pos = next + block.bytes().size();
    after_text = block.text;
    ++count;
  }
}

}  // namespace

std::optional<Error> edit_scope_error(const LocalDocument& document, std::string_view pulled,
                                      std::string_view written, const DocumentIndex& index,
                                      std::string_view web_base) {
  return edit_scope(document, pulled, written, std::nullopt, index, web_base).refusal;
}

EditScope edit_scope(const LocalDocument& document, std::string_view pulled, std::string_view written,
                     std::optional<std::string_view> stored, const DocumentIndex& index, std::string_view web_base) {
  if (!document.sidecar.last_pulled_body_markdown) return {};
  const Lines before = lines_of_text(text::trim(*document.sidecar.last_pulled_body_markdown));
  const Lines after = lines_of_text(text::trim(document.body));
  const std::vector<Segment> segments = segments_of(before);
  const LineEdit edit = line_edit(before, after);

  // Each block as pulled, with the Markdown block it comes from. The
  // blocks converted one by one must be the page's: otherwise which lines
  // a block comes from is not known, and nothing is said.
  const auto whole = top_level_block_spans(pulled);
  if (!whole) return {};
  std::vector<std::size_t> block_segment;
  std::size_t at = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    auto storage = prepare_markdown_for_push(document, joined(before, segments[s]), index, true, web_base);
    if (!storage.ok()) return {};
    // Mostly the segment converts alone to the very bytes of its blocks in
    // the page.
    if (const auto tiled = tiled_by(*storage, *whole, at)) {
      block_segment.insert(block_segment.end(), *tiled, s);
      at += *tiled;
      continue;
    }
    const auto blocks = top_level_block_spans(*storage);
    if (!blocks) return {};
    for (const TopLevelBlock& block : *blocks) {
      if (at >= whole->size() || !(*whole)[at].shows_as(block)) return {};
      block_segment.push_back(s);
      ++at;
    }
  }
  if (at != whole->size()) return {};

  const auto now = top_level_block_spans(written);
  if (!now) return {};
  // The block of `written` each untouched block as pulled is written as.
  std::vector<std::pair<std::size_t, std::size_t>> untouched;  // (pulled block, written block)
  std::size_t next = 0;
  for (std::size_t b = 0; b < whole->size(); ++b) {
    const Segment& segment = segments[block_segment[b]];
    if (touched(segment, edit)) continue;
    while (next < now->size() && !(*now)[next].shows_as((*whole)[b])) ++next;
    if (next < now->size()) {
      untouched.emplace_back(b, next++);
      continue;
    }
    const std::size_t line = edit.now[segment.first] + 1 + body_line_offset(document);
    return {cli_error_with_hint(
                CliErrorKind::InvalidInput,
                fmt::format("document {} (line {}): writing the edit would also change the block at this line, "
                            "which the edit did not touch; nothing was written",
                            path_text(document.index_path), line),
                "make this edit in Confluence, or put a blank line between the edit and that block"),
            std::nullopt};
  }
  if (!stored) return {};

  // The stored page's blocks must be the pulled Markdown's, one for one,
  // for a block's bytes to be known.
  // Most often Confluence holds the very bytes of today's push: those blocks.
  const auto held = *stored == pulled ? whole : top_level_block_spans(*stored);
  if (!held || held->size() != whole->size()) return {};
  for (std::size_t b = 0; b < whole->size(); ++b)
    if (!(*held)[b].shows_as((*whole)[b])) return {};
  std::string kept;
  kept.reserve(std::max(written.size(), stored->size()));
  std::size_t copied = 0;
  for (const auto& [b, w] : untouched) {
    const TopLevelBlock& from = (*held)[b];
    const TopLevelBlock& to = (*now)[w];
    kept.append(written.substr(copied, to.begin - copied));
    kept.append(stored->substr(from.begin, from.end - from.begin));
    copied = to.end;
  }
  kept.append(written.substr(copied));
  return {std::nullopt, std::move(kept)};
}

}  // namespace velmora
