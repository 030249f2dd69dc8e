#include <fmt/format.h>

#include "cli/commands/auth.h"
#include "cli/handlers.h"
#include "config/config_store.h"
#include "config/keychain.h"
#include "config/profile_resolution.h"
#include "output/print.h"
#include "output/prompt.h"
#include "setup/configure_profile.h"

namespace velmora {

namespace {

bool uses_keyring_store(const ProfileConfig& profile) {
  return profile.credential_store == std::optional<std::string>("keyring");
}

// The store as recorded; a profile that records none holds its token
// inline (an older configuration), or no token at all after a logout.
std::string listed_credential_store(const ProfileConfig& profile) {
  if (profile.credential_store) return *profile.credential_store;
  return profile.auth.token().empty() ? "none" : "legacy-config";
}

nlohmann::json profile_list_item(const std::string& name, const ProfileConfig& profile,
                                 const std::optional<std::string>& active) {
  nlohmann::json item = nlohmann::json::object();
  item["name"] = name;
  item["provider"] = provider_kind_to_string(profile.provider);
  item["base_url"] = without_userinfo(profile.base_url);
  item["api_path"] = profile.api_path;
  item["credential_store"] = listed_credential_store(profile);
  item["token_kind"] = profile.token_kind.value_or("classic");
  item["expires_at"] = profile.expires_at ? nlohmann::json(*profile.expires_at) : nlohmann::json();
  item["read_only"] = profile.read_only;
  item["active"] = active && *active == name;
  return item;
}

using Selected = std::vector<std::pair<std::string, const ProfileConfig*>>;

std::vector<std::vector<std::string>> profile_rows(const Selected& selected,
                                                   const std::optional<std::string>& active) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, p] : selected) {
    rows.push_back({name, provider_kind_to_string(p->provider), without_userinfo(p->base_url), p->api_path,
                    listed_credential_store(*p), p->token_kind.value_or("classic"),
                    or_dash(p->expires_at), p->read_only ? "true" : "false",
                    active && *active == name ? "true" : "false"});
  }
  return rows;
}

Error cleanup_restored_error(Error keychain_error, const std::string& name) {
  return std::move(keychain_error)
      .context(fmt::format("credential cleanup failed; profile `{}` was restored", name));
}

Error cleanup_unrestored_error(Error save_error, const std::string& name) {
  return std::move(save_error)
      .context(fmt::format("credential cleanup failed and profile `{}` could not be restored", name));
}

Status add(const CommandContext& ctx, const ProfileAddArgs& args) {
  VM_TRY(request, read_token_from_stdin(args.profile_input, args.name));
  VM_TRY(profile, configure_profile(std::move(request)));
  if (use_json_output(ctx.format)) return print_json(redacted_profile(profile));
  print_status(fmt::format("Stored profile `{}`", profile.name));
  return {};
}

Status list(const CommandContext& ctx, const ProfileCommand::List& args) {
  VM_TRY(config, load_config());
  Selected selected;
  std::size_t index = 0;
  for (const auto& [name, p] : config.profiles) {
    if (index++ < args.offset) continue;
    if (args.limit && selected.size() >= *args.limit) break;
    selected.emplace_back(name, &p);
  }
  if (use_json_output(ctx.format)) {
    std::vector<nlohmann::json> items;
    for (const auto& [name, p] : selected) items.push_back(profile_list_item(name, *p, config.active_profile));
    std::size_t left = config.profiles.size() > args.offset ? config.profiles.size() - args.offset : 0;
    return print_list_envelope(select_fields(std::move(items), args.fields), config.profiles.size(),
                               args.limit ? *args.limit : left, args.offset);
  }
  print_table({"name", "provider", "base_url", "api_path", "credential_store", "token_kind",
               "expires_at", "read_only", "active"},
              profile_rows(selected, config.active_profile));
  return {};
}

Status use(const CommandContext& ctx, const std::string& name) {
  VM_TRY(config, load_config());
  VM_CHECK(use_profile(config, name));
  VM_CHECK(save_config(config));
  return emit_output(ctx.format, {{"active", true}, {"profile", name}},
                     fmt::format("Active profile set to `{}`", name));
}

Status remove(const CommandContext& ctx, const std::string& name) {
  VM_TRY(config, load_config());
  auto it = config.profiles.find(name);
  if (it == config.profiles.end()) {
    return Error::cli(CliErrorKind::NotFound, fmt::format("profile `{}` not found", name),
                      "run `velmora profile list` to see configured profiles");
  }
  VM_CHECK(confirm_destructive(ctx.yes, fmt::format("Remove profile `{}` and its credential?", name)));
  AppConfig rollback = config;
  bool keyring = uses_keyring_store(it->second);
  VM_CHECK(remove_profile(config, name));
  VM_CHECK(save_config(config));
  if (keyring) {
    auto deleted = delete_keychain_credential(name);
    if (!deleted.ok()) {
      Status restored = save_config(rollback);
      if (restored.ok()) return cleanup_restored_error(std::move(deleted).error(), name);
      return cleanup_unrestored_error(std::move(restored).error(), name);
    }
  }
  return emit_output(ctx.format, {{"profile", name}, {"removed", true}},
                     fmt::format("Removed profile `{}`", name));
}

}  // namespace

Status run_profile_command(const CommandContext& ctx, const ProfileCommand& command) {
  return std::visit(
      [&](const auto& sub) -> Status {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, ProfileCommand::Add>) {
          return add(ctx, sub.args);
        } else if constexpr (std::is_same_v<T, ProfileCommand::List>) {
          return list(ctx, sub);
        } else if constexpr (std::is_same_v<T, ProfileCommand::Use>) {
          return use(ctx, sub.name);
        } else {
          return remove(ctx, sub.name);
        }
      },
      command.value);
}

}  // namespace velmora
