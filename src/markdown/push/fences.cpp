// Layout sections and the admonition, expand, code and noformat fences on push.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/push/internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace velmora::push {

// Room for lines of about the length Markdown's are, so that the index is
// seldom grown and copied; counting them first would cost a pass.
namespace {
std::size_t lines_expected(std::string_view text) { return text.size() / 32 + 1; }
}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(lines_expected(text));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::string_view trim_trailing_ascii_blanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

bool is_closing_line(std::string_view line, std::string_view close) {
  return line.substr(0, close.size()) == close &&
         trim_trailing_ascii_blanks(line.substr(close.size())).empty();
}

Error unclosed_fence_error(Context& ctx, std::string_view header, std::string_view close, std::string message) {
  ctx.unclosed = Context::Unclosed{std::string(text::trim(header)), std::string(close)};
  return Error(std::move(message));
}

FenceKinds fence_kinds(std::string_view text) {
  constexpr std::string_view kName = "velmora-";
  FenceKinds kinds;
  for (std::size_t at = text.find(kName); at != std::string_view::npos; at = text.find(kName, at + kName.size())) {
    const std::string_view after = text.substr(at + kName.size());
    const char before = at == 0 ? '\n' : text[at - 1];
    // As the steps' own tests read them: code and noformat by their tag
    // anywhere, the others after a colon.
    kinds.code = kinds.code || after.starts_with(dialect::kCodeFenceTag.substr(kName.size()));
    kinds.noformat = kinds.noformat || after.starts_with(dialect::kNoformatFenceTag.substr(kName.size()));
    if (before == ':') {
      kinds.expand = kinds.expand || after.starts_with(dialect::kExpandFence.substr(dialect::kMacroFencePrefix.size()));
      for (std::string_view name : dialect::kAdmonitionNames) kinds.admonition = kinds.admonition || after.starts_with(name);
    }
    if (kinds.joined || (before != ':' && before != '~')) continue;
    std::size_t end = std::min(text.find('\n', at), text.size());
    while (end > at && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    const std::string_view rest = text.substr(at, end - at);
    kinds.joined = rest.ends_with(":::") || rest.ends_with("~~~");
  }
  return kinds;
}

std::optional<Error> collapsed_fence_error(std::string_view text, Context& ctx) {
  const std::vector<std::string_view> lines = split_lines(text);
  const CodeFences fences(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = text::trim(lines[i]);
    if (!t.empty() && (t[0] == ':' || t[0] == '~') && dialect::is_collapsed_fence(t)) {
      return located(Error(fmt::format("the opening and closing lines of a velmora fence stand on one line: {}", t)),
                     ctx, text, i);
    }
    if (const std::optional<std::size_t> last = fences.closing_line(i)) i = *last;  // a code block as it is
  }
  return std::nullopt;
}

std::optional<Error> unread_fence_error(std::string_view text, Context& ctx) {
  // Such a line holds a run of three markers right before "velmora-".
  bool held = false;
  for (std::size_t at = text.find("velmora-"); at != std::string_view::npos && !held;
       at = text.find("velmora-", at + 8)) {
    held = at >= 3 && (text[at - 1] == ':' || text[at - 1] == '~' || text[at - 1] == '`') &&
           text[at - 2] == text[at - 1] && text[at - 3] == text[at - 1];
  }
  if (!held) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(text);
  const CodeFences fences(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = text::trim(strip_containers(lines[i], true));
    const char marker = t.empty() ? '\0' : t[0];
    const std::size_t run = marker == ':' || marker == '~' || marker == '`' ? dialect::leading_run(t, marker) : 0;
    const std::string_view rest = run >= 3 ? t.substr(run) : std::string_view();
    const std::string_view head = rest.substr(0, rest.find_first_of(" \t"));
    const std::string_view name = head.size() > 8 ? head.substr(8) : std::string_view();
    // A backtick after the run makes the line inline code; the raw storage
    // block's own forms are its pass's to read.
    if (rest.starts_with("velmora-") && (marker != '`' || (t.find('`', run) == std::string_view::npos && name != "storage"))) {
      std::string message, hint;
      if (marker == ':' && name == "macro" && text::trim(rest) == head) {
        message = fmt::format("the generic macro fence `{}` names no macro", t);
        hint = "write the macro's storage name after it: `:::velmora-macro NAME`";
      } else if (!dialect::is_fence_name(marker, name)) {
        message = fmt::format("`{}` opens no velmora fence push knows", t);
        hint = marker == ':' ? "a macro fence is `:::velmora-` and a name of the dialect's list, or `:::velmora-macro` "
                               "and the macro's storage name"
               : marker == '~' ? "the fences of tildes are `~~~velmora-code`, `~~~velmora-noformat` and "
                                 "`~~~~velmora-layout-section`"
                               : "the fence of backticks is ```velmora-storage";
      } else {
        message = fmt::format("the fence line `{}` is read as no fence", t);
        hint = "a fence stands alone on its line (the expand fence's title and a code fence's language after the "
               "name), at the margin or indented to its list item's text, and all its lines in that item";
      }
      return located(Error(CliError(CliErrorKind::InvalidInput, std::move(message), std::move(hint))), ctx, text, i);
    }
    if (const std::optional<std::size_t> last = fences.closing_line(i)) i = *last;  // a code block as it is
  }
  return std::nullopt;
}

bool end_token_line(std::string& out, std::optional<std::string_view> next) {
  out += '\n';
  if (!next || text::is_blank(*next)) return false;
  out += '\n';
  return true;
}

namespace {

// The line without the block-quote markers and spaces in front of it.
std::string_view strip_quotes(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '>')) {
    line.remove_prefix(1);
  }
  return line;
}


