#include "sync/failures.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "records/error_kinds.h"

namespace velmora {

namespace fs = std::filesystem;

std::string optional_version_text(std::optional<std::uint64_t> version) {
  return version ? fmt::format("Some({})", *version) : std::string("None");
}

Error no_parent_directory_error(const fs::path& path) {
  return Error(fmt::format("path {} has no parent directory", path_text(path)));
}

Error attachment_without_file_name_error(const fs::path& path) {
  return Error(fmt::format("attachment path {} has no file name", path_text(path)));
}

namespace {

constexpr std::size_t kNamedChanges = 3;

std::string dirty_destination_message(const fs::path& destination) {
  return fmt::format("pull destination `{}` contains local changes or unmanaged files", path_text(destination));
}

}  // namespace

Error dirty_pull_destination_error(const fs::path& destination) {
  return Error::cli(CliErrorKind::Conflict, dirty_destination_message(destination),
                    std::string(kDirtyPullDestinationHint));
}

namespace {

// The first few of `texts` joined by `separator`, then "and N more".
std::string first_few(const std::vector<std::string>& texts, std::string_view separator) {
  std::vector<std::string_view> named(texts.begin(), texts.begin() + std::min(texts.size(), kNamedChanges));
  std::string out = fmt::format("{}", fmt::join(named, separator));
  if (texts.size() > kNamedChanges) out += fmt::format(" and {} more", texts.size() - kNamedChanges);
  return out;
}

}  // namespace

Error local_changes_pull_destination_error(const fs::path& destination, const std::vector<fs::path>& changed) {
  std::vector<std::string> named;
  for (const fs::path& path : changed) named.push_back(path_text(path));
  std::string message = fmt::format("{}: {}", dirty_destination_message(destination), first_few(named, ", "));
  return Error::cli(CliErrorKind::Conflict, std::move(message),
                    fmt::format("run `velmora plan {}` to see the changes; {}", path_text(destination),
                                kDirtyPullDestinationHint));
}

Error unmanaged_pull_destination_error(const fs::path& destination, const fs::path& unmanaged) {
  return Error::cli(CliErrorKind::Conflict,
                    fmt::format("{}: {}", dirty_destination_message(destination), path_text(unmanaged)),
                    std::string(kDirtyPullDestinationHint));
}

Error pull_destination_changed_error(const fs::path& destination) {
  return Error::cli(CliErrorKind::Conflict,
                    fmt::format("pull destination `{}` changed while this pull ran; nothing in it was replaced",
                                path_text(destination)),
                    "rerun the pull once nothing else writes to the destination");
}

Error remote_version_drift_error(const LocalDocument& document, std::string_view content_id,
                                 std::optional<std::uint64_t> remote_version) {
  return Error::cli(
      CliErrorKind::Conflict,
      fmt::format("remote version drift for `{}` at {} (content {}): local sidecar version {}, remote {}",
                  document.frontmatter.title, path_text(shown_dir(document)), content_id,
                  optional_version_text(document.sidecar.remote_version), optional_version_text(remote_version)),
      std::string(kVersionDriftHint));
}

Error remote_attachment_drift_error(const LocalDocument& document, std::string_view content_id,
                                    std::string_view file_name) {
  return Error::cli(CliErrorKind::Conflict,
                    fmt::format("remote attachment drift for `{}` on `{}` at {} (content {})", file_name,
                                document.frontmatter.title, path_text(shown_dir(document)), content_id),
                    std::string(kAttachmentDriftHint));
}

Error missing_space_key_error(const fs::path& dir) {
  return Error(fmt::format(
      "document {} is missing space_key metadata. Set `space_key` in frontmatter properties or pull from an "
      "existing Confluence page/blog before applying",
      path_text(dir)));
}

bool is_page_refusal(const Error& error) {
  const CliError* cli = error.find_cli_error();
  return cli != nullptr && cli->kind == CliErrorKind::Conflict;
}

Error refused_documents_error(std::vector<Error> refusals) {
  if (refusals.size() == 1) return std::move(refusals.front());
  std::vector<std::string> messages;
  std::vector<std::string> hints;
  nlohmann::json listed = nlohmann::json::array();
  for (const Error& refusal : refusals) {
    const ErrorClass classified = classify_error_chain(refusal);
    messages.push_back(refusal.display());
    nlohmann::json entry = {{"kind", cli_error_kind_wire_name(classified.kind)}, {"message", messages.back()}};
    if (classified.hint) {
      entry["hint"] = *classified.hint;
      if (std::find(hints.begin(), hints.end(), *classified.hint) == hints.end()) hints.push_back(*classified.hint);
    }
    listed.push_back(std::move(entry));
  }
  CliError error(classify_error_chain(refusals.front()).kind,
                 fmt::format("{} documents are refused, before any change: {}", refusals.size(),
                             first_few(messages, "; ")));
  if (!hints.empty()) error.hint = fmt::format("{}", fmt::join(hints, "; "));
  error.details = nlohmann::json{{"refused", std::move(listed)}, {"refused_count", refusals.size()}};
  return Error(std::move(error));
}

Error partial_success_report(Error failure, const std::vector<PlanItem>& completed) {
  ErrorClass classified = classify_error_chain(failure);

  nlohmann::json cause = nullptr;
  for (const ErrorCause* link : failure.causes()) {
    if (const auto* cli = std::get_if<CliError>(link); cli != nullptr && cli->details) {
      cause = *cli->details;
      break;
    }
  }
  bool inherited = false;
  if (cause.is_object()) {
    auto it = cause.find("partial_success");
    inherited = it != cause.end() && it->is_boolean() && it->get<bool>();
  }

  // An item that cannot be written as JSON (a path that is not UTF-8) must
  // not cost the report itself; such a list is reported as empty.
  auto items = plan_items_to_value(completed);
  nlohmann::json completed_items = items.ok() ? std::move(*items) : nlohmann::json::array();

  nlohmann::json details = nlohmann::json::object();
  details["cause"] = std::move(cause);
  details["completed_count"] = static_cast<std::uint64_t>(completed.size());
  details["completed_items"] = std::move(completed_items);
  details["operation"] = "apply";
  details["partial_success"] = !completed.empty() || inherited;

  CliError error(classified.kind,
                 fmt::format("apply failed after {} completed remote action(s): {}", completed.size(),
                             failure.display()));
  error.hint = classified.hint;
  error.details = std::move(details);
  return Error(std::move(error));
}

}  // namespace velmora
