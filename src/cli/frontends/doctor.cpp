// `doctor`: configuration, profile, credentials, token expiry, connectivity,
// one space and one sync directory, each step a check. It opens the profile
// and provider itself, so that a failing step becomes a failing check rather
// than ending the command at once.
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "cli/commands/auth.h"
#include "cli/commands/content_io.h"
#include "cli/frontends/doctor_report.h"
#include "cli/handlers.h"
#include "config/config_store.h"
#include "config/profile_resolution.h"
#include "config/token_expiry.h"
#include "provider/provider.h"
#include "provider/urls.h"
#include "records/error_kinds.h"
#include "sync/local_changes.h"
#include "sync/plan.h"
#include "sync/pull_destination.h"
#include "records/utf8.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class DoctorRun {
 public:
  DoctorRun(const CommandContext& ctx, const DoctorArgs& args) : ctx_(ctx), args_(args) {}

  Status run() {
    VM_TRY(dir, config_dir());
    const fs::path config_path = dir / "config.json";
    report_.config_path = replace_invalid_utf8(config_path.string());
    report_.config_exists = has_metadata(config_path);
    if (report_.config_exists) {
      add("config_file", CheckStatus::Pass, fmt::format("config file found at {}", report_.config_path));
    } else {
      add("config_file", CheckStatus::Warn,
          fmt::format("config file not found at {}; doctor can still use VELMORA_* environment variables",
                      report_.config_path));
    }

    auto config = load_config();
    if (!config.ok()) return stop_at("config_load", std::move(config).error());
    report_.active_profile = config->active_profile;
    report_.stored_profiles = config->profiles.size();
    add("profile_store", CheckStatus::Pass, fmt::format("{} stored profile(s)", report_.stored_profiles));

    auto resolved = resolve_profile(*config, ctx_.profile);
    if (!resolved.ok()) return stop_at("profile_resolution", std::move(resolved).error());
    const ResolvedProfile profile = std::move(resolved).value();
    report_.resolved_profile = redacted_profile(profile);
    add("profile_resolution", CheckStatus::Pass, fmt::format("resolved profile `{}`", profile.name));

    check_base_url(profile);
    check_auth(profile);
    check_token_expiry(profile);
    if (args_.offline) {
      add("connectivity", CheckStatus::Warn, "network checks skipped");
    } else {
      check_network(profile);
    }
    if (args_.path) check_sync_path(*args_.path, profile);
    return finish();
  }

 private:
  // Details name paths and carry outside messages; the report must stay
  // writable as JSON whatever bytes they hold.
  void add(std::string_view name, CheckStatus status, const std::string& details) {
    add_doctor_check(report_.checks, name, status, replace_invalid_utf8(details));
  }
  void fail(std::string_view name, const std::string& details, CliErrorKind kind) {
    add(name, CheckStatus::Fail, details);
    if (!first_kind_) first_kind_ = kind;
  }

  // A load or resolution failure ends the checks: the report is printed and
  // the command fails with the whole cause chain.
  Status stop_at(std::string_view name, const Error& error) {
    const CliErrorKind kind = classify_error_chain(error).kind;
    add(name, CheckStatus::Fail, error.outer_message());
    report_.summary = DoctorSummary::of(report_.checks);
    VM_CHECK(print_doctor_report(report_, ctx_.format));
    return Error::cli(kind, fmt::format("doctor found {} failing check(s): {}", report_.summary.failed,
                                        error.display()));
  }

  void check_base_url(const ResolvedProfile& profile) {
    auto url = parse_url(profile.base_url);
    if (url.ok()) {
      add("base_url", CheckStatus::Pass, fmt::format("using host {}", url->host));
    } else {
      fail("base_url",
           fmt::format("invalid base URL `{}`: {}", profile.base_url, url.error().outer_message()),
           CliErrorKind::InvalidInput);
    }
  }

  void check_auth(const ResolvedProfile& profile) {
    auto [status, details] = describe_auth(profile);
    if (status == CheckStatus::Fail) {
      fail("auth", std::move(details), CliErrorKind::Auth);
    } else {
      add("auth", status, std::move(details));
    }
  }

  void check_token_expiry(const ResolvedProfile& profile) {
    const std::string status = token_expiry_status(profile.expires_at);
    const std::string date = profile.expires_at.value_or("");
    if (status == "valid") {
      add("token_expiration", CheckStatus::Pass, fmt::format("token expires {}", date));
    } else if (status == "expiring-soon") {
      add("token_expiration", CheckStatus::Warn, fmt::format("token expires soon ({})", date));
    } else if (status == "expired") {
      fail("token_expiration", fmt::format("token expired {}; run `velmora auth login`", date),
           CliErrorKind::Auth);
    } else {
      add("token_expiration", CheckStatus::Pass, "token expiry is not recorded (optional metadata)");
    }
  }

  void check_network(const ResolvedProfile& profile) {
    {
      auto provider = new_provider(profile);
      auto reached = provider->check_connection();
      if (reached.ok()) {
        add("connectivity", CheckStatus::Pass,
            fmt::format("{} API reachable at {}", provider_kind_to_string(profile.provider), profile.base_url));
      } else {
        fail("connectivity", reached.error().outer_message(), classify_error_chain(reached.error()).kind);
      }
    }
    if (!args_.space) return;
    auto provider = new_provider(profile);
    auto space = provider->get_space(*args_.space);
    if (space.ok()) {
      add("space_access", CheckStatus::Pass, fmt::format("resolved space `{}` ({})", space->key, space->name));
    } else {
      fail("space_access",
           fmt::format("failed to access space `{}`: {}", *args_.space, space.error().outer_message()),
           classify_error_chain(space.error()).kind);
    }
  }

  // What plan says of the tree with this profile: apply's local refusals
  // fail the check.
  void check_sync_path(const fs::path& path, const ResolvedProfile& profile) {
    // Never a tree a stopped pull left half swapped.
    for (const fs::path& tree : {sync_tree_root(path), path}) {
      if (auto finished = finish_stopped_pull_swap(tree); !finished.ok()) {
        const CliError* e = finished.error().find_cli_error();
        fail("sync_path",
             e != nullptr && e->hint ? fmt::format("{}; {}", e->message, *e->hint) : finished.error().display(),
             classify_error_chain(finished.error()).kind);
        return;
      }
    }
    check_leftover_folders(path);
    if (!has_metadata(path)) {
      fail("sync_path", fmt::format("path `{}` does not exist", path.string()), CliErrorKind::NotFound);
      return;
    }
    auto plan = build_local_plan(path, LocalPlanOptions{.target = profile_target(profile.base_url, profile.provider)});
    if (plan.ok()) {
      add("sync_path", CheckStatus::Pass,
          fmt::format("local sync tree parsed successfully ({} planned item(s))", plan->size()));
    } else {
      fail("sync_path", fmt::format("failed to inspect `{}`: {}", path.string(), plan.error().outer_message()),
           classify_error_chain(plan.error()).kind);
    }
  }

  // Reported only when there is something to report. A backup is the only
  // copy of the old tree when the path is missing, so that case fails.
  void check_leftover_folders(const fs::path& path) {
    auto leftovers = find_leftover_pull_folders(path);
    if (!leftovers.ok()) {
      add("pull_leftovers", CheckStatus::Warn, leftovers.error().outer_message());
      return;
    }
    const bool missing = !has_metadata(path);
    for (const auto& leftover : *leftovers) {
      const std::string details = describe_leftover_pull_folder(leftover, path);
      if (leftover.holds_previous_tree && missing)
        fail("pull_leftovers", details, CliErrorKind::Conflict);
      else
        add("pull_leftovers", CheckStatus::Warn, details);
    }
  }

  Status finish() {
    report_.summary = DoctorSummary::of(report_.checks);
    VM_CHECK(print_doctor_report(report_, ctx_.format));
    if (report_.summary.failed == 0) return ok_status();
    return Error::cli(first_kind_.value_or(CliErrorKind::Unexpected),
                      fmt::format("doctor found {} failing check(s)", report_.summary.failed));
  }

  const CommandContext& ctx_;
  const DoctorArgs& args_;
  DoctorReport report_;
  std::optional<CliErrorKind> first_kind_;
};

}  // namespace

Status run_doctor_command(const CommandContext& ctx, const DoctorArgs& args) {
  return DoctorRun(ctx, args).run();
}

}  // namespace velmora
