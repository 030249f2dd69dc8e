#include "markdown/dialect.h"
#include "markdown/text_util.h"

#include "downwrite/hex.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::dialect {

namespace {

// The words of a marker line between its opening and closing text, each
// after one space; nothing when the text is no such marker.
std::optional<std::vector<std::string_view>> marker_words(std::string_view text, std::string_view open,
                                                          std::string_view close) {
  if (!text.starts_with(open) || !text.ends_with(close) || text.size() < open.size() + close.size()) {
    return std::nullopt;
  }
  std::string_view words = text.substr(open.size(), text.size() - open.size() - close.size());
  std::vector<std::string_view> out;
  while (!words.empty()) {
    if (words.front() != ' ') return std::nullopt;
    words.remove_prefix(1);
    const std::string_view word = words.substr(0, words.find(' '));
    words.remove_prefix(word.size());
    out.push_back(word);
  }
  return out;
}

}  // namespace

std::string xml_placeholder(std::size_t index) {
  return std::string(kXmlPlaceholderPrefix) + std::to_string(index);
}
std::string macro_placeholder(std::size_t index) {
  return std::string(kMacroPlaceholderPrefix) + std::to_string(index);
}
std::string layout_placeholder(std::size_t index) {
  return std::string(kLayoutPlaceholderPrefix) + std::to_string(index);
}

std::string token_salt(std::string_view input) {
  constexpr std::string_view kStem = "VELMORA";
  std::size_t longest = 0;
  bool seen = false;
  for (std::size_t at = input.find(kStem); at != std::string_view::npos;
       at = input.find(kStem, at + 1)) {
    seen = true;
    std::size_t run = 0;
    while (at + kStem.size() + run < input.size() && input[at + kStem.size() + run] == 'X') ++run;
    longest = std::max(longest, run);
  }
  return seen ? std::string(longest + 1, 'X') : std::string();
}

std::string salted(std::string_view token, std::string_view salt) {
  std::string out(token.substr(0, 7));
  out += salt;
  out += token.substr(7);
  return out;
}

const NamedFence* find_named_fence(std::string_view fence_name) {
  for (const NamedFence& f : kNamedFences) {
    if (f.fence == fence_name) return &f;
  }
  return nullptr;
}

const NamedFence* find_fence_reading(std::string_view macro_name) {
  if (macro_name.empty()) return nullptr;
  for (const NamedFence& f : kNamedFences) {
    for (std::string_view name : f.reader == FenceReader::Plain ? f.plain_names : f.read_names) {
      if (name == macro_name) return &f;
    }
  }
  return nullptr;
}

bool fence_writes_legacy_macro(std::string_view fence_name, bool has_parameters) {
  if (fence_name == "content-properties" || fence_name == "content-properties-report") return true;
  return !has_parameters &&
         (fence_name == "change-history" || fence_name == "favorite-pages" || fence_name == "page-index");
}

std::size_t longer_macro_fence_run(std::string_view body) {
  std::size_t longest = 0;
  for (std::size_t pos = 0; pos <= body.size();) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = text::trim_start(body.substr(pos, end - pos));
    // Only a line with a colon past the longest run so far can hold a longer
    // one: the others are not counted through, or a fence holding N fences
    // nested in each other would count each colon run N times.
    if (line.size() > longest && line[longest] == ':') longest = std::max(longest, leading_run(line, ':'));
    pos = end + 1;
  }
  return std::max<std::size_t>(3, longest + 1);
}

std::size_t find_after_colons(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t colons = leading_run(needle, ':');
  if (colons == 0 || colons == needle.size()) return text.find(needle, from);
  const std::string_view rest = needle.substr(colons);
  // Each place the first letter after the colons stands is looked at: the
  // colons before it first, since most of those letters follow none.
  for (std::size_t at = text.find(rest.front(), from + colons); at != std::string_view::npos;
       at = text.find(rest.front(), at + 1)) {
    if (text[at - 1] == ':' && text.compare(at, rest.size(), rest) == 0 &&
        text.substr(at - colons, colons) == needle.substr(0, colons)) {
      return at - colons;
    }
  }
  return std::string_view::npos;
}

std::string macro_fence_opening(std::string_view header, std::size_t run) {
  return std::string(run > 3 ? run - 3 : 0, ':') + std::string(header);
}

std::optional<MacroFenceHeader> parse_macro_fence_header(std::string_view line) {
  const std::size_t run = leading_run(line, ':');
  if (run < 3 || line.substr(run).substr(0, kMacroFencePrefix.size() - 3) != kMacroFencePrefix.substr(3)) {
    return std::nullopt;
  }
  return MacroFenceHeader{run, line.substr(run - 3)};
}

bool is_admonition_name(std::string_view name) {
  return std::find(kAdmonitionNames.begin(), kAdmonitionNames.end(), name) !=
         kAdmonitionNames.end();
}

bool is_fence_name(char marker, std::string_view name) {
  if (marker == ':') {
    return name == "macro" || name == kExpandFence.substr(kMacroFencePrefix.size()) || is_admonition_name(name) ||
           find_named_fence(name) != nullptr;
  }
  if (marker == '~') {
    return name == kCodeFenceTag.substr(8) || name == kNoformatFenceTag.substr(8) ||
           name == kLayoutSectionHeader.substr(4 + 8);
  }
  return marker == '`' && name == kStorageFenceTag.substr(8);
}

bool is_collapsed_fence(std::string_view line) {
  const std::string_view t = text::trim(line);
  if (t.empty() || (t[0] != ':' && t[0] != '~' && t[0] != '`')) return false;
  const char marker = t[0];
  const std::size_t run = leading_run(t, marker);
  constexpr std::string_view kVelmora = "velmora-";
  if (run < 3 || t.substr(run, kVelmora.size()) != kVelmora) return false;
  const std::string_view rest = t.substr(run + kVelmora.size());
  const std::size_t blank = rest.find_first_of(" \t");
  if (blank == std::string_view::npos) return false;
  if (!is_fence_name(marker, rest.substr(0, blank))) return false;
  // The closing run, at the end, after a blank.
  const std::string_view tail = rest.substr(blank);
  std::size_t close = tail.size();
  while (close > 0 && tail[close - 1] == marker) --close;
  return tail.size() - close >= 3 && (tail[close - 1] == ' ' || tail[close - 1] == '\t');
}

