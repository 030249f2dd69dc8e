/*
 * Turns page Markdown and diff text into plain lines, each with a role that the caller maps to a
 * style. The Markdown pass is a single walk over the lines that remembers only the depth of open
 * velmora fences and whether a code block is open. Structural lines become labels, blank rows or
 * nothing; the rest loses its tags and internal link targets before headings and quotes are
 * recognised. The order of the tests matters, because the first match ends the work on a line.
 */
#include "tui/draw/markdown_lines.h"

#include "markdown/text_util.h"
#include "tui/desk/state.h"

#include <array>
#include <cstddef>
#include <limits>

namespace velmora::tui {

namespace {

constexpr std::string_view kBlockFencePrefix = "~~~~velmora-";
constexpr std::string_view kContainerFencePrefix = ":::velmora-";
constexpr std::array<std::string_view, 5> kLinkSchemes = {
    "velmora-page://", "velmora-user://", "velmora-status://", "velmora-emoticon://", "velmora-time://"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "[LAYOUT SECTION]" for "layout-section".
std::string fence_label(std::string_view rest) {
  std::string label = "[";
  for (char c : rest) {
    if (c == '-') {
      label += ' ';
    } else if (c >= 'a' && c <= 'z') {
      // Only ASCII a to z is raised, by arithmetic and not by locale, so the bytes of other
      // characters pass through unchanged.
      label += static_cast<char>(c - 'a' + 'A');
    } else {
      label += c;
    }
  }
  label += ']';
  return label;
}

// A macro parameter line ("title: Notes", "width:80"): a colon with no white
// space before the first one.
bool looks_like_parameter(std::string_view trimmed) {
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view before = trimmed.substr(0, colon);
  for (std::size_t pos = 0; pos < before.size();) {
    if (text::white_space_at(before, pos) != 0) return false;
    ++pos;
  }
  return true;
}

}  // namespace

// The views point into the given text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// final line break adds no empty line, but an empty line in the middle is kept. Empty text gives
// no lines.
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string strip_link_targets(std::string_view text) {
  std::string out(text);
  for (std::string_view scheme : kLinkSchemes) {
    const std::string needle = "](" + std::string(scheme);
    for (;;) {
      const std::size_t at = out.find(needle);
      if (at == std::string::npos) break;
      // Points at the opening parenthesis, so the erased range runs from there through the closing
      // one. Each pass removes the match it found, which is what ends the loop.
      const std::size_t open = at + 1;
      const std::size_t close = out.find(')', open);
      // Without a closing parenthesis the text stays as it is. Leaving the loop is required here,
      // as the same match would be found again forever.
      if (close == std::string::npos) break;
      out.erase(open, close - open + 1);
    }
  }
  return out;
}

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    // A tag needs a letter or a slash right after the bracket, so "a < b" is kept while "<b>x</b>"
    // becomes "x".
    if (c == '<' && pos + 1 < text.size() && (is_ascii_letter(text[pos + 1]) || text[pos + 1] == '/')) {
      const std::size_t close = text.find('>', pos + 1);
      if (close == std::string_view::npos) {
        // Unclosed: keep the rest as it stands rather than hide it.
        out.append(text.substr(pos));
        break;
      }
      pos = close + 1;
      continue;
    }
    out += c;
    ++pos;
  }
  return out;
}

std::vector<RoleLine> markdown_galley_lines(std::string_view markdown) {
  std::vector<RoleLine> lines;
  std::size_t depth = 0;
  bool in_code = false;
  for (std::string_view raw : split_text_lines(markdown)) {
    std::string s = sanitize_for_terminal(raw);
    // A view into s, so it must not be used once s has been moved into a line.
    const std::string_view t = text::trim(s);

    if (t.starts_with(kBlockFencePrefix)) {
      lines.push_back({fence_label(t.substr(kBlockFencePrefix.size())), LineRole::MutedDim});
      if (depth < std::numeric_limits<std::size_t>::max()) ++depth;
      continue;
    }
    if (t.starts_with(kContainerFencePrefix)) {
      lines.push_back({fence_label(t.substr(kContainerFencePrefix.size())), LineRole::MutedDim});
      if (depth < std::numeric_limits<std::size_t>::max()) ++depth;
      continue;
    }
    if (t.starts_with("--- cell")) {
      lines.push_back({"[CELL]", LineRole::MutedDim});
      continue;
    }
    // Has to come before the tags are stripped, which would turn this line into a blank row.
    if (t == "<p />") continue;
    if (t == "~~~~" || t == ":::") {
      lines.push_back({"", LineRole::Unstyled});
      // A closing line without an opening one leaves the depth at zero; going below would wrap the
      // unsigned value and make all later text count as nested.
      if (depth > 0) --depth;
      continue;
    }
    // Inside a fence this line is dropped; at depth zero it is kept and shown as ordinary text.
    if (depth > 0 && t == "---") continue;
    if (depth > 0 && looks_like_parameter(t)) continue;

    if (text::trim_start(s).starts_with("```")) {
      lines.push_back({std::move(s), LineRole::MutedDim});
      in_code = !in_code;
      continue;
    }
    // Code lines skip the stripping below, so a tag such as "<div>" in an example stays readable.
    if (in_code) {
      lines.push_back({std::move(s), LineRole::AccentBold});
      continue;
    }

    std::string r = strip_tags(strip_link_targets(s));
    if (r.starts_with("# ")) {
      lines.push_back({r.substr(2), LineRole::AccentBold});
    } else if (r.starts_with("## ")) {
      lines.push_back({r.substr(3), LineRole::InkBold});
    } else if (r.starts_with("### ")) {
      lines.push_back({r.substr(4), LineRole::InkBold});
    } else if (r.starts_with(">")) {
      // Catches labelled lines that looks_like_parameter let through, such as "Due date: Friday",
      // and mutes them instead of dropping them.
      lines.push_back({std::move(r), LineRole::Muted});
    } else if (depth > 0 && r.find(": ") != std::string::npos) {
      lines.push_back({std::move(r), LineRole::Muted});
    } else {
      lines.push_back({std::move(r), LineRole::Ink});
    }
  }
  return lines;
}

LineRole diff_line_role(std::string_view line) {
  // File headers must be tested before the single signs, or "+++ b/page.md" would be coloured as
  // an added line.
  if (line.size() >= 3 && (line.starts_with("+++") || line.starts_with("---"))) {
    return LineRole::MutedDim;
  }
  if (line.empty()) return LineRole::Ink;
  if (line.size() >= 2 && line.starts_with("@@")) return LineRole::MutedDim;
  if (line.starts_with("+")) return LineRole::SuccessBold;
  if (line.starts_with("-")) return LineRole::AlertBold;
  return LineRole::Ink;
}

}  // namespace velmora::tui
