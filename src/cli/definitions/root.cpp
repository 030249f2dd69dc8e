/*
 * Assembles the complete velmora command tree and adapts three text parsers to the check type the
 * tree accepts. build_cli_command creates the root with its global options, wraps those options in
 * a group and passes the root by value to build_subcommands. That function appends the finished
 * subtree of each top-level command and returns the same root. Because the options are marked
 * global on the root, the subcommand builders do not declare output format, profile or
 * confirmation switches of their own. The check functions stand apart from this path and return
 * callables for argument definitions to use.
 */
#include "cli/definitions/common.h"
#include "cli/definitions/definitions.h"

namespace velmora {

using namespace velmora::defs;

namespace {

// Adjacent literals join into one string, so each line needs its own newline. The commands shown
// are plain text and do not follow a renamed command or option by themselves.
constexpr const char* kRootAfterHelp =
    "Get started:\n"
    "  velmora init                 Configure an account\n"
    "  velmora doctor               Check configuration and access\n"
    "  velmora search 'release'     Find content\n"
    "  velmora schema --command 'page get'\n"
    "                                  Inspect one command for automation";

}  // namespace

// The ids "output_format" and "profile" matter beyond this function: the first keeps --output
// apart from a subcommand argument with the id "output", and the second is named in the
// conflicts_with calls of auth login and profile add.
cli::CommandDef build_cli_command() {
  CommandDef root =
      cli::command("velmora")
          .with_version(kVelmoraVersion)
          .with_about("Read, search, sync, and safely change Confluence")
          .with_after_help(kRootAfterHelp)
          .with_subcommand_required()
          .with_arg_required_else_help()
          .arg(cli::arg_option("output_format")
                   .with_long("output")
                   .with_short('o')
                   .with_value_name("format")
                   .as_global()
                   .with_possible_values(output_format_values())
                   .with_default("auto")
                   .with_help("Output format: auto uses text on a terminal and JSON when piped"))
          .arg(cli::arg_flag("json").as_global().as_hidden().with_help(
              "Output JSON (hidden alias for --output json; --output takes precedence if both given)"))
          .arg(cli::arg_option("profile")
                   .as_global()
                   .with_env("VELMORA_PROFILE")
                   .with_help("Configuration profile to use instead of the active profile"))
          .arg(flag("quiet", "Suppress progress and informational messages").as_global())
          .arg(flag("no_color", "Disable ANSI color even on a terminal").as_global())
          .arg(flag("yes", "Skip confirmation prompts (for destructive operations)")
                   .with_short('y')
                   .as_global());
  // Runs after the last root option is attached, so the group lists all six: output_format, json,
  // profile, quiet, no_color and yes.
  root = with_record_group(std::move(root), "Cli");
  return build_subcommands(std::move(root));
}

cli::CommandDef build_subcommands(cli::CommandDef root) {
  root.add_subcommand(build_init_command());
  root.add_subcommand(build_auth_command());
  root.add_subcommand(build_profile_command());
  root.add_subcommand(build_config_command());
  root.add_subcommand(build_space_command());
  root.add_subcommand(build_search_command());
  root.add_subcommand(build_page_command());
  root.add_subcommand(build_blog_command());
  root.add_subcommand(build_pull_command());
  root.add_subcommand(build_doctor_command());
  root.add_subcommand(build_plan_command());
  root.add_subcommand(build_tui_command());
  root.add_subcommand(build_apply_command());
  root.add_subcommand(build_attachment_command());
  root.add_subcommand(build_label_command());
  root.add_subcommand(build_comment_command());
  root.add_subcommand(build_property_command());
  root.add_subcommand(build_completions_command());
  root.add_subcommand(build_schema_command());
  return root;
}

// Turns a parse result into a check result: an empty optional means the text is accepted, a string
// is the message explaining the refusal. The parsed number is dropped, so whoever needs it must
// parse the text again.
cli::ValueCheck page_size_check() {
  return [](std::string_view text) -> std::optional<std::string> {
    auto r = parse_page_size(text);
    if (r.value) return std::nullopt;
    return r.message;
  };
}

// Same convention as page_size_check, with an empty optional for accepted text.
cli::ValueCheck since_check() {
  return [](std::string_view text) -> std::optional<std::string> {
    auto r = parse_since_arg(text);
    if (r.value) return std::nullopt;
    return r.message;
  };
}

// Same convention again; the message comes unchanged from parse_date_arg.
cli::ValueCheck date_check() {
  return [](std::string_view text) -> std::optional<std::string> {
    auto r = parse_date_arg(text);
    if (r.value) return std::nullopt;
    return r.message;
  };
}

}  // namespace velmora
