// The declarative command tree that the parser, help, completion scripts and
// the schema printer all read. It is plain data, built fresh each time, and
// holds only what was declared: `-h`/`--help`, `-V`/`--version` and the
// `help` subcommand are added by the parser and the help and completion
// writers, never stored here, so a walk over the tree sees it as declared.
//
// Declaring a command:
//
//   using namespace velmora::cli;
//   CommandDef list = command("list")
//       .with_about("List pages in a space")
//       .arg(arg_positional("space").as_required().with_help("Space key or numeric ID"))
//       .arg(arg_option("limit").with_kind(ValueKind::Usize).with_default("200")
//                .with_help("Maximum number of results"))
//       .arg(arg_flag("all").with_help("Fetch every page"))
//       .arg(arg_option("labels").with_long("label").repeatable()
//                .with_help("Label to add; repeat for multiple labels"))
//       .arg(arg_option("format").with_possible_values({"markdown", "storage"})
//                .with_default("markdown"))
//       .arg(arg_option("page_size").with_kind(ValueKind::U64).with_check(
//                [](std::string_view text) -> std::optional<std::string> {
//                  if (text == "5") return std::nullopt;
//                  return "expected an integer from 5 through 500";
//                }))
//       .group(arg_group("List", {"space", "limit", "all"}));
//   CommandDef page = command("page").with_about("...").subcommand(std::move(list))
//       .with_subcommand_required().with_arg_required_else_help();
//   CommandDef root = command("velmora").with_version("0.1.32")
//       .arg(arg_option("output_format").with_long("output").with_short('o')
//                .with_value_name("format").as_global()
//                .with_possible_values({"auto", "text", "json"}).with_default("auto"))
//       .arg(arg_option("profile").as_global().with_env("VELMORA_PROFILE"))
//       .subcommand(std::move(page));
//
// `arg_option(id)` and `arg_flag(id)` take the long name from the id in kebab
// case and the value name from the id in upper case; `arg_positional(id)`
// takes the value name only. Positionals are numbered in declaration order;
// a repeatable positional must come last.
#pragma once

#include <cctype>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::cli {

// What one occurrence of an argument does.
enum class ArgAction {
  Set,      // takes one value; given twice is an error
  Append,   // takes one value per occurrence; repeatable, values kept in order
  SetTrue,  // a flag: no value, true when given, false (absent) otherwise
  Count,    // a flag counting its occurrences
};

// How the value text of a valued argument is read into its typed value.
enum class ValueKind {
  Text,  // valid UTF-8 text, may be empty
  Path,  // operating-system bytes as given, must not be empty
  U64,   // unsigned 64-bit integer: optional leading "+", then decimal digits
  Usize, // the same reading (size_t is 64 bits wide here)
  Bool,  // "true" or "false"
};

// A value check of the program's own: returns nothing when the text is
// accepted, else the reason shown as the cause of the invalid-value error.
// It runs on valid UTF-8 text before the kind's reading.
using ValueCheck = std::function<std::optional<std::string>(std::string_view text)>;

struct ArgDef {
  std::string id;
  std::string long_name;               // empty: no long form
  char short_name = 0;                 // 0: no short form
  std::vector<std::string> aliases;    // hidden long aliases
  std::string value_name;              // shown as <VALUE_NAME>
  std::string help;
  std::string long_help;               // empty: same as help
  bool required = false;
  bool global = false;                 // accepted before or after any subcommand
  bool hidden = false;                 // left out of help and completions
  std::optional<std::string> env;      // environment variable used when not given
  std::optional<std::string> default_value;  // read through the value parser like a typed value
  ArgAction action = ArgAction::Set;
  ValueKind kind = ValueKind::Text;
  std::vector<std::string> possible_values;  // closed set, matched exactly (Text kind)
  ValueCheck check;
  std::vector<std::string> conflicts;  // ids that may not be given with this one
  std::vector<std::string> requires_ids;  // ids that must be given with this one

  bool is_positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return action == ArgAction::Set || action == ArgAction::Append; }

  ArgDef&& with_long(std::string v) && { long_name = std::move(v); return std::move(*this); }
  ArgDef&& with_short(char c) && { short_name = c; return std::move(*this); }
  ArgDef&& with_alias(std::string v) && { aliases.push_back(std::move(v)); return std::move(*this); }
  ArgDef&& with_value_name(std::string v) && { value_name = std::move(v); return std::move(*this); }
  ArgDef&& with_help(std::string v) && { help = std::move(v); return std::move(*this); }
  ArgDef&& with_long_help(std::string v) && { long_help = std::move(v); return std::move(*this); }
  ArgDef&& as_required(bool v = true) && { required = v; return std::move(*this); }
  ArgDef&& as_global(bool v = true) && { global = v; return std::move(*this); }
  ArgDef&& as_hidden(bool v = true) && { hidden = v; return std::move(*this); }
  ArgDef&& with_env(std::string v) && { env = std::move(v); return std::move(*this); }
  ArgDef&& with_default(std::string v) && { default_value = std::move(v); return std::move(*this); }
  ArgDef&& repeatable() && { action = ArgAction::Append; return std::move(*this); }
  ArgDef&& counting() && { action = ArgAction::Count; return std::move(*this); }
  ArgDef&& with_kind(ValueKind k) && { kind = k; return std::move(*this); }
  ArgDef&& with_possible_values(std::vector<std::string> v) && {
    possible_values = std::move(v);
    return std::move(*this);
  }
  ArgDef&& with_check(ValueCheck c) && { check = std::move(c); return std::move(*this); }
  ArgDef&& conflicts_with(std::string other) && {
    conflicts.push_back(std::move(other));
    return std::move(*this);
  }
  ArgDef&& requires_arg(std::string other) && {
    requires_ids.push_back(std::move(other));
    return std::move(*this);
  }
};

