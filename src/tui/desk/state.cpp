#include "tui/desk/state.h"

#include "tui/term/width.h"

#include <cstdint>

namespace velmora::tui {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

void append_sanitized(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence_length(text, i, cp);
    if (len == 0) {
      // Our strings may hold bytes that are not UTF-8; never pass them on.
      out += kReplacement;
      ++i;
      continue;
    }
    if (term::is_control(cp)) {
      out += ' ';
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

std::string sanitize_for_terminal(std::string_view text) {
  std::string out;
  append_sanitized(out, text);
  return out;
}

StatusMessage status_message(StatusTone tone, std::string_view text) {
  return StatusMessage{sanitize_for_terminal(text), tone};
}

StatusMessage status_message(StatusTone tone, std::string&& text) {
  std::string owned = std::move(text);
  return StatusMessage{sanitize_for_terminal(owned), tone};
}

std::string site_label(std::string_view base_url) {
  std::string_view rest = base_url;
  constexpr std::string_view kSecure = "https://";
  constexpr std::string_view kPlain = "http://";
  while (rest.starts_with(kSecure)) rest.remove_prefix(kSecure.size());
  while (rest.starts_with(kPlain)) rest.remove_prefix(kPlain.size());
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return sanitize_for_terminal(rest);
}

ProofDesk new_proof_desk(DeskOptions options) {
  ProofDesk desk;
  desk.profile_name = sanitize_for_terminal(options.profile_name);
  desk.site = site_label(options.base_url);
  desk.requested_space = std::move(options.space);
  desk.local_dir = options.path;
  desk.page_size = options.page_size;
  desk.delete_remote = options.delete_remote;
  desk.target = std::move(options.target);
  desk.color_enabled = options.color_enabled;
  if (options.path) {
    desk.mode = DeskMode::Review;
    desk.status = status_message(StatusTone::Info, "Reading the local sync proof...");
  } else {
    desk.mode = DeskMode::Browse;
    desk.status = status_message(StatusTone::Info, "Indexing visible spaces...");
  }
  return desk;
}

}  // namespace velmora::tui
