#include "cli/help.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/parser_text.h"

namespace velmora::cli {

const ArgDef& builtin_help_arg() {
  static const ArgDef arg = arg_flag("help").with_short('h').with_help("Print help");
  return arg;
}

const ArgDef& builtin_version_arg() {
  static const ArgDef arg = arg_flag("version").with_short('V').with_help("Print version");
  return arg;
}

const CommandDef& builtin_help_command() {
  static const CommandDef cmd =
      command("help").with_about("Print this message or the help of the given subcommand(s)");
  return cmd;
}

CommandChain resolve_chain(const CommandDef& root, const std::vector<std::string>& path) {
  CommandChain chain{&root};
  for (const auto& name : path) {
    const CommandDef* sub = chain.back()->find_subcommand(name);
    if (!sub) return {};
    chain.push_back(sub);
  }
  return chain;
}

std::vector<const ArgDef*> level_arguments(const CommandChain& chain) {
  std::vector<const ArgDef*> out;
  if (chain.empty()) return out;
  auto has_id = [&](const std::string& id) {
    return std::any_of(out.begin(), out.end(), [&](const ArgDef* a) { return a->id == id; });
  };
  for (const auto& a : chain.back()->args) out.push_back(&a);
  for (std::size_t k = 0; k + 1 < chain.size(); ++k)
    for (const auto& a : chain[k]->args)
      if (a.global && !has_id(a.id)) out.push_back(&a);
  out.push_back(&builtin_help_arg());
  if (chain.size() == 1 && !chain.front()->version.empty()) out.push_back(&builtin_version_arg());
  return out;
}

namespace {

std::string bin_path(const CommandChain& chain, const HelpOptions& options) {
  std::string out = options.bin_name.empty() ? chain.front()->name : options.bin_name;
  for (std::size_t k = 1; k < chain.size(); ++k) out += " " + chain[k]->name;
  return out;
}

std::optional<std::string> lookup_env(const HelpOptions& options, const std::string& name) {
  return options.env ? options.env(name) : process_env(name);
}

// Whether `--help` shows more than `-h` for this command.
bool has_long_help(const CommandDef& cmd, const std::vector<const ArgDef*>& args) {
  if (!cmd.long_about.empty()) return true;
  return std::any_of(args.begin(), args.end(),
                     [](const ArgDef* a) { return !a->hidden && !a->long_help.empty(); });
}

std::string option_spec(const ArgDef& a) {
  std::string s;
  if (a.short_name) {
    s += '-';
    s += a.short_name;
    if (!a.long_name.empty()) s += ", ";
  } else {
    s += "    ";
  }
  if (!a.long_name.empty()) s += "--" + a.long_name;
  if (a.takes_value()) s += " <" + a.value_name + ">";
  if (a.action == ArgAction::Count) s += "...";
  return s;
}

std::string positional_spec(const ArgDef& a) {
  std::string s = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
  if (a.action == ArgAction::Append) s += "...";
  return s;
}

std::vector<std::string> spec_values(const ArgDef& a, const HelpOptions& options) {
  std::vector<std::string> out;
  if (a.env) out.push_back(fmt::format("[env: {}={}]", *a.env, lookup_env(options, *a.env).value_or("")));
  if (a.default_value && a.takes_value()) out.push_back(fmt::format("[default: {}]", *a.default_value));
  const std::vector<std::string>* set = nullptr;
  static const std::vector<std::string> bools{"true", "false"};
  if (a.takes_value() && a.kind == ValueKind::Bool) set = &bools;
  else if (a.takes_value() && !a.possible_values.empty()) set = &a.possible_values;
  if (set) {
    std::string list;
    for (const auto& v : *set) list += (list.empty() ? "" : ", ") + v;
    out.push_back("[possible values: " + list + "]");
  }
  return out;
}

struct Entry {
  std::string spec;
  std::string help;  // may hold new lines
};

void rstrip(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// One section of entries: spec and help side by side, or (long help, or a
// spec column too wide) help under the spec.
void write_section(std::string& out, const std::vector<Entry>& entries, bool long_form,
                   std::size_t width, std::size_t prefix) {
  std::size_t longest = 0;
  for (const auto& e : entries) longest = std::max(longest, display_width(e.spec));
  std::size_t column = 2 + longest + 2;
  bool next_line = long_form;
  // Help goes under the spec only when the spec column takes much of the width.
  const std::size_t taken = longest - std::min(longest, prefix) + 12;
  if (!next_line && width > 0 && static_cast<double>(taken) / static_cast<double>(width) > 0.40) {
    for (const auto& e : entries)
      if (display_width(e.help) > width - std::min(width, taken)) next_line = true;
  }
  const std::size_t indent = next_line ? 10 : column;
  const std::size_t avail = width > indent + 10 ? width - indent : 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i > 0 && next_line && long_form) out += "\n";
    std::vector<std::string> lines;
    for (const auto& para : split_lines(e.help))
      for (auto& l : wrap_line(para, avail)) lines.push_back(std::move(l));
    if (e.help.empty()) lines.clear();
    std::string first = "  " + e.spec;
    if (next_line) {
      out += first + "\n";
      for (const auto& l : lines) out += l.empty() ? "\n" : std::string(indent, ' ') + l + "\n";
      continue;
    }
    if (lines.empty()) {
      out += first + "\n";
      continue;
    }
    first += std::string(column - 2 - display_width(e.spec), ' ') + lines.front();
    rstrip(first);
    out += first + "\n";
    for (std::size_t k = 1; k < lines.size(); ++k)
      out += lines[k].empty() ? "\n" : std::string(indent, ' ') + lines[k] + "\n";
  }
}

}  // namespace

