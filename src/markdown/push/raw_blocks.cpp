// Raw storage blocks on push.
#include "markdown/dialect.h"
#include "markdown/push/internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>

namespace velmora::push {
namespace {

constexpr std::string_view kTag = dialect::kStorageFenceTag;
constexpr std::string_view kOpener = "```velmora-storage";
static_assert(kOpener.substr(3) == kTag);

}  // namespace

bool raw_storage_blocks_may_change(std::string_view text) {
  return text.find(kOpener) != std::string_view::npos;
}

namespace {

// The first line from `from` on that starts at the margin with a raw block's
// closing run: three backticks close on a longer run too, a longer fence
// only on a run of its own length. Lines past the end when none does.
std::size_t margin_close(const std::vector<std::string_view>& lines, std::size_t from, std::size_t length) {
  for (std::size_t j = from; j < lines.size(); ++j) {
    if (!lines[j].starts_with('`')) continue;
    const std::size_t run = dialect::leading_run(lines[j], '`');
    if (length == 3 ? run >= 3 : run == length) return j;
  }
  return lines.size();
}

// What follows a closing line's run: nothing but blanks on a closing line.
std::string_view after_close(std::string_view line, std::size_t length) {
  return line.substr(length == 3 ? dialect::leading_run(line, '`') : length);
}

// The list items open at a line, taken only for an opening line indented
// four spaces or more (most stand three in at most, where a block may
// always open): the lines before it are taken then, but for code blocks and
// the raw blocks taken out.
class LazyItemColumns {
 public:
  LazyItemColumns(const std::vector<std::string_view>& lines, const CodeFences& fences)
      : lines_(lines), fences_(fences) {}

  bool block_may_open(std::size_t line, std::size_t indent) {
    if (indent <= 3) return true;
    std::size_t spaces = 0;
    while (fed_ < line) {
      if (next_skipped_ < skipped_.size() && skipped_[next_skipped_].first <= fed_) {
        // The opening line is the item's (or the text's) own.
        if (skipped_[next_skipped_].first == fed_) columns_.take(lines_[fed_], spaces);
        fed_ = std::max(fed_, skipped_[next_skipped_++].second);
        continue;
      }
      if (const std::optional<std::size_t> last = fences_.closing_line(fed_)) {
        fed_ = *last + 1;
        continue;
      }
      columns_.take(lines_[fed_++], spaces);
    }
    if (fed_ == line) columns_.take(lines_[fed_++], spaces);
    return columns_.block_may_open(indent);
  }
  // Lines [first, end) were a raw block, opened on the first.
  void skip(std::size_t first, std::size_t end) {
    if (end > fed_) skipped_.emplace_back(first, end);
  }