std::string_view strip_containers(std::string_view line, bool quotes) {
  while (true) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || (quotes && line.front() == '>'))) {
      line.remove_prefix(1);
    }
    std::size_t marker = 0;
    if (!line.empty() && (line.front() == '-' || line.front() == '*' || line.front() == '+')) {
      marker = 1;
    } else {
      while (marker < line.size() && marker < 9 && line[marker] >= '0' && line[marker] <= '9') ++marker;
      if (marker == 0 || marker >= line.size() || (line[marker] != '.' && line[marker] != ')')) return line;
      ++marker;
    }
    if (marker >= line.size() || (line[marker] != ' ' && line[marker] != '\t')) return line;
    line.remove_prefix(marker);
  }
}

std::size_t leading_run(std::string_view line, char marker) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == marker) ++n;
  return n;
}

std::string fence_for(std::string_view content, char marker, std::size_t minimum,
                      bool avoid_four) {
  std::size_t longest = 0;
  std::size_t pos = 0;
  while (pos <= content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    std::size_t indent = 0;
    while (indent < line.size() && indent < 3 && line[indent] == ' ') ++indent;
    longest = std::max(longest, leading_run(line.substr(indent), marker));
    pos = end + 1;
  }
  std::size_t length = std::max(minimum, longest + 1);
  if (avoid_four && length == 4) length = 5;
  return std::string(length, marker);
}

std::string xml_line_ends(std::string_view source) {
  if (source.find('\r') == std::string_view::npos) return std::string(source);
  std::string normalized;
  normalized.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\r') {
      normalized += source[i];
    } else if (i + 1 >= source.size() || source[i + 1] != '\n') {
      normalized += '\n';
    }
  }
  return normalized;
}

std::string raw_storage_block(std::string_view source) {
  // XML reads every line end as a line feed, and push reads the block's
  // lines that way too: carriage returns would not come back.
  const std::string xml = xml_line_ends(source);
  std::string fence = fence_for(xml, '`');
  std::string out;
  out.reserve(xml.size() + 2 * fence.size() + kStorageFenceTag.size() + 2);
  out += fence;
  out += kStorageFenceTag;
  out += '\n';
  // A line break written "\r\n" is one "\n" to XML, and push reads the
  // lines of the block without the "\r": written so, it pulls the same again.
  if (xml.find("\r\n") == std::string_view::npos) {
    out += xml;
  } else {
    out += text::replace_all(xml, "\r\n", "\n");
  }
  out += '\n';
  out += fence;
  return out;
}

std::string code_span(std::string_view code) {
  if (code.empty()) return "``";
  std::size_t longest = 0, run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // The shortest fence that matches no run inside.
  std::size_t length = 1;
  if (longest > 0) {
    // Any length different from every run length works; longest + 1 does.
    length = longest + 1;
    bool found = false;
    for (std::size_t candidate = 1; candidate <= longest && !found; ++candidate) {
      // A candidate is usable when no run inside has exactly that length.
      bool clash = false;
      std::size_t r = 0;
      for (std::size_t i = 0; i <= code.size(); ++i) {
        if (i < code.size() && code[i] == '`') {
          ++r;
        } else {
          if (r == candidate) clash = true;
          r = 0;
        }
      }
      if (!clash) {
        length = candidate;
        found = true;
      }
    }
  }
  // A span of spaces alone keeps them all; any other span loses one space at
  // each end when it has one at both.
  const bool all_spaces = code.find_first_not_of(' ') == std::string_view::npos;
  const bool pad = code.front() == '`' || code.back() == '`' ||
                   (code.front() == ' ' && code.back() == ' ' && !all_spaces);
  std::string fence(length, '`');
  std::string out = fence;
  if (pad) out += ' ';
  out += code;
  if (pad) out += ' ';
  out += fence;
  return out;
}

std::optional<FenceOpening> parse_fence_opening(std::string_view line) {
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return std::nullopt;
  FenceOpening opening;
  opening.marker = line[0];
  opening.length = leading_run(line, opening.marker);
  if (opening.length < 3) return std::nullopt;
  opening.info = line.substr(opening.length);
  return opening;
}

bool closes_fence(std::string_view line, const FenceOpening& opening) {
  if (leading_run(line, opening.marker) != opening.length) return false;
  for (char c : line.substr(opening.length)) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

std::optional<std::size_t> layout_section_cells(std::string_view type) {
  static constexpr std::pair<std::string_view, std::size_t> kTypes[] = {
      {"single", 1},          {"two_equal", 2},           {"two_left_sidebar", 2},     {"two_right_sidebar", 2},
      {"three_equal", 3},     {"three_with_sidebars", 3}, {"three_left_sidebars", 3},  {"three_right_sidebars", 3},
      {"four_equal", 4},      {"five_equal", 5},
  };
  for (const auto& [name, cells] : kTypes) {
    if (name == type) return cells;
  }
  return std::nullopt;
}

std::optional<TaskMarker> parse_task_marker(std::string_view text) {
  if (!text.starts_with(kTaskMarkerOpen) || !text.ends_with(kTaskMarkerClose) ||
      text.size() < kTaskMarkerOpen.size() + kTaskMarkerClose.size()) {
    return std::nullopt;
  }
  std::string_view words = text.substr(kTaskMarkerOpen.size(), text.size() - kTaskMarkerOpen.size() - kTaskMarkerClose.size());
  TaskMarker m;
  const std::string in_span = " " + std::string(kTaskMarkerInSpan);
  m.in_span = words.ends_with(in_span);
  if (m.in_span) words.remove_suffix(in_span.size());
  if (const std::size_t at = words.rfind(" " + std::string(kTaskMarkerList)); at != std::string_view::npos) {
    m.list = words.substr(at + 1 + kTaskMarkerList.size());
    if (!is_task_marker_word(m.list)) return std::nullopt;
    words = words.substr(0, at);
  }
  const std::size_t space = words.find(' ');
  m.id = words.substr(0, space);
  if (space != std::string_view::npos) m.uuid = words.substr(space + 1);
  if (!is_task_marker_word(m.id) || (space != std::string_view::npos && !is_task_marker_word(m.uuid))) return std::nullopt;
  return m;
}

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0'), day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool is_task_marker_word(std::string_view word) {
  if (word.empty() || word.front() == '-' || word.back() == '-' || word.find("--") != std::string_view::npos) {
    return false;
  }
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.')) {
      return false;
    }
  }
  return true;
}

