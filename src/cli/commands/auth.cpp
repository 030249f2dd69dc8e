#include "cli/commands/auth.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "cli/handlers.h"
#include "config/config_store.h"
#include "config/credential_moves.h"
#include "config/profile_resolution.h"
#include "config/token_expiry.h"
#include "output/format.h"
#include "output/print.h"
#include "output/prompt.h"
#include "provider/provider.h"
#include "setup/prompts.h"

namespace velmora {

namespace {

std::size_t count_scalars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

const std::vector<std::string> kLoginHeaders = {"profile",      "provider",          "base_url",
                                                "api_path",     "credential_store",  "token_kind",
                                                "expires_at",   "expiration_status", "read_only"};

Status login(const CommandContext& ctx, const AuthLoginArgs& args) {
  if (guided_login(args)) {
    if (use_json_output(ctx.format) || ::isatty(STDIN_FILENO) == 0) {
      return Error::cli(CliErrorKind::TtyRequired,
                        "guided authentication requires an interactive terminal",
                        "run `velmora init --output json` for setup instructions, or pass explicit "
                        "options to `velmora auth login --non-interactive`");
    }
    return run_init_command(ctx);
  }
  std::optional<std::string> name = args.name ? args.name : ctx.profile;
  VM_TRY(request, read_token_from_stdin(args.profile_input, name));
  VM_TRY(profile, configure_profile(std::move(request)));
  if (use_json_output(ctx.format)) return print_json(redacted_profile(profile));
  print_table(kLoginHeaders,
              {{profile.name, provider_kind_to_string(profile.provider), profile.base_url,
                profile.api_path, profile.credential_store, profile.token_kind,
                or_dash(profile.expires_at), token_expiry_status(profile.expires_at),
                profile.read_only ? "true" : "false"}});
  return {};
}

Status status(const CommandContext& ctx, bool offline) {
  VM_TRY(profile, load_resolved_profile(ctx.profile));
  std::optional<CurrentUser> user;
  if (!offline) {
    auto provider = new_provider(profile);
    VM_CHECK(provider->check_connection());
    auto who = provider->current_user();
    if (who.ok()) user = std::move(who).value();
  }
  const std::string expiry = token_expiry_status(profile.expires_at);
  if (use_json_output(ctx.format)) {
    VM_TRY(value, json::to_json_value(redacted_profile(profile)));
    value["expiration_status"] = expiry;
    value["verified"] = !offline;
    if (user) {
      VM_TRY(u, json::to_json_value(*user));
      value["current_user"] = u;
    } else {
      value["current_user"] = nullptr;
    }
    return print_json_value(value);
  }
  std::string shown = "-";
  std::string account = "-";
  if (user) {
    if (user->display_name) {
      shown = *user->display_name;
    } else if (user->username) {
      shown = *user->username;
    } else if (user->account_id) {
      shown = *user->account_id;
    }
    account = or_dash(user->account_id);
  }
  std::vector<std::string> headers = kLoginHeaders;
  headers.insert(headers.end(), {"status", "user", "account_id"});
  print_table(headers, {{profile.name, provider_kind_to_string(profile.provider), profile.base_url,
                         profile.api_path, profile.credential_store, profile.token_kind,
                         or_dash(profile.expires_at), expiry, profile.read_only ? "true" : "false",
                         offline ? "configured" : "ok", shown, account}});
  return {};
}

Status logout(const CommandContext& ctx) {
  VM_TRY(config, load_config());
  std::optional<std::string> name = ctx.profile ? ctx.profile : config.active_profile;
  if (!name) {
    return Error::cli(CliErrorKind::Auth, "no active profile configured",
                      "select a stored profile with --profile or run `velmora auth login`");
  }
  if (config.profiles.find(*name) == config.profiles.end()) {
    return Error::cli(CliErrorKind::NotFound, fmt::format("profile `{}` not found", *name),
                      "run `velmora profile list` to see configured profiles");
  }
  VM_CHECK(confirm_destructive(ctx.yes, fmt::format("Remove credential for profile `{}`?", *name)));
  VM_TRY(done, logout_profile(*name));
  if (use_json_output(ctx.format)) {
    return print_json_value({{"profile", done}, {"status", "logged_out"}});
  }
  print_status(fmt::format("Logged out profile `{}`", done));
  return {};
}

Status migrate(const CommandContext& ctx) {
  VM_TRY(profile, load_resolved_profile(ctx.profile));
  {
    auto provider = new_provider(std::move(profile));
    VM_CHECK(provider->check_connection());
  }
  VM_TRY(name, migrate_profile_to_keychain(ctx.profile));
  if (use_json_output(ctx.format)) {
    return print_json_value(
        {{"credential_store", "os-keychain"}, {"migrated", true}, {"profile", name}});
  }
  print_status(fmt::format("Migrated profile `{}` to the operating-system keychain", name));
  return {};
}

}  // namespace

Result<ResolvedProfile> load_resolved_profile(const std::optional<std::string>& profile) {
  VM_TRY(config, load_config());
  return resolve_profile(config, profile);
}

Result<ProfileInput> read_token_from_stdin(const ProfileInputArgs& settings,
                                           const std::optional<std::string>& name, std::FILE* input) {
  ProfileInput out;
  out.name = name;
  out.domain = settings.domain;
  out.api_path = settings.api_path;
  out.auth_type = settings.auth_type;
  out.username = settings.username;
  out.token = settings.token;
  out.cloud_id = settings.cloud_id;
  out.token_kind = settings.token_kind;
  out.expires_at = settings.expires_at;
  out.non_interactive = settings.non_interactive;
  out.insecure_storage = settings.insecure_storage;
  out.provider = settings.provider;
  if (settings.read_only) out.read_only = true;
  if (!settings.token_stdin) return out;

  std::string text;
  char buf[4096];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, input);
    text.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(input)) {
    IoFailure f;
    f.error_number = errno ? errno : EIO;
    f.text = "failed to read standard input";
    return Error(f).context("failed to read token from stdin");
  }
  // Only line ends are removed; surrounding spaces belong to the token.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      IoFailure f;
      f.error_number = EILSEQ;
      f.text = "stream did not contain valid UTF-8";
      return Error(f).context("failed to read token from stdin");
    }
    i += len - 1;
  }
  if (text.empty()) return Error::cli(CliErrorKind::InvalidInput, "token read from stdin is empty");
  out.token = std::move(text);
  return out;
}

