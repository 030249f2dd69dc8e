// Small helpers shared by the definition files.
#pragma once

#include <string>

#include "cli/tree.h"
#include "cli/values.h"

namespace velmora::defs {

using cli::ArgDef;
using cli::CommandDef;
using cli::ValueKind;

inline ArgDef text_positional(std::string id, std::string help) {
  return cli::arg_positional(std::move(id)).as_required().with_help(std::move(help));
}

inline ArgDef path_positional(std::string id, std::string help) {
  return cli::arg_positional(std::move(id))
      .as_required()
      .with_kind(ValueKind::Path)
      .with_help(std::move(help));
}

inline ArgDef count_option(std::string id, std::string help, const std::string& default_text) {
  return cli::arg_option(std::move(id))
      .with_kind(ValueKind::Usize)
      .with_default(default_text)
      .with_help(std::move(help));
}

inline ArgDef limit_option(const std::string& default_text,
                           std::string help = "Maximum number of items to return") {
  return count_option("limit", std::move(help), default_text);
}

inline ArgDef offset_option(std::string help = "Number of items to skip") {
  return count_option("offset", std::move(help), cli_default_values().zero);
}

inline ArgDef fields_option() {
  return cli::arg_option("fields").with_help("Comma-separated list of fields to include in JSON output");
}

inline ArgDef flag(std::string id, std::string help) {
  return cli::arg_flag(std::move(id)).with_help(std::move(help));
}

inline constexpr const char* kPageReferenceHelp = "Page ID, Confluence URL, or SPACE:Title";

}  // namespace velmora::defs

namespace velmora::defs {

// The argument group named after a record: all of the command's own
// arguments, several allowed together, none required.
inline CommandDef with_record_group(CommandDef cmd, std::string group_id) {
  std::vector<std::string> members;
  for (const auto& a : cmd.args) members.push_back(a.id);
  cmd.groups.insert(cmd.groups.begin(), cli::arg_group(std::move(group_id), std::move(members)));
  return cmd;
}

// A record that flattens another declares its own group with no members.
inline CommandDef with_empty_group(CommandDef cmd, std::string group_id) {
  cmd.groups.insert(cmd.groups.begin(), cli::arg_group(std::move(group_id)));
  return cmd;
}

// A command group: a subcommand is required, and a bare call answers with
// the group's help.
inline CommandDef as_group(CommandDef cmd) {
  return std::move(cmd).with_subcommand_required().with_arg_required_else_help();
}

}  // namespace velmora::defs