std::string render_usage(const CommandChain& chain, const HelpOptions& options) {
  const CommandDef& cmd = *chain.back();
  auto args = level_arguments(chain);
  std::string out = bin_path(chain, options);
  bool options_tag = std::any_of(args.begin(), args.end(), [](const ArgDef* a) {
    return !a->is_positional() && !a->hidden && !a->required;
  });
  if (options_tag) out += " [OPTIONS]";
  for (const ArgDef* a : args)
    if (!a->is_positional() && a->required && !a->hidden) out += " " + arg_display(*a);
  for (const auto& a : cmd.args)
    if (a.is_positional() && !a.hidden) out += " " + positional_spec(a);
  if (has_subcommands(cmd)) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string render_help(const CommandChain& chain, bool long_form, const HelpOptions& options) {
  const CommandDef& cmd = *chain.back();
  auto args = level_arguments(chain);
  const bool has_long = has_long_help(cmd, args);
  const bool use_long = long_form && has_long;
  std::string out;

  const std::string& about = use_long && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) {
    for (const auto& para : split_lines(about))
      for (const auto& l : wrap_line(para, options.width)) out += l + "\n";
    out += "\n";
  }
  out += "Usage: " + render_usage(chain, options) + "\n";

  if (has_subcommands(cmd)) {
    std::vector<Entry> entries;
    for (const auto& s : cmd.subcommands)
      if (!s.hidden) entries.push_back({s.name, s.about});
    entries.push_back({"help", builtin_help_command().about});
    out += "\nCommands:\n";
    write_section(out, entries, false, options.width, 0);
  }

  auto help_text = [&](const ArgDef& a) {
    std::string text = use_long && !a.long_help.empty() ? a.long_help : a.help;
    if (&a == &builtin_help_arg() && has_long)
      text = use_long ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
    auto specs = spec_values(a, options);
    if (!specs.empty()) {
      std::string joined;
      for (const auto& s : specs) joined += (joined.empty() ? "" : (use_long ? "\n" : " ")) + s;
      if (!text.empty()) text += use_long ? "\n\n" : " ";
      text += joined;
    }
    return text;
  };

  std::vector<Entry> positionals;
  std::vector<Entry> opts;
  for (const ArgDef* a : args) {
    if (a->hidden) continue;
    if (a->is_positional())
      positionals.push_back({positional_spec(*a), help_text(*a)});
    else
      opts.push_back({option_spec(*a), help_text(*a)});
  }
  if (!positionals.empty()) {
    out += "\nArguments:\n";
    write_section(out, positionals, use_long, options.width, 0);
  }
  if (!opts.empty()) {
    out += "\nOptions:\n";
    write_section(out, opts, use_long, options.width, 4);
  }
  if (!cmd.after_help.empty()) out += "\n" + cmd.after_help + "\n";
  return out;
}

std::string render_long_help(const CommandDef& root, const HelpOptions& options) {
  return render_help(CommandChain{&root}, true, options);
}

std::string render_version(const CommandDef& root) { return root.name + " " + root.version + "\n"; }

}  // namespace velmora::cli
