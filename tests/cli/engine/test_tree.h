// A small command tree shaped like the program's own, for the engine tests
// and the parsing benchmark.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/tree.h"

namespace velmora::cli::testing {

inline std::optional<std::string> page_size_check(std::string_view text) {
  std::string_view d = text;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  bool ok = !d.empty() && d.size() <= 4 && d.find_first_not_of("0123456789") == std::string_view::npos;
  if (ok) {
    int v = std::stoi(std::string(d));
    ok = v >= 5 && v <= 500;
  }
  if (ok) return std::nullopt;
  return std::string("expected an integer from 5 through 500");
}

inline CommandDef test_tree() {
  CommandDef page_list = command("list")
      .with_about("List pages in a space")
      .arg(arg_positional("space").as_required().with_help("Space key or numeric ID"))
      .arg(arg_option("limit").with_kind(ValueKind::Usize).with_default("200").with_help("Maximum number of results"))
      .arg(arg_option("offset").with_kind(ValueKind::Usize).with_default("0").with_help("Results to skip"))
      .arg(arg_flag("all").with_help("Fetch every page"))
      .arg(arg_option("labels").with_long("label").repeatable().with_help("Label to add; repeat for multiple labels"))
      .group(arg_group("List", {"space", "limit", "offset", "all", "labels"}));
  CommandDef page_update = command("update")
      .with_about("Update a page")
      .arg(arg_positional("reference").as_required().with_help("Page ID, Confluence URL, or SPACE:Title"))
      .arg(arg_option("version").with_kind(ValueKind::U64).with_help("Expected current version"))
      .arg(arg_option("body").with_help("Body text"))
      .arg(arg_option("body_file").with_kind(ValueKind::Path).conflicts_with("body").with_help("Read body text from a file"))
      .arg(arg_option("format").with_possible_values({"markdown", "storage"}).with_default("markdown")
               .with_help("Input representation"))
      .arg(arg_option("status").with_possible_values({"current", "draft"}).with_help("Content status"))
      .arg(arg_option("recursive").with_kind(ValueKind::Bool).with_default("true").with_help("Recurse"));
  CommandDef page = command("page")
      .with_about("List, inspect, or update pages")
      .with_after_help("Page references accept a numeric ID, a Confluence URL, or SPACE:Title.")
      .with_subcommand_required()
      .with_arg_required_else_help()
      .subcommand(std::move(page_list))
      .subcommand(std::move(page_update));
  CommandDef plan = command("plan")
      .with_about("Preview local changes")
      .arg(arg_positional("path").as_required().with_kind(ValueKind::Path).with_help("Local Markdown sync directory created by pull"))
      .arg(arg_flag("diff").with_help("Show a diff"))
      .arg(arg_option("page_size").with_kind(ValueKind::U64).with_check(page_size_check).with_default("200")
               .with_help("Items per page"));
  CommandDef login = command("login")
      .with_about("Configure a profile")
      .arg(arg_option("name").conflicts_with("profile").with_help("Profile name"))
      .arg(arg_option("token").as_hidden().conflicts_with("token_stdin").with_help("Deprecated"))
      .arg(arg_flag("token_stdin").with_help("Read the token from stdin"))
      .arg(arg_option("token_kind").with_possible_values({"scoped", "classic"}).with_env("VELMORA_TOKEN_KIND")
               .with_help("Cloud token type"));
  CommandDef auth = command("auth")
      .with_about("Log in or inspect authentication")
      .with_subcommand_required()
      .with_arg_required_else_help()
      .subcommand(std::move(login));
  CommandDef doctor = command("doctor")
      .with_about("Check configuration and access")
      .arg(arg_flag("offline").with_alias("skip-network").with_help("Check without contacting Confluence"))
      .arg(arg_flag("verbose").with_short('v').counting().with_help("More detail"));
  CommandDef completions = command("completions")
      .with_about("Generate a completion script")
      .arg(arg_positional("shell").as_required()
               .with_possible_values({"bash", "elvish", "fish", "powershell", "zsh"})
               .with_help("Shell whose completion syntax should be generated"));
  CommandDef secret = command("secret").with_about("Not shown").as_hidden();
  return command("velmora")
      .with_version("0.1.32")
      .with_about("Read, search, sync, and safely change Confluence")
      .with_after_help("Get started:\n  velmora init                 Configure an account")
      .with_subcommand_required()
      .with_arg_required_else_help()
      .arg(arg_option("output_format").with_long("output").with_short('o').with_value_name("format").as_global()
               .with_possible_values({"auto", "text", "json"}).with_default("auto")
               .with_help("Output format: auto uses text on a terminal and JSON when piped"))
      .arg(arg_flag("json").as_global().as_hidden().with_help("Output JSON"))
      .arg(arg_option("profile").as_global().with_env("VELMORA_PROFILE")
               .with_help("Configuration profile to use instead of the active profile"))
      .arg(arg_flag("quiet").as_global().with_help("Suppress progress and informational messages"))
      .arg(arg_flag("yes").with_short('y').as_global().with_help("Skip confirmation prompts"))
      .group(arg_group("Cli", {"output_format", "json", "profile", "quiet", "yes"}))
      .subcommand(std::move(auth))
      .subcommand(std::move(page))
      .subcommand(std::move(plan))
      .subcommand(std::move(doctor))
      .subcommand(std::move(completions))
      .subcommand(std::move(secret));
}

}  // namespace velmora::cli::testing
