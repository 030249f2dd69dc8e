// Shell completion scripts written from the command tree: bash, elvish,
// fish, PowerShell and zsh. Hidden arguments and commands are left out; the
// built-in `-h`/`--help`, `-V`/`--version` and `help` subcommand are added.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree.h"
#include "records/error.h"

namespace velmora::cli {

enum class Shell { Bash, Elvish, Fish, PowerShell, Zsh };

// "bash", "elvish", "fish", "powershell", "zsh", in this order.
const std::vector<std::string>& shell_names();
std::optional<Shell> shell_from_name(std::string_view name);

// The whole script for `shell`, completing the program `bin_name`.
std::string generate_completion_script(const CommandDef& root, Shell shell,
                                       std::string_view bin_name = "velmora");

// Writes `script` to `out` in one piece and flushes it. A closed pipe (the
// reader went away) counts as success; any other failure is an error with the
// context "failed to write shell completions" or "failed to flush shell
// completions".
Status write_completion_script(std::FILE* out, std::string_view script);

}  // namespace velmora::cli