 private:
  const std::vector<std::string_view>& lines_;
  const CodeFences& fences_;
  ItemColumns columns_;
  std::size_t fed_ = 0, next_skipped_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> skipped_;
};

}  // namespace

Result<std::string> stash_raw_storage_blocks(std::string_view text, Context& ctx) {
  if (!raw_storage_blocks_may_change(text)) return std::string(text);
  const std::vector<std::string_view> lines = split_lines(text);
  const CodeFences fences(lines);
  LazyItemColumns columns(lines, fences);
  auto begin_of = [&](std::size_t k) { return static_cast<std::size_t>(lines[k].data() - text.data()); };
  auto end_of = [&](std::size_t k) { return begin_of(k) + lines[k].size(); };
  auto fail = [&](std::string message, std::size_t line) {
    return located(Error(std::move(message)), ctx, text, line);
  };
  constexpr std::string_view kUnterminated = "unterminated velmora storage block";
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;  // the first line not yet passed
  for (std::size_t search = text.find(kOpener); search != std::string_view::npos && i < lines.size();
       search = i < lines.size() ? text.find(kOpener, begin_of(i)) : std::string_view::npos) {
    // Up to the opener's line; a code block opened on an earlier line that
    // is still open holds it as its text.
    bool in_code = false;
    while (i + 1 < lines.size() && begin_of(i + 1) <= search) {
      const std::optional<std::size_t> last = fences.closing_line(i);
      i = last ? *last + 1 : i + 1;
      if (last && begin_of(*last) > search) {
        in_code = true;
        break;
      }
    }
    if (in_code || i >= lines.size()) continue;
    const std::string_view line = lines[i];
    const std::size_t found = search - begin_of(i);
    // A longer run of backticks before the tag opens a longer fence; only
    // white space may follow the tag.
    std::size_t fence = found;
    while (fence > 0 && line[fence - 1] == '`') --fence;
    const std::size_t length = found + 3 - fence;
    const bool opener = text::is_blank(line.substr(found + kOpener.size()));
    // Where a block starts: after the indentation, block-quote markers and
    // list markers in front of it.
    const std::size_t at = static_cast<std::size_t>(strip_containers(line, true).data() - line.data());
    if (fence == at && dialect::is_collapsed_fence(line.substr(at))) {
      return fail(fmt::format("the opening and closing lines of a velmora storage block stand on one line: {}",
                              text::trim(line)),
                  i);
    }
    if (!opener || fence != at || !columns.block_may_open(i, leading_spaces(line))) {
      // The info text of a code block's opening line ("~~~sh
      // ```velmora-storage"), or text: never a raw block. Where a closing
      // line follows, older releases read one there, in a line of text.
      const std::optional<std::size_t> last = fences.closing_line(i);
      if (last && fence != at) {
        i = *last + 1;
        continue;
      }
      // An opening line indented as code after a blank line is that code's.
      const bool indented_code = fence == at && (i == 0 || text::is_blank(lines[i - 1]));
      if (opener && !indented_code && margin_close(lines, i + 1, length) < lines.size()) {
        return fail(
            "a raw storage block opens on a line of its own: ```velmora-storage stands at the start of its line "
            "(after at most three spaces, a list item's marker or a block quote's `>`)",
            i);
      }
      i = last ? *last + 1 : i + 1;
      continue;
    }
    // Opened after a list item's marker, an indentation or a block quote's
    // marker, a fence that closes inside that container is its code, as
    // CommonMark reads it; closed at the margin, it is the container's
    // storage, as pull writes an item kept as storage.
    if (at > 0) {
      if (const std::optional<std::size_t> last = fences.closing_line(i); last && !lines[*last].starts_with('`')) {
        i = *last + 1;
        continue;
      }
    }
    // Blank lines right after the tag line are not part of the XML.
    std::size_t xml_first = i + 1;
    while (xml_first < lines.size() && text::is_blank(lines[xml_first])) ++xml_first;
    if (xml_first >= lines.size()) return fail(std::string(kUnterminated), i);
    std::size_t close = xml_first;
    std::string_view xml;
    if (margin_close(lines, xml_first, length) == xml_first) {
      // The closing line right after the blank lines: no raw block when the
      // tag line is directly followed by it (a code block of that
      // language), an empty fragment of the last blank line otherwise.
      if (xml_first == i + 1) {
        i = xml_first + 1;
        continue;
      }
      xml = lines[xml_first - 1];
    } else {
      close = margin_close(lines, xml_first + 1, length);
      if (close >= lines.size()) return fail(std::string(kUnterminated), i);
      xml = text.substr(begin_of(xml_first), end_of(close - 1) - begin_of(xml_first));
    }
    if (!text::is_blank(after_close(lines[close], length))) {
      return fail(fmt::format("{} (text follows its closing {} on the same line)", kUnterminated,
                              std::string(length, '`')),
                  close);
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, begin_of(i) + fence - copied));
    const std::string token = ctx.xml_token(ctx.raw_xml.size());
    out += token;
    ctx.raw_xml.emplace_back(xml);
    note_token_lines(ctx, token, text.substr(begin_of(i) + fence, end_of(close) - begin_of(i) - fence));
    copied = end_of(close);
    columns.skip(i, close + 1);
    i = close + 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace velmora::push