// The run of a line that is only a fence run (and blanks): its length, else 0.
std::size_t closing_run(std::string_view line, char marker) {
  line = strip_quotes(line);
  std::size_t run = dialect::leading_run(line, marker);
  if (run < 3) return 0;
  for (char c : line.substr(run)) {
    if (c != ' ' && c != '\t' && c != '\r') return 0;
  }
  return run;
}

// The block quotes a line's prefix of markers and blanks opens.
std::size_t quote_depth(std::string_view prefix) {
  return static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '>'));
}

// The column the text at `at` of `line` starts in, a tab reaching the next
// multiple of four.
std::size_t column_at(std::string_view line, std::size_t at) {
  std::size_t column = 0;
  for (std::size_t k = 0; k < at; ++k) column = line[k] == '\t' ? (column / 4 + 1) * 4 : column + 1;
  return column;
}

}  // namespace

CodeFences::CodeFences(const std::vector<std::string_view>& lines) : lines_(lines) {}

void CodeFences::index_closes() const {
  // Most texts open no code block: the lines are read for their closes only
  // once one opens.
  indexed_ = true;
  const std::vector<std::string_view>& lines = lines_;
  longest_close_[0].assign(lines.size() + 1, 0);
  longest_close_[1].assign(lines.size() + 1, 0);
  for (std::size_t k = lines.size(); k-- > 0;) {
    // A line closes for the marker it begins with (after quotes) or none.
    const std::string_view stripped = strip_quotes(lines[k]);
    const int m = stripped.starts_with('`') ? 0 : stripped.starts_with('~') ? 1 : -1;
    for (int other = 0; other < 2; ++other) {
      const std::size_t run = other == m ? closing_run(lines[k], other == 0 ? '`' : '~') : 0;
      longest_close_[other][k] = std::max(run, longest_close_[other][k + 1]);
    }
  }
}

std::size_t CodeFences::copy_through(const std::vector<std::string_view>& lines, std::size_t i,
                                     std::string& out) const {
  const std::size_t last = closing_line(i).value_or(i);
  for (; i <= last; ++i) {
    out += lines[i];
    out += '\n';
  }
  return last;
}

