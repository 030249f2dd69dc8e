/*
 * Diffs each side against the base into hunks, sorts the hunks of both sides together by base
 * position and walks them in groups that overlap. Each group is applied to the base once per side,
 * and the two results are compared to tell the same change from a conflict. Base lines between
 * groups are copied over as the walk moves forward, which works only on sorted hunks.
 */
#include "sync/line_merge.h"

#include <dtl/dtl.hpp>

#include <algorithm>

namespace velmora {

namespace {

using Lines = std::vector<std::string>;

// The base lines [begin, end) one side replaced with `lines`.
struct Hunk {
  // Counted from 0; begin equals end for a pure insertion, which goes in before that base line.
  std::size_t begin = 0;
  std::size_t end = 0;
  Lines lines;
  bool ours = false;
};

// A run of deleted and inserted lines becomes one hunk, closed by the next common line, so hunks
// of one side never touch. Base a, b, c against a, x, c gives [1, 2) with x.
std::vector<Hunk> hunks_of(const Lines& base, const Lines& side, bool ours) {
  dtl::Diff<std::string, Lines> diff(base, side);
  diff.compose();
  std::vector<Hunk> hunks;
  std::size_t pos = 0;  // in base
  bool open = false;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_COMMON) {
      open = false;
      ++pos;
      continue;
    }
    if (!open) {
      hunks.push_back(Hunk{.begin = pos, .end = pos, .lines = {}, .ours = ours});
      open = true;
    }
    if (info.type == dtl::SES_DELETE) {
      hunks.back().end = ++pos;
    } else {
      hunks.back().lines.push_back(line);
    }
  }
  return hunks;
}

// Base lines [begin, end) with the given hunks of one side (all inside it)
// applied.
Lines apply_hunks(const Lines& base, std::size_t begin, std::size_t end, const std::vector<const Hunk*>& hunks) {
  Lines out;
  // The hunks must come in base order, as pos only moves forward; with none, the base lines come
  // out unchanged.
  std::size_t pos = begin;
  for (const Hunk* h : hunks) {
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(pos),
               base.begin() + static_cast<std::ptrdiff_t>(h->begin));
    out.insert(out.end(), h->lines.begin(), h->lines.end());
    pos = h->end;
  }
  out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(pos),
             base.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

}  // namespace

namespace {

template <typename Line>
std::vector<Line> split_at_line_ends(std::string_view text) {
  std::vector<Line> lines;
  // One line more than there are "\n": an empty text gives one empty line, and joining with "\n"
  // gives the text back.
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      return lines;
    }
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

Lines lines_of_text(std::string_view text) { return split_at_line_ends<std::string>(text); }

std::vector<std::string_view> line_views(std::string_view text) { return split_at_line_ends<std::string_view>(text); }

LineMerge merge_lines(std::string_view base_text, std::string_view ours_text, std::string_view theirs_text) {
  const Lines base = lines_of_text(base_text);
  const Lines ours = lines_of_text(ours_text);
  std::vector<Hunk> hunks = hunks_of(base, ours, true);
  std::vector<Hunk> theirs = hunks_of(base, lines_of_text(theirs_text), false);
  hunks.insert(hunks.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
  // An insertion sorts before a change starting at the same base line, so
  // it goes in front of it rather than against it.
  std::stable_sort(hunks.begin(), hunks.end(),
                   [](const Hunk& a, const Hunk& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });

  LineMerge merge;
  Lines out;
  std::size_t pos = 0;
  // How far `ours` has run ahead of the base before the current group.
  std::ptrdiff_t ours_shift = 0;
  for (std::size_t i = 0; i < hunks.size();) {
    const std::size_t begin = hunks[i].begin;
    std::size_t end = hunks[i].end;
    std::vector<const Hunk*> mine, other;
    std::size_t j = i;
    for (; j < hunks.size(); ++j) {
      const Hunk& h = hunks[j];
      // The strict < keeps touching changes apart: [1, 2) and [2, 3) make two groups, while [1, 3)
      // and [2, 5) make one, [1, 5). Two insertions at one place have empty ranges, which <
      // misses, so the second test joins them.
      const bool overlaps = h.begin < end || (j > i && h.begin == h.end && begin == end && h.begin == begin);
      if (j > i && !overlaps) break;
      end = std::max(end, h.end);
      (h.ours ? mine : other).push_back(&h);
    }
    i = j;
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(pos),
               base.begin() + static_cast<std::ptrdiff_t>(begin));
    Lines ours_part = apply_hunks(base, begin, end, mine);
    if (!mine.empty() && !other.empty()) {
      Lines theirs_part = apply_hunks(base, begin, end, other);
      if (ours_part != theirs_part) {
        const std::size_t first = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(begin) + ours_shift);
        const std::size_t count = ours_part.size();
        const std::size_t last_line = std::min(count == 0 ? first + 1 : first + count, ours.size());
        merge.conflicts.push_back(LineConflict{std::min(first + 1, last_line), last_line});
      }
    }
    const Lines& taken = mine.empty() ? apply_hunks(base, begin, end, other) : ours_part;
    out.insert(out.end(), taken.begin(), taken.end());
    // Without a hunk of ours, ours_part is the base lines themselves and the shift stays as it
    // was.
    ours_shift += static_cast<std::ptrdiff_t>(ours_part.size()) - static_cast<std::ptrdiff_t>(end - begin);
    pos = end;
  }
  out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(pos), base.end());
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) merge.text.push_back('\n');
    merge.text += out[k];
  }
  return merge;
}

}  // namespace velmora