bool task_text_holds_list_tags(std::string_view text) {
  for (std::string_view tag : {"<li", "</li", "<ul", "<ol"}) {
    if (text.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

bool is_special_space_value(std::string_view value) {
  return value == "*" || (!value.empty() && value.front() == '@');
}

namespace {

// Card appearances are lower-case words ("inline", "block", "embed").
bool is_card_word(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// An address as one marker word: "%", "-" (which could end the comment),
// "|" (which would split a table cell), "<", ">" and white space or control
// bytes percent-encoded.
std::string encode_href(std::string_view href) {
  std::string out;
  for (char c : href) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '%' || c == '-' || c == '|' || c == '<' || c == '>' || u <= 0x20 || u == 0x7f) {
      out += fmt::format("%{:02X}", u);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> decode_href(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '-' || c == '<' || c == '>') return std::nullopt;
    if (c != '%') {
      out += c;
      continue;
    }
    const int hi = i + 1 < word.size() ? downwrite::hex_digit_value(word[i + 1]) : -1;
    const int lo = i + 2 < word.size() ? downwrite::hex_digit_value(word[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Only the one spelling the writer gives reads back, so a marker is never
  // read two ways.
  if (out.empty() || encode_href(out) != word) return std::nullopt;
  return out;
}

}  // namespace

std::optional<LinkMarker> parse_link_marker(std::string_view text) {
  const std::optional<std::vector<std::string_view>> words = marker_words(text, kLinkMarkerOpen, kLinkMarkerClose);
  if (!words) return std::nullopt;
  LinkMarker m;
  for (const std::string_view word : *words) {
    if (word == kLinkPlainBody && !m.plain && !m.rich) {
      m.plain = true;
    } else if (word == kLinkRichBody && !m.plain && !m.rich) {
      m.rich = true;
    } else if (word == kLinkUrl && !m.url) {
      m.url = true;
    } else if (word == kLinkSpaceKey && !m.space_key) {
      m.space_key = true;
    } else if (word == kLinkContentId && !m.content_id) {
      m.content_id = true;
    } else if (word.starts_with(kLinkCardLayoutPrefix) || word.starts_with(kLinkCardWidthPrefix)) {
      const bool layout = word.starts_with(kLinkCardLayoutPrefix);
      std::string& field = layout ? m.card_layout : m.card_width;
      const std::string_view value = word.substr((layout ? kLinkCardLayoutPrefix : kLinkCardWidthPrefix).size());
      std::optional<std::string> read = parse_marker_value(value);
      if (!field.empty() || !read || marker_value(*read) != value) return std::nullopt;
      field = std::move(*read);
    } else if (word.starts_with(kLinkCardPrefix) && m.card.empty() && is_card_word(word.substr(kLinkCardPrefix.size()))) {
      m.card = std::string(word.substr(kLinkCardPrefix.size()));
    } else if (word.starts_with(kLinkPostingDayPrefix) && m.posting_day.empty()) {
      const std::string_view value = word.substr(kLinkPostingDayPrefix.size());
      std::optional<std::string> day = parse_marker_value(value);
      if (!day || marker_value(*day) != value) return std::nullopt;
      m.posting_day = std::move(*day);
    } else if (word.starts_with(kLinkHrefPrefix) && m.href.empty()) {
      std::optional<std::string> href = decode_href(word.substr(kLinkHrefPrefix.size()));
      if (!href) return std::nullopt;
      m.href = std::move(*href);
    } else {
      return std::nullopt;
    }
  }
  if (m == LinkMarker{}) return std::nullopt;
  return m;
}

std::string link_marker(const LinkMarker& m) {
  if (m == LinkMarker{}) return {};
  std::string out(kLinkMarkerOpen);
  if (m.plain) out += " " + std::string(kLinkPlainBody);
  if (m.rich) out += " " + std::string(kLinkRichBody);
  if (m.url) out += " " + std::string(kLinkUrl);
  if (m.space_key) out += " " + std::string(kLinkSpaceKey);
  if (m.content_id) out += " " + std::string(kLinkContentId);
  if (!m.posting_day.empty()) out += " " + std::string(kLinkPostingDayPrefix) + marker_value(m.posting_day);
  if (!m.card.empty()) out += " " + std::string(kLinkCardPrefix) + m.card;
  if (!m.card_layout.empty()) out += " " + std::string(kLinkCardLayoutPrefix) + marker_value(m.card_layout);
  if (!m.card_width.empty()) out += " " + std::string(kLinkCardWidthPrefix) + marker_value(m.card_width);
  if (!m.href.empty()) out += " " + std::string(kLinkHrefPrefix) + encode_href(m.href);
  out += kLinkMarkerClose;
  return out;
}

namespace {

bool is_table_word(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '%' ||
          c == '#' || c == '_' || c == '-')) {
      return false;
    }
  }
  // "--" could end the comment the marker is.
  return word.find("--") == std::string_view::npos;
}

// `value` split at `separator`, every part a word (or, with `allow_empty`,
// empty); nothing otherwise.
std::optional<std::vector<std::string>> table_words(std::string_view value, char separator, bool allow_empty) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t at = value.find(separator);
    const std::string_view part = value.substr(0, at);
    if (!(part.empty() && allow_empty) && !is_table_word(part)) return std::nullopt;
    out.emplace_back(part);
    if (at == std::string_view::npos) break;
    value.remove_prefix(at + 1);
  }
  return out;
}

// A positive number of at most six digits without a leading zero.
bool cell_number(std::string_view digits, std::size_t& out) {
  if (digits.empty() || digits.size() > 6 || digits.front() == '0') return false;
  out = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return false;
    out = out * 10 + static_cast<std::size_t>(d - '0');
  }
  return true;
}

// "{row}.{column}", counted from 1.
bool cell_position(std::string_view text, std::size_t& row, std::size_t& column) {
  const std::size_t dot = text.find('.');
  return dot != std::string_view::npos && cell_number(text.substr(0, dot), row) &&
         cell_number(text.substr(dot + 1), column);
}

std::vector<std::string_view> comma_entries(std::string_view value) {
  std::vector<std::string_view> entries;
  for (std::string_view rest = value;;) {
    const std::size_t comma = rest.find(',');
    entries.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return entries;
}

bool is_alignment(std::string_view word) {
  return word == "left" || word == "center" || word == "right" || word == "justify";
}

}  // namespace

std::string paragraph_align_style(std::string_view align) {
  return is_alignment(align) ? "text-align: " + std::string(align) + ";" : std::string();
}

namespace {

// Whether a marker that says "html" holds words of its cells and of the
// table's own facts alone.
bool html_marker_words(const TableMarker& m) {
  TableMarker rest = m;
  rest.paragraphs = false;
  rest.inline_cells.clear();
  rest.alignments.clear();
  rest.table_class.clear();
  rest.layout.clear();
  rest.table_width.clear();
  rest.style_width.clear();
  rest.attributes.clear();
  rest.widths.clear();
  rest.col_style.clear();
  rest.column_count = 0;
  rest.rows.clear();
  TableMarker html;
  html.html = true;
  return rest == html;
}

}  // namespace

bool TableMarker::says_table() const {
  return !table_class.empty() || !layout.empty() || !table_width.empty() || !style_width.empty() ||
         !attributes.empty() || !widths.empty() || column_count > 0 || !rows.empty();
}

std::optional<TableMarker> parse_table_marker(std::string_view text) {
  const std::optional<std::vector<std::string_view>> words = marker_words(text, kTableMarkerOpen, kTableMarkerClose);
  if (!words) return std::nullopt;
  TableMarker m;
  bool seen_class = false, seen_columns = false, seen_colour = false, seen_highlight = false;
  for (const std::string_view word : *words) {
    const std::size_t eq = word.find('=');
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
    auto set_word = [&](std::string& field) {
      if (!field.empty() || !is_table_word(value)) return false;
      field = std::string(value);
      return true;
    };
    if (eq == std::string_view::npos) {
      if (word == "wrapped" && !seen_class) {
        m.table_class = "wrapped";
        seen_class = true;
      } else if (word == "columns" && !seen_columns) {
        m.columns = seen_columns = true;
      } else if (word == "html" && !m.html) {
        m.html = true;
      } else if (word == "p" && !m.paragraphs) {
        m.paragraphs = true;
      } else {
        return std::nullopt;
      }
    } else if (key == "class" && !seen_class) {
      auto parts = table_words(value, '+', false);
      if (!parts) return std::nullopt;
      for (const std::string& w : *parts) m.table_class += (m.table_class.empty() ? "" : " ") + w;
      seen_class = true;
    } else if (key == "widths" && !seen_columns) {
      auto parts = table_words(value, ',', true);
      if (!parts) return std::nullopt;
      m.widths = std::move(*parts);
      seen_columns = true;
    } else if (key == "style-width" && m.style_width.empty() && is_table_word(value)) {
      m.style_width = std::string(value);
    } else if (key == "columns" && !seen_columns && !value.empty() && value.size() <= 2 &&
               std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               value[0] != '0') {
      m.column_count = static_cast<std::size_t>(std::stoi(std::string(value)));
      seen_columns = true;
    } else if (key == "col-style") {
      if (!m.col_style.empty() || value != "no-semicolon" || m.widths.empty()) return std::nullopt;
      m.col_style = std::string(value);
    } else if (key == "head") {
      if (!m.head.empty() || (value != "none" && value != "column" && value != "both")) return std::nullopt;
      m.head = std::string(value);
    } else if (key == "rows") {
      if (!m.rows.empty() || (value != "thead" && value != "bare" && value != "head")) return std::nullopt;
      m.rows = std::string(value);
    } else if ((key == "colour" || key == "highlight") && !(key == "colour" ? seen_colour : seen_highlight)) {
      (key == "colour" ? seen_colour : seen_highlight) = true;
      std::vector<std::string> entries;
      for (std::string_view rest = value;;) {
        const std::size_t comma = rest.find(',');
        entries.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      for (const std::string& entry : entries) {
        TableMarker::Colour c;
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos || !cell_position(std::string_view(entry).substr(0, colon), c.row, c.column) ||
            !is_table_word(std::string_view(entry).substr(colon + 1))) {
          return std::nullopt;
        }
        c.colour = entry.substr(colon + 1);
        c.with_class = key == "highlight";
        for (const TableMarker::Colour& other : m.colours) {
          if (other.row == c.row && other.column == c.column) return std::nullopt;
        }
        m.colours.push_back(std::move(c));
      }
    } else if ((key == "colspan" && m.colspan_one.empty()) || (key == "rowspan" && m.rowspan_one.empty()) ||
               (key == "inline" && m.inline_cells.empty())) {
      std::vector<TableMarker::Cell>& cells =
          key == "colspan" ? m.colspan_one : key == "rowspan" ? m.rowspan_one : m.inline_cells;
      for (std::string_view entry : comma_entries(value)) {
        TableMarker::Cell c;
        // A cell spanning more columns (rows) than its own names them after ":".
        const std::size_t colon = entry.find(':');
        if (colon != std::string_view::npos) {
          if (key == "inline") return std::nullopt;
          const std::string_view span = entry.substr(colon + 1);
          if (span.empty() || span.size() > 2 || span[0] == '0' ||
              span.find_first_not_of("0123456789") != std::string_view::npos || span == "1") {
            return std::nullopt;
          }
          c.span = static_cast<std::size_t>(std::stoul(std::string(span)));
          entry = entry.substr(0, colon);
        }
        if (!cell_position(entry, c.row, c.column)) return std::nullopt;
        for (const TableMarker::Cell& other : cells) {
          if (other.row == c.row && other.column == c.column) return std::nullopt;
        }
        cells.push_back(c);
      }
    } else if (key == "attrs" && m.attributes.empty()) {
      for (std::string_view entry : comma_entries(value)) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = entry.substr(0, colon), attribute = entry.substr(colon + 1);
        if (!is_marker_attribute_name(name) || !is_table_word(attribute) || name == "class" || name == "data-layout" ||
            name == "data-table-width") {
          return std::nullopt;
        }
        for (const auto& other : m.attributes) {
          if (other.first == name) return std::nullopt;
        }
        m.attributes.emplace_back(name, attribute);
      }
    } else if (key == "align" && m.alignments.empty()) {
      for (std::string_view entry : comma_entries(value)) {
        TableMarker::Alignment a;
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos || !cell_position(entry.substr(0, colon), a.row, a.column) ||
            !is_alignment(entry.substr(colon + 1))) {
          return std::nullopt;
        }
        a.align = std::string(entry.substr(colon + 1));
        for (const TableMarker::Alignment& other : m.alignments) {
          if (other.row == a.row && other.column == a.column) return std::nullopt;
        }
        m.alignments.push_back(std::move(a));
      }
    } else if (!((key == "layout" && set_word(m.layout)) || (key == "width" && set_word(m.table_width)) ||
                 (key == "th" && set_word(m.th_class)) || (key == "td" && set_word(m.td_class)))) {
      return std::nullopt;
    }
  }
  if (m == TableMarker{}) return std::nullopt;
  // Only a table of paragraphs has cells without one.
  if (!m.inline_cells.empty() && !m.paragraphs) return std::nullopt;
  // Bare columns are counted before an HTML table alone, and before it
  // only what its cells of one line are and its own facts stand.
  if ((m.column_count > 0 && !m.html) || (m.html && !html_marker_words(m))) return std::nullopt;
  return m;
}

