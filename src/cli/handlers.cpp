// Handlers not built yet answer with a clear error naming the command, so a
// command line that parses never looks like it did something.
#include "cli/handlers.h"

#include <fmt/format.h>

#include <variant>

namespace velmora {

namespace {

Status not_available(std::string_view path) {
  return Error::cli(CliErrorKind::Unexpected,
                    fmt::format("`velmora {}` is not available in this build", path));
}

// "page list" from the top-level name and the chosen variant's name.
template <class Variant>
Status not_available(std::string_view top, const Variant& value,
                     std::initializer_list<std::string_view> names) {
  const auto index = value.index();
  std::string_view sub = index < names.size() ? *(names.begin() + index) : std::string_view{};
  return not_available(fmt::format("{} {}", top, sub));
}

}  // namespace

Status run_init_command(const CommandContext&) { return not_available("init"); }

Status run_auth_command(const CommandContext&, const AuthCommand& command) {
  return not_available("auth", command.value, {"login", "status", "logout", "migrate"});
}

Status run_profile_command(const CommandContext&, const ProfileCommand& command) {
  return not_available("profile", command.value, {"add", "list", "use", "remove"});
}

Status run_config_command(const CommandContext&, const ConfigCommand& command) {
  return not_available("config", command.value, {"show", "path"});
}

Status run_space_command(const CommandContext&, const SpaceCommand& command) {
  return not_available("space", command.value, {"list", "get"});
}

Status run_search_command(const CommandContext&, const SearchArgs&) { return not_available("search"); }

Status run_page_command(const CommandContext&, const PageCommand& command) {
  return not_available("page", command.value,
                       {"list", "get", "tree", "move", "create", "update", "delete"});
}

Status run_blog_command(const CommandContext&, const BlogCommand& command) {
  return not_available("blog", command.value, {"list", "get", "create", "update", "delete"});
}

Status run_pull_command(const CommandContext&, const PullCommand& command) {
  return not_available("pull", command.value, {"page", "tree", "space"});
}

Status run_doctor_command(const CommandContext&, const DoctorArgs&) { return not_available("doctor"); }

Status run_plan_command(const CommandContext&, const PlanArgs&) { return not_available("plan"); }

Status run_tui_command(const CommandContext&, const TuiArgs&) { return not_available("tui"); }

Status run_apply_command(const CommandContext&, const ApplyArgs&) { return not_available("apply"); }

Status run_attachment_command(const CommandContext&, const AttachmentCommand& command) {
  return not_available("attachment", command.value, {"list", "download", "upload", "delete"});
}

Status run_label_command(const CommandContext&, const LabelCommand& command) {
  return not_available("label", command.value, {"list", "add", "remove"});
}

Status run_comment_command(const CommandContext&, const CommentCommand& command) {
  return not_available("comment", command.value, {"list", "add", "update", "delete"});
}

Status run_property_command(const CommandContext&, const PropertyCommand& command) {
  return not_available("property", command.value, {"list", "get", "set", "delete"});
}

Status run_schema_command(const CommandContext&, const std::optional<std::string>&) {
  return not_available("schema");
}

}  // namespace velmora
