#include "tui/desk/keys.h"

#include "provider/urls.h"
#include "tui/term/width.h"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::tui {

namespace {

constexpr std::uint16_t kPageStep = 8;
constexpr std::uint16_t kScrollMax = std::numeric_limits<std::uint16_t>::max();

std::uint16_t scroll_up(std::uint16_t at, std::uint16_t by) { return at > by ? at - by : 0; }

std::uint16_t scroll_down(std::uint16_t at, std::uint16_t by, std::uint16_t bound) {
  const unsigned next = static_cast<unsigned>(at) + by;
  return static_cast<std::uint16_t>(std::min<unsigned>(next, bound));
}

void reset_side(ProofDesk& desk) {
  desk.side_scroll = 0;
  desk.side_scroll_max = 0;
}

void pop_utf8(std::string& text) {
  if (text.empty()) return;
  std::size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  text.erase(i);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `i` (one byte for malformed input).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  if (n == 1 || i + n > s.size()) return 0xFFFD;
  char32_t cp = b0 & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  len = n;
  return cp;
}

std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < s.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(s, i, len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

struct ListRef {
  ListState& state;
  std::size_t size;
};

ListRef active_list(ProofDesk& desk) {
  if (desk.mode == DeskMode::Browse) return {desk.folio_state, desk.folio_rows.size()};
  return {desk.marks_state, desk.marks.size()};
}

void move_selection(ListRef list, bool down) {
  if (list.size == 0) return;
  const std::size_t last = list.size - 1;
  if (!list.state.selected) {
    list.state.select(0);
    return;
  }
  const std::size_t at = std::min(*list.state.selected, last);
  list.state.select(down ? std::min(at + 1, last) : (at == 0 ? 0 : at - 1));
}

void select_edge(ListRef list, bool last) {
  if (list.size == 0) {
    list.state.reset();
    return;
  }
  list.state.select(last ? list.size - 1 : 0);
}

std::optional<std::size_t> valid_selection(const ListState& state, std::size_t size) {
  if (state.selected && *state.selected < size) return state.selected;
  return std::nullopt;
}

DeskAction folio_key(const KeyPress& key, ProofDesk& desk) {
  const bool browse = desk.mode == DeskMode::Browse;
  switch (key.code) {
    case KeyCode::Up:
      if (active_list(desk).size == 0) return DeskAction::None;
      move_selection(active_list(desk), false);
      desk.galley_scroll = 0;
      return DeskAction::None;
    case KeyCode::Down:
      if (active_list(desk).size == 0) return DeskAction::None;
      move_selection(active_list(desk), true);
      desk.galley_scroll = 0;
      return DeskAction::None;
    case KeyCode::Home:
      select_edge(active_list(desk), false);
      desk.galley_scroll = 0;
      return DeskAction::None;
    case KeyCode::End:
      select_edge(active_list(desk), true);
      desk.galley_scroll = 0;
      return DeskAction::None;
    case KeyCode::Enter:
    case KeyCode::Right:
      break;
    case KeyCode::PageUp:
      desk.galley_scroll = scroll_up(desk.galley_scroll, kPageStep);
      return DeskAction::None;
    case KeyCode::PageDown:
      desk.galley_scroll = scroll_down(desk.galley_scroll, kPageStep, kScrollMax);
      return DeskAction::None;
    case KeyCode::Tab:
      if (browse) {
        if (desk.local_dir) {
          desk.mode = DeskMode::Review;
          desk.galley_scroll = 0;
          return DeskAction::LoadReview;
        }
        desk.focus = DeskFocus(DeskFocus::PathPrompt, "");
        desk.status = status_message(StatusTone::Info, "Enter a pulled Markdown directory to review.");
        return DeskAction::None;
      }
      desk.mode = DeskMode::Browse;
      desk.galley_scroll = 0;
      return desk.browse_loaded ? DeskAction::None : DeskAction::LoadBrowse;
    case KeyCode::Char:
      break;
    default:
      return DeskAction::None;
  }

  const bool unfold = key.code == KeyCode::Enter || key.code == KeyCode::Right || key.is_char(U'l');
  if (unfold) {
    if (browse) {
      const auto row = valid_selection(desk.folio_state, desk.folio_rows.size());
      if (!row) return DeskAction::None;
      desk.focus = DeskFocus::Galley;
      if (desk.page && desk.page->id == desk.folio_rows[*row].record.id) return DeskAction::None;
      return DeskAction::LoadPage;
    }
    if (valid_selection(desk.marks_state, desk.marks.size())) desk.focus = DeskFocus::Galley;
    return DeskAction::None;
  }

  switch (key.ch) {
    case U'k':
      return folio_key(KeyPress::named(KeyCode::Up), desk);
    case U'j':
      return folio_key(KeyPress::named(KeyCode::Down), desk);
    case U'g':
      return folio_key(KeyPress::named(KeyCode::Home), desk);
    case U'G':
      return folio_key(KeyPress::named(KeyCode::End), desk);
    case U'1':
    case U'2':
    case U'3':
    case U'4':
      if (browse) desk.margin_view = static_cast<MarginView>(key.ch - U'1');
      return DeskAction::None;
    case U'?':
      desk.focus = DeskFocus::Map;
      reset_side(desk);
      return DeskAction::None;
    case U'm':
      desk.focus = DeskFocus::Margin;
      reset_side(desk);
      return DeskAction::None;
    case U'o':
      return browse ? DeskAction::OpenInBrowser : DeskAction::None;
    case U'p':
      desk.focus = DeskFocus(DeskFocus::PathPrompt, desk.local_dir.value_or(""));
      return DeskAction::None;
    case U's':
      desk.focus = DeskFocus(DeskFocus::SpacePrompt, desk.selected_space ? desk.selected_space->key : "");
      return DeskAction::None;
    case U'q':
      return DeskAction::Quit;
    case U'r':
      return browse ? DeskAction::LoadBrowse : DeskAction::LoadReview;
    default:
      return DeskAction::None;
  }
}

DeskAction galley_key(const KeyPress& key, ProofDesk& desk) {
  const bool browse = desk.mode == DeskMode::Browse;
  KeyCode code = key.code;
  if (code == KeyCode::Char) {
    switch (key.ch) {
      case U'h': code = KeyCode::Left; break;
      case U'k': code = KeyCode::Up; break;
      case U'j': code = KeyCode::Down; break;
      case U'g': code = KeyCode::Home; break;
      case U'm':
        desk.focus = DeskFocus::Margin;
        reset_side(desk);
        return DeskAction::None;
      case U'o':
        return browse ? DeskAction::OpenInBrowser : DeskAction::None;
      case U'r':
        return browse ? DeskAction::LoadPage : DeskAction::None;
      default:
        return DeskAction::None;
    }
  }
  switch (code) {
    case KeyCode::Esc:
    case KeyCode::Left:
      desk.focus = DeskFocus::Folio;
      desk.galley_scroll = 0;
      break;
    case KeyCode::Up: desk.galley_scroll = scroll_up(desk.galley_scroll, 1); break;
    case KeyCode::Down: desk.galley_scroll = scroll_down(desk.galley_scroll, 1, kScrollMax); break;
    case KeyCode::Home: desk.galley_scroll = 0; break;
    case KeyCode::PageUp: desk.galley_scroll = scroll_up(desk.galley_scroll, kPageStep); break;
    case KeyCode::PageDown: desk.galley_scroll = scroll_down(desk.galley_scroll, kPageStep, kScrollMax); break;
    default: break;
  }
  return DeskAction::None;
}

DeskAction side_key(const KeyPress& key, ProofDesk& desk) {
  const bool margin = desk.focus.kind == DeskFocus::Margin;
  const auto close = [&] {
    desk.focus = DeskFocus::Folio;
    reset_side(desk);
  };
  KeyCode code = key.code;
  if (code == KeyCode::Char) {
    switch (key.ch) {
      case U'k': code = KeyCode::Up; break;
      case U'j': code = KeyCode::Down; break;
      case U'g': code = KeyCode::Home; break;
      case U'G': code = KeyCode::End; break;
      case U'h':
      case U'm':
        if (margin) close();
        return DeskAction::None;
      case U'?':
      case U'q':
        if (!margin) close();
        return DeskAction::None;
      case U'1':
      case U'2':
      case U'3':
      case U'4':
        if (margin) {
          desk.margin_view = static_cast<MarginView>(key.ch - U'1');
          reset_side(desk);
        }
        return DeskAction::None;
      default:
        return DeskAction::None;
    }
  }
  switch (code) {
    case KeyCode::Up: desk.side_scroll = scroll_up(desk.side_scroll, 1); break;
    case KeyCode::Down: desk.side_scroll = scroll_down(desk.side_scroll, 1, desk.side_scroll_max); break;
    case KeyCode::Home: desk.side_scroll = 0; break;
    case KeyCode::End: desk.side_scroll = desk.side_scroll_max; break;
    case KeyCode::PageUp: desk.side_scroll = scroll_up(desk.side_scroll, kPageStep); break;
    case KeyCode::PageDown:
      desk.side_scroll = scroll_down(desk.side_scroll, kPageStep, desk.side_scroll_max);
      break;
    case KeyCode::Esc: close(); break;
    case KeyCode::Left:
      if (margin) close();
      break;
    default: break;
  }
  return DeskAction::None;
}

DeskAction submit_prompt(ProofDesk& desk) {
  const bool space_prompt = desk.focus.kind == DeskFocus::SpacePrompt;
  std::string input = std::move(desk.focus.input);
  desk.focus = DeskFocus::Folio;
  std::string text = trim_unicode(input);
  if (text.empty()) {
    desk.status = status_message(StatusTone::Warning, space_prompt ? "Enter a Confluence space key or ID."
                                                                   : "Enter a local Markdown sync directory.");
    return DeskAction::None;
  }
  if (space_prompt) {
    desk.requested_space = std::move(text);
    desk.mode = DeskMode::Browse;
    return DeskAction::LoadBrowse;
  }
  desk.local_dir = std::move(text);
  desk.mode = DeskMode::Review;
  return DeskAction::LoadReview;
}

DeskAction prompt_key(const KeyPress& key, ProofDesk& desk) {
  switch (key.code) {
    case KeyCode::Char:
      if (!key.has_control() && !term::is_control(key.ch) && key.ch <= 0x10FFFF &&
          !(key.ch >= 0xD800 && key.ch <= 0xDFFF)) {
        term::append_utf8(desk.focus.input, key.ch);
      }
      return DeskAction::None;
    case KeyCode::Backspace:
      pop_utf8(desk.focus.input);
      return DeskAction::None;
    case KeyCode::Enter:
      return submit_prompt(desk);
    case KeyCode::Esc:
      desk.focus = DeskFocus::Folio;
      return DeskAction::None;
    default:
      return DeskAction::None;
  }
}

// The scheme of an absolute URL as the URL standard reads it (leading C0
// controls and spaces skipped), lower-cased; absent when there is none.
std::optional<std::string> url_scheme(std::string_view url) {
  std::size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (i >= url.size() || !alpha(url[i])) return std::nullopt;
  std::string scheme;
  for (; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return scheme;
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::nullopt;
}

// The URL standard drops leading and trailing C0 controls and spaces and
// every tab and line break, and accepts a space by encoding it; our URL
// parser is stricter, so hand it the text in that form.
std::string url_for_parsing(std::string_view url) {
  std::size_t begin = 0;
  std::size_t end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  for (const char c : url.substr(begin, end - begin)) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// Runs the opener directly (no shell) with the URL as its one argument, its
// standard streams on /dev/null so it cannot scribble over the desk.
Status run_opener(const std::string& url) {
  const std::string program(url_opener_program());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error(fmt::format("{}: {}", program, std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(fmt::format("{}: {}", program, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  if (WIFEXITED(status)) return Error(fmt::format("{} exited with status {}", program, WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return Error(fmt::format("{} was killed by signal {}", program, WTERMSIG(status)));
  return Error(fmt::format("{} failed", program));
}

}  // namespace

std::string_view url_opener_program() {
#if defined(__APPLE__)
  return "open";
#else
  return "xdg-open";
#endif
}

DeskAction handle_key(const KeyPress& key, ProofDesk& desk) {
  if (key.is_char(U'c') && key.has_control()) return DeskAction::Quit;
  if (desk.too_small && key.is_char(U'q')) return DeskAction::Quit;
  switch (desk.focus.kind) {
    case DeskFocus::Folio: return folio_key(key, desk);
    case DeskFocus::Galley: return galley_key(key, desk);
    case DeskFocus::Margin:
    case DeskFocus::Map: return side_key(key, desk);
    case DeskFocus::SpacePrompt:
    case DeskFocus::PathPrompt: return prompt_key(key, desk);
  }
  return DeskAction::None;
}

void open_selected_page(ProofDesk& desk) {
  const auto row = valid_selection(desk.folio_state, desk.folio_rows.size());
  if (!row) {
    desk.status = status_message(StatusTone::Warning, "Select a page before opening it in Confluence.");
    return;
  }
  const ContentRecord& record = desk.folio_rows[*row].record;
  std::optional<std::string> url = record.web_url;
  if (!url && desk.page && desk.page->id == record.id) url = desk.page->web_url;
  if (!url) {
    desk.status = status_message(StatusTone::Warning, "This page did not include a browser URL.");
    return;
  }
  const auto scheme = url_scheme(*url);
  if (!scheme) {
    desk.status = status_message(StatusTone::Warning, "This page included an invalid browser URL.");
    return;
  }
  if (*scheme != "http" && *scheme != "https") {
    desk.status = status_message(StatusTone::Warning, "Confluence browser URLs must use http or https.");
    return;
  }
  auto parsed = parse_url(url_for_parsing(*url));
  if (!parsed.ok()) {
    desk.status = status_message(StatusTone::Warning, "This page included an invalid browser URL.");
    return;
  }
  if (parsed->host.empty()) {
    desk.status = status_message(StatusTone::Warning, "Confluence browser URLs must use http or https.");
    return;
  }
  if (auto opened = run_opener(*url); !opened.ok()) {
    desk.status =
        status_message(StatusTone::Error, fmt::format("Could not open the browser: {}", opened.error().outer_message()));
    return;
  }
  desk.status = status_message(StatusTone::Success, "Opened the selected page in Confluence.");
}

}  // namespace velmora::tui
