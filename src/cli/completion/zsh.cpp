// zsh: an `_arguments` spec per command, nested through `->state` branches,
// and one `_describe` function per command with subcommands.
#include <fmt/format.h>

#include "cli/completion/completion_model.h"

namespace velmora::cli::completion {
namespace {

// Text for an `_arguments` description inside single quotes.
std::string zsh_help(std::string_view text) {
  std::string out;
  for (char c : quote_posix(first_line(text))) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Text for a `_describe` entry inside single quotes ("name:description").
std::string zsh_describe(std::string_view text) {
  std::string out;
  for (char c : quote_posix(first_line(text))) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string fn_name(const std::vector<std::string>& path) {
  std::string out = "_";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += "__";
    for (char c : path[i]) out += (c == '-' ? '_' : c);
  }
  return out;
}

std::string value_action(const ArgDef& a) {
  if (const auto* set = value_set(a)) {
    std::string words;
    for (const auto& v : *set) words += (words.empty() ? "" : " ") + quote_posix(v);
    return "(" + words + ")";
  }
  if (a.kind == ValueKind::Path) return "_files";
  return "_default";
}

void arguments_block(std::string& out, const Node& n, const std::string& indent) {
  out += indent + "_arguments \"${_arguments_options[@]}\" : \\\n";
  for (const ArgDef* a : n.options) {
    std::string rep = a->action == ArgAction::Append || a->action == ArgAction::Count ? "*" : "";
    std::string help = zsh_help(a->help);
    if (a->takes_value()) {
      std::string vn = zsh_help(a->value_name);
      std::string act = value_action(*a);
      if (a->short_name) out += fmt::format("'{}-{}+[{}]:{}:{}' \\\n", rep, a->short_name, help, vn, act);
      if (!a->long_name.empty()) out += fmt::format("'{}--{}=[{}]:{}:{}' \\\n", rep, a->long_name, help, vn, act);
    } else {
      if (a->short_name) out += fmt::format("'{}-{}[{}]' \\\n", rep, a->short_name, help);
      if (!a->long_name.empty()) out += fmt::format("'{}--{}[{}]' \\\n", rep, a->long_name, help);
    }
  }
  for (const ArgDef* a : n.positionals) {
    std::string name = zsh_help(a->value_name);
    std::string help = zsh_help(a->help);
    std::string act = value_action(*a);
    if (a->action == ArgAction::Append)
      out += fmt::format("'*{}:{} -- {}:{}' \\\n", a->required ? "" : ":", name, help, act);
    else
      out += fmt::format("'{}:{} -- {}:{}' \\\n", a->required ? "" : ":", name, help, act);
  }
  if (!n.subcommands.empty()) {
    out += fmt::format("\":: :{}_commands\" \\\n", fn_name(n.path));
    out += fmt::format("\"*::: :->{}\" \\\n", n.path.back());
  }
  out += "&& ret=0\n";
}

void body(std::string& out, const std::vector<Node>& nodes, std::size_t idx, const std::string& indent) {
  const Node& n = nodes[idx];
  arguments_block(out, n, indent);
  if (n.subcommands.empty()) return;
  out += indent + "    case $state in\n";
  out += indent + fmt::format("    ({})\n", n.path.back());
  out += indent + "        words=($line[1] \"${words[@]}\")\n";
  out += indent + "        (( CURRENT += 1 ))\n";
  out += indent + fmt::format("        curcontext=\"${{curcontext%:*:*}}:{}-command-$line[1]:\"\n", fn_name(n.path).substr(1));
  out += indent + "        case $line[1] in\n";
  for (const auto& sub : n.subcommands) {
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const Node& c = nodes[k];
      if (c.path.size() == n.path.size() + 1 && std::equal(n.path.begin(), n.path.end(), c.path.begin()) &&
          c.path.back() == sub.first) {
        out += indent + fmt::format("            ({})\n", sub.first);
        body(out, nodes, k, indent + "                ");
        out += indent + "            ;;\n";
        break;
      }
    }
  }
  out += indent + "        esac\n";
  out += indent + "    ;;\n";
  out += indent + "esac\n";
}

}  // namespace

std::string zsh_script(const CommandDef& root, std::string_view bin_name) {
  auto nodes = walk(root, bin_name);
  std::string fn = fn_name({std::string(bin_name)});
  std::string out;
  out += fmt::format("#compdef {}\n\nautoload -U is-at-least\n\n", bin_name);
  out += fmt::format("{}() {{\n", fn);
  out += "    typeset -A opt_args\n";
  out += "    typeset -a _arguments_options\n";
  out += "    local ret=1\n\n";
  out += "    if is-at-least 5.2; then\n";
  out += "        _arguments_options=(-s -S -C)\n";
  out += "    else\n";
  out += "        _arguments_options=(-s -C)\n";
  out += "    fi\n\n";
  out += "    local context curcontext=\"$curcontext\" state line\n";
  body(out, nodes, 0, "    ");
  out += "}\n\n";
  for (const auto& n : nodes) {
    if (n.subcommands.empty()) continue;
    std::string name = fn_name(n.path) + "_commands";
    out += fmt::format("(( $+functions[{0}] )) ||\n{0}() {{\n", name);
    out += "    local commands; commands=(\n";
    for (const auto& [sub, about] : n.subcommands)
      out += fmt::format("'{}:{}' \\\n", zsh_describe(sub), zsh_describe(about));
    out += "    )\n";
    out += fmt::format("    _describe -t commands '{} commands' commands \"$@\"\n", quote_posix(join(n.path, " ")));
    out += "}\n";
  }
  out += fmt::format("\nif [ \"$funcstack[1]\" = \"{0}\" ]; then\n    {0} \"$@\"\nelse\n    compdef {0} {1}\nfi\n",
                     fn, bin_name);
  return out;
}

}  // namespace velmora::cli::completion
