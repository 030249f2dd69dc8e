#include "cli/commands/auth.h"
#include "cli/handlers.h"
#include "config/config_store.h"
#include "config/profile_resolution.h"
#include "output/print.h"

namespace velmora {

namespace {

Status show(const CommandContext& ctx) {
  VM_TRY(config, load_config());
  VM_TRY(profile, resolve_profile(config, ctx.profile, ProfileUse::Show));
  if (use_json_output(ctx.format)) {
    VM_TRY(value, json::to_json_value(redacted_profile(profile)));
    return print_json_value(value);
  }
  print_table({"profile", "provider", "base_url", "api_path", "credential_store", "token_kind",
               "expires_at", "read_only"},
              {{profile.name, provider_kind_to_string(profile.provider), profile.base_url,
                profile.api_path, profile.credential_store, profile.token_kind,
                or_dash(profile.expires_at), profile.read_only ? "true" : "false"}});
  return {};
}

Status path(const CommandContext& ctx) {
  VM_TRY(file, config_file_path());
  // Built before the output mode is applied, so a path JSON cannot hold
  // fails in both modes.
  auto rendered = pretty_json(nlohmann::json{{"config_path", file.string()}});
  if (!rendered.ok()) return Error("path contains invalid UTF-8 characters");
  std::string text = std::move(rendered).value();
  if (use_json_output(ctx.format)) return print_json_text(text);
  print_lines({file.string()});
  return {};
}

}  // namespace

Status run_config_command(const CommandContext& ctx, const ConfigCommand& command) {
  if (std::holds_alternative<ConfigCommand::Show>(command.value)) return show(ctx);
  return path(ctx);
}

}  // namespace velmora
