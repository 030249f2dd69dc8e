// The text form of the doctor report: its sections and the wrapping of one
// labelled field.
#include <gtest/gtest.h>

#include <string>

#include "cli/frontends/doctor_report.h"

namespace velmora {
namespace {

TEST(DoctorFieldText, WrapsAtTheLastWhiteSpaceThatFits) {
  // "  pass connectivity: " is 21 characters, so lines hold 79.
  std::string words;
  while (words.size() < 200) words += "abcdefghi ";
  words.resize(200);
  const std::string text = doctor_field_text("pass connectivity", words);
  const std::string indent(21, ' ');
  std::string expected;
  // Ten-character words: the last blank before position 79 is at 69.
  expected += "  pass connectivity: " + words.substr(0, 69) + "\n";
  expected += indent + words.substr(70, 69) + "\n";
  expected += indent + words.substr(140) + "\n";
  EXPECT_EQ(text, expected);

  const std::string solid(200, 'x');
  EXPECT_EQ(doctor_field_text("pass connectivity", solid),
            "  pass connectivity: " + solid.substr(0, 79) + "\n" + indent + solid.substr(79, 79) + "\n" + indent +
                solid.substr(158) + "\n");
}

TEST(DoctorFieldText, EdgeCases) {
  struct Case {
    std::string label, value, expected;
  };
  const std::string l80(76, 'L');  // prefix of 80 characters: width 20
  std::string e20;
  for (int i = 0; i < 20; ++i) e20 += "\xC3\xA9";
  const std::vector<Case> cases = {
      {"path", "", "  path: \n"},
      {"path", " \t  ", "  path: \n"},
      {"path", "   lead", "  path: lead\n"},
      {"path", "trail   ", "  path: trail   \n"},
      // A blank right at the last position that fits still breaks there.
      {l80, std::string(19, 'a') + " b", "  " + l80 + ": " + std::string(19, 'a') + "\n" + std::string(80, ' ') + "b\n"},
      {l80, std::string(25, 'a'),
       "  " + l80 + ": " + std::string(20, 'a') + "\n" + std::string(80, ' ') + std::string(5, 'a') + "\n"},
      // Characters, not bytes: twenty "\u00e9" fit on a line of width 20.
      {l80, e20, "  " + l80 + ": " + e20 + "\n"},
      {l80, e20 + "\xC3\xA9", "  " + l80 + ": " + e20 + "\n" + std::string(80, ' ') + "\xC3\xA9\n"},
      // Unicode white space breaks lines too (U+3000 IDEOGRAPHIC SPACE).
      {l80, std::string(10, 'a') + "\xE3\x80\x80" + std::string(15, 'b'),
       "  " + l80 + ": " + std::string(10, 'a') + "\n" + std::string(80, ' ') + std::string(15, 'b') + "\n"},
      // Control characters from outside text never reach the terminal.
      {"pass x", "bad\x1b[31m", "  pass x: bad\xEF\xBF\xBD[31m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(doctor_field_text(c.label, c.value), c.expected);
  }
  // A prefix wider than 100 characters still gives lines of 20.
  const std::string wide(120, 'W');
  EXPECT_EQ(doctor_field_text(wide, std::string(30, 'z')),
            "  " + wide + ": " + std::string(20, 'z') + "\n" + std::string(124, ' ') + std::string(10, 'z') + "\n");
}

TEST(DoctorReportText, SectionsInOrder) {
  DoctorReport report;
  report.config_path = "/home/u/.config/velmora-cli/config.json";
  report.config_exists = true;
  report.active_profile = "work";
  report.stored_profiles = 2;
  ResolvedProfile p;
  p.name = "work";
  p.provider = ProviderKind::Cloud;
  p.base_url = "https://example.atlassian.net";
  p.api_path = "/wiki/rest/api";
  p.auth = AuthConfig::basic("me@example.com", "s3cret");
  p.read_only = true;
  report.resolved_profile = RedactedProfile(p);
  add_doctor_check(report.checks, "config_file", CheckStatus::Pass, "found");
  add_doctor_check(report.checks, "connectivity", CheckStatus::Warn, "network checks skipped");
  add_doctor_check(report.checks, "sync_path", CheckStatus::Fail, "");
  report.summary = DoctorSummary::of(report.checks);
  EXPECT_EQ(doctor_report_text(report),
            "Configuration:\n"
            "  path: /home/u/.config/velmora-cli/config.json\n"
            "  exists: yes\n"
            "  active profile: work\n"
            "  stored profiles: 2\n"
            "\n"
            "Resolved profile:\n"
            "  name: work\n"
            "  provider: cloud\n"
            "  base URL: https://example.atlassian.net\n"
            "  API path: /wiki/rest/api\n"
            "  auth: basic\n"
            "  read only: true\n"
            "\n"
            "Checks:\n"
            "  pass config_file: found\n"
            "  warn connectivity: network checks skipped\n"
            "  fail sync_path: \n"
            "\n"
            "Doctor summary: 1 passed, 1 warned, 1 failed\n");
}

}  // namespace
}  // namespace velmora
