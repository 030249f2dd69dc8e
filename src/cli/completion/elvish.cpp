// elvish: an argument completer that walks the typed words through a map of
// command paths and calls the candidates of the deepest known one.
#include <fmt/format.h>

#include "cli/completion/completion_model.h"

namespace velmora::cli::completion {

std::string elvish_script(const CommandDef& root, std::string_view bin_name) {
  auto nodes = walk(root, bin_name);
  std::string bin = quote_doubled(bin_name);
  std::string out;
  out += "\nuse builtin;\nuse str;\n\n";
  out += fmt::format("set edit:completion:arg-completer['{}'] = {{|@words|\n", bin);
  out += "    fn spaces {|n|\n";
  out += "        builtin:repeat $n ' ' | str:join ''\n";
  out += "    }\n";
  out += "    fn cand {|text desc|\n";
  out += "        edit:complex-candidate $text &display=$text' '(spaces (- 14 (wcswidth $text)))$desc\n";
  out += "    }\n";
  out += "    var completions = [\n";
  for (const auto& n : nodes) {
    out += fmt::format("        &'{}'= {{\n", quote_doubled(join(n.path, ";")));
    for (const ArgDef* a : n.options) {
      std::string help = quote_doubled(first_line(a->help));
      if (a->short_name) out += fmt::format("            cand -{} '{}'\n", a->short_name, help);
      if (!a->long_name.empty()) out += fmt::format("            cand --{} '{}'\n", a->long_name, help);
    }
    for (const ArgDef* a : n.positionals)
      if (const auto* set = value_set(*a))
        for (const auto& v : *set) out += fmt::format("            cand '{}' '{}'\n", quote_doubled(v), quote_doubled(v));
    for (const auto& [name, about] : n.subcommands)
      out += fmt::format("            cand '{}' '{}'\n", quote_doubled(name), quote_doubled(about));
    out += "        }\n";
  }
  out += "    ]\n";
  out += fmt::format("    var command = '{}'\n", bin);
  out += "    for word $words[1..-1] {\n";
  out += "        if (and (not (str:has-prefix $word '-')) (has-key $completions $command';'$word)) {\n";
  out += "            set command = $command';'$word\n";
  out += "        }\n";
  out += "    }\n";
  out += "    $completions[$command]\n";
  out += "}\n";
  return out;
}

}  // namespace velmora::cli::completion
