#include "records/doctor.h"

#include <array>

namespace velmora {

namespace {
constexpr std::array<json::EnumName<CheckStatus>, 3> kCheckStatuses{{
    {CheckStatus::Pass, "pass"},
    {CheckStatus::Warn, "warn"},
    {CheckStatus::Fail, "fail"},
}};
}  // namespace

std::span<const json::EnumName<CheckStatus>> json_enum(const CheckStatus*) { return kCheckStatuses; }
std::string_view check_status_text(CheckStatus status) { return json::wire_name(status); }

DoctorSummary DoctorSummary::of(const std::vector<DoctorCheck>& checks) {
  DoctorSummary s;
  for (const auto& c : checks) {
    switch (c.status) {
      case CheckStatus::Pass: ++s.passed; break;
      case CheckStatus::Warn: ++s.warned; break;
      case CheckStatus::Fail: ++s.failed; break;
    }
  }
  return s;
}

const json::RecordDesc<DoctorCheck>& json_record(const DoctorCheck*) {
  static const auto desc = json::RecordDesc<DoctorCheck>("struct DoctorCheck")
                               .required("name", &DoctorCheck::name)
                               .required("status", &DoctorCheck::status)
                               .required("details", &DoctorCheck::details);
  return desc;
}

const json::RecordDesc<DoctorSummary>& json_record(const DoctorSummary*) {
  static const auto desc = json::RecordDesc<DoctorSummary>("struct DoctorSummary")
                               .required("passed", &DoctorSummary::passed)
                               .required("warned", &DoctorSummary::warned)
                               .required("failed", &DoctorSummary::failed);
  return desc;
}

const json::RecordDesc<DoctorReport>& json_record(const DoctorReport*) {
  static const auto desc = json::RecordDesc<DoctorReport>("struct DoctorReport")
                               .required("config_path", &DoctorReport::config_path)
                               .required("config_exists", &DoctorReport::config_exists)
                               .optional("active_profile", &DoctorReport::active_profile)
                               .required("stored_profiles", &DoctorReport::stored_profiles)
                               .optional("resolved_profile", &DoctorReport::resolved_profile)
                               .required("checks", &DoctorReport::checks)
                               .required("summary", &DoctorReport::summary);
  return desc;
}

}  // namespace velmora