std::optional<std::size_t> CodeFences::closing_line(std::size_t i) const {
  if (i >= lines_.size()) return std::nullopt;
  const std::string_view line = strip_containers(lines_[i], true);
  if (line.empty() || (line.front() != '`' && line.front() != '~')) return std::nullopt;
  const char marker = line.front();
  const std::size_t run = dialect::leading_run(line, marker);
  // A backtick in the info text makes the line inline code, not a fence.
  if (run < 3 || (marker == '`' && line.find('`', run) != std::string_view::npos)) return std::nullopt;
  const int m = marker == '`' ? 0 : 1;
  if (!indexed_) index_closes();
  if (longest_close_[m][i + 1] < run) return std::nullopt;
  // A closing fence stands at most three columns into its container, as
  // the opening one does: one four columns past the opening fence (after a
  // tab, say) is a line of the block's text.
  const std::size_t open_column = column_at(lines_[i], static_cast<std::size_t>(line.data() - lines_[i].data()));
  // And in the same block quote: a margin fence's text may hold "> ```".
  const std::size_t quotes = quote_depth(lines_[i].substr(0, static_cast<std::size_t>(line.data() - lines_[i].data())));
  // The last search for the same fence still answers where it found its
  // close past this line, or none: each line is passed once per kind of
  // fence, not once per opening.
  Search* last = nullptr;
  for (Search& s : searches_) {
    if (s.marker == marker && s.run == run && s.column == open_column && s.quotes == quotes) last = &s;
  }
  if (last != nullptr && last->from <= i + 1 && (!last->found || *last->found > i)) return last->found;
  if (last == nullptr) last = &searches_.emplace_back(Search{marker, run, open_column, quotes, 0, std::nullopt});
  last->from = i + 1;
  last->found.reset();
  for (std::size_t j = i + 1; j < lines_.size(); ++j) {
    if (closing_run(lines_[j], marker) < run) continue;
    const std::string_view close = strip_quotes(lines_[j]);
    const std::size_t before = static_cast<std::size_t>(close.data() - lines_[j].data());
    if (column_at(lines_[j], before) <= open_column + 3 && quote_depth(lines_[j].substr(0, before)) == quotes) {
      last->found = j;
      break;
    }
  }
  return last->found;
}

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

namespace {

// "- - -" or "* * *": a thematic break, which opens no item.
bool is_thematic_break(std::string_view line) {
  const char c = line.front();
  return (c == '-' || c == '*') && line.find_first_not_of(std::string{c, ' ', '\t'}) == std::string_view::npos &&
         std::count(line.begin(), line.end(), c) >= 3;
}

}  // namespace

bool ItemColumns::take(std::string_view line, std::size_t& indent) {
  indent = leading_spaces(line);
  const std::string_view rest = line.substr(indent);
  if (text::is_blank(rest)) return false;
  // A line less indented than an item's content ends that item.
  while (!open_.empty() && open_.back() > indent) open_.pop_back();
  base_ = open_.empty() ? 0 : open_.back();
  const bool placed = indent == 0 || (!open_.empty() && open_.back() == indent);
  // One line may open an item in an item ("- - - a"), each after the
  // marker before it, as pull writes nested lists that start together.
  std::size_t column = indent;
  std::string_view after = rest;
  while (!after.empty() && !is_thematic_break(after)) {
    std::size_t marker = 0;
    if (after.front() == '-' || after.front() == '*' || after.front() == '+') {
      marker = 1;
    } else {
      while (marker < after.size() && marker < 9 && after[marker] >= '0' && after[marker] <= '9') ++marker;
      if (marker == 0 || marker >= after.size() || (after[marker] != '.' && after[marker] != ')')) break;
      ++marker;
    }
    if (marker == after.size()) {
      open_.push_back(column + marker + 1);  // an item that starts empty
      break;
    }
    if (after[marker] != ' ') break;
    const std::size_t spaces = leading_spaces(after.substr(marker));
    // Five spaces or more start an indented code block one space in.
    const bool code = spaces > 4 || marker + spaces == after.size();
    open_.push_back(column + marker + (code ? 1 : spaces));
    if (code) break;
    column = open_.back();
    after = after.substr(marker + spaces);
  }
  return placed;
}

std::string outdented_lines(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end,
                            std::size_t indent) {
  std::string out;
  for (std::size_t j = first; j < end; ++j) {
    if (j > first) out += '\n';
    out += lines[j].substr(std::min(indent, leading_spaces(lines[j])));
  }
  return out;
}

std::string cdata_text(std::string_view text) { return text::replace_all(text, "]]>", "]]]]><![CDATA[>"); }

