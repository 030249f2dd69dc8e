// Turning the page galley's Markdown and a mark's diff into display lines:
// fences become labels, macro parameters disappear, link targets and tags
// are dropped. Pure text work; styling is chosen by role.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::tui {

// How one galley line is styled; the galley maps each role to a desk style.
enum class LineRole {
  Unstyled,    // an empty line left by a closing fence
  Ink,         // body text
  Muted,       // quotes and parameter-looking text inside a fence
  MutedDim,    // fence labels, cells, code fences, diff headers and hunks
  AccentBold,  // top-level headings and code
  InkBold,     // second and third level headings
  SuccessBold, // added diff lines
  AlertBold,   // removed diff lines
};

struct RoleLine {
  std::string text;
  LineRole role = LineRole::Ink;

  bool operator==(const RoleLine&) const = default;
};

// Splits at line feeds; a carriage return before a line feed is dropped and
// a final line feed adds no empty line.
std::vector<std::string_view> split_text_lines(std::string_view text);

// Drops "(target)" after "](" for the dialect's page, user and status links.
std::string strip_link_targets(std::string_view text);

// Drops "<tag ...>" and "</tag>"; a "<" not starting a tag stays, and so does
// an unclosed tag with everything after it.
std::string strip_tags(std::string_view text);

// The page galley's lines of a Markdown text; every line is sanitized.
std::vector<RoleLine> markdown_galley_lines(std::string_view markdown);

// The role of one (already sanitized) line of a diff.
LineRole diff_line_role(std::string_view line);

}  // namespace velmora::tui
