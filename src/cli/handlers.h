// The command handlers the dispatcher routes to, one per top-level command,
// in the order of `CliCommand`. Each receives what it needs of the global
// options and its own argument record; a handler that talks to Confluence
// opens the selected profile's provider itself before doing anything else.
#pragma once

#include <optional>
#include <string>

#include "cli/args/records.h"
#include "output/format.h"
#include "records/error.h"

namespace velmora {

// The global options a handler may use, settled once by the dispatcher.
struct CommandContext {
  // `--profile`, or `VELMORA_PROFILE`; absent when neither is given.
  std::optional<std::string> profile;
  // The effective format (`--json` applied).
  OutputFormat format = OutputFormat::Auto;
  // `--yes`: skip confirmation prompts.
  bool yes = false;
};

Status run_init_command(const CommandContext& ctx);
// `auth login` with no option but the global ones runs the guided set-up.
bool guided_login(const AuthLoginArgs& args);
Status run_auth_command(const CommandContext& ctx, const AuthCommand& command);
Status run_profile_command(const CommandContext& ctx, const ProfileCommand& command);
Status run_config_command(const CommandContext& ctx, const ConfigCommand& command);
Status run_space_command(const CommandContext& ctx, const SpaceCommand& command);
Status run_search_command(const CommandContext& ctx, const SearchArgs& args);
Status run_page_command(const CommandContext& ctx, const PageCommand& command);
Status run_blog_command(const CommandContext& ctx, const BlogCommand& command);
Status run_pull_command(const CommandContext& ctx, const PullCommand& command);
Status run_doctor_command(const CommandContext& ctx, const DoctorArgs& args);
Status run_plan_command(const CommandContext& ctx, const PlanArgs& args);
Status run_tui_command(const CommandContext& ctx, const TuiArgs& args);
Status run_apply_command(const CommandContext& ctx, const ApplyArgs& args);
Status run_attachment_command(const CommandContext& ctx, const AttachmentCommand& command);
Status run_label_command(const CommandContext& ctx, const LabelCommand& command);
Status run_comment_command(const CommandContext& ctx, const CommentCommand& command);
Status run_property_command(const CommandContext& ctx, const PropertyCommand& command);
Status run_schema_command(const CommandContext& ctx, const std::optional<std::string>& command);

// `completions SHELL`: writes the whole script for the shell to standard
// output in one piece. A reader that closed the pipe is not a failure.
Status write_completions(CompletionShell shell);

}  // namespace velmora
