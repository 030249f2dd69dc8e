// The doctor report: the checks run, their outcomes and the counts.
// Written only.
#pragma once

#include "records/json.h"
#include "records/profile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

enum class CheckStatus { Pass, Warn, Fail };

std::span<const json::EnumName<CheckStatus>> json_enum(const CheckStatus*);
std::string_view check_status_text(CheckStatus status);  // "pass", "warn", "fail"

struct DoctorCheck {
  std::string name;
  CheckStatus status = CheckStatus::Pass;
  std::string details;
};

struct DoctorSummary {
  std::uint64_t passed = 0;
  std::uint64_t warned = 0;
  std::uint64_t failed = 0;

  // The counts of a finished list of checks.
  static DoctorSummary of(const std::vector<DoctorCheck>& checks);
};

struct DoctorReport {
  std::string config_path;
  bool config_exists = false;
  std::optional<std::string> active_profile;
  std::uint64_t stored_profiles = 0;
  std::optional<RedactedProfile> resolved_profile;  // display copy only
  std::vector<DoctorCheck> checks;
  DoctorSummary summary;
};

const json::RecordDesc<DoctorCheck>& json_record(const DoctorCheck*);
const json::RecordDesc<DoctorSummary>& json_record(const DoctorSummary*);
const json::RecordDesc<DoctorReport>& json_record(const DoctorReport*);

}  // namespace velmora
