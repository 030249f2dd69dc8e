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

Status run_pull_command(const CommandContext&, const PullCommand& command) {
  return not_available("pull", command.value, {"page", "tree", "space"});
}

Status run_doctor_command(const CommandContext&, const DoctorArgs&) { return not_available("doctor"); }

Status run_plan_command(const CommandContext&, const PlanArgs&) { return not_available("plan"); }

Status run_tui_command(const CommandContext&, const TuiArgs&) { return not_available("tui"); }

Status run_apply_command(const CommandContext&, const ApplyArgs&) { return not_available("apply"); }

Status run_schema_command(const CommandContext&, const std::optional<std::string>&) {
  return not_available("schema");
}

}  // namespace velmora
