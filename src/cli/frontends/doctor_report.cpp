#include "cli/frontends/doctor_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "output/print.h"
#include "output/stream.h"
#include "output/terminal_text.h"

namespace velmora {

namespace {

// Code points of valid UTF-8 text as [begin, end) byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> code_points(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    len = std::min(len, text.size() - i);
    out.emplace_back(i, i + len);
    i += len;
  }
  return out;
}

char32_t decode(std::string_view text, std::pair<std::size_t, std::size_t> range) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + range.first;
  const std::size_t len = range.second - range.first;
  if (len == 1) return p[0];
  char32_t cp = p[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string> wrap_value(std::string_view text, std::size_t width) {
  const auto cps = code_points(text);
  std::vector<bool> space(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) space[i] = is_white_space(decode(text, cps[i]));
  auto slice = [&](std::size_t from, std::size_t to) {
    const std::size_t begin = cps[from].first;
    const std::size_t end = to < cps.size() ? cps[to].first : text.size();
    return std::string(text.substr(begin, end - begin));
  };
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    while (pos < cps.size() && space[pos]) ++pos;
    if (pos >= cps.size()) break;
    if (cps.size() - pos <= width) {
      lines.push_back(slice(pos, cps.size()));
      break;
    }
    std::size_t cut = pos + width;
    for (std::size_t k = pos + width - 1; k > pos; --k) {
      if (space[k]) {
        cut = k;
        break;
      }
    }
    lines.push_back(slice(pos, cut));
    pos = cut;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::size_t char_count(std::string_view text) { return code_points(text).size(); }

}  // namespace

void add_doctor_check(std::vector<DoctorCheck>& checks, std::string_view name, CheckStatus status,
                      std::string details) {
  checks.push_back(DoctorCheck{std::string(name), status, std::move(details)});
}

std::string doctor_field_text(std::string_view label, std::string_view value) {
  const std::string prefix = "  " + sanitize_terminal_text(label) + ": ";
  const std::size_t n = char_count(prefix);
  const std::size_t width = n >= 80 ? 20 : 100 - n;
  std::string out;
  bool first = true;
  for (const auto& line : wrap_value(value, width)) {
    out += first ? prefix : std::string(n, ' ');
    // Names, paths and server messages reach the terminal: control
    // characters are neutralised once the line is cut.
    out += sanitize_terminal_text(line);
    out += '\n';
    first = false;
  }
  return out;
}

std::string doctor_report_text(const DoctorReport& report) {
  std::string out = "Configuration:\n";
  out += doctor_field_text("path", report.config_path);
  out += doctor_field_text("exists", report.config_exists ? "yes" : "no");
  out += doctor_field_text("active profile", report.active_profile ? *report.active_profile : "-");
  out += doctor_field_text("stored profiles", std::to_string(report.stored_profiles));
  if (report.resolved_profile) {
    const ResolvedProfile& p = report.resolved_profile->profile();
    out += "\nResolved profile:\n";
    out += doctor_field_text("name", p.name);
    out += doctor_field_text("provider", p.provider == ProviderKind::Cloud ? "cloud" : "data_center");
    out += doctor_field_text("base URL", p.base_url);
    out += doctor_field_text("API path", p.api_path);
    out += doctor_field_text("auth", p.auth.username() ? "basic" : "bearer");
    out += doctor_field_text("read only", p.read_only ? "true" : "false");
  }
  out += "\nChecks:\n";
  for (const auto& check : report.checks)
    out += doctor_field_text(fmt::format("{} {}", check_status_text(check.status), check.name), check.details);
  out += fmt::format("\nDoctor summary: {} passed, {} warned, {} failed\n", report.summary.passed,
                     report.summary.warned, report.summary.failed);
  return out;
}

Status print_doctor_report(const DoctorReport& report, OutputFormat format) {
  if (use_json_output(format)) return print_json(report);
  return write_stdout(doctor_report_text(report));
}

}  // namespace velmora
