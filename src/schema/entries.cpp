// Command entries: one per runnable command of the tree, with its behaviour
// flags, argument descriptors and output fields.
#include <fmt/format.h>

#include <array>
#include <string>

#include "records/utf8.h"
#include "schema/schema.h"

namespace velmora {

namespace {

using nlohmann::json;

// Ids of the global options and the help flag: never described on a command,
// whatever settings the argument carries.
constexpr std::array<std::string_view, 7> kExcludedArgIds = {
    "yes", "help", "json", "quiet", "profile", "no_color", "output_format"};

// The ids are compared in their internal spelling, such as "no_color", not as the option text
// "--no-color".
bool is_excluded(const cli::ArgDef& arg) {
  if (arg.global || arg.hidden) return true;
  for (auto id : kExcludedArgIds)
    if (arg.id == id) return true;
  return false;
}

// Continuation bytes have the bit form 10xxxxxx, which is 0x80 to 0xBF.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Text with every ill-formed UTF-8 subsequence replaced by U+FFFD (one per
// maximal ill-formed subpart), so a default given as raw bytes can still be
// written as a JSON string.
std::string utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: stray continuation bytes, 0xC0, 0xC1 and
    // 0xF5 upwards. Such a byte is replaced on its own.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // The narrowed second-byte ranges reject overlong forms (after 0xE0 and 0xF0), surrogates
      // (after 0xED) and values above U+10FFFF (after 0xF4).
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    // Counts the lead byte and each continuation that fits, so the loop moves on by at least one
    // byte. For E2 82 41 it ends at 2: one U+FFFD replaces E2 82, and 41 is read afresh as "A".
    std::size_t taken = 1;
    bool complete = need > 0;
    for (std::size_t k = 0; k < need; ++k) {
      if (i + taken >= text.size()) {
        complete = false;
        break;
      }
      const auto c = static_cast<unsigned char>(text[i + taken]);
      const bool fits = k == 0 ? (c >= lo && c <= hi) : is_continuation(c);
      if (!fits) {
        complete = false;
        break;
      }
      ++taken;
    }
    if (complete) {
      out.append(text.substr(i, taken));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

// "page create" gives "create"; a path without a blank, such as "init", is returned whole.
std::string_view last_word(std::string_view path) {
  const auto blank = path.rfind(' ');
  return blank == std::string_view::npos ? path : path.substr(blank + 1);
}

json build_entry(const cli::CommandDef& command, const std::string& path) {
  json entry = json::object();
  entry["name"] = path;
  entry["description"] =
      command.about.empty() ? fmt::format("Run the {} command", path) : command.about;
  // The three predicates see the same full path. "page get" becomes "read_only", "label add"
  // "idempotent" and "page create" "non_idempotent". A read-only command also reports "idempotent"
  // as true.
  const bool mutating = is_mutating_command(path);
  const bool idempotent = is_idempotent_command(path);
  const bool destructive = is_destructive_command(path);
  entry["mutating"] = mutating;
  entry["effects"] = !mutating ? "read_only" : (idempotent ? "idempotent" : "non_idempotent");
  entry["idempotent"] = idempotent;
  entry["destructive"] = destructive;
  entry["requires_confirmation"] = destructive;

  json args = json::array();
  for (const auto& arg : command.args)
    if (!is_excluded(arg)) args.push_back(describe_command_args(arg));
  // The key is left out when no argument survives the filter, so readers must not expect an empty
  // array. "output_fields" below follows the same rule.
  if (!args.empty()) entry["args"] = std::move(args);

  auto fields = command_output_fields(path);
  if (!fields.empty()) entry["output_fields"] = json(std::move(fields));
  return entry;
}

}  // namespace

bool is_mutating_command(std::string_view path) {
  // Needed because the last word of "pull page" is "page", which the word list does not hold. A
  // bare "pull" lacks the blank and is caught by the list instead.
  if (path.starts_with("pull ")) return true;
  if (path == "attachment download") return true;
  // The array size has to match the list. A missing word would leave an empty view at the end, and
  // that would match an empty path.
  static constexpr std::array<std::string_view, 15> kMutatingWords = {
      "create", "update", "delete", "upload", "remove", "logout", "add", "set",
      "use",    "move",   "pull",   "init",   "apply",  "login",  "migrate"};
  const auto word = last_word(path);
  for (auto w : kMutatingWords)
    if (word == w) return true;
  return false;
}

bool is_idempotent_command(std::string_view path) {
  // Read-only commands count as idempotent; only the mutating ones have to be listed below by full
  // path.
  if (!is_mutating_command(path)) return true;
  return path == "label add" || path == "profile use" || path == "label remove" ||
         path == "property delete";
}

// Matches whole paths, not last words. Each path listed ends in a word that is_mutating_command
// knows, so a destructive command is also reported as mutating; a new path should keep that true.
bool is_destructive_command(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kDestructive = {
      "auth logout",    "page delete",    "blog delete",     "label remove",
      "profile remove", "comment delete", "property delete", "attachment delete"};
  for (auto p : kDestructive)
    if (path == p) return true;
  return false;
}

json describe_command_args(const cli::ArgDef& arg) {
  json out = json::object();
  // Without a long name the plain id is used, so a positional argument appears without dashes.
  out["name"] = arg.long_name.empty() ? arg.id : "--" + arg.long_name;
  const bool flag_action =
      arg.action == cli::ArgAction::SetTrue || arg.action == cli::ArgAction::Count;
  // The action is tested before the value kind: a counted flag is reported as boolean even if its
  // kind is numeric.
  if (flag_action || arg.kind == cli::ValueKind::Bool) {
    out["type"] = "boolean";
  } else if (arg.kind == cli::ValueKind::U64 || arg.kind == cli::ValueKind::Usize) {
    out["type"] = "integer";
  } else {
    out["type"] = "string";
    if (!arg.possible_values.empty()) out["enum"] = arg.possible_values;
  }
  if (!arg.help.empty()) out["description"] = arg.help;
  if (arg.required) {
    out["required"] = true;
  } else if (arg.is_positional()) {
    // An optional positional says so explicitly, while for an optional named option the key is
    // simply absent.
    out["required"] = false;
  }
  // The default is a JSON string whatever "type" says, so 25 for an integer argument appears as
  // "25". The conversion keeps raw bytes from failing the strict dump in render_schema_document.
  if (arg.default_value) out["default"] = utf8_lossy(*arg.default_value);
  return out;
}

void build_command_schema_entries(const cli::CommandDef& command, std::string_view prefix,
                                  std::vector<json>& entries) {
  for (const auto& sub : command.subcommands) {
    if (sub.name == "help") continue;
    const std::string path = prefix.empty() ? sub.name : fmt::format("{} {}", prefix, sub.name);
    bool is_group = false;
    // A command whose only child is "help" still counts as runnable. A real group gets no entry
    // itself; only its descendants do.
    for (const auto& below : sub.subcommands)
      if (below.name != "help") is_group = true;
    if (is_group) {
      // The prefix is a view of the local path, which outlives the recursive call. Below "page",
      // the child "get" becomes "page get".
      build_command_schema_entries(sub, path, entries);
    } else {
      entries.push_back(build_entry(sub, path));
    }
  }
}

}  // namespace velmora
