// bash: one function that finds the command path in the words typed so far,
// then offers that command's options, subcommands and values.
#include <fmt/format.h>

#include "cli/completion/completion_model.h"

namespace velmora::cli::completion {
namespace {

std::string func_name(const std::vector<std::string>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += "__";
    for (char c : path[i]) out += (c == '-' ? '_' : c);
  }
  return out;
}

std::string words_of(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

std::string bash_script(const CommandDef& root, std::string_view bin_name) {
  auto nodes = walk(root, bin_name);
  std::string fn = "_" + func_name({std::string(bin_name)});
  std::string out;
  out += fmt::format("{}() {{\n", fn);
  out += "    local i cur prev opts cmd\n";
  out += "    COMPREPLY=()\n";
  out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  out += "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  out += "    cmd=\"\"\n";
  out += "    opts=\"\"\n\n";
  out += "    for i in \"${COMP_WORDS[@]:0:COMP_CWORD}\"; do\n";
  out += "        case \"${cmd},${i}\" in\n";
  out += "            \",$1\")\n";
  out += fmt::format("                cmd=\"{}\"\n", func_name(nodes.front().path));
  out += "                ;;\n";
  for (const auto& n : nodes) {
    for (const auto& [name, about] : n.subcommands) {
      auto child = n.path;
      child.push_back(name);
      out += fmt::format("            {},{})\n", func_name(n.path), name);
      out += fmt::format("                cmd=\"{}\"\n", func_name(child));
      out += "                ;;\n";
    }
  }
  out += "            *)\n                ;;\n        esac\n    done\n\n";
  out += "    case \"${cmd}\" in\n";
  for (const auto& n : nodes) {
    std::vector<std::string> words;
    for (const ArgDef* a : n.options) {
      if (a->short_name) words.push_back(std::string("-") + a->short_name);
      if (!a->long_name.empty()) words.push_back("--" + a->long_name);
    }
    for (const ArgDef* a : n.positionals) {
      if (const auto* set = value_set(*a))
        for (const auto& v : *set) words.push_back(v);
    }
    for (const auto& s : n.subcommands) words.push_back(s.first);
    out += fmt::format("        {})\n", func_name(n.path));
    out += fmt::format("            opts=\"{}\"\n", words_of(words));
    out += fmt::format("            if [[ ${{cur}} == -* || ${{COMP_CWORD}} -eq {} ]] ; then\n", n.path.size());
    out += "                COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n";
    out += "                return 0\n";
    out += "            fi\n";
    out += "            case \"${prev}\" in\n";
    for (const ArgDef* a : n.options) {
      if (!a->takes_value()) continue;
      std::string pattern;
      if (!a->long_name.empty()) pattern = "--" + a->long_name;
      if (a->short_name) pattern += (pattern.empty() ? "-" : "|-") + std::string(1, a->short_name);
      out += fmt::format("                {})\n", pattern);
      if (const auto* set = value_set(*a))
        out += fmt::format("                    COMPREPLY=($(compgen -W \"{}\" -- \"${{cur}}\"))\n", words_of(*set));
      else if (a->kind == ValueKind::Path)
        out += "                    COMPREPLY=($(compgen -f \"${cur}\"))\n";
      else
        out += "                    COMPREPLY=()\n";
      out += "                    return 0\n";
      out += "                    ;;\n";
    }
    out += "                *)\n                    COMPREPLY=()\n                    ;;\n";
    out += "            esac\n";
    out += "            COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n";
    out += "            return 0\n";
    out += "            ;;\n";
  }
  out += "    esac\n}\n\n";
  out += "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || \"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n";
  out += fmt::format("    complete -F {} -o nosort -o bashdefault -o default {}\n", fn, bin_name);
  out += "else\n";
  out += fmt::format("    complete -F {} -o bashdefault -o default {}\n", fn, bin_name);
  out += "fi\n";
  return out;
}

}  // namespace velmora::cli::completion
