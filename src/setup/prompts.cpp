/*
 * Asks questions on standard error and reads the answers as lines from standard input or a
 * substitute stream. Visible questions go through one reader that draws the prompt, checks the
 * encoding, trims the answer and fills in the default; secrets take a separate path through
 * prompt_password. The asking functions check the text and repeat the question until it fits. End
 * of input is passed along with the answer, so that a loop stops with an error instead of asking
 * forever.
 */
#include "setup/prompts.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "output/format.h"
#include "output/prompt.h"

namespace velmora {

namespace {

// Null selects std::cin. The pointer does not own the stream, so whoever sets it must keep the
// stream alive until it is replaced or reset to null.
std::istream* g_input = nullptr;

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  // A prompt ends without a newline, so it is flushed to be visible before the program waits for
  // input.
  std::fflush(stderr);
}

// Decodes the UTF-8 sequence at `i`; returns its length (0 when invalid).
std::size_t utf8_at(const std::string& s, std::size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte; each continuation then adds six. For C3 A9 this
  // starts with 3 and ends with 0xE9. The output is meaningful only when the returned length is
  // not 0.
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

// Includes the no-break and ideographic spaces that pasted text may carry, but not the zero-width
// space U+200B.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = utf8_at(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Changes only A to Z, so the bytes of multi-byte characters pass through untouched.
std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Answer {
  std::string text;
  bool ended = false;  // standard input is over and nothing was typed
};

// An empty or blank line yields the default, or empty text without one. At end of input the
// default is also filled in, but "ended" is set, and callers look at it only after rejecting the
// text.
Result<Answer> read_answer(const std::string& question, const std::string& hint,
                           const std::optional<std::string>& default_value) {
  render_prompt(question, hint, default_value);
  std::istream& in = prompt_input();
  std::string line;
  Answer answer;
  if (!std::getline(in, line)) {
    // Separates a real read error from end of input, which also makes getline fail.
    if (in.bad()) {
      IoFailure f;
      f.error_number = EIO;
      f.text = "failed to read from standard input";
      return Error(f);
    }
    answer.ended = line.empty();
  }
  if (!valid_utf8(line)) {
    IoFailure f;
    f.error_number = EILSEQ;
    f.text = "stream did not contain valid UTF-8";
    return Error(f);
  }
  // Also removes the carriage return that getline leaves on a line ending in CRLF.
  std::string trimmed = trim_unicode(line);
  if (trimmed.empty()) {
    answer.text = default_value.value_or("");
  } else {
    answer.text = std::move(trimmed);
    answer.ended = false;
  }
  return answer;
}

}  // namespace

std::istream& prompt_input() { return g_input ? *g_input : std::cin; }
void set_prompt_input(std::istream* input) { g_input = input; }

bool prompt_color_allowed() {
  if (COLOR_DISABLED.get()) return false;
  if (::isatty(STDOUT_FILENO) == 0) return false;
  // Only the presence of the variable counts, so an empty NO_COLOR turns colour off too.
  return std::getenv("NO_COLOR") == nullptr;
}

std::string success_mark() {
  return prompt_color_allowed() ? "\x1b[32m\u2714\x1b[39m" : "\u2714";
}

std::string failure_mark() {
  return prompt_color_allowed() ? "\x1b[31m\u2716\x1b[39m" : "\u2716";
}

std::string dim_text(const std::string& text) {
  return prompt_color_allowed() ? "\x1b[2m" + text + "\x1b[0m" : text;
}

// Scans forward because whitespace characters can be several bytes long. For " a b " begin is 1
// and end moves to 2 and then 4, giving "a b"; the inner blank is kept since a later character
// moves end past it.
std::string trim_unicode(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t len = utf8_at(text, begin, cp);
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = utf8_at(text, i, cp);
    // An invalid byte counts as one non-space character and is kept. The code point is reset
    // because utf8_at may have written part of a value before failing.
    if (len == 0) len = 1, cp = 0;
    i += len;
    if (!is_unicode_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

// With a question, the hint "[y/n]" and the default "n", the line reads "? Question  [y/n] [n]: ".
// An empty default is not shown.
void render_prompt(const std::string& question, const std::string& hint,
                   const std::optional<std::string>& default_value) {
  std::string hint_part = hint.empty() ? "" : "  " + dim_text(hint);
  std::string default_part =
      default_value && !default_value->empty() ? " " + dim_text("[" + *default_value + "]") : "";
  std::string mark = prompt_color_allowed() ? "\x1b[1m\x1b[32m?\x1b[39m\x1b[0m" : "?";
  write_err(fmt::format("{} {}{}{}: ", mark, question, hint_part, default_part));
}

Error input_ended_error(const std::string& question) {
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("standard input ended before {} was answered", question));
}

// Accepts whatever comes back, including empty text, so end of input yields the default and not an
// error.
Result<std::string> prompt_text(const std::string& question, const std::string& hint,
                                const std::optional<std::string>& default_value) {
  VM_TRY(answer, read_answer(question, hint, default_value));
  return std::move(answer.text);
}

Result<std::string> prompt_secret(const std::string& question, const std::string& hint) {
  VM_TRY(secret, prompt_password([&] { render_prompt(question, hint, std::nullopt); }));
  return trim_unicode(secret);
}

Result<bool> prompt_confirm(const std::string& question, bool default_yes) {
  for (;;) {
    // The default goes through the same comparison as typed text, so Enter and end of input both
    // select it.
    VM_TRY(answer, read_answer(question, "[y/n]", std::string(default_yes ? "y" : "n")));
    std::string a = ascii_lower(answer.text);
    if (a == "y" || a == "yes" || a == "1" || a == "true") return true;
    if (a == "n" || a == "no" || a == "0" || a == "false") return false;
    write_err(fmt::format("{} Enter yes or no\n", failure_mark()));
    if (answer.ended) return input_ended_error(question);
  }
}

Result<std::size_t> prompt_choice(const std::string& question, const std::vector<std::string>& options,
                                  std::size_t default_index) {
  std::string joined;
  for (std::size_t i = 0; i < options.size(); ++i) joined += (i ? "/" : "") + options[i];
  std::optional<std::string> def;
  // An index beyond the list means that there is no default.
  if (default_index < options.size()) def = options[default_index];
  for (;;) {
    VM_TRY(answer, read_answer(question, "[" + joined + "]", def));
    std::string a = ascii_lower(answer.text);
    for (std::size_t i = 0; i < options.size(); ++i) {
      // Exact matches are tried before prefixes, so an option that is the beginning of another can
      // still be chosen.
      if (ascii_lower(options[i]) == a) return i;
    }
    std::optional<std::size_t> only;
    std::size_t count = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (ascii_lower(options[i]).starts_with(a)) {
        ++count;
        only = i;
      }
    }
    // A prefix has to be unique. With "basic" and "bearer", "be" selects the second, while "b"
    // fits both and repeats the question.
    if (count == 1) return *only;
    write_err(fmt::format("{} Enter one of: {}\n", failure_mark(), joined));
    if (answer.ended) return input_ended_error(question);
  }
}

Result<std::string> prompt_required(const std::string& question, const std::string& hint) {
  for (;;) {
    VM_TRY(answer, read_answer(question, hint, std::nullopt));
    if (!answer.text.empty()) return std::move(answer.text);
    write_err(fmt::format("{} {} is required\n", failure_mark(), question));
    // After end of input every further read would fail as well, so the loop has to stop here.
    if (answer.ended) return input_ended_error(question);
  }
}

Result<std::string> prompt_required_secret(const std::string& question, const std::string& hint) {
  for (;;) {
    VM_TRY(answer, prompt_secret(question, hint));
    if (!answer.empty()) return answer;
    // End of input is the secret reader's own error, so this cannot loop.
    write_err(fmt::format("{} {} is required\n", failure_mark(), question));
  }
}

Result<std::string> prompt_required_with_default(const std::string& question,
                                                 const std::string& default_value) {
  // An empty default is treated as none, which makes this behave like prompt_required. Otherwise
  // Enter or end of input returns the default.
  std::optional<std::string> def;
  if (!default_value.empty()) def = default_value;
  for (;;) {
    VM_TRY(answer, read_answer(question, "", def));
    if (!answer.text.empty()) return std::move(answer.text);
    write_err(fmt::format("{} {} is required\n", failure_mark(), question));
    if (answer.ended) return input_ended_error(question);
  }
}

Result<std::uint64_t> prompt_pat_lifetime(std::uint64_t default_days) {
  for (;;) {
    VM_TRY(answer, read_answer("Dedicated PAT lifetime", "[1-365] days", std::to_string(default_days)));
    std::string_view t = answer.text;
    // One leading plus is allowed: "+30" is 30, while "+" alone leaves nothing and is refused.
    if (t.starts_with("+")) t.remove_prefix(1);
    bool parsed = !t.empty();
    std::uint64_t value = 0;
    for (char c : t) {
      if (c < '0' || c > '9') {
        parsed = false;
        break;
      }
      auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so the value cannot wrap around to a small number that would
      // pass the range check below.
      if (value > (UINT64_MAX - digit) / 10) {
        parsed = false;
        break;
      }
      value = value * 10 + digit;
    }
    // The default is held to the same range, so callers should pass one from 1 to 365; otherwise
    // Enter only repeats the question.
    if (parsed && value >= 1 && value <= 365) return value;
    write_err(fmt::format("  {} Expiry must be between 1 and 365 days.\n", failure_mark()));
    if (answer.ended) return input_ended_error("Dedicated PAT lifetime");
  }
}

}  // namespace velmora
