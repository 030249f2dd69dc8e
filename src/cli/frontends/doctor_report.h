// The doctor report's check list and its two printed forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/format.h"
#include "records/doctor.h"
#include "records/error.h"

namespace velmora {

// Appends one check to the list.
void add_doctor_check(std::vector<DoctorCheck>& checks, std::string_view name, CheckStatus status,
                      std::string details);

// One labelled field of the text report: "  {label}: " then the value cut
// into lines of at most 100 - prefix characters (at least 20), broken at the
// last white space that fits; further lines are indented under the first.
std::string doctor_field_text(std::string_view label, std::string_view value);

// The whole text report, every line ending with a newline.
std::string doctor_report_text(const DoctorReport& report);

// JSON (the whole report) when the format asks for it, else the text form.
Status print_doctor_report(const DoctorReport& report, OutputFormat format);

}  // namespace velmora