// ---------------------------------------------------------------------------
// Layout sections.
namespace {

bool is_layout_header(std::string_view line) {
  std::string_view t = text::trim_start(line);
  return t.substr(0, dialect::kLayoutSectionHeader.size()) == dialect::kLayoutSectionHeader;
}

// Text without trailing white space, as the layout lines are compared.
std::string_view rtrim(std::string_view s) { return text::trim_end(s); }

// " ac:{name}=\"{value}\"" for each attribute, in order.
std::string ac_attributes(const dialect::MarkerAttributes& attributes) {
  std::string out;
  for (const auto& [name, value] : attributes) out += " ac:" + name + "=\"" + escape_xml_attribute(value) + "\"";
  return out;
}

Result<std::string> convert_section(const std::vector<std::string_view>& lines, std::size_t& i,
                                    Context& ctx) {
  static const RE2 header_pattern("^~~~~velmora-layout-section(?:[ \\t]+([^\\n]+))?[ \\t]*$");
  const std::string_view header = lines[i];
  const std::string_view trimmed = rtrim(header);
  std::string_view type;
  // An ASCII header, as pull writes them all, is read by hand: the type is
  // what follows the name and a blank, trimmed, as the pattern's group reads.
  if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const std::string_view rest = trimmed.substr(std::min(trimmed.size(), dialect::kLayoutSectionHeader.size()));
    if (!trimmed.starts_with(dialect::kLayoutSectionHeader) || rest.find('\n') != std::string_view::npos ||
        (!rest.empty() && rest.front() != ' ' && rest.front() != '\t')) {
      return Error(fmt::format("invalid velmora layout section header: {}", header));
    }
    type = text::trim(rest);
  } else {
    const re2::StringPiece subject(trimmed.data(), trimmed.size());
    re2::StringPiece group;
    if (!RE2::FullMatch(subject, header_pattern, &group)) {
      return Error(fmt::format("invalid velmora layout section header: {}", header));
    }
    type = text::trim(std::string_view(group.data() ? group.data() : "", group.size()));
  }
  if (type.empty()) return Error(fmt::format("missing layout section type in: {}", header));

  std::size_t close = i + 1;
  while (close < lines.size() && rtrim(lines[close]) != dialect::kLayoutClose) ++close;
  if (close >= lines.size()) {
    return unclosed_fence_error(ctx, header, dialect::kLayoutClose,
                                fmt::format("unterminated velmora layout section `{}`", type));
  }
  const std::string missing = "velmora layout section is missing `--- cell ---` delimiters";
  if (close == i + 1) return Error(missing);

  // The section's attributes but its type, by name in the order of their
  // lines (a name again replaces its value), and each cell's.
  dialect::MarkerAttributes attributes;
  std::vector<std::string> cells;
  std::vector<dialect::MarkerAttributes> cell_attributes;
  bool in_cells = false;
  for (std::size_t j = i + 1; j < close; ++j) {
    std::string_view line = lines[j];
    if (auto separator = dialect::parse_layout_cell_separator(rtrim(line))) {
      in_cells = true;
      cells.emplace_back();
      cell_attributes.push_back(std::move(*separator));
      continue;
    }
    if (!in_cells) {
      std::string_view t = text::trim(line);
      if (t.empty()) continue;
      std::size_t colon = t.find(':');
      if (colon == std::string_view::npos) {
        return Error(fmt::format("invalid velmora layout metadata line: {}", t));
      }
      std::string_view key = text::trim(t.substr(0, colon));
      if (!dialect::is_layout_header_key(key)) {
        return Error(fmt::format("unsupported velmora layout metadata key: {}", key));
      }
      std::string value(text::trim(t.substr(colon + 1)));
      auto same = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == key; });
      if (same != attributes.end()) {
        same->second = std::move(value);
      } else {
        attributes.emplace_back(std::string(key), std::move(value));
      }
      continue;
    }
    std::string& cell = cells.back();
    cell += line;
    cell += '\n';
  }
  if (!in_cells) return Error(missing);
  if (const std::optional<std::size_t> columns = dialect::layout_section_cells(type); columns && cells.size() != *columns) {
    return Error(CliError(
        CliErrorKind::InvalidInput,
        fmt::format("a `{}` layout section has {} cell{}, this one {}", type, *columns, *columns == 1 ? "" : "s", cells.size()),
        fmt::format("give the section one `{}` line for each of its {} columns, or change its type", dialect::kLayoutCellSeparator,
                    *columns)));
  }
  for (std::string& cell : cells) cell = std::string(rtrim(cell));

  VM_TRY(rendered, render_layout_cells(cells, ctx));
  std::string section = "<ac:layout-section ac:type=\"" + escape_xml_attribute(type) + "\"";
  section += ac_attributes(attributes) + ">";
  for (std::size_t c = 0; c < rendered.size(); ++c) {
    // The cell's attributes go into its start tag, "<ac:layout-cell".
    section += rendered[c].insert(std::string_view("<ac:layout-cell").size(), ac_attributes(cell_attributes[c]));
  }
  section += "</ac:layout-section>";
  i = close;
  return section;
}

}  // namespace