namespace {

bool is_list_start(std::string_view v) { return text::is_short_number(v); }

bool is_list_type(std::string_view v) { return v == "a" || v == "A" || v == "i" || v == "I" || v == "1"; }

}  // namespace

std::optional<std::string> parse_heading_marker(std::string_view text) {
  const std::optional<std::vector<std::string_view>> words = marker_words(text, kHeadingMarkerOpen, kHeadingMarkerClose);
  if (!words || words->size() != 1 || !(*words)[0].starts_with("id=")) return std::nullopt;
  std::optional<std::string> id = parse_marker_value((*words)[0].substr(3));
  // Only the one spelling the writer gives reads back.
  if (!id || marker_value(*id) != (*words)[0].substr(3)) return std::nullopt;
  return id;
}

std::string heading_marker(std::string_view id) {
  if (id.empty()) return {};
  std::string out = std::string(kHeadingMarkerOpen) + " id=" + marker_value(id) + std::string(kHeadingMarkerClose);
  return out.size() > kMaxMarkerBytes ? std::string() : out;
}

std::string comment_marker(std::string_view ref) {
  if (ref.empty()) return {};
  std::string out = std::string(kCommentMarkerOpen) + marker_value(ref) + std::string(kCommentMarkerClose);
  return out.size() > kMaxMarkerBytes ? std::string() : out;
}