Result<ProfileInput> read_token_from_stdin(const ProfileInputArgs& settings,
                                           const std::optional<std::string>& name) {
  return read_token_from_stdin(settings, name, stdin);
}

std::string describe_token(const std::string& token) {
  if (token.empty()) return "missing token";
  return fmt::format("{}-character secret", count_scalars(token));
}

std::pair<CheckStatus, std::string> describe_auth(const ResolvedProfile& profile) {
  const std::string& token = profile.auth.token();
  if (const std::string* user = profile.auth.username()) {
    CheckStatus st = trim_unicode(*user).empty() || trim_unicode(token).empty() ? CheckStatus::Fail
                                                                                : CheckStatus::Pass;
    return {st, fmt::format("basic auth configured for `{}` with a {} token", *user,
                            describe_token(token))};
  }
  CheckStatus st = trim_unicode(token).empty() ? CheckStatus::Fail : CheckStatus::Pass;
  return {st, fmt::format("bearer auth configured with a {}", describe_token(token))};
}

std::string provider_kind_to_string(ProviderKind kind) {
  return kind == ProviderKind::Cloud ? "cloud" : "data_center";
}

std::string or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }

bool guided_login(const AuthLoginArgs& args) {
  const ProfileInputArgs& s = args.profile_input;
  return !args.name && !s.provider && !s.domain && !s.api_path && !s.auth_type && !s.username &&
         !s.token && !s.cloud_id && !s.token_kind && !s.expires_at && !s.token_stdin &&
         !s.read_only && !s.non_interactive && !s.insecure_storage;
}

Status run_auth_command(const CommandContext& ctx, const AuthCommand& command) {
  return std::visit(
      [&](const auto& sub) -> Status {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, AuthCommand::Login>) {
          static const AuthLoginArgs kEmpty{};
          return login(ctx, sub.args ? *sub.args : kEmpty);
        } else if constexpr (std::is_same_v<T, AuthCommand::Status>) {
          return status(ctx, sub.offline);
        } else if constexpr (std::is_same_v<T, AuthCommand::Logout>) {
          return logout(ctx);
        } else {
          return migrate(ctx);
        }
      },
      command.value);
}

}  // namespace velmora
