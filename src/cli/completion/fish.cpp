// fish: one `complete` line per option, subcommand and value list, each
// guarded by a condition naming the full command path typed so far. A bare
// `__fish_seen_subcommand_from page` would also hold for `pull page`, so a
// helper compares the words typed before the cursor, options and their
// values left out, with the path.
#include <fmt/format.h>

#include <set>

#include "cli/completion/completion_model.h"

namespace velmora::cli::completion {
namespace {

std::string helper_name(std::string_view bin_name) {
  std::string out = "__";
  for (char c : bin_name) out += (c == '-' || c == '.' ? '_' : c);
  return out + "_command_is";
}

// `exact` for a command with subcommands (the next word chooses one);
// `prefix` for a command whose positionals follow its path.
std::string condition(const Node& n, const std::string& helper) {
  std::string out = helper + (n.subcommands.empty() ? " prefix" : " exact");
  for (std::size_t i = 1; i < n.path.size(); ++i) out += " " + quote_fish(n.path[i]);
  return out;
}

std::string helper_function(const std::vector<Node>& nodes, const std::string& helper) {
  // The options that take a value, so that the value is not read as a word;
  // a name that is a flag elsewhere (`--version`) is left out.
  std::set<std::string> valued;
  std::set<std::string> flags;
  for (const auto& n : nodes) {
    for (const ArgDef* a : n.options) {
      auto& into = a->takes_value() ? valued : flags;
      if (a->short_name) into.insert(std::string("-") + a->short_name);
      if (!a->long_name.empty()) into.insert("--" + a->long_name);
    }
  }
  std::string names;
  for (const auto& v : valued)
    if (!flags.contains(v)) names += " '" + quote_fish(v) + "'";
  std::string out;
  out += fmt::format("function {}\n", helper);
  out += "    set -l mode $argv[1]\n";
  out += "    set -l want $argv[2..-1]\n";
  out += "    set -l words\n";
  out += "    set -l skip 0\n";
  out += "    set -l rest 0\n";
  out += "    for t in (commandline -opc)[2..-1]\n";
  out += "        if test $rest = 1\n";
  out += "            set -a words $t\n";
  out += "        else if test $skip = 1\n";
  out += "            set skip 0\n";
  out += "        else if test \"$t\" = --\n";
  out += "            set rest 1\n";
  out += fmt::format("        else if contains -- $t{}\n", names);
  out += "            set skip 1\n";
  out += "        else if not string match -q -- '-*' $t\n";
  out += "            set -a words $t\n";
  out += "        end\n";
  out += "    end\n";
  out += "    if test $mode = exact\n";
  out += "        test (count $words) -eq (count $want); or return 1\n";
  out += "    else\n";
  out += "        test (count $words) -ge (count $want); or return 1\n";
  out += "    end\n";
  out += "    for i in (seq (count $want))\n";
  out += "        test \"$words[$i]\" = \"$want[$i]\"; or return 1\n";
  out += "    end\n";
  out += "end\n\n";
  return out;
}

}  // namespace

std::string fish_script(const CommandDef& root, std::string_view bin_name) {
  auto nodes = walk(root, bin_name);
  std::string bin = quote_fish(bin_name);
  std::string helper = helper_name(bin_name);
  std::string out = helper_function(nodes, helper);
  for (const auto& n : nodes) {
    std::string cond = condition(n, helper);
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
