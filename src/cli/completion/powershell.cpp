// PowerShell: a native argument completer that walks the typed words through
// the known command paths and offers the deepest one's candidates.
#include <fmt/format.h>

#include "cli/completion/completion_model.h"

namespace velmora::cli::completion {
namespace {

std::string result(std::string_view text, std::string_view kind, std::string_view tip) {
  std::string t = quote_doubled(text);
  std::string d = quote_doubled(tip.empty() ? text : tip);
  return fmt::format("            [CompletionResult]::new('{0}', '{0}', [CompletionResultType]::{1}, '{2}')\n", t,
                     kind, d);
}

}  // namespace

std::string powershell_script(const CommandDef& root, std::string_view bin_name) {
  auto nodes = walk(root, bin_name);
  std::string bin = quote_doubled(bin_name);
  std::string out;
  out += "\nusing namespace System.Management.Automation\n";
  out += "using namespace System.Management.Automation.Language\n\n";
  out += fmt::format("Register-ArgumentCompleter -Native -CommandName '{}' -ScriptBlock {{\n", bin);
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $known = @{\n";
  for (const auto& n : nodes) out += fmt::format("        '{}' = $true\n", quote_doubled(join(n.path, ";")));
  out += "    }\n\n";
  out += fmt::format("    $command = '{}'\n", bin);
  out += "    $commandElements = $commandAst.CommandElements\n";
  out += "    for ($i = 1; $i -lt $commandElements.Count; $i++) {\n";
  out += "        $element = $commandElements[$i]\n";
  out += "        if ($element -isnot [StringConstantExpressionAst] -or\n";
  out += "            $element.StringConstantType -ne [StringConstantType]::BareWord -or\n";
  out += "            $element.Value.StartsWith('-') -or\n";
  out += "            $element.Value -eq $wordToComplete) {\n";
  out += "            continue\n";
  out += "        }\n";
  out += "        if ($known.ContainsKey($command + ';' + $element.Value)) {\n";
  out += "            $command = $command + ';' + $element.Value\n";
  out += "        }\n";
  out += "    }\n\n";
  out += "    $completions = @(switch ($command) {\n";
  for (const auto& n : nodes) {
    out += fmt::format("        '{}' {{\n", quote_doubled(join(n.path, ";")));
    for (const ArgDef* a : n.options) {
      std::string help = first_line(a->help);
      if (a->short_name) out += result(std::string("-") + a->short_name, "ParameterName", help);
      if (!a->long_name.empty()) out += result("--" + a->long_name, "ParameterName", help);
    }
    for (const ArgDef* a : n.positionals)
      if (const auto* set = value_set(*a))
        for (const auto& v : *set) out += result(v, "ParameterValue", v);
    for (const auto& [name, about] : n.subcommands) out += result(name, "ParameterValue", about);
    out += "            break\n";
    out += "        }\n";
  }
  out += "    })\n\n";
  out += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
  out += "        Sort-Object -Property ListItemText\n";
  out += "}\n";
  return out;
}

}  // namespace velmora::cli::completion