namespace {

std::optional<std::string> parse_ref_marker(std::string_view text, std::string_view open) {
  if (!text.starts_with(open) || !text.ends_with(kCommentMarkerClose) ||
      text.size() <= open.size() + kCommentMarkerClose.size()) {
    return std::nullopt;
  }
  const std::string_view word = text.substr(open.size(), text.size() - open.size() - kCommentMarkerClose.size());
  std::optional<std::string> ref = parse_marker_value(word);
  // Only the one spelling the writer gives reads back.
  if (!ref || marker_value(*ref) != word) return std::nullopt;
  return ref;
}

}  // namespace

std::optional<std::string> parse_comment_marker(std::string_view text) {
  return parse_ref_marker(text, kCommentMarkerOpen);
}

std::string comment_start_marker(std::string_view ref) {
  if (ref.empty()) return {};
  std::string out = std::string(kCommentStartMarkerOpen) + marker_value(ref) + std::string(kCommentMarkerClose);
  return out.size() > kMaxMarkerBytes ? std::string() : out;
}

std::optional<std::string> parse_comment_start_marker(std::string_view text) {
  return parse_ref_marker(text, kCommentStartMarkerOpen);
}

std::optional<std::string> parse_paragraph_marker(std::string_view text) {
  const std::optional<std::vector<std::string_view>> words =
      marker_words(text, kParagraphMarkerOpen, kParagraphMarkerClose);
  if (!words || words->size() != 1 || !(*words)[0].starts_with("align=")) return std::nullopt;
  const std::string_view align = (*words)[0].substr(6);
  if (!is_alignment(align)) return std::nullopt;
  return std::string(align);
}

std::string paragraph_marker(std::string_view align) {
  if (!is_alignment(align)) return {};
  return std::string(kParagraphMarkerOpen) + " align=" + std::string(align) + std::string(kParagraphMarkerClose);
}

std::optional<ListMarker> parse_list_marker(std::string_view text) {
  const std::optional<std::vector<std::string_view>> words = marker_words(text, kListMarkerOpen, kListMarkerClose);
  if (!words) return std::nullopt;
  ListMarker m;
  int order = 0;  // the words come in their order, each at most once
  for (const std::string_view word : *words) {
    const std::size_t eq = word.find('=');
    if (word == "p" && order < 5) {
      m.paragraphs = true;
      order = 5;
      continue;
    }
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "p" && order < 5) {
      for (std::string_view entry : comma_entries(value)) {
        std::size_t n = 0;
        if (!cell_number(entry, n) || (!m.paragraph_items.empty() && n <= m.paragraph_items.back())) return std::nullopt;
        m.paragraph_items.push_back(n);
      }
      order = 5;
      continue;
    }
    if (key == "start" && order < 1 && is_list_start(value)) {
      m.start = std::string(value);
      order = 1;
    } else if (key == "type" && order < 2 && is_list_type(value)) {
      m.type = std::string(value);
      order = 2;
    } else if (key == "class" && order < 3) {
      auto parts = table_words(value, '+', false);
      if (!parts) return std::nullopt;
      for (const std::string& w : *parts) m.list_class += (m.list_class.empty() ? "" : " ") + w;
      order = 3;
    } else if (key == "ids" && order < 4) {
      auto ids = table_words(value, ',', true);
      if (!ids || std::all_of(ids->begin(), ids->end(), [](const std::string& id) { return id.empty(); })) {
        return std::nullopt;
      }
      m.item_ids = std::move(*ids);
      order = 4;
    } else {
      return std::nullopt;
    }
  }
  if (m == ListMarker{}) return std::nullopt;
  return m;
}

