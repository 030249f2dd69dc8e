// fish: one `complete` line per option, subcommand and value list, each
// guarded by a condition naming the command path typed so far.
#include <fmt/format.h>

#include "cli/completion/completion_model.h"

namespace velmora::cli::completion {
namespace {

std::string condition(const Node& n) {
  if (n.path.size() == 1) return "__fish_use_subcommand";
  std::string out;
  for (std::size_t i = 1; i < n.path.size(); ++i) {
    if (i > 1) out += "; and ";
    out += "__fish_seen_subcommand_from " + n.path[i];
  }
  if (!n.subcommands.empty()) {
    out += "; and not __fish_seen_subcommand_from";
    for (const auto& s : n.subcommands) out += " " + s.first;
  }
  return out;
}

}  // namespace

std::string fish_script(const CommandDef& root, std::string_view bin_name) {
  auto nodes = walk(root, bin_name);
  std::string bin = quote_fish(bin_name);
  std::string out;
  for (const auto& n : nodes) {
    std::string cond = condition(n);
    for (const ArgDef* a : n.options) {
      std::string line = fmt::format("complete -c '{}' -n \"{}\"", bin, cond);
      if (a->short_name) line += fmt::format(" -s {}", a->short_name);
      if (!a->long_name.empty()) line += " -l " + a->long_name;
      if (!a->help.empty()) line += fmt::format(" -d '{}'", quote_fish(first_line(a->help)));
      if (a->takes_value()) {
        line += " -r";
        if (const auto* set = value_set(*a)) {
          std::string words;
          for (const auto& v : *set) words += (words.empty() ? "" : " ") + quote_fish(v);
          line += fmt::format(" -f -a '{}'", words);
        } else if (a->kind == ValueKind::Path) {
          line += " -F";
        }
      }
      out += line + "\n";
    }
    for (const ArgDef* a : n.positionals) {
      if (const auto* set = value_set(*a)) {
        std::string words;
        for (const auto& v : *set) words += (words.empty() ? "" : " ") + quote_fish(v);
        out += fmt::format("complete -c '{}' -n \"{}\" -f -a '{}'\n", bin, cond, words);
      }
    }
    for (const auto& [name, about] : n.subcommands) {
      out += fmt::format("complete -c '{}' -n \"{}\" -f -a '{}'", bin, cond, quote_fish(name));
      if (!about.empty()) out += fmt::format(" -d '{}'", quote_fish(about));
      out += "\n";
    }
  }
  return out;
}

}  // namespace velmora::cli::completion
