// doctor, plan, tui, apply and pull: the commands around a local sync directory.
#include "cli/definitions/common.h"
#include "cli/definitions/definitions.h"

namespace velmora {

using namespace velmora::defs;

namespace {

ArgDef path_option(std::string help) {
  return cli::arg_option("path").with_kind(ValueKind::Path).with_help(std::move(help));
}

constexpr const char* kSyncDirHelp = "Local Markdown sync directory created by pull";
constexpr const char* kLossyHelp =
    "Allow conversions that may escape or degrade unsupported Confluence XML";

}  // namespace

cli::CommandDef build_doctor_command() {
  return with_record_group(
      cli::command("doctor")
          .with_about("Check configuration, credentials, connectivity, and local sync data")
          .arg(cli::arg_option("space").with_help("Verify access to this space key or ID"))
          .arg(path_option("Validate this local Markdown sync directory"))
          .arg(flag("offline", "Check local configuration without contacting Confluence")
                   .with_alias("skip-network")),
      "DoctorArgs");
}

cli::CommandDef build_plan_command() {
  return with_record_group(
      cli::command("plan")
          .with_about("Preview local changes without contacting or modifying Confluence")
          .with_after_help(
              "`plan` reads local Markdown and sidecar state only. Remote drift is checked by "
              "`apply`.\n\nExample:\n  velmora plan ./docs --diff")
          .arg(path_positional("path", kSyncDirHelp))
          .arg(flag("allow_lossy", kLossyHelp))
          .arg(flag("delete_remote", "Plan deletion of remote attachments removed from the local tree"))
          .arg(flag("diff", "Include unified body diffs in text output")),
      "PlanArgs");
}

cli::CommandDef build_tui_command() {
  return with_record_group(
      cli::command("tui")
          .with_about("Browse Confluence and review a local Markdown sync plan interactively")
          .with_after_help(
              "The TUI is read-only. It can open a selected page in your browser, but never "
              "changes Confluence.\n\nExamples:\n  velmora tui\n  velmora tui --space DOCS\n"
              "  velmora tui --space DOCS --path ./docs\n  velmora tui --path ./docs --delete-remote")
          .arg(cli::arg_option("space").with_help(
              "Space key or ID to open instead of the first visible space"))
          .arg(path_option("Local Markdown sync directory to open in the review workspace"))
          .arg(flag("delete_remote",
                    "Include planned remote attachment deletions in Review; never applies them"))
          .arg(cli::arg_option("page_size")
                   .with_kind(ValueKind::Usize)
                   .with_check(page_size_check())
                   .with_default(cli_default_values().two_hundred)
                   .with_help("Maximum number of spaces and pages loaded into the navigator")),
      "TuiArgs");
}

cli::CommandDef build_apply_command() {
  return with_record_group(
      cli::command("apply")
          .with_about("Apply local changes with remote-version drift protection")
          .with_after_help("Run `velmora plan PATH` first. Apply refuses remote-version drift "
                           "unless --force is passed.")
          .arg(path_positional("path", kSyncDirHelp))
          .arg(flag("allow_lossy", kLossyHelp))
          .arg(flag("delete_remote",
                    "Delete remote attachments removed from the local tree; requires confirmation"))
          .arg(flag("force", "Overwrite content despite remote-version drift")),
      "ApplyArgs");
}

cli::CommandDef build_pull_subcommands(cli::CommandDef pull) {
  constexpr const char* kForceHelp = "Discard local changes to pages for the remote snapshot; files pull did not write are kept";
  pull.add_subcommand(with_record_group(
      cli::command("page")
          .with_about("Export one page to a Markdown directory")
          .arg(text_positional("reference", kPageReferenceHelp))
          .arg(path_positional("output", "Destination directory"))
          .arg(flag("force", kForceHelp)),
      "Page"));
  pull.add_subcommand(with_record_group(
      cli::command("tree")
          .with_about("Export a page and all descendants to a Markdown tree")
          .arg(text_positional("reference", "Root page ID, Confluence URL, or SPACE:Title"))
          .arg(path_positional("output", "Destination directory"))
          .arg(flag("force", kForceHelp)),
      "Tree"));
  pull.add_subcommand(with_record_group(
      cli::command("space")
          .with_about("Export every page in a space")
          .arg(text_positional("space", "Space key or numeric ID"))
          .arg(path_positional("output", "Destination directory"))
          .arg(cli::arg_option("since").with_check(since_check()).with_help(
              "Export only recently updated content into a new or empty destination"))
          .arg(flag("force",
                    "Replace a dirty destination for a full-space pull; filtered pulls still "
                    "require an empty destination")),
      "Space"));
  return pull;
}

cli::CommandDef build_pull_command() {
  CommandDef pull = with_empty_group(
      cli::command("pull")
          .with_about("Export pages, trees, or spaces to the local Markdown format")
          .with_after_help("Examples:\n  velmora pull page DOCS:Home ./docs/home\n"
                           "  velmora pull tree DOCS:Home ./docs/site\n  velmora pull space DOCS ./docs"),
      "Pull");
  return as_group(build_pull_subcommands(std::move(pull)));
}

}  // namespace velmora