std::string list_marker(const ListMarker& m) {
  if (m == ListMarker{}) return {};
  std::string out(kListMarkerOpen);
  if (!m.start.empty()) {
    if (!is_list_start(m.start)) return {};
    out += " start=" + m.start;
  }
  if (!m.type.empty()) {
    if (!is_list_type(m.type)) return {};
    out += " type=" + m.type;
  }
  if (!m.list_class.empty()) {
    std::string joined;
    std::size_t pos = 0;
    while (pos <= m.list_class.size()) {
      std::size_t end = m.list_class.find(' ', pos);
      if (end == std::string::npos) end = m.list_class.size();
      const std::string_view part = std::string_view(m.list_class).substr(pos, end - pos);
      if (!is_table_word(part)) return {};
      joined += (joined.empty() ? "" : "+") + std::string(part);
      pos = end + 1;
    }
    out += " class=" + joined;
  }
  if (!m.item_ids.empty()) {
    out += " ids=";
    for (std::size_t i = 0; i < m.item_ids.size(); ++i) {
      if (!m.item_ids[i].empty() && !is_table_word(m.item_ids[i])) return {};
      out += (i == 0 ? "" : ",") + m.item_ids[i];
    }
  }
  if (m.paragraphs) out += " p";
  for (std::size_t i = 0; i < m.paragraph_items.size(); ++i) {
    if (m.paragraphs || m.paragraph_items[i] == 0 || (i > 0 && m.paragraph_items[i] <= m.paragraph_items[i - 1])) {
      return {};
    }
    out += (i == 0 ? " p=" : ",") + std::to_string(m.paragraph_items[i]);
  }
  out += kListMarkerClose;
  return out.size() > kMaxMarkerBytes ? std::string() : out;
}

std::string table_marker(const TableMarker& m) {
  if (m == TableMarker{}) return {};
  std::string out(kTableMarkerOpen);
  auto word = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return true;
    if (!is_table_word(value)) return false;
    out += " " + std::string(key) + "=" + value;
    return true;
  };
  if (m.html) out += " html";
  if (m.table_class == "wrapped") {
    out += kTableMarkerWrapped;
  } else if (!m.table_class.empty()) {
    std::string joined;
    std::size_t pos = 0;
    while (pos <= m.table_class.size()) {
      std::size_t end = m.table_class.find(' ', pos);
      if (end == std::string::npos) end = m.table_class.size();
      const std::string_view part = std::string_view(m.table_class).substr(pos, end - pos);
      if (!is_table_word(part)) return {};
      joined += (joined.empty() ? "" : "+") + std::string(part);
      pos = end + 1;
    }
    out += " class=" + joined;
  }
  if (!word("layout", m.layout) || !word("width", m.table_width) || !word("style-width", m.style_width)) return {};
  std::string attributes;
  for (const auto& [name, value] : m.attributes) {
    if (!is_marker_attribute_name(name) || !is_table_word(value)) return {};
    attributes += (attributes.empty() ? "" : ",") + name + ":" + value;
  }
  if (!attributes.empty()) out += " attrs=" + attributes;
  if (m.html && (m.columns || !html_marker_words(m))) return {};
  if (m.column_count > 0) {
    if (!m.html || !m.widths.empty() || m.column_count > 99) return {};
    out += " columns=" + std::to_string(m.column_count);
  } else if (m.columns) {
    out += kTableMarkerColumns;
  } else if (!m.widths.empty()) {
    out += " widths=";
    for (std::size_t i = 0; i < m.widths.size(); ++i) {
      if (!m.widths[i].empty() && !is_table_word(m.widths[i])) return {};
      if (i > 0) out += ',';
      out += m.widths[i];
    }
  }
  if (!m.col_style.empty() && (m.widths.empty() || !word("col-style", m.col_style))) return {};
  if (!word("head", m.head)) return {};
  if (m.paragraphs) out += " p";
  if (!word("th", m.th_class) || !word("td", m.td_class)) return {};
  for (const bool with_class : {false, true}) {
    std::string entries;
    for (const TableMarker::Colour& c : m.colours) {
      if (c.with_class != with_class) continue;
      if (!is_table_word(c.colour) || c.row == 0 || c.column == 0) return {};
      entries += (entries.empty() ? "" : ",") + std::to_string(c.row) + "." + std::to_string(c.column) + ":" + c.colour;
    }
    if (!entries.empty()) out += std::string(with_class ? " highlight=" : " colour=") + entries;
  }
  for (const auto& [key, cells] : {std::pair{" colspan=", &m.colspan_one}, std::pair{" rowspan=", &m.rowspan_one}}) {
    std::string entries;
    for (const TableMarker::Cell& c : *cells) {
      if (c.row == 0 || c.column == 0 || c.span == 0 || c.span > 99) {
        return {};
      }
      entries += (entries.empty() ? "" : ",") + std::to_string(c.row) + "." + std::to_string(c.column);
      if (c.span > 1) entries += ":" + std::to_string(c.span);
    }
    if (!entries.empty()) out += key + entries;
  }
  std::string aligned;
  for (const TableMarker::Alignment& a : m.alignments) {
    if (!is_alignment(a.align) || a.row == 0 || a.column == 0) return {};
    aligned += (aligned.empty() ? "" : ",") + std::to_string(a.row) + "." + std::to_string(a.column) + ":" + a.align;
  }
  if (!aligned.empty()) out += " align=" + aligned;
  if (!m.inline_cells.empty()) {
    if (!m.paragraphs) return {};
    std::string entries;
    for (const TableMarker::Cell& c : m.inline_cells) {
      if (c.row == 0 || c.column == 0 || c.span != 1) return {};
      entries += (entries.empty() ? "" : ",") + std::to_string(c.row) + "." + std::to_string(c.column);
    }
    out += " inline=" + entries;
  }
  if (!m.rows.empty()) {
    if (m.rows != "thead" && m.rows != "bare" && m.rows != "head") return {};
    out += " rows=" + m.rows;
  }
  out += kTableMarkerClose;
  return out;
}