bool layout_sections_may_change(std::string_view text) {
  // Nothing to find and no "\r" to drop: the text stays as it is.
  return text.find(dialect::kLayoutSectionHeader) != std::string_view::npos ||
         text.find('\r') != std::string_view::npos;
}

Result<std::string> convert_layout_sections(std::string_view text, Context& ctx) {
  if (!layout_sections_may_change(text)) return std::string(text);
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size() + 16);
  const CodeFences fences(lines);
  ItemColumns columns;
  std::vector<std::string_view> item_lines;
  std::size_t markers = 0;  // marker lines dropped before the next layout
  dialect::MarkerAttributes own;  // the next layout's, from its marker line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t indent = 0;
    const bool placed = columns.take(lines[i], indent);
    // The marker ends the layout before and carries the attributes of the
    // one it starts; it is no content of its own.
    if (i + 1 < lines.size() && is_layout_header(lines[i + 1])) {
      if (auto marker = dialect::parse_layout_marker(text::trim(lines[i]))) {
        own = std::move(*marker);
        ++markers;
        continue;
      }
    }
    if (!is_layout_header(lines[i])) {
      i = fences.copy_through(lines, i, out);  // a code block as it is
      continue;
    }
    // A layout indented to a list item's content column (pull writes one so
    // inside a macro fence of the item) is read from the item's lines, up to
    // the first line less indented.
    const std::vector<std::string_view>* section_lines = &lines;
    std::size_t first = 0;
    if (!placed || indent == 0) {
      indent = 0;
    } else {
      item_lines.clear();
      for (std::size_t k = i; k < lines.size(); ++k) {
        const std::size_t spaces = leading_spaces(lines[k]);
        if (spaces < indent && !text::is_blank(lines[k])) break;
        item_lines.push_back(lines[k].substr(std::min(spaces, indent)));
      }
      section_lines = &item_lines;
      first = i;
      i = 0;
    }
    const std::vector<std::string_view>& at = *section_lines;
    const std::size_t start = first + i;
    std::string layout = "<ac:layout" + ac_attributes(std::exchange(own, {})) + ">";
    std::size_t resume = 0;
    while (true) {
      auto section = convert_section(at, i, ctx);
      if (!section.ok()) return located(std::move(section).error(), ctx, text, first + i);
      layout += *section;
      std::size_t next = i + 1;
      while (next < at.size() && text::is_blank(at[next])) ++next;
      resume = i + 1;
      if (next < at.size() && is_layout_header(at[next])) {
        i = next;
        continue;
      }
      break;
    }
    resume += first;
    layout += "</ac:layout>";
    out.append(indent, ' ');
    const std::string token = ctx.layout_token(ctx.layouts.size());
    out += token;
    // Text right under the closing line is a paragraph after the layout
    // (in a list item, the item's own next line).
    const bool spaced = end_token_line(out, indent == 0 && resume < lines.size()
                                                ? std::optional<std::string_view>(lines[resume])
                                                : std::nullopt);
    ctx.layouts.push_back(std::move(layout));
    note_token_lines(ctx, token,
                     std::string_view(lines[start].data(), lines[resume - 1].data() + lines[resume - 1].size() -
                                                               lines[start].data()),
                     std::exchange(markers, 0));
    if (spaced) note_added_line(ctx, token);
    i = resume - 1;  // the skipped blank lines are copied as they are
  }
  if (!(text.size() > 0 && text.back() == '\n') && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ---------------------------------------------------------------------------
// Built-in fences. Each is found at the start of a line and ends at the first
// following closing line; the opening line's marker run sets the closing
// line's length for the tilde fences, which pull lengthens when the body
// holds a line of three tildes.
namespace {

using OpenFn = std::function<bool(std::string_view line, std::string& close,
                                  std::vector<std::string>& groups)>;
using BuildFn = std::function<Result<std::string>(const std::vector<std::string>& groups,
                                                  std::string_view body)>;

// No line can open a fence of `marker` where the text does not hold it.
bool fences_may_change(std::string_view text, std::string_view marker) {
  return dialect::find_after_colons(text, marker) != std::string_view::npos;
}

Result<std::string> replace_fences(std::string_view text, Context& ctx, std::string_view marker,
                                   const OpenFn& open, const BuildFn& build, bool report_unclosed = true) {
  if (!fences_may_change(text, marker)) return std::string(text);
  // Lines with their ends (each without its "\n"), so that everything
  // outside a fence is copied as it is. Only the last line can lack a line
  // break, and it ends the text.
  std::vector<std::string_view> views;
  views.reserve(lines_expected(text));
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    views.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  const auto begin_of = [&](std::size_t i) { return static_cast<std::size_t>(views[i].data() - text.data()); };
  const auto end_of = [&](std::size_t i) { return begin_of(i) + views[i].size(); };
  const auto has_newline = [&](std::size_t i) { return end_of(i) < text.size(); };
  const CodeFences fences(views);

  std::string out;
  out.reserve(text.size() + 16);
  std::size_t copied = 0;  // byte offset copied so far
  std::string close;
  std::vector<std::string> groups;
  // The next closing line of each closing text, found once per text.
  std::map<std::string, std::vector<std::size_t>> next_close;
  auto find_close = [&](std::size_t from, const std::string& marker) {
    auto [it, inserted] = next_close.try_emplace(marker);
    if (inserted) {
      it->second.assign(views.size() + 1, views.size());
      for (std::size_t k = views.size(); k-- > 0;) {
        it->second[k] = is_closing_line(views[k], marker) ? k : it->second[k + 1];
      }
    }
    return it->second[from];
  };
  // A fence indented into a list item ends at its closing line at the same
  // indent, and is no fence when a line less indented comes first: the line
  // where it stops, for each closing text and indent, found once.
  std::map<std::pair<std::string, std::size_t>, std::vector<std::size_t>> indented_stop;
  auto find_indented_close = [&](std::size_t from, const std::string& marker, std::size_t indent) {
    auto [it, inserted] = indented_stop.try_emplace({marker, indent});
    if (inserted) {
      it->second.assign(views.size() + 1, views.size());
      for (std::size_t k = views.size(); k-- > 0;) {
        const std::string_view l = views[k];
        const std::size_t spaces = leading_spaces(l);
        const bool stops = spaces < indent ? !text::is_blank(l) : is_closing_line(l.substr(indent), marker);
        it->second[k] = stops ? k : it->second[k + 1];
      }
    }
    const std::size_t stop = it->second[from];
    return stop < views.size() && leading_spaces(views[stop]) >= indent ? stop : views.size();
  };
  ItemColumns columns;
  for (std::size_t i = 0; i < views.size(); ++i) {
    std::size_t indent = 0;
    const bool placed = columns.take(views[i], indent);
    const std::string_view line = views[i].substr(indent);
    groups.clear();
    const bool opens = placed && line.size() >= 4 && (line[0] == ':' || line[0] == '~') &&
                       has_newline(i) && open(line, close, groups);
    const std::size_t c = !opens ? views.size() : indent == 0 ? find_close(i + 1, close)
                                                              : find_indented_close(i + 1, close, indent);
    if (c >= views.size()) {
      // A fence at the start of a line that nothing closes is a mistake
      // (its closing line lost, or text typed onto it), never text.
      if (opens && indent == 0 && report_unclosed) {
        std::string_view kind = line.substr(dialect::leading_run(line, line[0]));
        if (kind.starts_with("velmora-")) kind.remove_prefix(8);
        kind = kind.substr(0, std::min(kind.find_first_of(" \t"), kind.size()));
        return unclosed_fence_error(ctx, line, close, fmt::format("unterminated velmora {} block", kind));
      }
      // Not this pass's fence: a code block is skipped whole, copied as it is.
      if (auto last = fences.closing_line(i)) i = *last;
      continue;
    }
    std::string indented_body;
    std::string_view body;
    if (indent > 0) {
      indented_body = outdented_lines(views, i + 1, c, indent);
      body = indented_body;
    } else if (c > i + 1) {
      body = text.substr(begin_of(i + 1), end_of(c - 1) - begin_of(i + 1));
    }
    auto xml = build(groups, body);
    if (!xml.ok()) return located(std::move(xml).error(), ctx, text, i);
    out.append(text.substr(copied, begin_of(i) - copied));
    out.append(indent, ' ');
    if (indent > 0) ctx.macros_in_items.insert(ctx.macros.size());
    const std::string token = ctx.macro_token(ctx.macros.size());
    out += token;
    bool spaced = false;
    if (has_newline(c))
      spaced = end_token_line(out, indent == 0 && c + 1 < views.size() ? std::optional<std::string_view>(views[c + 1])
                                                                       : std::nullopt);
    ctx.macros.push_back(std::move(*xml));
    note_token_lines(ctx, token, text.substr(begin_of(i), end_of(c) - begin_of(i)));
    if (spaced) note_added_line(ctx, token);
    copied = has_newline(c) ? end_of(c) + 1 : end_of(c);
    i = c;
  }
  out.append(text.substr(copied));
  return out;
}

// Parameter header (its comments to `notes`) and text of a code or
// noformat body.
Result<std::pair<ParameterMap, std::string>> plain_body(std::string_view body, std::string_view label,
                                                        ParameterNotes& notes) {
  // Every line up to the closing fence is text, empty last lines included.
  // A last line "---" separates the parameters from an empty text.
  std::size_t sep = (std::string(body) + "\n").find("\n---\n");
  if (sep == std::string_view::npos) return std::pair<ParameterMap, std::string>{{}, std::string(body)};
  VM_TRY(parameters, parse_macro_parameters(body.substr(0, sep), label, &notes));
  std::string text = sep + 4 < body.size() ? std::string(body.substr(sep + 5)) : std::string();
  return std::pair<ParameterMap, std::string>{std::move(parameters), std::move(text)};
}

// "~~~...{tag}" with a run of three or more tildes; the rest after the tag.
std::optional<std::pair<std::size_t, std::string_view>> tilde_opening(std::string_view line,
                                                                      std::string_view tag) {
  std::size_t run = dialect::leading_run(line, '~');
  if (run < 3 || line.substr(run, tag.size()) != tag) return std::nullopt;
  return std::pair<std::size_t, std::string_view>{run, line.substr(run + tag.size())};
}

bool admonition_opening(std::string_view line, std::string& close, std::vector<std::string>& groups) {
  const std::optional<dialect::MacroFenceHeader> fence = dialect::parse_macro_fence_header(line);
  if (!fence) return false;
  std::string_view name = trim_trailing_ascii_blanks(fence->header.substr(dialect::kMacroFencePrefix.size()));
  if (!dialect::is_admonition_name(name)) return false;
  groups.emplace_back(name);
  close = std::string(fence->run, ':');
  return true;
}

}  // namespace

// Some line could open an admonition fence: it holds ":::velmora-{name}".
// A body that holds fences of other kinds nested deep is not read line by
// line for none.
bool admonition_fences_may_change(std::string_view text) {
  // Each ":::velmora-" once, rather than the text once for each name.
  for (std::size_t at = dialect::find_after_colons(text, dialect::kMacroFencePrefix); at != std::string_view::npos;
       at = dialect::find_after_colons(text, dialect::kMacroFencePrefix, at + 1)) {
    const std::string_view after = text.substr(at + dialect::kMacroFencePrefix.size());
    for (std::string_view name : dialect::kAdmonitionNames) {
      if (after.starts_with(name)) return true;
    }
  }
  return false;
}

std::string without_admonition_fences(std::string_view text, Context& scratch) {
  if (!admonition_fences_may_change(text)) return std::string(text);
  auto taken = replace_fences(text, scratch, dialect::kMacroFencePrefix, admonition_opening,
                              [](const std::vector<std::string>&, std::string_view) -> Result<std::string> {
                                return std::string();
                              },
                              false);
  return taken.ok() ? *taken : std::string(text);
}

Result<std::string> convert_admonition_fences(std::string_view text, Context& ctx) {
  if (!admonition_fences_may_change(text)) return std::string(text);
  return replace_fences(
      text, ctx, dialect::kMacroFencePrefix, admonition_opening,
      [&ctx](const std::vector<std::string>& groups, std::string_view body) -> Result<std::string> {
        VM_TRY(storage, convert_nested(body, ctx));
        return fmt::format("<ac:structured-macro ac:name=\"{}\"><ac:rich-text-body>{}</ac:rich-text-body></ac:structured-macro>",
                           groups[0], storage);
      });
}

bool expand_fences_may_change(std::string_view text) { return fences_may_change(text, dialect::kExpandFence); }
bool code_fences_may_change(std::string_view text) { return fences_may_change(text, dialect::kCodeFenceTag); }
bool noformat_fences_may_change(std::string_view text) { return fences_may_change(text, dialect::kNoformatFenceTag); }

Result<std::string> convert_expand_fences(std::string_view text, Context& ctx) {
  return replace_fences(
      text, ctx, dialect::kExpandFence,
      [](std::string_view line, std::string& close, std::vector<std::string>& groups) {
        const std::optional<dialect::MacroFenceHeader> fence = dialect::parse_macro_fence_header(line);
        if (!fence || !fence->header.starts_with(dialect::kExpandFence)) return false;
        std::string_view rest = fence->header.substr(dialect::kExpandFence.size());
        if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return false;
        // A space that shows (U+00A0, U+2028) at the title's edge is its own.
        groups.emplace_back(text::trim_markup(rest));
        close = std::string(fence->run, ':');
        return true;
      },
      [&ctx](const std::vector<std::string>& groups, std::string_view body) -> Result<std::string> {
        VM_TRY(storage, convert_nested(body, ctx));
        std::string title;
        if (!groups[0].empty()) title = "<ac:parameter ac:name=\"title\">" + escape_xml(groups[0]) + "</ac:parameter>";
        return "<ac:structured-macro ac:name=\"expand\">" + title + "<ac:rich-text-body>" + storage +
               "</ac:rich-text-body></ac:structured-macro>";
      });
}

Result<std::string> convert_code_fences(std::string_view text, Context& ctx) {
  return replace_fences(
      text, ctx, dialect::kCodeFenceTag,
      [](std::string_view line, std::string& close, std::vector<std::string>& groups) {
        auto opening = tilde_opening(line, dialect::kCodeFenceTag);
        if (!opening) return false;
        std::string_view rest = opening->second;
        if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return false;
        // The language holds no "~" (it could not come back on the line).
        if (rest.find('~') != std::string_view::npos) return false;
        groups.emplace_back(text::trim(rest));
        close = std::string(opening->first, '~');
        return true;
      },
      [](const std::vector<std::string>& groups, std::string_view body) -> Result<std::string> {
        ParameterMap parameters;
        if (!groups[0].empty()) parameters["language"] = groups[0];
        ParameterNotes notes;
        VM_TRY(parts, plain_body(body, "velmora code macro", notes));
        for (auto& [k, v] : parts.first) parameters[k] = v;
        return place_parameter_notes("<ac:structured-macro ac:name=\"code\">" + write_macro_parameters(parameters) +
                                         "<ac:plain-text-body><![CDATA[" + cdata_text(parts.second) +
                                         "]]></ac:plain-text-body></ac:structured-macro>",
                                     notes);
      });
}

Result<std::string> convert_noformat_fences(std::string_view text, Context& ctx) {
  return replace_fences(
      text, ctx, dialect::kNoformatFenceTag,
      [](std::string_view line, std::string& close, std::vector<std::string>&) {
        auto opening = tilde_opening(line, dialect::kNoformatFenceTag);
        if (!opening || !trim_trailing_ascii_blanks(opening->second).empty()) return false;
        close = std::string(opening->first, '~');
        return true;
      },
      [](const std::vector<std::string>&, std::string_view body) -> Result<std::string> {
        ParameterNotes notes;
        VM_TRY(parts, plain_body(body, "velmora noformat macro", notes));
        return place_parameter_notes("<ac:structured-macro ac:name=\"noformat\">" + write_macro_parameters(parts.first) +
                                         "<ac:plain-text-body><![CDATA[" + cdata_text(parts.second) +
                                         "]]></ac:plain-text-body></ac:structured-macro>",
                                     notes);
      });
}

}  // namespace velmora::push
