// The walk over the command tree that every completion generator shares.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tree.h"

namespace velmora::cli::completion {

struct Node {
  std::vector<std::string> path;            // program name first, then subcommand names
  std::vector<const ArgDef*> options;       // visible options and flags, built-ins included
  std::vector<const ArgDef*> positionals;   // visible positionals in order
  std::vector<std::pair<std::string, std::string>> subcommands;  // name and about, `help` last
};

// Every command reachable from the root, depth first, parents before children;
// each command with subcommands is followed by its `help` node.
std::vector<Node> walk(const CommandDef& root, std::string_view bin_name);

// Joins a node path with `sep` ("velmora;page;list").
std::string join(const std::vector<std::string>& path, std::string_view sep);

// The closed set of values of an argument, if it has one ("true"/"false" for Bool).
const std::vector<std::string>* value_set(const ArgDef& arg);

// First line of a help text, for one-line descriptions.
std::string first_line(std::string_view text);

// Text inside single quotes: POSIX shells ('\''), elvish and PowerShell (''), fish (\').
std::string quote_posix(std::string_view text);
std::string quote_doubled(std::string_view text);
std::string quote_fish(std::string_view text);

}  // namespace velmora::cli::completion