// A named set of argument ids. `required`: one member must be given;
// `multiple` false: at most one member may be given.
struct ArgGroupDef {
  std::string id;
  std::vector<std::string> members;
  bool required = false;
  bool multiple = true;

  ArgGroupDef&& with_member(std::string m) && { members.push_back(std::move(m)); return std::move(*this); }
  ArgGroupDef&& as_required(bool v = true) && { required = v; return std::move(*this); }
  ArgGroupDef&& as_exclusive(bool v = true) && { multiple = !v; return std::move(*this); }
};

struct CommandDef {
  std::string name;
  std::string about;
  std::string long_about;   // empty: same as about
  std::string after_help;
  std::string version;      // non-empty only where `-V`/`--version` is offered
  std::vector<ArgDef> args;
  std::vector<ArgGroupDef> groups;
  std::vector<CommandDef> subcommands;
  bool subcommand_required = false;
  bool arg_required_else_help = false;  // nothing given: answer with help (on the error path)
  bool hidden = false;
  std::vector<std::string> aliases;     // hidden alternative names

  CommandDef&& with_about(std::string v) && { about = std::move(v); return std::move(*this); }
  CommandDef&& with_long_about(std::string v) && { long_about = std::move(v); return std::move(*this); }
  CommandDef&& with_after_help(std::string v) && { after_help = std::move(v); return std::move(*this); }
  CommandDef&& with_version(std::string v) && { version = std::move(v); return std::move(*this); }
  CommandDef&& arg(ArgDef a) && { args.push_back(std::move(a)); return std::move(*this); }
  CommandDef&& group(ArgGroupDef g) && { groups.push_back(std::move(g)); return std::move(*this); }
  CommandDef&& subcommand(CommandDef c) && { subcommands.push_back(std::move(c)); return std::move(*this); }
  CommandDef&& with_subcommand_required(bool v = true) && { subcommand_required = v; return std::move(*this); }
  CommandDef&& with_arg_required_else_help(bool v = true) && {
    arg_required_else_help = v;
    return std::move(*this);
  }
  CommandDef&& as_hidden(bool v = true) && { hidden = v; return std::move(*this); }
  CommandDef&& with_alias(std::string v) && { aliases.push_back(std::move(v)); return std::move(*this); }

  // Lvalue forms, for builders that add to a command step by step.
  void add_arg(ArgDef a) { args.push_back(std::move(a)); }
  void add_group(ArgGroupDef g) { groups.push_back(std::move(g)); }
  void add_subcommand(CommandDef c) { subcommands.push_back(std::move(c)); }

  const ArgDef* find_arg(std::string_view arg_id) const {
    for (const auto& a : args)
      if (a.id == arg_id) return &a;
    return nullptr;
  }
  // By name or alias.
  const CommandDef* find_subcommand(std::string_view sub) const {
    for (const auto& c : subcommands) {
      if (c.name == sub) return &c;
      for (const auto& al : c.aliases)
        if (al == sub) return &c;
    }
    return nullptr;
  }
  CommandDef* find_subcommand_mut(std::string_view sub) {
    return const_cast<CommandDef*>(static_cast<const CommandDef*>(this)->find_subcommand(sub));
  }
};

// "page_size" -> "page-size"; "page_size" -> "PAGE_SIZE".
inline std::string kebab_case(std::string_view id) {
  std::string out(id);
  for (auto& ch : out)
    if (ch == '_') ch = '-';
  return out;
}
inline std::string upper_case(std::string_view id) {
  std::string out(id);
  for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

inline CommandDef command(std::string name) {
  CommandDef c;
  c.name = std::move(name);
  return c;
}

// A valued option `--id-in-kebab-case <ID_IN_UPPER_CASE>`, text kind, set once.
inline ArgDef arg_option(std::string id) {
  ArgDef a;
  a.long_name = kebab_case(id);
  a.value_name = upper_case(id);
  a.id = std::move(id);
  return a;
}

// A flag `--id-in-kebab-case`: false unless given.
inline ArgDef arg_flag(std::string id) {
  ArgDef a;
  a.long_name = kebab_case(id);
  a.action = ArgAction::SetTrue;
  a.id = std::move(id);
  return a;
}

// A positional `<ID_IN_UPPER_CASE>`.
inline ArgDef arg_positional(std::string id) {
  ArgDef a;
  a.value_name = upper_case(id);
  a.id = std::move(id);
  return a;
}

inline ArgGroupDef arg_group(std::string id, std::vector<std::string> members = {}) {
  ArgGroupDef g;
  g.id = std::move(id);
  g.members = std::move(members);
  return g;
}

}  // namespace velmora::cli
