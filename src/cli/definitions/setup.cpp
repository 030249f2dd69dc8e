// init, auth, profile and config.
#include "cli/definitions/common.h"
#include "cli/definitions/definitions.h"

namespace velmora {

using namespace velmora::defs;

namespace {

// The last example is a single shell command split over two literals; the space after --domain
// keeps the option apart from its value. It pipes the token through standard input, so the token
// does not appear among velmora's arguments.
constexpr const char* kAuthAfterHelp =
    "Examples:\n"
    "  velmora auth login\n"
    "  velmora auth status --profile work\n"
    "  printf '%s' \"$VELMORA_PAT\" | velmora auth login --provider data-center --domain "
    "https://confluence.example.com --auth-type bearer --token-stdin --non-interactive";

// `name`, then the flattened profile settings with their own group.
CommandDef with_profile_input(CommandDef cmd, const std::string& record_group) {
  // The caller's own arguments, such as name, must already be on cmd. They stay ahead of the
  // profile settings and belong to neither the empty record group nor anything this function adds
  // to it.
  cmd = with_empty_group(std::move(cmd), record_group);
  for (auto& a : profile_input_args()) cmd.add_arg(std::move(a));
  cmd.add_group(profile_input_group());
  return cmd;
}

}  // namespace

// Has no arguments and does not go through as_group, so a bare `velmora init` is a complete call
// and not a request for help.
cli::CommandDef build_init_command() {
  return cli::command("init").with_about("Configure an account with the guided login wizard");
}

cli::CommandDef build_auth_command() {
  // The name is optional because login without flags starts the wizard. It conflicts with the
  // global option whose id is "profile", since both would name the profile; renaming that id on
  // the root means changing it here too.
  CommandDef login =
      cli::command("login")
          .with_about("Configure a profile; starts a credential-verifying guided wizard without flags")
          .arg(cli::arg_option("name")
                   .conflicts_with("profile")
                   .with_help("Profile name; alternatively pass the global --profile option"));
  login = with_profile_input(std::move(login), "AuthLoginArgs");

  CommandDef status =
      cli::command("status")
          .with_about("Verify the selected profile and display its authentication status")
          .arg(flag("offline", "Inspect local credential state without contacting Confluence"));
  // Wraps the command after the offline flag is attached, which makes that flag the group's one
  // member.
  status = with_record_group(std::move(status), "Status");

  CommandDef auth = with_empty_group(
      cli::command("auth")
          .with_about("Log in, inspect authentication, log out, or migrate credentials")
          .with_after_help(kAuthAfterHelp),
      "Auth");
  auth.add_subcommand(std::move(login));
  auth.add_subcommand(std::move(status));
  // Logout and migrate declare no arguments, so they get no record group. The profile whose
  // credential is removed is chosen by the global --profile option or the active profile.
  auth.add_subcommand(cli::command("logout").with_about("Remove the selected profile credential"));
  auth.add_subcommand(cli::command("migrate").with_about(
      "Move an inline legacy token into the operating-system keychain"));
  return as_group(std::move(auth));
}

cli::CommandDef build_profile_command() {
  // Unlike in login, the name is required, because this command works from explicit options and
  // has no wizard to ask for it. It is an option, not a positional as in use and remove.
  CommandDef add = cli::command("add")
                       .with_about("Add a profile using explicit command-line options")
                       .arg(cli::arg_option("name")
                                .as_required()
                                .conflicts_with("profile")
                                .with_help("New profile name"));
  add = with_profile_input(std::move(add), "ProfileAddArgs");

  // Does not use limit_option, because that helper always sets a default. Here an omitted limit
  // stays absent, so it can be told apart from any number the user typed.
  CommandDef list = cli::command("list")
                        .with_about("List stored profiles and identify the active one")
                        .arg(cli::arg_option("limit")
                                 .with_kind(ValueKind::Usize)
                                 .with_help("Maximum number of items to return"))
                        .arg(offset_option())
                        .arg(fields_option());
  list = with_record_group(std::move(list), "List");

  // Use and remove take the stored name as a positional and declare no conflict with --profile, in
  // contrast to add.
  CommandDef use = with_record_group(
      cli::command("use")
          .with_about("Select the profile used when --profile is omitted")
          .arg(text_positional("name", "Stored profile name")),
      "Use");
  CommandDef remove = with_record_group(
      cli::command("remove")
          .with_about("Remove a stored profile and its credential")
          .arg(text_positional("name", "Stored profile name")),
      "Remove");

  CommandDef profile = with_empty_group(
      cli::command("profile").with_about("Add, list, select, or remove configuration profiles"),
      "Profile");
  // The order of these calls is the order of the subcommands in the tree. Each local is moved from
  // and must not be used afterwards.
  profile.add_subcommand(std::move(add));
  profile.add_subcommand(std::move(list));
  profile.add_subcommand(std::move(use));
  profile.add_subcommand(std::move(remove));
  return as_group(std::move(profile));
}

// Both subcommands are without arguments and so without record groups. The as_group settings apply
// to config alone, which is why `config path` runs while a bare `config` prints help.
cli::CommandDef build_config_command() {
  CommandDef config = with_empty_group(
      cli::command("config").with_about("Inspect resolved, secret-free configuration"), "Config");
  config.add_subcommand(
      cli::command("show").with_about("Print the resolved profile without exposing its credential"));
  config.add_subcommand(cli::command("path").with_about("Print the absolute configuration file path"));
  return as_group(std::move(config));
}

}  // namespace velmora
