#include "cli/definitions/common.h"
#include "cli/definitions/definitions.h"

namespace velmora {

using namespace velmora::defs;

std::vector<cli::ArgDef> body_input_args() {
  std::vector<ArgDef> args;
  args.push_back(cli::arg_option("body").with_help(
      "Body text; process-visible, so prefer --body-file for sensitive content"));
  args.push_back(cli::arg_option("body_file")
                     .with_kind(ValueKind::Path)
                     .conflicts_with("body")
                     .with_help("Read body text from a file, or from stdin when PATH is -"));
  args.push_back(
      cli::arg_option("format")
          .with_possible_values(body_format_values())
          .with_default(cli_default_values().markdown)
          .with_help("Input representation: Markdown is converted to Confluence storage format"));
  args.push_back(flag("allow_lossy",
                      "Allow raw Confluence XML to be escaped or degraded instead of refusing "
                      "conversion"));
  return args;
}

cli::ArgGroupDef body_input_group() {
  return cli::arg_group("BodyInput", {"body", "body_file", "format", "allow_lossy"});
}

std::vector<cli::ArgDef> profile_input_args() {
  std::vector<ArgDef> args;
  args.push_back(cli::arg_option("provider")
                     .with_possible_values(provider_kind_values())
                     .with_help("Confluence Cloud or self-hosted Data Center"));
  args.push_back(cli::arg_option("domain").with_help("Confluence site hostname or base URL"));
  args.push_back(cli::arg_option("api_path").with_help(
      "REST API path override; normally discovered from the provider"));
  args.push_back(cli::arg_option("auth_type")
                     .with_possible_values(auth_type_values())
                     .with_help("Authentication scheme: basic for Cloud, bearer for most Data "
                                "Center PATs"));
  args.push_back(
      cli::arg_option("username").with_help("Username or email required by basic authentication"));
  args.push_back(cli::arg_option("token")
                     .as_hidden()
                     .conflicts_with("token_stdin")
                     .with_help("Deprecated: use VELMORA_API_TOKEN or --token-stdin to avoid "
                                "process-list exposure"));
  args.push_back(flag("token_stdin", "Read the API token or PAT from stdin"));
  args.push_back(flag("read_only", "Refuse all write operations through this profile"));
  args.push_back(flag("non_interactive",
                      "Disable prompts and require all necessary options or environment variables"));
  args.push_back(flag("insecure_storage",
                      "Store the credential in the protected config file instead of the OS keychain"));
  args.push_back(cli::arg_option("cloud_id")
                     .with_env("VELMORA_CLOUD_ID")
                     .with_help("Atlassian Cloud ID required by scoped API tokens"));
  args.push_back(cli::arg_option("token_kind")
                     .with_env("VELMORA_TOKEN_KIND")
                     .with_possible_values(token_kind_values())
                     .with_help("Cloud token type: scoped or classic"));
  args.push_back(cli::arg_option("expires_at")
                     .with_check(date_check())
                     .with_help("Recorded token expiry date (YYYY-MM-DD)"));
  return args;
}

cli::ArgGroupDef profile_input_group() {
  std::vector<std::string> members;
  for (const auto& a : profile_input_args()) members.push_back(a.id);
  return cli::arg_group("ProfileInputArgs", std::move(members));
}

}  // namespace velmora
