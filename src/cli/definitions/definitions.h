// The declarative command tree of velmora: the root with its global options
// and every command below it. Built fresh each time it is needed (parsing,
// long help, completion scripts, schema); environment fallbacks are read
// while it is built.
#pragma once

#include <vector>

#include "cli/tree.h"

namespace velmora {

inline constexpr const char* kVelmoraVersion = "0.1.32";

// The whole tree: root, six global options, the 19 top-level commands.
cli::CommandDef build_cli_command();
// Adds the 19 top-level commands to `root`, in the order of `CliCommand`.
cli::CommandDef build_subcommands(cli::CommandDef root);

// Shared argument records, flattened into their commands' own arguments.
std::vector<cli::ArgDef> body_input_args();
std::vector<cli::ArgDef> profile_input_args();
cli::ArgGroupDef body_input_group();
cli::ArgGroupDef profile_input_group();

// Top-level commands, each complete with its subcommands.
cli::CommandDef build_init_command();
cli::CommandDef build_auth_command();
cli::CommandDef build_profile_command();
cli::CommandDef build_config_command();
cli::CommandDef build_space_command();
cli::CommandDef build_search_command();
cli::CommandDef build_page_command();
cli::CommandDef build_blog_command();
cli::CommandDef build_pull_command();
cli::CommandDef build_doctor_command();
cli::CommandDef build_plan_command();
cli::CommandDef build_tui_command();
cli::CommandDef build_apply_command();
cli::CommandDef build_attachment_command();
cli::CommandDef build_label_command();
cli::CommandDef build_comment_command();
cli::CommandDef build_property_command();
cli::CommandDef build_completions_command();
cli::CommandDef build_schema_command();

// Subtree builders: take the bare command and append its subcommands.
cli::CommandDef build_page_subcommands(cli::CommandDef page);
cli::CommandDef build_blog_subcommands(cli::CommandDef blog);
cli::CommandDef build_pull_subcommands(cli::CommandDef pull);
cli::CommandDef build_attachment_subcommands(cli::CommandDef attachment);
cli::CommandDef build_property_subcommands(cli::CommandDef property);

// Value checks in the form the tree takes them.
cli::ValueCheck page_size_check();
cli::ValueCheck since_check();
cli::ValueCheck date_check();

}  // namespace velmora
