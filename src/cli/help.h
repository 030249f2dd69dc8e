// Help and usage text of the command tree, and the built-in help and
// version arguments and `help` subcommand that every walk over the tree adds
// (they are never stored in the tree itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/parser.h"
#include "cli/tree.h"

namespace velmora::cli {

// `-h`/`--help` of every command (id "help").
const ArgDef& builtin_help_arg();
// `-V`/`--version` of the root when it has a version (id "version").
const ArgDef& builtin_version_arg();
// The `help` subcommand of every command that has subcommands.
const CommandDef& builtin_help_command();

// A command and the commands above it: chain.front() is the root,
// chain.back() the command itself.
using CommandChain = std::vector<const CommandDef*>;

// The chain for the subcommand names `path` below `root` (aliases allowed);
// empty when a name is unknown.
CommandChain resolve_chain(const CommandDef& root, const std::vector<std::string>& path);

// What the command at the end of `chain` accepts, in help order: its own
// arguments, the global ones of the commands above it, then `-h`/`--help`
// and, on a root with a version, `-V`/`--version`.
std::vector<const ArgDef*> level_arguments(const CommandChain& chain);

// Whether the command has subcommands (the `help` subcommand is then added).
inline bool has_subcommands(const CommandDef& cmd) { return !cmd.subcommands.empty(); }

struct HelpOptions {
  std::string bin_name;      // empty: the root's name
  EnvLookup env;             // for the "[env: NAME=value]" notes; empty: the process environment
  std::size_t width = 100;   // wrap width
};

// "velmora page list [OPTIONS] <SPACE>" (without "Usage: ").
std::string render_usage(const CommandChain& chain, const HelpOptions& options = {});
// The help page of the command at the end of `chain`; `long_form` is
// `--help` (long about and long help texts where declared), else `-h`.
std::string render_help(const CommandChain& chain, bool long_form, const HelpOptions& options = {});
// The long help of the root, as shown when the program is run without arguments.
std::string render_long_help(const CommandDef& root, const HelpOptions& options = {});
// "velmora 0.1.32\n".
std::string render_version(const CommandDef& root);

}  // namespace velmora::cli
