#include "output/errors.h"
#include "records/error_kinds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "capture.h"
#include "output/format.h"

namespace velmora {
namespace {

using testing::run_captured;

TEST(ErrorConstructors, StatusMapsToKindAndExitCode) {
  const std::pair<int, int> status_to_exit[] = {
      {401, 3}, {403, 3}, {404, 4}, {409, 7}, {429, 6}, {500, 5}, {400, 5}};
  for (auto [status, exit_code] : status_to_exit) {
    const Error e = api_status_error(status, "request to x failed");
    EXPECT_EQ(exit_code_for_kind(classify_error_chain(e).kind), exit_code) << status;
  }
  const Error hinted = cli_error_with_hint(CliErrorKind::InvalidInput, "m", "h");
  ASSERT_NE(hinted.find_cli_error(), nullptr);
  EXPECT_EQ(hinted.find_cli_error()->hint, "h");
  EXPECT_FALSE(hinted.find_cli_error()->details.has_value());
  EXPECT_FALSE(cli_error(CliErrorKind::Auth, "m").find_cli_error()->hint.has_value());
}

TEST(ErrorReport, ExitCodeOfWireName) {
  const std::pair<const char*, int> names[] = {
      {"invalid_input", 2}, {"confirmation_required", 2}, {"read_only", 2}, {"tty_required", 2},
      {"auth", 3},          {"not_found", 4},             {"api_error", 5}, {"network", 5},
      {"rate_limit", 6},    {"conflict", 7},              {"unexpected_error", 1},
      {"Auth", 1},          {"api", 1},                   {"", 1}};
  for (auto [name, code] : names) EXPECT_EQ(exit_code_for_kind_name(name), code) << name;
}

TEST(ErrorReport, EnvelopeIsOneSortedCompactLine) {
  CliError conflict(CliErrorKind::Conflict, "remote changed", "pass --force");
  conflict.details = nlohmann::json{{"failed", {"a"}}, {"completed", 2}};
  const Error with_all = Error(conflict).context("failed to apply");
  auto got = run_captured([&] { return error_category_report(with_all, true); });
  EXPECT_EQ(got.exit_code, 7);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            R"({"error":{"details":{"completed":2,"failed":["a"]},"exit_code":7,)"
            R"("hint":"pass --force","kind":"conflict","message":"failed to apply: remote changed"}})"
            "\n");

  const Error bare = Error::io(ENOENT).context("failed to read /nope/index.md");
  got = run_captured([&] { return error_category_report(bare, true); });
  EXPECT_EQ(got.exit_code, 4);
  EXPECT_EQ(got.err,
            R"({"error":{"exit_code":4,"kind":"not_found","message":"failed to read /nope/index.md: )"
            R"x(No such file or directory (os error 2)"}})x"
            "\n");
}

TEST(ErrorReport, TextFormWithAndWithoutHint) {
  auto got = run_captured([] {
    return report_error_plain("auth", "token rejected", std::string_view("run auth login"), false);
  });
  EXPECT_EQ(got.exit_code, 3);
  EXPECT_EQ(got.err, "error: token rejected\n\nTry: run auth login\n");

  nlohmann::json details = {{"x", 1}};
  got = run_captured([&] { return report_error("weird", "M", std::nullopt, &details, false); });
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.err, "error: M\n");  // details are not shown in text
}

TEST(ErrorReport, OutsideTextCannotReachTheTerminalRaw) {
  // A server message with an escape sequence and bytes that are not UTF-8.
  const std::string message = "request failed: \x1b]0;owned\x07 \xff\xfe";
  auto text = run_captured([&] { return report_error_plain("api_error", message, "\x1b[2J", false); });
  EXPECT_EQ(text.err,
            "error: request failed: \xEF\xBF\xBD]0;owned\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\n"
            "\nTry: \xEF\xBF\xBD[2J\n");

  // JSON escapes control characters itself; invalid bytes become U+FFFD
  // instead of losing the whole report.
  auto json = run_captured([&] { return report_error_plain("api_error", message, std::nullopt, true); });
  EXPECT_EQ(json.exit_code, 5);
  EXPECT_EQ(json.err,
            R"({"error":{"exit_code":5,"kind":"api_error","message":"request failed: \u001b]0;owned\u0007 )"
            "\xEF\xBF\xBD\xEF\xBF\xBD\"}}\n");
}

TEST(ArgsRequestJson, TextWinsAndOnlyExactFormsCount) {
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    bool json;
  };
  const Case cases[] = {
      {{"page", "get", "1", "-o", "json", "-o", "text"}, false, false},
      {{"-o", "text", "--json"}, false, false},
      {{"--output=text", "--output=json"}, false, false},
      {{"-otext"}, false, false},
      {{"--json"}, true, true},
      {{"-ojson"}, true, true},
      {{"--output", "json"}, true, true},
      {{"--output=json"}, true, true},
      {{}, true, false},
      {{}, false, true},
      {{"-o=json"}, true, false},
      {{"-o", "auto"}, true, false},
      {{"--output=auto"}, false, true},
      {{"-o", "JSON"}, true, false},
      {{"-o"}, true, false},
      {{"text", "-o"}, false, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(args_request_json(c.args, c.terminal), c.json) << shown << "terminal=" << c.terminal;
  }
}

TEST(ArgsRequestJson, ProcessFormReadsRecordedArguments) {
  const char* argv[] = {"velmora", "page", "-o", "text"};
  record_process_arguments(4, argv);
  EXPECT_EQ(process_arguments(), (std::vector<std::string>{"page", "-o", "text"}));
  EXPECT_FALSE(args_request_json(false));
}

TEST(ExitWithError, FlushesWhatWasPrintedAndUsesTheProcessMode) {
  auto got = run_captured([]() -> int {
    JSON_OUTPUT.set(true);
    std::fputs("partial result\n", stdout);  // buffered: stdout is a file
    exit_with_error("conflict", "file exists", std::string_view("pass --force"));
  });
  EXPECT_EQ(got.exit_code, 7);
  EXPECT_EQ(got.out, "partial result\n");
  EXPECT_EQ(got.err,
            R"({"error":{"exit_code":7,"hint":"pass --force","kind":"conflict","message":"file exists"}})"
            "\n");

  got = run_captured([]() -> int { exit_with_error("not_found", "gone", std::nullopt); });
  EXPECT_EQ(got.exit_code, 4);
  EXPECT_EQ(got.err, "error: gone\n");  // JSON_OUTPUT never set: text
}

}  // namespace
}  // namespace velmora