namespace {

// " {name}={value}" for each attribute; "" when a name is no marker name.
std::string attribute_words(const MarkerAttributes& attributes) {
  std::string out;
  for (const auto& [name, value] : attributes) {
    if (!is_marker_attribute_name(name)) return {};
    out += ' ' + name + '=' + marker_value(value);
  }
  return out;
}

std::optional<MarkerAttributes> parse_attribute_words(const std::vector<std::string_view>& words) {
  MarkerAttributes out;
  for (const std::string_view word : words) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = word.substr(0, eq);
    if (!is_marker_attribute_name(name)) return std::nullopt;
    for (const auto& other : out) {
      if (other.first == name) return std::nullopt;
    }
    const std::string_view written = word.substr(eq + 1);
    std::optional<std::string> value = written.empty() ? std::string() : parse_marker_value(written);
    if (!value) return std::nullopt;
    out.emplace_back(std::string(name), std::move(*value));
  }
  return out;
}

}  // namespace

std::string layout_cell_separator(const MarkerAttributes& attributes) {
  const std::string words = attribute_words(attributes);
  if (words.empty() && !attributes.empty()) return {};
  return std::string(kLayoutCellSeparator) + words;
}

std::string layout_marker(const MarkerAttributes& attributes) {
  const std::string words = attribute_words(attributes);
  if (words.empty() && !attributes.empty()) return {};
  return std::string(kLayoutMarkerOpen) + words + std::string(kLayoutMarkerClose);
}

std::optional<MarkerAttributes> parse_layout_cell_separator(std::string_view line) {
  if (!line.starts_with(kLayoutCellSeparator)) return std::nullopt;
  const std::optional<std::vector<std::string_view>> words = marker_words(line, kLayoutCellSeparator, "");
  if (!words) return std::nullopt;
  return parse_attribute_words(*words);
}

std::optional<MarkerAttributes> parse_layout_marker(std::string_view line) {
  const std::optional<std::vector<std::string_view>> words = marker_words(line, kLayoutMarkerOpen, kLayoutMarkerClose);
  if (!words) return std::nullopt;
  return parse_attribute_words(*words);
}

bool is_layout_header_key(std::string_view name) { return name != "type" && is_marker_attribute_name(name); }

bool is_wrapper_element(std::string_view name) {
  return name == "div" || name == "span" || name == "section" || name == "article" || name == "main";
}

std::string wrapper_marker(const WrapperMarker& m) {
  const std::string words = attribute_words(m.attributes);
  if (!is_wrapper_element(m.element) || (words.empty() && !m.attributes.empty())) return {};
  return std::string(kWrapperMarkerOpen) + " " + m.element + words + std::string(kWrapperMarkerClose);
}

std::optional<WrapperMarker> parse_wrapper_marker(std::string_view line) {
  const std::optional<std::vector<std::string_view>> words = marker_words(line, kWrapperMarkerOpen, kWrapperMarkerClose);
  if (!words || words->empty() || !is_wrapper_element(words->front())) return std::nullopt;
  std::optional<MarkerAttributes> attributes =
      parse_attribute_words(std::vector<std::string_view>(words->begin() + 1, words->end()));
  if (!attributes) return std::nullopt;
  return WrapperMarker{std::string(words->front()), std::move(*attributes)};
}

std::string column_width_style(std::string_view width, std::string_view col_style) {
  return "width: " + std::string(width) + (col_style == "no-semicolon" ? "" : ";");
}

bool is_parameter_comment(std::string_view line) {
  if (line.size() < 7 || !line.starts_with("<!--") || !line.ends_with("-->")) return false;
  const std::string_view inside = line.substr(4, line.size() - 7);
  // What XML reads as one comment, on one line.
  return inside.find("--") == std::string_view::npos && !inside.ends_with('-') &&
         !text::has_line_break(inside);
}

bool is_marker_word(std::string_view word) {
  if (word.empty() || word.front() == '-' || word.back() == '-' || word.find("--") != std::string_view::npos) {
    return false;
  }
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool is_marker_attribute_name(std::string_view word) {
  return is_marker_word(word) && word.front() >= 'a' && word.front() <= 'z';
}

std::optional<MacroMarker> parse_macro_marker(std::string_view line) {
  constexpr std::string_view open = "<!-- velmora-macro", close = " -->", layout = "layout=";
  const std::optional<std::vector<std::string_view>> words = marker_words(line, open, close);
  if (!words) return std::nullopt;
  MacroMarker m;
  for (const std::string_view word : *words) {
    if ((word == "legacy" || word == "structured") && !m.legacy && m.layout.empty()) {
      m.legacy = word == "legacy";
    } else if (word.starts_with(layout) && m.layout.empty() && is_marker_word(word.substr(layout.size()))) {
      m.layout = std::string(word.substr(layout.size()));
    } else {
      return std::nullopt;
    }
  }
  if (m == MacroMarker{}) return std::nullopt;
  return m;
}

std::string macro_marker(const MacroMarker& m) {
  if (m == MacroMarker{}) return {};
  std::string out = "<!-- velmora-macro";
  if (m.legacy) out += *m.legacy ? " legacy" : " structured";
  if (!m.layout.empty()) out += " layout=" + m.layout;
  return out + " -->";
}

}  // namespace velmora::dialect

namespace velmora::dialect {

std::string marker_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '%' || c == '|' || c == '<' || c == '>' || c == '"' || c == '=' ||
        (c == '-' && !out.empty() && out.back() == '-')) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> parse_marker_value(std::string_view word) {
  if (word.empty()) return std::nullopt;
  return downwrite::percent_decode(word);
}

namespace {

// One mark's "name:value" pairs, joined by ",".
std::optional<std::vector<std::pair<std::string, std::string>>> parse_image_mark(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(pos, end - pos);
    const std::size_t colon = pair.find(':');
    if (colon == std::string_view::npos || !is_marker_word(pair.substr(0, colon))) return std::nullopt;
    for (const auto& [name, value] : out) {
      if (name == pair.substr(0, colon)) return std::nullopt;
    }
    out.emplace_back(std::string(pair.substr(0, colon)), std::string(pair.substr(colon + 1)));
    pos = end + 1;
  }
  return out;
}

