/*
 * Builds the command tree, generates the chosen shell's completion script from it and writes the
 * script to standard output, returning the writer's status.
 */
#include <cstdio>

#include "cli/completion/completion.h"
#include "cli/definitions/definitions.h"
#include "cli/handlers.h"

namespace velmora {

namespace {

cli::Shell generator_shell(CompletionShell shell) {
  switch (shell) {
    case CompletionShell::Bash: return cli::Shell::Bash;
    case CompletionShell::Elvish: return cli::Shell::Elvish;
    case CompletionShell::Fish: return cli::Shell::Fish;
    case CompletionShell::Powershell: return cli::Shell::PowerShell;
    case CompletionShell::Zsh: return cli::Shell::Zsh;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new shell lacks a case.
  return cli::Shell::Bash;
}

}  // namespace

Status write_completions(CompletionShell shell) {
  cli::CommandDef root = build_cli_command();
  root.name = "velmora";
  // Generated whole in memory first, so a failure leaves no half script.
  const std::string script = cli::generate_completion_script(root, generator_shell(shell), "velmora");
  return cli::write_completion_script(stdout, script);
}

}  // namespace velmora
