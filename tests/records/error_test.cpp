#include "records/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmora {
namespace {

TEST(CliErrorTest, WireAndDebugNamesDiffer) {
  EXPECT_EQ(cli_error_kind_wire_name(CliErrorKind::Api), "api_error");
  EXPECT_EQ(cli_error_kind_wire_name(CliErrorKind::Unexpected), "unexpected_error");
  EXPECT_EQ(cli_error_kind_wire_name(CliErrorKind::ReadOnly), "read_only");
  for (int i = 0; i <= static_cast<int>(CliErrorKind::Unexpected); ++i) {
    auto k = static_cast<CliErrorKind>(i);
    EXPECT_NE(cli_error_kind_wire_name(k), cli_error_kind_debug_name(k));
  }
}

TEST(CliErrorTest, DebugForm) {
  CliError e(CliErrorKind::Auth, "abc");
  EXPECT_EQ(e.debug_string(), R"(CliError { kind: Auth, message: "abc", hint: None, details: None })");
  e.hint = "do \"x\"";
  EXPECT_EQ(e.debug_string(true),
            "CliError {\n    kind: Auth,\n    message: \"abc\",\n    hint: Some(\"do \\\"x\\\"\"),\n"
            "    details: None,\n}");
}

TEST(ErrorChainTest, ContextIsOutermostFirstAndCliErrorIsFound) {
  Error e = Error::cli(CliErrorKind::NotFound, "page 7 not found", "check the ID");
  e = std::move(e).context("failed to resolve page").context("failed to pull");
  EXPECT_EQ(e.display(), "failed to pull: failed to resolve page: page 7 not found");
  ASSERT_NE(e.find_cli_error(), nullptr);
  EXPECT_EQ(e.find_cli_error()->kind, CliErrorKind::NotFound);
  EXPECT_EQ(e.outer_message(), "failed to pull");
}

TEST(ErrorChainTest, IoFailureCarriesOsText) {
  Error e = Error::io(ENOENT).context("failed to read /x");
  EXPECT_EQ(e.display(), "failed to read /x: No such file or directory (os error 2)");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_TRUE(std::get<IoFailure>(*e.causes()[1]).not_found());
}

Result<int> half(int x) {
  if (x % 2) return Error("odd");
  return x / 2;
}

Result<int> quarter(int x) {
  VM_TRY(h, half(x));
  VM_TRY(q, half(h));
  return q;
}

TEST(ResultTest, TryPropagates) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "odd");
}

}  // namespace
}  // namespace velmora