// The attributes the editors give an image: a marker word of another name
// would make up an attribute of the image.
bool is_image_attribute(std::string_view key) {
  static constexpr std::string_view kNames[] = {
      "align",      "alt",   "border", "class",     "custom-width", "height", "hspace", "layout", "local-id",
      kOriginalHeight, kOriginalWidth, "queryparams", "style", "thumbnail", "title", "vspace", "width",
  };
  return std::find(std::begin(kNames), std::end(kNames), key) != std::end(kNames);
}

// The width and height of "original=960x480", the image's original
// size, which the editor stores as two attributes; nothing for any other
// word.
std::optional<std::pair<std::string, std::string>> original_size(std::string_view key, std::string_view value) {
  if (key != kImageMarkerOriginal) return std::nullopt;
  const std::size_t x = value.find('x');
  if (x == std::string_view::npos || !text::is_short_number(value.substr(0, x)) ||
      !text::is_short_number(value.substr(x + 1))) {
    return std::nullopt;
  }
  return std::pair<std::string, std::string>(value.substr(0, x), value.substr(x + 1));
}

}  // namespace

std::optional<ImageMarker> parse_image_marker(std::string_view text) {
  const std::optional<std::vector<std::string_view>> words = marker_words(text, kImageMarkerOpen, kImageMarkerClose);
  if (!words) return std::nullopt;
  ImageMarker m;
  // The bare words come first, in the order written, each once; the
  // caption's two are one.
  const std::string_view bare[] = {kImageMarkerUrl, kLinkSpaceKey, kLinkContentId, kImageMarkerCaption,
                                   kImageMarkerRichCaption};
  bool* const flags[] = {&m.url, &m.space_key, &m.content_id, &m.caption_in_title, &m.rich_caption};
  std::size_t next_bare = 0;
  for (const std::string_view word : *words) {
    bool was_bare = false;
    for (std::size_t b = next_bare; b < std::size(bare) && m.attributes.empty() && !m.caption; ++b) {
      if (word != bare[b]) continue;
      *flags[b] = true;
      m.caption_in_title = m.caption_in_title || word == kImageMarkerRichCaption;
      next_bare = word == kImageMarkerCaption ? b + 2 : b + 1;
      was_bare = true;
      break;
    }
    if (was_bare) continue;
    next_bare = std::size(bare);
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = word.substr(0, eq);
    // An empty value is written as nothing after "=".
    std::string value;
    if (eq + 1 < word.size()) {
      std::optional<std::string> decoded = parse_marker_value(word.substr(eq + 1));
      if (!decoded) return std::nullopt;
      value = std::move(*decoded);
    }
    if (key == kImageMarkerCaption || key == kImageMarkerRichCaption) {
      if (m.caption || m.caption_in_title || !m.marks.empty()) return std::nullopt;
      m.caption = std::move(value);
      m.rich_caption = key == kImageMarkerRichCaption;
      continue;
    }
    if (key == kImageMarkerMark) {
      std::optional<std::vector<std::pair<std::string, std::string>>> mark = parse_image_mark(value);
      if (!mark) return std::nullopt;
      m.marks.push_back(std::move(*mark));
      continue;
    }
    if (!m.marks.empty()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> read;
    if (const std::optional<std::pair<std::string, std::string>> size = original_size(key, value)) {
      read = {{std::string(kOriginalWidth), size->first}, {std::string(kOriginalHeight), size->second}};
    } else if (is_image_attribute(key)) {
      read = {{std::string(key), std::move(value)}};
    } else {
      return std::nullopt;
    }
    for (auto& [name, read_value] : read) {
      for (const auto& [k, v] : m.attributes) {
        if (k == name) return std::nullopt;
      }
      m.attributes.emplace_back(std::move(name), std::move(read_value));
    }
  }
  return m;
}

std::string image_marker(const ImageMarker& m) {
  std::string out(kImageMarkerOpen);
  if (m.url) out += " " + std::string(kImageMarkerUrl);
  if (m.space_key) out += " " + std::string(kLinkSpaceKey);
  if (m.content_id) out += " " + std::string(kLinkContentId);
  if (m.caption_in_title) {
    if (m.caption) return {};
    out += " " + std::string(m.rich_caption ? kImageMarkerRichCaption : kImageMarkerCaption);
  }
  const std::string* width = nullptr;
  const std::string* height = nullptr;
  for (const auto& [key, value] : m.attributes) {
    if (key == kOriginalWidth) width = &value;
    if (key == kOriginalHeight) height = &value;
    // A word of its own of that form would read back as the pair.
    if (original_size(key, value)) return {};
  }
  const bool paired = width != nullptr && height != nullptr && original_size(kImageMarkerOriginal, *width + "x" + *height);
  bool pair_written = false;
  for (const auto& [key, value] : m.attributes) {
    if (!paired || (key != kOriginalWidth && key != kOriginalHeight)) {
      out += " " + key + "=" + marker_value(value);
    } else if (!pair_written) {
      // The pair stands once, where the first of them stood.
      out += " " + std::string(kImageMarkerOriginal) + "=" + *width + "x" + *height;
      pair_written = true;
    }
  }
  if (m.caption) {
    out += " " + std::string(m.rich_caption ? kImageMarkerRichCaption : kImageMarkerCaption) + "=" +
           marker_value(*m.caption);
  }
  for (const auto& mark : m.marks) {
    std::string joined;
    for (const auto& [name, value] : mark) {
      if (!is_marker_word(name) || value.find_first_of(",:") != std::string::npos) return {};
      joined += (joined.empty() ? "" : ",") + name + ":" + value;
    }
    if (joined.empty()) return {};
    out += " " + std::string(kImageMarkerMark) + "=" + marker_value(joined);
  }
  out += kImageMarkerClose;
  return out;
}

std::string colour_style(std::string_view colour) { return "color: " + std::string(colour) + ";"; }

std::string attachment_link_name(std::string_view file_name) {
  std::string out;
  out.reserve(file_name.size());
  for (char c : file_name) {
    if (c == '%') out += "%25";
    else if (c == '#') out += "%23";
    else out += c;
  }
  return out;
}

}  // namespace velmora::dialect
